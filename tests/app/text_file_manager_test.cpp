// The text-file service: dynamic type identifiers, standardisation, reading
// by type, title guesses made safe as file names, tags, selections kept
// across changes, and a manager bound to a file and a text view.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/qv_text_file_manager.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/textfile/jnw_text_engine.h"
#include "editor/view/qv_text_view.h"
#include "markup/metadata.h"
#include "markup/readers/outline_readers.h"
#include "platform/alert.h"
#include "platform/user_defaults.h"
#include "platform/widgets/file_saving.h"
#include "preview/engine/zrn_engine.h"
#include "tests/platform/qt_test_support.h"

namespace app {
namespace {

// The trace of the file service ("quivera.files" at its debug level) while
// it lives; messages from any thread are kept in order.
class FilesTrace {
 public:
  FilesTrace() {
    std::lock_guard lock(s_mutex);
    s_lines = &m_lines;
    QLoggingCategory::setFilterRules(QStringLiteral("quivera.files.debug=true"));
    m_previous = qInstallMessageHandler(&FilesTrace::handle);
  }
  ~FilesTrace() {
    qInstallMessageHandler(m_previous);
    QLoggingCategory::setFilterRules(QString());
    std::lock_guard lock(s_mutex);
    s_lines = nullptr;
  }
  std::vector<QString> lines() const {
    std::lock_guard lock(s_mutex);
    return m_lines;
  }
  bool has(const QString& line) const {
    const std::vector<QString> all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // Whether the lines occur in this order, each after the one before.
  bool hasInOrder(const std::vector<QString>& wanted) const {
    const std::vector<QString> all = lines();
    auto at = all.begin();
    for (const QString& line : wanted) {
      at = std::find(at, all.end(), line);
      if (at == all.end()) return false;
      ++at;
    }
    return true;
  }
  void clear() {
    std::lock_guard lock(s_mutex);
    m_lines.clear();
  }

 private:
  static void handle(QtMsgType, const QMessageLogContext& context, const QString& message) {
    std::lock_guard lock(s_mutex);
    if (s_lines && context.category && std::strcmp(context.category, "quivera.files") == 0)
      s_lines->push_back(message);
  }
  static inline std::mutex s_mutex;
  static inline std::vector<QString>* s_lines = nullptr;
  std::vector<QString> m_lines;
  QtMessageHandler m_previous = nullptr;
};

// Writes the file in the folder and answers its path.
QString writeFile(const QTemporaryDir& dir, const char* name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  file.open(QIODevice::WriteOnly);
  file.write(bytes);
  return dir.filePath(name);
}

TEST(TextFileManagerTest, DecodesDynamicIdentifiers) {
  // "?0=7:txt" as the platform encodes it.
  struct Case {
    const char* input;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"dyn.a", std::nullopt},  // too short
      {"dyn.ah62d4r34sv6hk", QString("?0=7:txt")},
      {"DYN.Ah62d4r34sv6hk", QString("?0=7:txt")},  // capitals before the sixth character
      {"dyn.ah62d4r34sv6hK", std::nullopt},         // a capital symbol
      {"dyn.ah62d4r34sv6hi", std::nullopt},         // i is not a symbol
      {"dyn.ah62d4r34sv6hm", std::nullopt},         // leftover bits
      {"public.text", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QVTextFileManager::decodedDynUTI(c.input), c.expected) << c.input;
}

TEST(TextFileManagerTest, StandardizesTypeNames) {
  struct Case {
    const char* input;
    std::optional<QString> expected;
  };
  const Case cases[] = {
      {"org.opml.itmz", QString(kOPMLType)},  // OPML wins over iThoughts
      {"com.example.ITMZ", QString(kITMZType)}, {"dyn.ah62d4r34sv6hk", QString(kTextType)},
      {"dyn.ah62d4r34sv6hi", std::nullopt},     {"public.plain-text", QString("public.plain-text")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QVTextFileManager::standardizeUTI(c.input), c.expected) << c.input;
}

TEST(TextFileManagerTest, ReadsTextFilesAndRefusesOthers) {
  QTemporaryDir dir;
  const auto write = [&](const char* name, const QByteArray& bytes) {
    return writeFile(dir, name, bytes);
  };
  platform::UserDefaults defaults{QString()};
  QVTextFileManager manager(&defaults);
  EXPECT_EQ(manager.readTextFromFileURL(write("a.txt", "one\r\ntwo")), QString("one\ntwo"));
  EXPECT_EQ(manager.fileType(), QVTextFileManager::plainText);
  const QString png = write("b.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  EXPECT_FALSE(manager.readTextFromFileURL(png));
  EXPECT_FALSE(manager.readTextFromFileURL(dir.path()));
  const QString log = write("c.log", "plain");
  defaults.setValue("textFileUTIBlacklist", QStringList{"text/plain"});
  EXPECT_FALSE(manager.readTextFromFileURL(log));
  defaults.setValue("QVTextFileExtensionWhitelist", QStringList{"log"});
  EXPECT_EQ(manager.readTextFromFileURL(log), QString("plain"));
}

// Each decision of a read is traced: the allow list, a type that is not
// text, a denied type, the read itself (on the main thread or not) and bytes
// that give no text.
TEST(TextFileManagerTest, ReadsAreTraced) {
  QTemporaryDir dir;
  const auto write = [&](const char* name, const QByteArray& bytes) {
    return writeFile(dir, name, bytes);
  };
  platform::UserDefaults defaults{QString()};
  QVTextFileManager manager(&defaults);
  FilesTrace trace;
  ASSERT_TRUE(manager.readTextFromFileURL(write("a.txt", "one")));
  EXPECT_TRUE(trace.hasInOrder({"Read text from file on disk (a.txt). main->1",
                                "reading file on main thread -- pause to debug"}));
  trace.clear();
  std::async(std::launch::async, [&] {
    return manager.readTextFromFileURL(dir.filePath("a.txt"), kTextType);
  }).wait();
  EXPECT_TRUE(trace.has("Read text from file on disk (a.txt). main->0"));
  EXPECT_FALSE(trace.has("reading file on main thread -- pause to debug"));

  const QString png = write("b.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  EXPECT_FALSE(manager.readTextFromFileURL(png));
  EXPECT_TRUE(trace.has("File UTI 'image/png' does not conform to public.text."));
  defaults.setValue("textFileUTIBlacklist", QStringList{"text/plain"});
  EXPECT_FALSE(manager.readTextFromFileURL(dir.filePath("a.txt")));
  EXPECT_TRUE(trace.has("File UTI 'text/plain' is blackisted."));
  defaults.setValue("QVTextFileExtensionWhitelist", QStringList{"txt"});
  trace.clear();
  EXPECT_TRUE(manager.readTextFromFileURL(dir.filePath("a.txt")));
  EXPECT_TRUE(trace.has("File is whitelisted... proceed."));
  EXPECT_FALSE(manager.readTextFromFileURL(dir.path(), kTextType));
  EXPECT_TRUE(trace.has("Attempting to read non-text file."));
}

TEST(TextFileManagerTest, GuessedTitlesBecomeSafeFileNames) {
  EXPECT_EQ(QVTextFileManager::guessTitleForString(QString("title: Notes/2024\n\nBody")),
            QString("Notes/2024"));
  EXPECT_EQ(QVTextFileManager::guessTitleForString(QString("  First line  \nSecond")),
            QString("First line"));
  EXPECT_FALSE(QVTextFileManager::guessTitleForString(QString("\n\nlater")));
  EXPECT_FALSE(QVTextFileManager::guessTitleForString(std::nullopt));
  EXPECT_EQ(QVTextFileManager::fileNameForTitle("Notes/2024"), QString("Notes-2024"));
  EXPECT_EQ(QVTextFileManager::fileNameForTitle(QString("..a\tb\x01") + QChar(0x202E)),
            QString("ab"));
  EXPECT_FALSE(QVTextFileManager::fileNameForTitle("\x02\x03"));
  EXPECT_EQ(QVTextFileManager::fileNameForTitle(QString(300, 'x'))->size(), 200);
  // Long titles in other scripts still give names the file system takes.
  EXPECT_EQ(QVTextFileManager::fileNameForTitle(QString(150, QChar(0x4E2D))),
            QString(66, QChar(0x4E2D)));
  EXPECT_EQ(QVTextFileManager::fileNameForTitle("a" + QString("\U0001F600").repeated(120)),
            "a" + QString("\U0001F600").repeated(49));
}

// CJK characters, each three bytes in UTF-8 and all different.
QString cjk(int from, int count) {
  QString text;
  for (int i = from; i < from + count; ++i) text += QChar(0x4E00 + i);
  return text;
}

// Numbered lines of a log, each starting with `who`.
QString keeper(const QString& who) {
  QString text;
  for (int i = 0; i < 200; ++i)
    text += QStringLiteral("%1 %2 of the log, as the day went by\n").arg(who).arg(i);
  return text;
}

// A selection kept across a change of the text follows the text after its
// ends; where that is gone it keeps its line and column, or goes to the end
// when it was near it.
TEST(TextFileManagerTest, SelectionsFollowTheirTextAcrossChanges) {
  const QString cjkText = cjk(0, 60);
  QString cjkChanged = cjk(100, 4) + cjkText;
  cjkChanged[4 + 45] = QChar(0x3042);  // inside both suffixes, past their searched prefix
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80 pick me please");
  // Long texts, where only the text around the old place is searched.
  QString words;
  for (int i = 0; i < 2000; ++i) words += QStringLiteral("w%1 ").arg(i);
  const QString picked = words + "the picked words here " + words;
  const qsizetype pick = words.size() + 4;
  const struct {
    const char* name;
    QString before;
    platform::TextRange range;
    QString after;
    platform::TextRange want;
  } cases[] = {
      {"text inserted before",
       "alpha beta gamma delta",
       {11, 5},
       "more alpha beta gamma delta",
       {16, 5}},
      {"text removed before", "alpha beta gamma delta", {11, 5}, "beta gamma delta", {5, 5}},
      {"caret follows its text", "one two three", {4, 0}, "zero one two three", {9, 0}},
      // 25 units of CJK text are 75 bytes, past the fuzzy match's 31.
      {"CJK, shifted", cjkText, {30, 5}, cjk(100, 4) + cjkText, {34, 5}},
      {"CJK, shifted and changed", cjkText, {30, 5}, cjkChanged, {34, 5}},
      {"CJK caret, shifted back", cjkText, {40, 0}, cjkText.mid(7), {33, 0}},
      {"surrogate pairs before", emoji, {5, 4}, "x" + emoji, {6, 4}},
      {"caret whose text is gone",
       QString(40, 'a') + "MARKER" + QString(54, 'b'),
       {40, 0},
       QString(100, 'z'),
       {40, 0}},
      {"caret whose text is gone near the end",
       QString(90, 'a') + "MARKER",
       {90, 0},
       QString(100, 'z'),
       {100, 0}},
      // The stop suffix, shorter than 25 units, is looked for near the new
      // end rather than after the found start.
      {"selection that ended near the end",
       QString(100, 'a') + "pick END",
       {100, 4},
       "pick END" + QString(300, 'b') + " END",
       {0, 308}},
      {"both suffixes empty", "old text", {8, 0}, "a longer new text", {17, 0}},
      {"long text, text inserted before", picked, {pick, 6}, "Inserted. " + picked, {pick + 10, 6}},
      {"long text, the text around it changed",
       picked,
       {pick, 6},
       QString(picked).replace("words here", "WORDS HERE"),
       {pick, 6}},
      {"long text, caret whose text is gone",
       picked,
       {pick + 2, 0},
       QString(picked).replace("the picked words here", QString(21, '-')),
       {pick + 2, 0}},
      {"long text, selection to the end",
       picked,
       {pick, picked.size() - pick},
       "x" + picked + "y",
       {pick + 1, picked.size() - pick + 1}},
      {"empty new text", "old text", {2, 3}, "", {0, 0}},
      // Every line rewritten: the caret keeps its line and its column.
      {"every line rewritten, caret at a line's start",
       keeper("the keeper wrote"),
       {keeper("the keeper wrote").indexOf("the keeper wrote 120"), 0},
       keeper("a keeper noted"),
       {keeper("a keeper noted").indexOf("a keeper noted 120"), 0}},
      {"every line rewritten, caret inside a line",
       keeper("the keeper wrote"),
       {keeper("the keeper wrote").indexOf("wrote 120"), 3},
       keeper("a keeper noted"),
       {keeper("a keeper noted").indexOf("a keeper noted 120") + 11, 3}},
      {"every line rewritten shorter, caret past the new end of its line",
       keeper("the keeper wrote"),
       {keeper("the keeper wrote").indexOf(" 120 of the"), 0},
       keeper("x"),
       {keeper("x").indexOf("x 120 of the log") + 16, 0}},
      {"every line rewritten, fewer lines",
       keeper("the keeper wrote"),
       {keeper("the keeper wrote").indexOf("wrote 120"), 0},
       "one\ntwo\n",
       {8, 0}},
  };
  for (const auto& c : cases) {
    const auto saved = QVTextFileManager::saveRange(c.before, c.range);
    EXPECT_EQ(QVTextFileManager::restoreRangeFromStartOffset(c.after, saved), c.want) << c.name;
  }
  const auto saved = QVTextFileManager::saveRange(cjkText, {30, 5});
  EXPECT_EQ(saved.startSuffix, cjk(30, 25));
  EXPECT_EQ(saved.stopSuffix, cjk(35, 25));
  EXPECT_EQ(QVTextFileManager::saveRange("abc", {1, 0}).stopSuffix, "bc");
}

TEST(TextFileManagerTest, MetadataTagsAreTrimmedAndComposed) {
  const QSet<QString> tags =
      QVTextFileManager::zrnTagsForString(QString("tags: one, cafe\u0301 ,two\n\nText"));
  EXPECT_EQ(tags, (QSet<QString>{"one", QString("caf\u00e9"), "two"}));
  EXPECT_TRUE(QVTextFileManager::zrnTagsForString(QString("No metadata")).isEmpty());
  // Only the text through the first empty line is read: the tags are those a
  // lookup in the whole text finds, with every kind of line break.
  const char* texts[] = {
      "tags: a, b\n\ntags: c\n",
      "title: x\r\ntags: a,\r\n  b\r\n\r\nBody\r\ntags: c\r\n",
      "title: x\rtags: a\r\rtags: c\r",
      "title: x\n \ntags: a\n\n",
      "---\ntags: a\n---\n\ntags: b\n",
      "\ntags: a\n",
      "tags: a\nmore: b\n",
      "Body\n\ntags: a\n",
      "tags: a\n\r\ntags: b",
  };
  for (const char* text : texts) {
    QSet<QString> whole;
    if (char* value = zrn_text_meta_lookup_copy(text, "tags")) {
      for (const QString& part : QString::fromUtf8(value).split(QLatin1Char(',')))
        if (!part.trimmed().isEmpty()) whole.insert(part.trimmed());
      std::free(value);
    }
    EXPECT_EQ(QVTextFileManager::zrnTagsForString(QString::fromUtf8(text)), whole) << text;
  }
}

TEST(TextFileManagerTest, MetadataTagsSplitAsTheWrapperSplitsThem) {
  const struct {
    const char* text;
    QSet<QString> want;
  } cases[] = {
      {"title: t\ntags:\n- red\n- green blue\n- \"quoted\"\n\nText",
       {"red", "green blue", "\"quoted\""}},
      {"tags: [one, two]\n\n", {"one", "two"}},
      {"tags: a  b ,  c\n\n", {"a b", "c"}},
  };
  preview::ZRNEngine engine;
  for (const auto& c : cases) {
    EXPECT_EQ(QVTextFileManager::zrnTagsForString(QString::fromUtf8(c.text)), c.want) << c.text;
    const std::optional<QStringList> split = engine.zrnTagsFromString(QString::fromUtf8(c.text));
    ASSERT_TRUE(split) << c.text;
    EXPECT_EQ(QSet<QString>(split->begin(), split->end()), c.want) << c.text;
  }
}

TEST(TextFileManagerTest, OutlinesAndMapsRoundTripThroughTheirData) {
  const QString text = QStringLiteral("Title: Caf\u00e9\n\nIntro\n\n# One\n\nText\n");
  const QString markup = QStringLiteral("title:\tCaf\u00e9  \n\nIntro\n\n# One #\n\nText\n");
  std::optional<QByteArray> opml = QVTextFileManager::OPMLDataFromZRNText(text);
  ASSERT_TRUE(opml);
  EXPECT_EQ(QVTextFileManager::ZRNTextFromOPMLData(*opml), markup);
  std::optional<QByteArray> map = QVTextFileManager::ITMZDataFromZRNText(text);
  ASSERT_TRUE(map);
  EXPECT_EQ(QVTextFileManager::ZRNTextFromITMZData(*map), markup);
  // A damaged outline or map is refused rather than opened as text.
  testing::internal::CaptureStderr();
  EXPECT_EQ(QVTextFileManager::ZRNTextFromOPMLData(opml->left(opml->size() / 2)), std::nullopt);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(QVTextFileManager::ZRNTextFromITMZData(map->left(map->size() / 2)), std::nullopt);
}

// A map is measured by the text its archive declares for it, before that is
// inflated: up to the largest size given it opens; past it, the cause is the
// alert of a file too large to open, naming the size the archive declares.
TEST(TextFileManagerTest, AMapIsHeldToTheLargestTextBeforeItIsInflated) {
  const std::optional<QByteArray> map = QVTextFileManager::ITMZDataFromZRNText("# One\n\nText\n");
  ASSERT_TRUE(map);
  const std::optional<std::string> xml =
      markup::itmz_map_xml({map->constData(), static_cast<std::size_t>(map->size())});
  ASSERT_TRUE(xml);
  const auto size = static_cast<std::int64_t>(xml->size());
  const QString path = QStringLiteral("/maps/one.itmz");
  QString cause = QStringLiteral("kept");
  EXPECT_EQ(QVTextFileManager::ZRNTextFromITMZData(*map, path, size, &cause), "# One #\n\nText\n");
  EXPECT_EQ(cause, "kept");
  testing::internal::CaptureStderr();
  EXPECT_EQ(QVTextFileManager::ZRNTextFromITMZData(*map, path, size - 1, &cause), std::nullopt);
  // The bound the alert names is the machine's to say; the sizes are the map's.
  const auto amount = [](std::int64_t bytes) {
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
  };
  EXPECT_TRUE(cause.contains("one.itmz")) << cause.toStdString();
  EXPECT_TRUE(
      cause.contains("is too large to open: its map declares " + amount(size) + " of text,"))
      << cause.toStdString();
  EXPECT_TRUE(cause.endsWith("at most " + amount(size - 1) + ".")) << cause.toStdString();
  // A damaged archive leaves the caller's cause.
  cause = QStringLiteral("kept");
  EXPECT_EQ(QVTextFileManager::ZRNTextFromITMZData(map->left(map->size() / 2), path, size, &cause),
            std::nullopt);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cause, "kept");
}

// --- a manager bound to a file and a text view ------------------------------------

class BoundManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    defaults.setValue("mergeFileChanges", true);
  }
  QString write(const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return dir.filePath(name);
  }
  QByteArray read(const QString& name) {
    QFile file(dir.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  // Another program's save: a new file renamed over the old one.
  void replace(const QString& name, const QByteArray& bytes) {
    write(name + ".other", bytes);
    ASSERT_EQ(std::rename(QFile::encodeName(dir.filePath(name + ".other")).constData(),
                          QFile::encodeName(dir.filePath(name)).constData()),
              0);
  }
  QString text() const { return view.textStorage()->string(); }

  QTemporaryDir dir{QDir::currentPath() + "/bound-XXXXXX"};
  platform::UserDefaults defaults{QString()};
  editor::QVTextView view{nullptr, &defaults};
  QVTextFileManager manager{&defaults};
};

TEST_F(BoundManagerTest, LoadsSavesWithTheLineEndingsAndUnbinds) {
  const QString path = write("a.md", "one\r\ntwo\n");
  ASSERT_TRUE(manager.monitorFileAtURL(path, &view, false));
  EXPECT_EQ(text(), "one\ntwo\n");
  EXPECT_FALSE(view.textStorage()->isDirty());
  EXPECT_FALSE(manager.saveTextViewToFile());  // nothing to write
  view.setSelectedRange({0, 0});
  view.insertText("x");
  ASSERT_TRUE(manager.monitorFileAtURL(path, &view, false));  // bound already: no reload
  EXPECT_EQ(text(), "xone\ntwo\n");

  defaults.setValue("saveTextLineEndings", 1);
  ASSERT_TRUE(manager.saveTextViewToFile());
  manager.waitForFileQueue();
  EXPECT_EQ(read("a.md"), "xone\r\ntwo\r\n");
  EXPECT_EQ(manager.originalText(), QString("xone\ntwo\n"));
  EXPECT_FALSE(view.textStorage()->isDirty());

  view.setSelectedRange({5, 3});
  view.insertText("2");
  manager.stopMonitoringFileWithSave(true, true, false);
  EXPECT_EQ(read("a.md"), "xone\r\n2\r\n");
  EXPECT_EQ(text(), "");
  EXPECT_FALSE(view.isEditable());
  EXPECT_TRUE(manager.presentedItemURL().isEmpty());
  EXPECT_EQ(defaults.stringValue(QFileInfo(path).absoluteFilePath() + "-selectedRange"), "{6, 0}");

  // Bound again: the selection comes back, clamped to a text that shrank.
  defaults.setValue(QFileInfo(path).absoluteFilePath() + "-selectedRange", "{4, 50}");
  ASSERT_TRUE(manager.monitorFileAtURL(path, &view, false));
  EXPECT_TRUE(view.isEditable());
  EXPECT_EQ(view.selectedRange(), (platform::TextRange{4, 3}));
  EXPECT_FALSE(manager.monitorFileAtURL(dir.filePath("missing.md"), &view, false));
  EXPECT_TRUE(manager.presentedItemURL().isEmpty());
}

// A write that fails is told, leaves the storage dirty and the file as it
// was, and unbinding keeps the text that was not written.
TEST_F(BoundManagerTest, AFailedWriteIsToldAndTheTextStays) {
  write("f.md", "old\n");
  ASSERT_TRUE(manager.monitorFileAtURL(dir.filePath("f.md"), &view, false));
  manager.writeData = [](const QString&, const QByteArray&, QString* error) {
    *error = "No space left on device";
    return false;
  };
  view.setSelectedRange({0, 0});
  view.insertText("new ");
  platform::ScriptedAlertResponder alerts;
  ASSERT_TRUE(manager.saveTextViewToFile());
  manager.waitForFileQueue();
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].informativeText, "No space left on device");
  EXPECT_TRUE(view.textStorage()->isDirty());
  EXPECT_EQ(read("f.md"), "old\n");
  // Binding another file into the view: the save fails again, so the view
  // keeps the text and nothing is bound.
  write("g.md", "other\n");
  EXPECT_FALSE(manager.monitorFileAtURL(dir.filePath("g.md"), &view, false));
  EXPECT_EQ(alerts.alerts().size(), 2u);
  EXPECT_EQ(text(), "new old\n");
  EXPECT_TRUE(manager.presentedItemURL().isEmpty());
  EXPECT_EQ(read("f.md"), "old\n");
}

// Change notices while a write runs give exactly one more save, after it.
TEST_F(BoundManagerTest, NoticesDuringAWriteGiveOneFollowUpSave) {
  write("w.md", "text");
  ASSERT_TRUE(manager.monitorFileAtURL(dir.filePath("w.md"), &view, false));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> writes{0};
  manager.writeData = [&, released](const QString& path, const QByteArray& data, QString* error) {
    if (writes++ == 0) released.wait();
    return platform::writeFileAtomically(path, data, error).ok;
  };
  manager.saveWithEdit = true;
  view.setSelectedRange({4, 0});
  view.insertText("1");
  EXPECT_TRUE(manager.isSaving());
  for (const char* typed : {"2", "3", "4"}) view.insertText(typed);
  EXPECT_FALSE(manager.saveTextViewToFile());  // already saving
  release.set_value();
  manager.waitForFileQueue();
  EXPECT_EQ(read("w.md"), "text1");
  EXPECT_TRUE(view.textStorage()->isDirty());  // typed during the write
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return writes == 2; }));
  manager.waitForFileQueue();
  EXPECT_EQ(read("w.md"), "text1234");
  EXPECT_FALSE(view.textStorage()->isDirty());
  qt_test_support::spinFor(std::chrono::milliseconds(1300));
  EXPECT_EQ(writes, 2);
}

// Another program's change: merged with the user's edits (the selection
// follows its text and the merge is written back), offered for reload when
// it cannot be merged, ignored when it equals the last text; a file that
// vanishes never takes unsaved text with it. Own saves never alert.
TEST_F(BoundManagerTest, OutsideChangesMergeReloadOrKeepTheText) {
  write("m.md", "alpha\nbeta\ngamma\n");
  ASSERT_TRUE(manager.monitorFileAtURL(dir.filePath("m.md"), &view, false));
  platform::ScriptedAlertResponder alerts(
      {platform::kAlertSecondButtonReturn, platform::kAlertFirstButtonReturn});
  view.setSelectedRange({6, 0});
  view.insertText("X");
  view.setSelectedRange({7, 4});  // "beta"
  replace("m.md", "top\nalpha\nbeta\ngamma\ndelta\n");
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return text().contains("delta"); }));
  EXPECT_EQ(text(), "top\nalpha\nXbeta\ngamma\ndelta\n");
  EXPECT_EQ(view.selectedRange(), (platform::TextRange{11, 4}));
  manager.waitForFileQueue();
  EXPECT_EQ(read("m.md"), "top\nalpha\nXbeta\ngamma\ndelta\n");
  qt_test_support::spinFor(std::chrono::milliseconds(200));  // our own save's notice
  EXPECT_TRUE(alerts.alerts().empty());

  // The same text again: nothing happens.
  replace("m.md", "top\nalpha\nXbeta\ngamma\ndelta\n");
  qt_test_support::spinFor(std::chrono::milliseconds(200));
  manager.waitForFileQueue();
  EXPECT_TRUE(alerts.alerts().empty());

  // Conflicting changes: the alert; Cancel keeps the text, Reload takes the
  // file's. First the file's text comes in unedited, so it simply replaces.
  const QString fox = "The quick brown fox jumps over the lazy dog. It was a sunny day.\n";
  replace("m.md", fox.toUtf8());
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return text() == fox; }));
  manager.waitForFileQueue();
  EXPECT_FALSE(view.textStorage()->isDirty());
  view.setSelectedRange({4, 15});
  view.insertText("sleepy grey cat");
  replace("m.md", QString(fox).replace("quick brown fox", "young red wolf").toUtf8());
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return alerts.alerts().size() == 1; }));
  EXPECT_EQ(alerts.alerts()[0].messageText, "File has changed");
  EXPECT_TRUE(alerts.alerts()[0].unasked);
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("could not be merged"));
  EXPECT_EQ(text(), QString(fox).replace("quick brown fox", "sleepy grey cat"));
  replace("m.md", QString(fox).replace("quick brown fox", "old blue hen").toUtf8());
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return alerts.alerts().size() == 2; }));
  manager.waitForFileQueue();
  EXPECT_EQ(text(), QString(fox).replace("quick brown fox", "old blue hen"));
  EXPECT_FALSE(view.textStorage()->isDirty());

  // Gone while edited: the text stays and the manager stays bound; the next
  // save writes the file again.
  view.setSelectedRange({0, 0});
  view.insertText("kept ");
  ASSERT_TRUE(QFile::remove(dir.filePath("m.md")));
  qt_test_support::spinFor(std::chrono::milliseconds(200));
  manager.waitForFileQueue();
  EXPECT_EQ(text(), "kept " + QString(fox).replace("quick brown fox", "old blue hen"));
  EXPECT_FALSE(manager.presentedItemURL().isEmpty());
  ASSERT_TRUE(manager.saveTextViewToFile());
  manager.waitForFileQueue();
  EXPECT_EQ(read("m.md"),
            ("kept " + QString(fox).replace("quick brown fox", "old blue hen")).toUtf8());

  // Gone while unedited: unbound, as the file had nothing the view lacks.
  ASSERT_TRUE(QFile::remove(dir.filePath("m.md")));
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return manager.presentedItemURL().isEmpty(); }));
  EXPECT_EQ(alerts.alerts().size(), 2u);
}

// A merge puts the selection where its text went, in a paragraph another
// program moved, or by the text around it inside one it rewrote; neither
// asks. A change the view already holds changes nothing and asks nothing;
// the file's text is the base of the next merge.
TEST_F(BoundManagerTest, AMergeMovesTheSelectionWithItsTextAndNeverAsksForIt) {
  write("s.md", "One.\n\nTwo.\n\nThree.\n\nFour.\n");
  ASSERT_TRUE(manager.monitorFileAtURL(dir.filePath("s.md"), &view, false));
  platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
  view.setSelectedRange({25, 0});
  view.insertText(" typed");
  view.setSelectedRange({7, 2});  // "wo"
  replace("s.md", "Two.\n\nOne.\n\nThree.\n\nFour.\n");
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return text().startsWith("Two"); }));
  EXPECT_EQ(text(), "Two.\n\nOne.\n\nThree.\n\nFour. typed\n");
  EXPECT_EQ(view.selectedRange(), (platform::TextRange{1, 2}));
  manager.waitForFileQueue();

  view.setSelectedRange({31, 0});
  view.insertText(" more");
  view.setSelectedRange({7, 1});  // in "One."
  replace("s.md", "Two.\n\nUno.\n\nThree.\n\nFour. typed\n");
  ASSERT_TRUE(qt_test_support::spinUntil(
      [&] { return text().contains("Uno") || !alerts.alerts().empty(); }));
  EXPECT_EQ(text(), "Two.\n\nUno.\n\nThree.\n\nFour. typed more\n");
  // Within the rewritten word.
  EXPECT_GE(view.selectedRange().location, 6);
  EXPECT_LE(view.selectedRange().end(), 10);
  manager.waitForFileQueue();
  EXPECT_EQ(read("s.md"), "Two.\n\nUno.\n\nThree.\n\nFour. typed more\n");

  view.setSelectedRange({0, 0});
  view.insertText("Zero.\n\n");
  view.setSelectedRange({text().size() - 1, 0});
  view.insertText(" still");
  const QString mine = text();
  replace("s.md", "Zero.\n\nTwo.\n\nUno.\n\nThree.\n\nFour. typed more\n");
  ASSERT_TRUE(
      qt_test_support::spinUntil([&] { return manager.originalText()->startsWith("Zero"); }));
  qt_test_support::spinFor(std::chrono::milliseconds(100));
  manager.waitForFileQueue();
  EXPECT_EQ(text(), mine);
  replace("s.md", "Zero.\n\nTwo.\n\nOne.\n\nThree.\n\nFour. typed more\n");
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return text().contains("One"); }));
  EXPECT_EQ(text(), QString(mine).replace("Uno", "One"));
  EXPECT_TRUE(alerts.alerts().empty());
}

// Paragraphs alike, one emptied in the view and changed by another program:
// the merge fails and asks rather than change the next paragraph and write it
// over their file; Cancel keeps the view's text.
TEST_F(BoundManagerTest, AChangeToAParagraphEmptiedInTheViewAsks) {
  QStringList paragraphs;
  for (int n = 1; n <= 5; ++n)
    paragraphs += QStringLiteral("Paragraph %1 of the essay on tides.").arg(n);
  write("tides.md", (paragraphs.join("\n\n") + "\n").toUtf8());
  ASSERT_TRUE(manager.monitorFileAtURL(dir.filePath("tides.md"), &view, false));
  view.setSelectedRange({text().indexOf(paragraphs[1]), paragraphs[1].size()});
  view.insertText(QString());
  const QString mine = text();
  QStringList changed = paragraphs;
  changed[1] = "Paragraph 2 of the essay on TIDES.";
  const QByteArray theirs = (changed.join("\n\n") + "\n").toUtf8();
  platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
  replace("tides.md", theirs);
  ASSERT_TRUE(
      qt_test_support::spinUntil([&] { return !alerts.alerts().empty() || text() != mine; }));
  EXPECT_EQ(alerts.alerts().size(), 1u);
  for (const platform::Alert& asked : alerts.alerts())
    EXPECT_TRUE(asked.informativeText.contains("could not be merged"));
  manager.waitForFileQueue();
  EXPECT_EQ(text().toStdString(), mine.toStdString());
  EXPECT_EQ(read("tides.md").toStdString(), theirs.toStdString());
}

// With merging off every outside change asks; rebinding during a write
// lets the write end first.
TEST_F(BoundManagerTest, MergingOffAsksAndRebindingWaitsForTheWrite) {
  defaults.setValue("mergeFileChanges", false);
  write("p.md", "one\n");
  write("q.md", "other\n");
  ASSERT_TRUE(manager.monitorFileAtURL(dir.filePath("p.md"), &view, false));
  platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
  replace("p.md", "one\ntwo\n");
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return alerts.alerts().size() == 1; }));
  EXPECT_FALSE(alerts.alerts()[0].informativeText.contains("merged"));
  EXPECT_EQ(text(), "one\n");

  manager.writeData = [](const QString& path, const QByteArray& data, QString* error) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return platform::writeFileAtomically(path, data, error).ok;
  };
  view.setSelectedRange({0, 0});
  view.insertText("first ");
  ASSERT_TRUE(manager.saveTextViewToFile());
  ASSERT_TRUE(manager.monitorFileAtURL(dir.filePath("q.md"), &view, false));
  EXPECT_EQ(read("p.md"), "first one\n");
  EXPECT_EQ(text(), "other\n");
}

// Keys typed while the user is asked about another program's version are
// kept, but not saved over that version before the answer.
TEST_F(BoundManagerTest, TypingBehindTheQuestionWritesNothingBeforeTheAnswer) {
  defaults.setValue("mergeFileChanges", false);
  write("w.md", "one\n");
  ASSERT_TRUE(manager.monitorFileAtURL(dir.filePath("w.md"), &view, false));
  manager.saveWithEdit = true;
  int asked = 0;
  const platform::AlertPresenter previous =
      platform::setAlertPresenter([&](const platform::Alert&) {
        ++asked;
        view.setSelectedRange({3, 0});
        view.insertText(" typed");
        manager.waitForFileQueue();
        EXPECT_EQ(read("w.md"), "one\ntwo\n");
        return platform::kAlertSecondButtonReturn;  // Cancel
      });
  replace("w.md", "one\ntwo\n");
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return asked == 1; }));
  platform::setAlertPresenter(previous);
  EXPECT_EQ(text(), "one typed\n");
  manager.waitForFileQueue();
  EXPECT_EQ(read("w.md"), "one\ntwo\n");
}

// The tags of the bound view and file, each kind on its own and together,
// with their traces; reconciling them through the view traces the outcome.
TEST_F(BoundManagerTest, TagsOfTheBoundViewAndFile) {
  const QString path = write("t.md", "tags: red\n\nSee #green here.\n");
  if (!platform::setFileTags(path, {"blue"})) GTEST_SKIP() << "no user attributes";
  EXPECT_TRUE(manager.zrnTags().isEmpty());  // unbound
  EXPECT_TRUE(manager.fileTags().isEmpty());
  ASSERT_TRUE(manager.monitorFileAtURL(path, &view, false));
  FilesTrace trace;
  EXPECT_EQ(manager.zrnTags(), QSet<QString>{"red"});
  EXPECT_TRUE(trace.has("zrnTags from 'tags: red\n\nSee #gree':"));
  EXPECT_EQ(manager.textTags(), QSet<QString>{"green"});
  trace.clear();
  EXPECT_EQ(manager.combinedTags(), (QSet<QString>{"red", "green"}));
  EXPECT_TRUE(trace.hasInOrder(
                  {"combinedTags from 'tags: red\n\nSee #gree':", "QSet(\"green\", \"red\")"}) ||
              trace.hasInOrder(
                  {"combinedTags from 'tags: red\n\nSee #gree':", "QSet(\"red\", \"green\")"}));
  EXPECT_EQ(manager.fileTags(), QSet<QString>{"blue"});
  EXPECT_EQ(QVTextFileManager::combinedTagsForTextView(&view), manager.combinedTags());
  EXPECT_TRUE(QVTextFileManager::zrnTagsForTextView(nullptr).isEmpty());
  EXPECT_FALSE(manager.textTagsForFile(dir.filePath("absent.md")));
  EXPECT_TRUE(trace.has("Failed to read file: " + dir.filePath("absent.md")));

  defaults.setValue("syncTags", true);
  platform::ScriptedAlertResponder alerts(
      {platform::kAlertThirdButtonReturn, platform::kAlertSecondButtonReturn});
  trace.clear();
  EXPECT_EQ(manager.ensureMatchingTagsForFile(path, view), editor::JNWTextEngine::kCancelled);
  EXPECT_TRUE(trace.hasInOrder({"User elected not to modify tags", "URL: " + path,
                                "OS: QSet(\"blue\")", "ZRN: QSet(\"red\")"}));
  EXPECT_EQ(manager.ensureMatchingTagsForFile(path, view),
            editor::JNWTextEngine::kUpdateMetadataTags);
  EXPECT_TRUE(trace.hasInOrder({"Change ZRN tags to match OS tags", "URL: " + path,
                                "OS: QSet(\"blue\")", "ZRN: QSet(\"blue\")"}));
  EXPECT_EQ(text(), "tags: blue\n\nSee #green here.\n");
  EXPECT_EQ(manager.zrnTags(), QSet<QString>{"blue"});
  view.setSelectedRange({6, 4});  // "blue"
  view.insertText("solo");
  alerts.addAnswer(platform::kAlertFirstButtonReturn);
  EXPECT_EQ(manager.ensureMatchingTagsForFile(path, view), editor::JNWTextEngine::kUpdateFileTags);
  EXPECT_TRUE(trace.hasInOrder({"Change OS tags to match ZRN tags", "URL: " + path,
                                "OS: QSet(\"solo\")", "ZRN: QSet(\"solo\")"}));
  EXPECT_EQ(manager.fileTags(), QSet<QString>{"solo"});
  defaults.setValue("syncTags", false);
  trace.clear();
  EXPECT_EQ(manager.ensureMatchingTagsForFile(path, view), editor::JNWTextEngine::kSyncOff);
  EXPECT_TRUE(trace.hasInOrder({"URL: " + path, "Tags not checked"}));
  ASSERT_EQ(alerts.alerts().size(), 3u);
  for (const platform::Alert& alert : alerts.alerts()) EXPECT_TRUE(alert.unasked);
}

// The tags question may come up while the user types: the metadata takes the
// file's tags in the text as it is once answered, typing included.
TEST_F(BoundManagerTest, TagsQuestionKeepsWhatIsTypedMeanwhile) {
  const QString path = write("typed-tags.md", "tags: red\n\nText\n");
  if (!platform::setFileTags(path, {"blue"})) GTEST_SKIP() << "no user attributes";
  ASSERT_TRUE(manager.monitorFileAtURL(path, &view, false));
  defaults.setValue("syncTags", true);
  view.setSelectedRange({15, 0});  // after "Text"
  const platform::AlertPresenter previous =
      platform::setAlertPresenter([&](const platform::Alert&) {
        view.insertText(" typed");
        return platform::kAlertSecondButtonReturn;  // the file's tags
      });
  EXPECT_EQ(manager.ensureMatchingTagsForFile(path, view),
            editor::JNWTextEngine::kUpdateMetadataTags);
  platform::setAlertPresenter(previous);
  defaults.setValue("syncTags", false);
  EXPECT_EQ(text(), "tags: blue\n\nText typed\n");
}

// A merge that fails dumps its three texts before asking; a write reads the
// file's attributes before it writes.
TEST_F(BoundManagerTest, MergeFailuresAndWritesAreTraced) {
  write("d.md", "one two three\n");
  ASSERT_TRUE(manager.monitorFileAtURL(dir.filePath("d.md"), &view, false));
  FilesTrace trace;
  platform::ScriptedAlertResponder alerts({platform::kAlertSecondButtonReturn});
  view.setSelectedRange({4, 3});
  view.insertText("TWO");
  replace("d.md", "one 2 three\n");
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return alerts.alerts().size() == 1; }));
  EXPECT_TRUE(trace.hasInOrder({"Attempt automatic merge.", "=====", "Merge failed",
                                "original: 'one two three\n'\n\n", "new file: 'one 2 three\n'\n\n",
                                "text view: 'one TWO three\n'\n\n"}));
  trace.clear();
  ASSERT_TRUE(manager.saveTextViewToFile());
  manager.waitForFileQueue();
  EXPECT_TRUE(
      trace.hasInOrder({"Save textview to file.", "Read current metadata attributes from file.",
                        "Save text to file on disk."}));
  EXPECT_EQ(read("d.md"), "one TWO three\n");
}

}  // namespace
}  // namespace app
