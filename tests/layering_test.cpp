// The include fences between the source folders: every #include of every
// source file is checked against the folders its own folder may build on.
//
// The table below is the layering of the tree: each folder names the folders
// it links directly and how much of Qt it may use. A folder may include its
// own headers and those of every folder it reaches through its links. A file
// follows the entry of the most specific folder that holds it. Folders that do
// not exist yet are skipped.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

enum class qt { none, core, any };

struct layer {
  std::string_view folder;
  qt uses_qt;
  std::vector<std::string_view> links;  // folders linked directly
};

// clang-format off
const std::vector<layer> kLayers = {
    // Libraries: never Qt, never the platform layer.
    {"markup",           qt::none, {}},
    {"markup/writers",   qt::none, {"markup"}},
    {"textengine",       qt::none, {"markup", "markup/writers"}},
    // One target: the query model records its errors in the log, which reads
    // through the query model.
    {"appcore",          qt::none, {"markup"}},
    {"appcore/query",    qt::none, {"appcore", "appcore/log", "markup"}},
    {"appcore/log",      qt::none, {"appcore", "appcore/query", "markup"}},
    // Platform layer: never a library or an application folder.
    {"platform",         qt::core, {}},
    {"platform/widgets", qt::any,  {"platform"}},
    {"platform/web",     qt::any,  {"platform", "platform/widgets"}},
    {"platform/text",    qt::any,  {"platform", "platform/widgets"}},
    // Application layer.
    {"appcore/kit",      qt::any,  {"appcore/query", "appcore/log", "platform/widgets",
                                    "platform/web", "platform/text", "textengine"}},
    {"preview/engine",   qt::core, {"markup", "textengine", "appcore/query", "appcore/log",
                                    "platform"}},
    {"editor",           qt::any,  {"textengine", "markup", "preview/engine", "appcore/kit",
                                    "platform/text"}},
    {"preview",          qt::any,  {"preview/engine", "appcore/kit", "platform/web",
                                    "platform/text"}},
    {"preferences",      qt::any,  {"appcore/kit", "platform/widgets"}},
    {"app",              qt::any,  {"editor", "preview", "preferences", "appcore/kit",
                                    "markup/writers"}},
};
// clang-format on

const layer* find_layer(std::string_view folder) {
  for (const layer& l : kLayers)
    if (l.folder == folder) return &l;
  return nullptr;
}

// The most specific layer folder holding path ("platform/text/x.h" is in
// platform/text), or null when no layer holds it.
const layer* layer_of(std::string_view path) {
  const layer* best = nullptr;
  for (const layer& l : kLayers) {
    const bool inside = path.size() > l.folder.size() &&
                        path.substr(0, l.folder.size()) == l.folder && path[l.folder.size()] == '/';
    if (inside && (best == nullptr || l.folder.size() > best->folder.size())) best = &l;
  }
  return best;
}

// The folders a layer may include: its own and all it reaches through links.
std::set<std::string_view> reachable(const layer& from) {
  std::set<std::string_view> seen{from.folder};
  std::vector<const layer*> pending{&from};
  while (!pending.empty()) {
    const layer* l = pending.back();
    pending.pop_back();
    for (std::string_view link : l->links) {
      const layer* next = find_layer(link);
      if (next != nullptr && seen.insert(link).second) pending.push_back(next);
    }
  }
  return seen;
}

bool is_qt_header(std::string_view name) {
  return name.size() > 1 && name[0] == 'Q' && std::isalpha(static_cast<unsigned char>(name[1]));
}

// Whether a Qt header belongs to QtCore, when the Qt headers are at hand
// (ZRN_QT_HEADERS); without them every Qt header counts as QtCore.
bool is_qt_core_header(std::string_view name) {
#ifdef ZRN_QT_HEADERS
  const std::string header(name);
  if (header.rfind("QtCore/", 0) == 0) return true;
  if (header.find('/') != std::string::npos) return false;
  return fs::exists(fs::path(ZRN_QT_HEADERS) / "QtCore" / header);
#else
  (void)name;
  return true;
#endif
}

struct violation {
  std::string file;
  int line;
  std::string include;
  std::string why;
};

// Every include of one file that its layer does not allow.
void check_file(const fs::path& file, const std::string& relative, const layer& l,
                std::vector<violation>& out) {
  static const std::regex include_line(R"(^\s*#\s*include\s*([<"])([^>"]+)[>"])");
  const std::set<std::string_view> allowed = reachable(l);
  std::ifstream in(file);
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    std::smatch m;
    if (!std::regex_search(text, m, include_line)) continue;
    const std::string name = m[2];
    if (m[1] == "<" && is_qt_header(name)) {
      if (l.uses_qt == qt::none)
        out.push_back({relative, number, name, std::string(l.folder) + " never uses Qt"});
      else if (l.uses_qt == qt::core && !is_qt_core_header(name))
        out.push_back({relative, number, name, std::string(l.folder) + " uses QtCore only"});
      continue;
    }
    const layer* target = layer_of(name);
    if (target != nullptr && !allowed.count(target->folder)) {
      out.push_back({relative, number, name,
                     std::string(l.folder) + " may not include " + std::string(target->folder)});
    }
  }
}

bool is_source(const fs::path& p) {
  static const std::set<std::string> extensions = {".h", ".hpp", ".c", ".cc", ".cpp", ".y", ".re"};
  return extensions.count(p.extension().string()) > 0;
}

TEST(Layering, TableIsConsistent) {
  for (const layer& l : kLayers) {
    for (std::string_view link : l.links) EXPECT_NE(find_layer(link), nullptr) << l.folder;
    // A library never reaches a folder that uses Qt.
    if (l.uses_qt == qt::none) {
      for (std::string_view folder : reachable(l))
        EXPECT_EQ(find_layer(folder)->uses_qt, qt::none) << l.folder << " reaches " << folder;
    }
  }
  EXPECT_FALSE(reachable(*find_layer("markup")).count("markup/writers"));
  EXPECT_FALSE(reachable(*find_layer("preview/engine")).count("editor"));
  EXPECT_FALSE(reachable(*find_layer("preview/engine")).count("platform/widgets"));
  EXPECT_FALSE(reachable(*find_layer("preferences")).count("app"));
}

TEST(Layering, CatchesForbiddenIncludes) {
  const fs::path file =
      fs::temp_directory_path() / ("layering_probe_" + std::to_string(::getpid()) + ".cpp");
  {
    std::ofstream out(file);
    out << "#include <QString>\n#include \"platform/text/text_view.h\"\n"
           "#include \"markup/writers/html_writer.h\"\n#include \"markup/token.h\"\n"
           "#include <vector>\n";
  }
  std::vector<violation> found;
  check_file(file, "markup/probe.cpp", *find_layer("markup"), found);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].include, "QString");
  EXPECT_EQ(found[1].line, 2);
  EXPECT_EQ(found[2].why, "markup may not include markup/writers");
  found.clear();
  check_file(file, "platform/text/probe.cpp", *find_layer("platform/text"), found);
  ASSERT_EQ(found.size(), 2u);  // the two library headers
#ifdef ZRN_QT_HEADERS
  {
    std::ofstream out(file);
    out << "#include <QString>\n#include <QWidget>\n";
  }
  found.clear();
  check_file(file, "preview/engine/probe.cpp", *find_layer("preview/engine"), found);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].include, "QWidget");
#endif
  fs::remove(file);
}

TEST(Layering, EveryIncludeIsAllowed) {
  const fs::path root = ZRN_SOURCE_DIR;
  std::vector<violation> violations;
  std::size_t files = 0;
  std::set<std::string_view> roots;
  for (const layer& l : kLayers) roots.insert(l.folder.substr(0, l.folder.find('/')));
  for (std::string_view top : roots) {
    const fs::path dir = root / top;
    if (!fs::is_directory(dir)) continue;  // not built yet
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (!entry.is_regular_file() || !is_source(entry.path())) continue;
      const std::string relative = fs::relative(entry.path(), root).generic_string();
      const layer* l = layer_of(relative);
      if (l == nullptr) continue;
      ++files;
      check_file(entry.path(), relative, *l, violations);
    }
  }
  EXPECT_GT(files, 100u);
  for (const violation& v : violations)
    ADD_FAILURE() << v.file << ":" << v.line << ": #include " << v.include << " (" << v.why << ")";
}

}  // namespace
