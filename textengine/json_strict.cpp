// json_strict.cpp: a SAX handler that builds the value and refuses repeated
// member names while it parses.
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "markup/d_string.h"
#include "markup/files.h"
#include "textengine/json_strict_internal.h"

namespace textengine {
namespace {

using json = nlohmann::json;

// Deeper nesting than any theme or expansions file needs; bounds the stack
// used by the recursive destruction and walks of the value.
constexpr std::size_t kMaxDepth = 256;

// Builds the value from parser callbacks, with one stack entry per open container and the
// innermost last. A start callback stores an empty container in its parent and pushes it, later
// values go into the top entry, and an end callback pops it. Returning false from a callback stops
// the parse.
class strict_builder : public nlohmann::json_sax<json> {
 public:
  explicit strict_builder(json& root) : root_(root) {}

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  // JSON text has no binary values; the interface merely requires the override.
  bool binary(binary_t&) override { return false; }

  bool start_object(std::size_t) override { return open(json::object()); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    frame& top = stack_.back();
    // Names are tracked apart from the value because storing through parent[key] would silently
    // overwrite the earlier member. The set takes a copy, so name can still be moved afterwards.
    if (!top.names.insert(name).second) return false;  // repeated member name
    top.key = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct frame {
    // Points into the parent container. It stays valid because only the innermost container
    // receives values, so a parent array cannot grow and reallocate while a child is open.
    json* value;
    std::string key;
    std::unordered_set<std::string> names;
  };

  // Stores a finished value in the open container (or as the root) and
  // returns where it now lives.
  json* place(json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    // key() has just recorded the name, so this creates the member and the next line fills it.
    json& slot = parent[stack_.back().key];
    slot = std::move(v);
    return &slot;
  }

  bool put(json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(json&& container) {
    // Checked before pushing: 256 nested containers are accepted and the 257th fails the parse.
    if (stack_.size() >= kMaxDepth) return false;
    stack_.push_back({place(std::move(container)), {}, {}});
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  json& root_;
  std::vector<frame> stack_;
};

}  // namespace

std::optional<json> parse_strict_json(std::string_view text) noexcept {
  try {
    json root;
    strict_builder builder(root);
    // The library's lexer skips one leading byte-order mark itself; comments
    // stay refused (the last argument).
    if (!json::sax_parse(text, &builder, json::input_format_t::json, true, false)) {
      // Reached for syntax errors, text left over after the value, repeated names and excess depth
      // alike; the partly built root is discarded.
      return std::nullopt;
    }
    return root;
  } catch (...) {
    // An exception such as a failed allocation must not leave a noexcept function, which would end
    // the program.
    return std::nullopt;
  }
}

const json* json_member(const json& object, std::string_view name) noexcept {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(std::string(name));
  // The pointer borrows from object, so it must not outlive the member.
  return it == object.end() ? nullptr : &*it;
}

bool json_float_member(const json& object, std::string_view name, float& out) noexcept {
  const json* m = json_member(object, name);
  if (m == nullptr || !m->is_number()) return false;
  const double v = m->get<double>();
  // The range is checked as a double, because converting an unrepresentable value such as 1e300 to
  // float is undefined. On failure out keeps its old value.
  if (!std::isfinite(v) || std::fabs(v) > double(std::numeric_limits<float>::max())) return false;
  out = float(v);
  return true;
}

std::optional<std::string> read_whole_file(const char* path, std::uint64_t limit,
                                           const char* kind) noexcept {
  if (path == nullptr) return std::nullopt;
  bool too_large = false;
  DString* text = read_file_text_limited(path, limit, &too_large);
  if (text == nullptr) {
    if (too_large) {
      std::fprintf(stderr, "Skipping the %s file '%s': it is larger than %llu bytes.\n", kind, path,
                   static_cast<unsigned long long>(limit));
    }
    return std::nullopt;
  }
  std::optional<std::string> out;
  try {
    // Passing the length keeps embedded NUL bytes. If the copy throws, out stays empty and the
    // text is still freed below.
    out.emplace(text->text, static_cast<std::size_t>(text->length));
  } catch (...) {
  }
  d_string_free(text, true);
  return out;
}

}  // namespace textengine
