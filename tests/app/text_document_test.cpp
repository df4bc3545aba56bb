// The text document with real files and a stand-in window: encodings, edited
// state through the undo history, external changes (merge, reload, replaced
// and deleted files, own saves), exports and the document actions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <thread>

#include "app/qv_text_file_manager.h"
#include "app/zrn_text_document.h"
#include "appcore/log/log.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/textfile/jnw_text_engine.h"
#include "markup/files.h"
#include "platform/alert.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "platform/widgets/drafts.h"
#include "platform/widgets/file_saving.h"
#include "platform/widgets/window.h"
#include "platform/widgets/workspace.h"
#include "tests/app/document_fixture.h"
#include "tests/platform/qt_test_support.h"
#include "tests/support/test_support.h"

namespace app {
namespace {

using qt_test_support::makeSparseFile;

using platform::kAlertFirstButtonReturn;
using platform::kAlertSecondButtonReturn;
using platform::ScriptedAlertResponder;

QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A zip archive holding one member.
QByteArray archiveOf(const char* name, const QByteArray& bytes) {
  zip_heap_writer* writer = zip_new_heap_writer();
  zip_writer_add(writer, name, bytes.constData(), static_cast<std::size_t>(bytes.size()), 9);
  DString* archive = zip_writer_finish(writer);
  QByteArray out(archive->text, static_cast<qsizetype>(archive->length));
  d_string_free(archive, true);
  return out;
}

QStringList folderEntries(const QString& path) {
  return QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Another program's save: a new file renamed over the old one, a moment later
// so that the modification date moves on.
void replaceFile(const QString& path, const QByteArray& bytes) {
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const QString temp = path + ".other";
  QFile file(temp);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  file.close();
  ASSERT_EQ(::rename(QFile::encodeName(temp), QFile::encodeName(path)), 0);
}

// Another program's rewrite in place that puts the modification time back to
// the nanosecond, as `touch -r` and `cp -p` leave it.
void rewriteKeepingTime(const QString& path, const QByteArray& bytes) {
  struct stat before {};
  ASSERT_EQ(::stat(QFile::encodeName(path), &before), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
  file.close();
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path), times, 0), 0);
}

// An identical copy of the file renamed over it: another inode, the same bytes.
void replaceWithCopy(const QString& path) { replaceFile(path, readBytes(path)); }

class TextDocumentTest : public ::testing::Test, public StandInDocuments {
 protected:
  void SetUp() override { ASSERT_TRUE(dir.isValid()); }
};

TEST_F(TextDocumentTest, Latin1AndUtf16FilesKeepEveryCharacterAndAreSavedAsUtf8) {
  const QString text = QString::fromUtf8("Gr\u00fc\u00dfe, \u00e7a va? \u00bd\n");
  struct Case {
    const char* name;
    QByteArray bytes;
  };
  QByteArray utf16("\xff\xfe", 2);
  for (QChar c : text) utf16.append(reinterpret_cast<const char*>(&c), 2);
  const Case cases[] = {{"latin1.txt", text.toLatin1()}, {"utf16.txt", utf16}};
  for (const Case& c : cases) {
    ZRNTextDocument* document = open(c.name, c.bytes);
    ASSERT_NE(document, nullptr) << c.name;
    EXPECT_EQ(document->documentText(), text) << c.name;
    type(document, 0, "x");
    ASSERT_TRUE(controller.saveDocument(document)) << c.name;
    EXPECT_EQ(readBytes(path(c.name)), ("x" + text).toUtf8()) << c.name;
  }
}

// Every read is logged in the document domain under the path's hash: read,
// or an error naming the type when no converter takes the bytes.
TEST_F(TextDocumentTest, ReadsAreLoggedUnderThePathHash) {
  ASSERT_EQ(app_log_open(path("events.log").toUtf8().constData()), 0);
  app_log_clear();
  const struct {
    const char* name;
    QByteArray bytes;
    std::int64_t priority;
    const char* description;
  } cases[] = {
      {"good.md", "text\n", 2, "Read document from net.zarnith.text"},
      {"broken.md", QByteArray("\xEF\xBB\xBF\xFF\xFE\xFD", 6), 8,
       "Error reading document from net.zarnith.text"},
      {"broken.itmz", "not an archive", 8,
       "Error reading document from com.toketaware.uti.ithoughts.itmz"},
  };
  ScriptedAlertResponder alerts;
  for (const auto& c : cases) {
    ZRNTextDocument* document = open(c.name, c.bytes);
    EXPECT_EQ(document != nullptr, c.priority == 2) << c.name;
    app_log_entry* entry = app_log_latest_entry(c.priority, 8);
    ASSERT_NE(entry, nullptr) << c.name;
    EXPECT_STREQ(entry->description, c.description);
    char* hash = path_hash_string(path(c.name).toUtf8().constData());
    EXPECT_STREQ(entry->context, hash) << c.name;
    EXPECT_EQ(std::string_view(entry->context).find(c.name), std::string_view::npos);
    std::free(hash);
    app_log_entry_free(entry);
    app_log_clear();
  }
  EXPECT_EQ(alerts.alerts().size(), 2u);  // each failed open is told
  app_log_close();
}

// An outline or a map that its reader refuses does not open: the cause is
// told, no document is made and no file is written or changed.
TEST_F(TextDocumentTest, RefusedOutlinesAndMapsDoNotOpenAndNothingIsWritten) {
  const QByteArray outline =
      QByteArray::fromStdString(test_support::read_data("outline_other_outliner.opml"));
  const std::optional<QByteArray> map = QVTextFileManager::ITMZDataFromZRNText("# One\n\nText\n");
  ASSERT_TRUE(map);
  const QByteArray mapXml =
      "<?xml version=\"1.0\"?><iThoughts><topic text=\"C\">"
      "<topic text=\"One\" note=\"Text\"/></topic></iThoughts>";
  const char* opmlCause = "The OPML file could not be converted.";
  const char* mapCause = "The file is not an iThoughts map, or it is damaged.";
  const struct {
    const char* name;
    QByteArray bytes;
    const char* cause;
  } cases[] = {
      // As an interrupted sync leaves it.
      {"cut.opml", outline.left(900), opmlCause},
      {"markup.opml", "# Not an outline\n", opmlCause},
      {"cut-map.itmz", archiveOf("mapdata.xml", mapXml.left(mapXml.size() / 2)), mapCause},
      {"no-map.itmz", archiveOf("other.xml", mapXml), mapCause},
      {"cut-archive.itmz", map->left(map->size() / 2), mapCause},
  };
  for (const auto& c : cases) {
    ScriptedAlertResponder alerts;
    QStringList files = folderEntries(dir.path()) << c.name;
    files.sort();
    testing::internal::CaptureStderr();  // the readers' own messages
    EXPECT_EQ(open(c.name, c.bytes), nullptr) << c.name;
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(alerts.alerts().size(), 1u) << c.name;
    EXPECT_TRUE(alerts.alerts()[0].messageText.contains(c.name)) << c.name;
    EXPECT_EQ(alerts.alerts()[0].informativeText, c.cause) << c.name;
    EXPECT_TRUE(controller.documents().empty()) << c.name;
    EXPECT_EQ(readBytes(path(c.name)), c.bytes) << c.name;
    qt_test_support::spinFor(std::chrono::milliseconds(50));
    EXPECT_EQ(folderEntries(dir.path()), files) << c.name;
  }

  // An open outline whose file is cut off keeps its text, and the file is
  // left as it is.
  ZRNTextDocument* document = open("synced.opml", outline);
  ASSERT_NE(document, nullptr);
  const QString text = document->documentText();
  ScriptedAlertResponder alerts;
  replaceFile(path("synced.opml"), outline.left(900));
  testing::internal::CaptureStderr();
  document->presentedItemDidChange();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(document->documentText(), text);
  EXPECT_EQ(readBytes(path("synced.opml")), outline.left(900));
}

// A 40 GB file is refused before it is read on every way its bytes come in:
// opened as text, outline or map, reverted to, or read again after another
// program wrote it. Nothing is written, and the open document keeps its text,
// unsaved changes included, and still saves.
TEST_F(TextDocumentTest, AFileTooLargeToHoldIsRefusedAndTheWindowsKeepTheirText) {
  constexpr std::int64_t kHuge = std::int64_t{40} << 30;
  ASSERT_LT(QVTextFileManager::largestReadableFile(), kHuge);
  ZRNTextDocument* typed = open("typed.md", "Saved.\n");
  ASSERT_NE(typed, nullptr);
  type(typed, 0, "Typed. ");
  for (const char* name : {"big.md", "big.txt", "big.opml", "big.itmz"}) {
    makeSparseFile(path(name), kHuge);
    const QStringList files = folderEntries(dir.path());
    ScriptedAlertResponder alerts;
    EXPECT_EQ(controller.openDocument(path(name), false), nullptr) << name;
    ASSERT_EQ(alerts.alerts().size(), 1u) << name;
    EXPECT_TRUE(alerts.alerts()[0].messageText.contains(name)) << name;
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("too large to open"))
        << alerts.alerts()[0].informativeText.toStdString();
    EXPECT_EQ(folderEntries(dir.path()), files) << name;
    EXPECT_EQ(QFileInfo(path(name)).size(), kHuge) << name;
  }
  EXPECT_EQ(controller.documents().size(), 1u);
  EXPECT_EQ(typed->documentText(), "Typed. Saved.\n");
  EXPECT_TRUE(typed->isDocumentEdited());

  // Another program makes the file huge: the window keeps its text and says
  // why, once for that change.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  makeSparseFile(path("typed.md"), kHuge);
  {
    ScriptedAlertResponder alerts;
    typed->presentedItemDidChange();
    typed->presentedItemDidChange();
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].messageText, "File has changed");
    EXPECT_TRUE(alerts.alerts()[0].unasked);
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("too large to open"))
        << alerts.alerts()[0].informativeText.toStdString();
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("keeps its text"));
  }
  EXPECT_EQ(typed->documentText(), "Typed. Saved.\n");
  EXPECT_TRUE(typed->isDocumentEdited());
  {
    ScriptedAlertResponder alerts({kAlertFirstButtonReturn, kAlertFirstButtonReturn});
    EXPECT_FALSE(controller.revertDocument(typed));
    ASSERT_EQ(alerts.alerts().size(), 2u);
    EXPECT_TRUE(alerts.alerts()[1].informativeText.contains("too large to open"));
  }
  EXPECT_EQ(typed->documentText(), "Typed. Saved.\n");
  EXPECT_TRUE(typed->isDocumentEdited());
  ScriptedAlertResponder alerts({kAlertFirstButtonReturn});
  ASSERT_TRUE(controller.saveDocument(typed));
  EXPECT_EQ(readBytes(path("typed.md")), "Typed. Saved.\n");
}

// A window whose file another program made unreadable (too large, not text,
// no regular file) or deleted keeps its text and counts as edited, with no
// edit of its own: Revert is offered, quitting and closing ask, and Save
// writes the window's text over whatever is there. The too-large alert comes
// once for that change; the others are silent.
TEST_F(TextDocumentTest, AWindowWhoseFileCannotBeReadAgainAsksBeforeClosing) {
  constexpr std::int64_t kHuge = std::int64_t{40} << 30;
  const struct {
    const char* name;
    std::function<void(const QString&)> change;
    std::size_t alerts;
    bool replaceable;  // a save may write over it
  } cases[] = {
      {"huge.md", [&](const QString& file) { makeSparseFile(file, kHuge); }, 1, true},
      {"binary.md", [](const QString& file) { replaceFile(file, QByteArray("A\0B", 3)); }, 0, true},
      {"pipe.md",
       [](const QString& file) {
         QFile::remove(file);
         ASSERT_EQ(::mkfifo(QFile::encodeName(file), 0600), 0);
       },
       0, false},
      {"deleted.md", [](const QString& file) { QFile::remove(file); }, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZRNTextDocument* document = open(c.name, "Kept text.\n");
    ASSERT_NE(document, nullptr);
    ASSERT_FALSE(document->isDocumentEdited());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    c.change(path(c.name));
    {
      ScriptedAlertResponder alerts;
      document->presentedItemDidChange();
      document->presentedItemDidChange();
      EXPECT_EQ(alerts.alerts().size(), c.alerts);
    }
    EXPECT_EQ(document->documentText(), "Kept text.\n");
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(document->windowsShowEdited());
    platform::ItemState revert;
    revert.enabled = true;
    ASSERT_TRUE(document->validateAction("revertDocumentToSaved:", revert));
    EXPECT_TRUE(revert.enabled);
    {
      // The question says that another program changed the file (Cancel is
      // its fourth button).
      ScriptedAlertResponder cancel({platform::kAlertThirdButtonReturn + 1});
      EXPECT_FALSE(controller.reviewDocumentsBeforeQuit());
      ASSERT_EQ(cancel.alerts().size(), 1u);
      EXPECT_TRUE(cancel.alerts()[0].messageText.contains("by another program"));
      EXPECT_EQ(cancel.alerts()[0].buttons.value(3), "Cancel");
      EXPECT_FALSE(cancel.alerts()[0].unasked);  // asked for: takes the keys at once
    }
    if (!c.replaceable) {
      // The save is refused and told; the window stays open with its text.
      ScriptedAlertResponder refused({kAlertFirstButtonReturn, kAlertFirstButtonReturn});
      EXPECT_FALSE(controller.closeDocument(document));
      EXPECT_EQ(refused.alerts().size(), 2u);
      EXPECT_EQ(document->documentText(), "Kept text.\n");
      QFile::remove(path(c.name));
    }
    ScriptedAlertResponder save({kAlertFirstButtonReturn});
    ASSERT_TRUE(controller.closeDocument(document));
    EXPECT_EQ(save.alerts().size(), 1u);
    EXPECT_TRUE(controller.documents().empty());
    EXPECT_EQ(readBytes(path(c.name)), "Kept text.\n");
  }
}

// With autosave on, the file on disk is written unasked only while it is the
// version the window last read or wrote. Once another program has grown,
// replaced, deleted or recreated it, rewritten it with its time put back
// (whether or not the monitor told the window), written it while the autosave
// ran, or the user kept their text in the reload alert, neither the pause, nor
// the close, nor the quit writes over it: both ask, saying that another
// program changed the file, and only Save writes. A reload the user accepted
// is the window's version again, and so is one it never saw change, or whose
// bytes stayed as they were (a touch, tags written, an identical copy).
TEST_F(TextDocumentTest, AutosaveNeverWritesOverAFileThatChangedUnderTheWindow) {
  constexpr std::int64_t kHuge = std::int64_t{40} << 30;
  controller.setEnableOSAutoSave(true);
  const auto theirs = [](const QString& file) { replaceFile(file, "Theirs.\n"); };
  const struct {
    const char* name;
    std::function<void(const QString&)> change;                    // null: the file stays as it was
    bool reported;                                                 // the monitor tells the window
    std::vector<int> answers;                                      // to the alerts of the change
    bool asks;                                                     // closing asks
    std::function<void(const QString&)> duringAutosave = nullptr;  // before the rename
  } cases[] = {
      {"untouched.md", nullptr, false, {}, false},
      {"huge.md",
       [&](const QString& file) { makeSparseFile(file, kHuge); },
       true,
       {kAlertFirstButtonReturn},
       true},
      {"binary.md",
       [](const QString& file) { replaceFile(file, QByteArray("A\0B", 3)); },
       true,
       {},
       true},
      {"deleted.md", [](const QString& file) { QFile::remove(file); }, true, {}, true},
      {"recreated.md",
       [&](const QString& file) {
         QFile::remove(file);
         theirs(file);
       },
       true,
       {kAlertSecondButtonReturn},
       true},
      {"cancelled.md", theirs, true, {kAlertSecondButtonReturn}, true},
      // The same size, the time put back to the nanosecond.
      {"time-kept.md",
       [](const QString& file) { rewriteKeepingTime(file, "Their text\n"); },
       true,
       {kAlertSecondButtonReturn},
       true},
      {"unreported.md",
       [](const QString& file) { rewriteKeepingTime(file, "Their text\n"); },
       false,
       {},
       true},
      {"during.md",
       nullptr,
       false,
       {},
       true,
       [](const QString& file) { rewriteKeepingTime(file, "Their text\n"); }},
      // Reloaded: the window holds the new version, and autosaves over it.
      {"reloaded.md", theirs, true, {kAlertFirstButtonReturn}, false},
      {"touched.md",
       [](const QString& file) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file), nullptr, 0), 0);
       },
       true,
       {},
       false},
      {"copied.md", replaceWithCopy, false, {}, false},
      {"tagged.md",
       [](const QString& file) {
         std::this_thread::sleep_for(std::chrono::milliseconds(20));
         platform::setFileTags(file, {"red"});
         ASSERT_EQ(::chmod(QFile::encodeName(file), 0640), 0);
       },
       false,
       {},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString file = path(c.name);
    ZRNTextDocument* document = open(c.name, "Kept text.\n");
    ASSERT_NE(document, nullptr);
    if (c.change) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.change(file);
      ScriptedAlertResponder alerts(c.answers);
      if (c.reported) document->presentedItemDidChange();
      EXPECT_EQ(alerts.alerts().size(), c.answers.size());
    }
    // What another program left there, read without reading 40 GB.
    const auto onDisk = [&] {
      const QFileInfo info(file);
      return !info.exists()       ? QByteArray("<missing>")
             : info.size() > 1024 ? QByteArray::number(info.size())
                                  : readBytes(file);
    };
    const QByteArray theirsLeft = c.duringAutosave ? QByteArray("Their text\n") : onDisk();
    type(document, 0, "Mine. ");
    const QString mine = document->documentText();
    platform::setBeforeReplaceHookForTesting([during = c.duringAutosave](const QString& target) {
      platform::setBeforeReplaceHookForTesting({});
      if (during) during(target);
    });
    document->autosaveIfNeeded();
    platform::setBeforeReplaceHookForTesting({});
    const QByteArray left = onDisk();
    if (c.asks) {
      EXPECT_EQ(left, theirsLeft);
      for (bool quitting : {false, true}) {
        ScriptedAlertResponder cancel({kAlertFirstButtonReturn + 3});
        EXPECT_FALSE(quitting ? controller.reviewDocumentsBeforeQuit()
                              : controller.closeDocument(document));
        ASSERT_EQ(cancel.alerts().size(), 1u);
        const platform::Alert asked = cancel.alerts()[0];
        EXPECT_TRUE(asked.messageText.contains("by another program"))
            << asked.messageText.toStdString();
        EXPECT_EQ(asked.buttons.value(1), "Save As\u2026");
        EXPECT_EQ(asked.buttons.value(asked.defaultButton), "Save As\u2026");
        EXPECT_EQ(onDisk(), left);
      }
      EXPECT_EQ(document->documentText(), mine);
    } else {
      EXPECT_EQ(left, mine.toUtf8());
      type(document, 0, "More. ");
    }
    ScriptedAlertResponder save({kAlertFirstButtonReturn});
    ASSERT_TRUE(controller.closeDocument(document));
    EXPECT_EQ(save.alerts().size(), c.asks ? 1u : 0u);
    EXPECT_TRUE(controller.documents().empty());
    EXPECT_EQ(readBytes(file), (c.asks ? mine : "More. " + mine).toUtf8());
  }
}

// The close of a window whose file another program changed: Save As writes
// the window's text elsewhere and leaves that program's version alone; Don't
// Save closes without writing.
TEST_F(TextDocumentTest, TheQuestionAboutAChangedFileOffersSaveAs) {
  controller.setEnableOSAutoSave(true);
  controller.runSavePanel = [&](const platform::SavePanelRequest&) {
    return std::optional<platform::SavePanelResult>({path("elsewhere.md"), kZarnithTextType});
  };
  for (int answer : {kAlertSecondButtonReturn, platform::kAlertThirdButtonReturn}) {
    SCOPED_TRACE(answer);
    ZRNTextDocument* document = open("changed.md", "Kept text.\n");
    ASSERT_NE(document, nullptr);
    type(document, 0, "Mine. ");
    rewriteKeepingTime(path("changed.md"), "Their text\n");
    ScriptedAlertResponder alerts({answer});
    ASSERT_TRUE(controller.closeDocument(document));
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(readBytes(path("changed.md")), "Their text\n");
    EXPECT_EQ(readBytes(path("elsewhere.md")),
              answer == kAlertSecondButtonReturn ? "Mine. Kept text.\n" : "<missing>");
    QFile::remove(path("elsewhere.md"));
  }
}

// Text the user keeps beside a different file stays edited, also once every
// edit is undone: after Cancel in the reload alert, and after a merge that
// kept edits of its own. A later readable change, merged, makes it clean.
TEST_F(TextDocumentTest, KeptTextThatDiffersFromTheFileStaysEdited) {
  ZRNTextDocument* document = open("kept.md", "one\ntwo\n");
  ASSERT_NE(document, nullptr);
  ScriptedAlertResponder alerts({kAlertSecondButtonReturn});
  replaceFile(path("kept.md"), "other\n");
  document->presentedItemDidChange();
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(document->documentText(), "one\ntwo\n");
  EXPECT_TRUE(document->isDocumentEdited());
  EXPECT_TRUE(document->windowsShowEdited());

  defaults.setValue("mergeFileChanges", true);
  ZRNTextDocument* merged = open("merged.md", "one\ntwo\n");
  ASSERT_NE(merged, nullptr);
  type(merged, 0, "Intro\n");
  replaceFile(path("merged.md"), "one\ntwo\nthree\n");
  merged->presentedItemDidChange();
  EXPECT_EQ(merged->documentText(), "Intro\none\ntwo\nthree\n");
  while (merged->linkedTextStorage()->undo()) {
  }
  EXPECT_EQ(merged->documentText(), "one\ntwo\n");
  EXPECT_TRUE(merged->isDocumentEdited());
  EXPECT_TRUE(merged->windowsShowEdited());

  // The file changes again: the kept text is still the merge's base, so the
  // window takes the file's new text and is clean.
  replaceFile(path("kept.md"), "other\nmore\n");
  document->presentedItemDidChange();
  EXPECT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(document->documentText(), "other\nmore\n");
  EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_FALSE(document->windowsShowEdited());
}

// A small map archive whose text would not fit is refused before its text is
// inflated, with the alert of a file too large to open; nothing opens.
TEST_F(TextDocumentTest, AMapWhoseTextWouldNotFitIsRefusedBeforeItIsInflated) {
  QByteArray map = archiveOf("mapdata.xml", "<iThoughts><topic text=\"C\"/></iThoughts>");
  // Both of the member's headers declare 4 GB of text.
  constexpr std::uint32_t kDeclared = 0xFFFFFFFE;
  ASSERT_LT(QVTextFileManager::largestReadableFile(), std::int64_t{kDeclared});
  for (qsizetype at : {map.indexOf("PK\3\4") + 22, map.indexOf("PK\1\2") + 24}) {
    ASSERT_GE(at, 22);
    qToLittleEndian(kDeclared, map.data() + at);
  }
  ScriptedAlertResponder alerts;
  testing::internal::CaptureStderr();
  EXPECT_EQ(open("declared.itmz", map), nullptr);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].messageText.contains("declared.itmz"));
  // The alert names the text the archive declares, not the file's few bytes.
  const QString declared = QLocale().formattedDataSize(kDeclared, 1, QLocale::DataSizeSIFormat);
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(
      "is too large to open: its map declares " + declared + " of text,"))
      << alerts.alerts()[0].informativeText.toStdString();
  EXPECT_TRUE(controller.documents().empty());
}

// The largest file that opens against the memory free: what a document
// costs for each byte of its file, with a quarter of the room kept for the
// rest of the program.
TEST(DocumentLimits, LargestFileAgainstTheMemoryFree) {
  constexpr std::int64_t kMB = 1000 * 1000;
  constexpr std::int64_t kGB = 1000 * kMB;
  const struct {
    std::int64_t room;
    std::int64_t size;
    bool opens;
  } cases[] = {
      {20 * kGB, 250 * kMB, true},
      {20 * kGB, 270 * kMB, false},
      {2 * kGB, 26 * kMB, true},
      {2 * kGB, 27 * kMB, false},
      {200 * kMB, 2 * kMB, true},
      {200 * kMB, 3 * kMB, false},
      {0, 0, true},
      {0, 1, false},
      {platform::kUnlimitedMemory, std::int64_t{40} << 30, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.size <= QVTextFileManager::largestReadableFile(c.room), c.opens)
        << c.size << " with " << c.room << " free";
  }
}

// An outline of another outliner opens with its characters, not their
// references, and is saved with them.
TEST_F(TextDocumentTest, AnOutlineFromAnotherOutlinerIsSavedWithItsCharacters) {
  ZRNTextDocument* document =
      open("other.opml",
           QByteArray::fromStdString(test_support::read_data("outline_other_outliner.opml")));
  ASSERT_NE(document, nullptr);
  const QString text = document->documentText();
  EXPECT_TRUE(text.startsWith(QString::fromUtf8("# Part One: Ren\u00e9e leaves #\n")));
  EXPECT_FALSE(text.contains("&#"));
  type(document, text.size(), "More.\n");
  ASSERT_TRUE(controller.saveDocument(document));
  const QByteArray saved = readBytes(path("other.opml"));
  EXPECT_TRUE(
      saved.contains("Ren\xC3\xA9"
                     "e leaves"))
      << saved.toStdString();
  EXPECT_TRUE(saved.contains("\xE2\x80\x94 The harbour")) << saved.toStdString();
  EXPECT_FALSE(saved.contains("&amp;#")) << saved.toStdString();
}

TEST_F(TextDocumentTest, TextThatCannotBeEncodedIsRefusedAndNothingIsWritten) {
  // The storage keeps valid text only; text waiting for its window can hold
  // an unpaired surrogate.
  auto* untitled = static_cast<ZRNTextDocument*>(controller.openUntitledDocument(false));
  ASSERT_NE(untitled, nullptr);
  untitled->setDocumentText(QString("good") + QChar(0xD800));
  controller.runSavePanel = [&](const platform::SavePanelRequest&) {
    return std::optional<platform::SavePanelResult>({path("bad.md"), kZarnithTextType});
  };
  ScriptedAlertResponder alerts;
  EXPECT_FALSE(controller.saveDocument(untitled));
  EXPECT_FALSE(QFileInfo::exists(path("bad.md")));
  EXPECT_TRUE(untitled->filePath().isEmpty());
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("surrogate"));

  untitled->setDocumentText(QString("a") + QChar(0) + "b");
  QString error;
  EXPECT_FALSE(untitled->exportToFormat(0, &error));
  EXPECT_TRUE(error.contains("NUL"));
}

TEST_F(TextDocumentTest, LineEndingsFollowTheSetting) {
  ZRNTextDocument* document = open("lines.md", "one\ntwo");
  ASSERT_NE(document, nullptr);
  defaults.setValue("saveTextLineEndings", 1);
  type(document, 7, "\n");
  ASSERT_TRUE(controller.saveDocument(document));
  EXPECT_EQ(readBytes(path("lines.md")), "one\r\ntwo\r\n");
  EXPECT_EQ(document->lastFileTextString(), "one\ntwo\n");
}

TEST_F(TextDocumentTest, EditedStateFollowsTheUndoHistory) {
  ZRNTextDocument* document = open("state.md", "text");
  ASSERT_NE(document, nullptr);
  EXPECT_FALSE(document->isDocumentEdited());
  type(document, 4, " more");
  EXPECT_TRUE(document->isDocumentEdited());
  EXPECT_TRUE(document->windowsShowEdited());
  ASSERT_TRUE(controller.saveDocument(document));
  EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_FALSE(document->windowsShowEdited());
  type(document, 0, "x");
  EXPECT_TRUE(document->windowsShowEdited());
  ASSERT_TRUE(document->linkedTextStorage()->undo());
  EXPECT_FALSE(document->windowsShowEdited());  // back at the saved hash

  // An autosave in place clears the marks as a save does: the file holds the text.
  type(document, 0, "y");
  document->saveToPath(document->filePath(), document->fileType(),
                       platform::SaveOperation::autosaveInPlace, nullptr);
  EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_FALSE(document->windowsShowEdited());
  ASSERT_TRUE(document->linkedTextStorage()->undo());
  EXPECT_TRUE(document->windowsShowEdited());
}

TEST_F(TextDocumentTest, DraftsComeBackAsAnEditOfTheFileOrAsUntitledText) {
  const QString drafts = path("drafts");
  controller.setDraftFolder(drafts);
  ZRNTextDocument* note = open("note.md", "File text.\n");
  ASSERT_NE(note, nullptr);
  type(note, 11, "Typed.");
  auto* untitled = static_cast<ZRNTextDocument*>(controller.openUntitledDocument(false));
  ASSERT_NE(untitled, nullptr);
  untitled->makeWindowControllers();
  type(untitled, 0, "New text.");
  ASSERT_TRUE(controller.keepEditedDocumentsWithoutAsking());
  EXPECT_EQ(readBytes(path("note.md")), "File text.\n");

  controller.drafts().releaseAll();  // as the end of the first instance does
  StandInDocuments next;
  next.controller.setDraftFolder(drafts);
  std::map<QString, ZRNTextDocument*> back;
  for (platform::Document* d : next.controller.restoreDrafts())
    back[d->displayName()] = static_cast<ZRNTextDocument*>(d);
  ASSERT_EQ(back.size(), 2u);
  ZRNTextDocument* file = back["note.md"];
  ZRNTextDocument* text = back["Untitled"];
  ASSERT_TRUE(file && text);
  EXPECT_EQ(file->documentText(), "File text.\nTyped.");
  EXPECT_EQ(text->documentText(), "New text.");
  for (ZRNTextDocument* d : {file, text}) {
    EXPECT_TRUE(d->isDocumentEdited());
    EXPECT_TRUE(d->windowsShowEdited());
    EXPECT_FALSE(d->draftName().isEmpty());
  }
  // The file's draft is one edit: Undo gives the file's text, clean, and
  // the draft goes.
  ASSERT_TRUE(file->linkedTextStorage()->undo());
  EXPECT_EQ(file->documentText(), "File text.\n");
  EXPECT_FALSE(file->isDocumentEdited());
  EXPECT_TRUE(file->draftName().isEmpty());
  EXPECT_EQ(QDir(drafts).entryList({"*.json"}, QDir::Files).size(), 1);
}

// A file's draft keeps the text its edits were made on. At the next start
// another program's changes since then are merged in where that is certain;
// elsewhere the file's window shows the file and a second window, named
// after it, the draft's text, and an alert says so (truthfully for a window
// with no edits of its own, or where lines that repeat leave it in doubt).
// Nothing is written. A version autosave wrote and another program replaced
// is kept as well, and so is a draft emptied, and one whose edits the merge
// would drop by giving back the file's text, or might, where the lines it
// changed repeat; a file that holds the draft's edits beside changes of its
// own is shown as it is, and the draft goes, blank lines changed or not.
// The kept window's Save proposes the file's folder.
TEST_F(TextDocumentTest, ARestoredDraftNeverHidesAnotherProgramsChange) {
  defaults.setValue("mergeFileChanges", true);
  const QString base = "First line.\n\nSecond line.\n\nThird line.\n";
  const qsizetype thirdEnd = base.indexOf("Third line.") + 11;
  const QString moved = "x\na\nb\nc\nd\ne\n";
  const struct {
    const char* name;
    bool autosaved;  // autosave wrote the typing before the other program's change
    QString theirs;
    QString restored;  // the file window's text, edited unless theirs; empty: both in view
    const char* why = "could not be merged";  // in the alert, when both are in view
    QString original = {};                    // the file's text at first; empty: `base`
    std::optional<QString> mine = {};         // the window's whole text; none: " Mine." typed
  } cases[] = {
      {"file as it was", false, base, "First line.\n\nSecond line.\n\nThird line. Mine.\n"},
      {"their change apart", false, "First line, theirs.\n\nSecond line.\n\nThird line.\n",
       "First line, theirs.\n\nSecond line.\n\nThird line. Mine.\n"},
      {"their change on the same line", false, "First line.\n\nSecond line.\n\nThird, theirs.\n",
       ""},
      {"my change in their file, beside one of theirs", false,
       "First line, theirs.\n\nSecond line.\n\nThird line. Mine.\n",
       "First line, theirs.\n\nSecond line.\n\nThird line. Mine.\n"},
      {"autosaved, then replaced", true, "Their own text.\n", "", "no changes of its own"},
      {"emptied, then their change",
       false,
       "First line, theirs.\n\nSecond line.\n\nThird line.\n",
       "",
       "could not be merged",
       {},
       QString("")},
      {"a line I deleted, moved by them", false, "a\nb\nc\nd\nx\ne\n", "", "could not be merged",
       moved, QString("a\nb\nc\nd\ne\n")},
      // Each side deleted one of two identical paragraphs, or ticked one of
      // three identical items, and they renamed the title: the merge gives
      // their text, but whether both chose the same copy cannot be told.
      {"one of two identical paragraphs deleted on each side", false,
       "Title, theirs\n\nIntro.\n\nSame.\n\nEnd.\n", "", "lines that repeat",
       "Title\n\nIntro.\n\nSame.\n\nSame.\n\nEnd.\n",
       QString("Title\n\nIntro.\n\nSame.\n\nEnd.\n")},
      {"one of three identical items ticked on each side", false,
       "Title, theirs\n\nNote.\n- [ ] TODO\n- [x] TODO\n- [ ] TODO\n", "", "lines that repeat",
       "Title\n\nNote.\n- [ ] TODO\n- [ ] TODO\n- [ ] TODO\n",
       QString("Title\n\nNote.\n- [ ] TODO\n- [x] TODO\n- [ ] TODO\n")},
      {"a paragraph I added that stands twice, in their file", false,
       "Title, theirs\n\nSame.\n\nIntro.\n\nSame.\n\nEnd.\n", "", "lines that repeat",
       "Title\n\nSame.\n\nIntro.\n\nEnd.\n",
       QString("Title\n\nSame.\n\nIntro.\n\nSame.\n\nEnd.\n")},
      // Their file holds my edit, which changed the blank lines between
      // paragraphs, and a change of their own.
      {"a paragraph I added, in their file", false, "Title, theirs\n\nIntro.\n\nAdded.\n\nEnd.\n",
       "Title, theirs\n\nIntro.\n\nAdded.\n\nEnd.\n", "", "Title\n\nIntro.\n\nEnd.\n",
       QString("Title\n\nIntro.\n\nAdded.\n\nEnd.\n")},
      {"a paragraph I added, in their file, no final line break", false,
       "Title, theirs\n\nIntro.\n\nAdded.\n\nEnd.", "Title, theirs\n\nIntro.\n\nAdded.\n\nEnd.", "",
       "Title\n\nIntro.\n\nEnd.", QString("Title\n\nIntro.\n\nAdded.\n\nEnd.")},
      {"a paragraph I deleted, gone from their file", false, "Title, theirs\n\nIntro.\n\nEnd.\n",
       "Title, theirs\n\nIntro.\n\nEnd.\n", "", "Title\n\nIntro.\n\nGone.\n\nEnd.\n",
       QString("Title\n\nIntro.\n\nEnd.\n")},
      {"a paragraph I deleted, gone from their file, no final line break", false,
       "Title, theirs\n\nIntro.\n\nEnd.", "Title, theirs\n\nIntro.\n\nEnd.", "",
       "Title\n\nIntro.\n\nGone.\n\nEnd.", QString("Title\n\nIntro.\n\nEnd.")},
      {"a paragraph I split, in their file", false, "Title, theirs\n\nIntro.\n\nOne.\n\nTwo.\n",
       "Title, theirs\n\nIntro.\n\nOne.\n\nTwo.\n", "", "Title\n\nIntro.\n\nOne. Two.\n",
       QString("Title\n\nIntro.\n\nOne.\n\nTwo.\n")},
      {"two paragraphs I joined, in their file", false, "Title, theirs\n\nIntro.\n\nOne. Two.\n",
       "Title, theirs\n\nIntro.\n\nOne. Two.\n", "", "Title\n\nIntro.\n\nOne.\n\nTwo.\n",
       QString("Title\n\nIntro.\n\nOne. Two.\n")},
      {"a paragraph I added after a line of spaces, in their file", false,
       "Title, theirs\n\nIntro.\n  \nAdded.\n  \nEnd.\n",
       "Title, theirs\n\nIntro.\n  \nAdded.\n  \nEnd.\n", "", "Title\n\nIntro.\n  \nEnd.\n",
       QString("Title\n\nIntro.\n  \nAdded.\n  \nEnd.\n")},
      {"a first blank line, in their file", false, "Title, theirs\nIntro.\nMore.\n\nEnd.\n",
       "Title, theirs\nIntro.\nMore.\n\nEnd.\n", "", "Title\nIntro.\nMore.\nEnd.\n",
       QString("Title\nIntro.\nMore.\n\nEnd.\n")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QStringLiteral("restore-%1.md").arg(++n);
    const QString drafts = path(QStringLiteral("drafts-%1").arg(n));
    controller.setDraftFolder(drafts);
    controller.setEnableOSAutoSave(c.autosaved);
    ZRNTextDocument* document = open(name, (c.original.isEmpty() ? base : c.original).toUtf8());
    ASSERT_NE(document, nullptr);
    if (c.mine)
      document->setDocumentText(*c.mine);
    else
      type(document, thirdEnd, " Mine.");
    const QString mine = document->documentText();
    if (c.autosaved) {
      QString error;
      ASSERT_EQ(document->autosaveInPlace(&error), platform::Document::AutosaveResult::saved);
      ASSERT_FALSE(document->isDocumentEdited());
      replaceFile(path(name), c.theirs.toUtf8());
    }
    ASSERT_TRUE(controller.keepEditedDocumentsWithoutAsking());
    ASSERT_EQ(QDir(drafts).entryList({"*.json"}, QDir::Files).size(), 1);
    controller.drafts().releaseAll();  // as the end of the first instance does
    replaceFile(path(name), c.theirs.toUtf8());

    StandInDocuments next;
    next.defaults.setValue("mergeFileChanges", true);
    next.defaults.setValue("defaultTextFileExtension", "md");
    next.controller.setDraftFolder(drafts);
    std::optional<platform::SavePanelRequest> proposed;
    next.controller.runSavePanel = [&](const platform::SavePanelRequest& request) {
      proposed = request;
      return std::optional<platform::SavePanelResult>();
    };
    ScriptedAlertResponder alerts;
    const std::vector<platform::Document*> back = next.controller.restoreDrafts();
    platform::runMainQueue();
    EXPECT_EQ(readBytes(path(name)), c.theirs.toUtf8());
    ASSERT_FALSE(back.empty());
    auto* file = static_cast<ZRNTextDocument*>(back[0]);
    EXPECT_EQ(file->filePath(), path(name));
    if (!c.restored.isEmpty()) {
      EXPECT_EQ(back.size(), 1u);
      EXPECT_EQ(file->documentText(), c.restored);
      EXPECT_EQ(file->isDocumentEdited(), c.restored != c.theirs);
      EXPECT_TRUE(alerts.alerts().empty()) << alerts.alerts()[0].informativeText.toStdString();
      // A draft the file holds goes.
      EXPECT_EQ(QDir(drafts).entryList({"*.json"}, QDir::Files).size(),
                c.restored == c.theirs ? 0 : 1);
    } else {
      ASSERT_EQ(next.controller.documents().size(), 2u);
      EXPECT_EQ(file->documentText(), c.theirs);
      EXPECT_FALSE(file->isDocumentEdited());
      auto* kept = static_cast<ZRNTextDocument*>(next.controller.documents()[1].get());
      EXPECT_EQ(kept->displayName(), name + " (kept)");
      EXPECT_TRUE(kept->filePath().isEmpty());
      EXPECT_EQ(kept->documentText(), mine);
      EXPECT_TRUE(kept->isDocumentEdited());
      // The draft is the kept window's now: the next start offers it untitled.
      ASSERT_FALSE(kept->draftName().isEmpty());
      EXPECT_TRUE(next.controller.drafts().holds(kept->draftName()));
      ASSERT_EQ(alerts.alerts().size(), 1u);
      EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(name + " (kept)"));
      EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(c.why))
          << alerts.alerts()[0].informativeText.toStdString();
      // Save proposes the file's folder, the file's name marked, one extension.
      EXPECT_FALSE(next.controller.saveDocument(kept));
      ASSERT_TRUE(proposed.has_value());
      EXPECT_EQ(proposed->directory, QFileInfo(path(name)).absolutePath());
      EXPECT_EQ(proposed->nameFieldValue, QFileInfo(name).completeBaseName() + " (kept).md");
    }
    controller.setEnableOSAutoSave(false);
    document->close();
  }
}

// Prose notes for generated restores: a heading, paragraphs of sentences
// (a line each, blank lines between) and now and then a checklist of
// identical items or a paragraph that stands twice; and the edits a writer
// makes of them. Every line carries an identity that an edit of it renews.
class NoteWriter {
 public:
  struct Line {
    int id;
    QString text;
  };
  using Block = std::vector<Line>;  // a heading, a paragraph or a checklist
  using Note = std::vector<Block>;

  explicit NoteWriter(unsigned seed) : m_random(seed) {}

  int pick(std::size_t n) {
    return std::uniform_int_distribution<int>(0, static_cast<int>(n) - 1)(m_random);
  }

  Note note() {
    Note note{{line("# " + words(2 + pick(3)))}};
    for (int n = 3 + pick(12); n > 0; --n) {
      const int kind = pick(12);
      if (kind == 0) {
        Block items;
        for (int k = 2 + pick(3); k > 0; --k) items.push_back(line("- [ ] TODO"));
        note.push_back(items);
      } else if (kind == 1 && isProse(note.back())) {
        note.push_back({line(note.back()[0].text)});
      } else {
        note.push_back({line(sentences(1 + pick(4)))});
      }
    }
    return note;
  }

  void edit(Note& note) {
    m_last = {};
    for (;;) {
      const std::size_t b = static_cast<std::size_t>(pick(note.size()));
      Block& block = note[b];
      const bool prose = isProse(block);
      const QStringList parts = prose ? sentencesOf(block[0].text) : QStringList();
      switch (pick(10)) {
        case 0:  // a sentence typed at the end of a paragraph
          if (!prose) break;
          renew(block[0], block[0].text + ' ' + sentence());
          return;
        case 1: {  // a sentence typed between two
          if (parts.size() < 2) break;
          QStringList longer = parts;
          longer.insert(1 + pick(static_cast<std::size_t>(parts.size() - 1)), sentence());
          renew(block[0], longer.join(' '));
          return;
        }
        case 2: {  // a word changed
          if (!prose) break;
          QStringList all = block[0].text.split(' ');
          const int at = pick(static_cast<std::size_t>(all.size()));
          const QString was = all[at];
          const bool stop = was.endsWith('.');
          all[at] = QString::fromLatin1(kWords[pick(std::size(kWords))]) + (stop ? "." : "");
          if (all[at].compare(was, Qt::CaseInsensitive) == 0) break;
          renew(block[0], all.join(' '));
          return;
        }
        case 3:  // a paragraph added
          note.insert(note.begin() + std::ptrdiff_t(b) + 1, Block{line(sentences(1 + pick(3)))});
          return;
        case 4:  // a paragraph or checklist deleted
          if (b == 0 || note.size() < 3) break;
          if (prose) m_last = {Last::deleted, block[0].id, block[0].text};
          note.erase(note.begin() + std::ptrdiff_t(b));
          return;
        case 5: {  // a paragraph split
          if (parts.size() < 2) break;
          const qsizetype at = 1 + pick(static_cast<std::size_t>(parts.size() - 1));
          renew(block[0], parts.mid(0, at).join(' '));
          note.insert(note.begin() + std::ptrdiff_t(b) + 1, Block{line(parts.mid(at).join(' '))});
          return;
        }
        case 6:  // two paragraphs joined
          if (!prose || b + 1 >= note.size() || !isProse(note[b + 1])) break;
          renew(block[0], block[0].text + ' ' + note[b + 1][0].text);
          note.erase(note.begin() + std::ptrdiff_t(b) + 1);
          return;
        case 7: {  // an item ticked
          if (!isList(block)) break;
          Line& item = block[static_cast<std::size_t>(pick(block.size()))];
          if (item.text != "- [ ] TODO") break;
          m_last = {Last::ticked, item.id, item.text};
          renew(item, "- [x] TODO");
          return;
        }
        case 8: {  // an item deleted
          if (!isList(block) || block.size() < 2) break;
          const auto item = block.begin() + pick(block.size());
          m_last = {Last::deleted, item->id, item->text};
          block.erase(item);
          return;
        }
        case 9:  // the title changed
          renew(note[0][0], "# " + words(2 + pick(3)));
          return;
      }
    }
  }

  // The last edit made again on another copy of its line, where it deleted
  // a paragraph or an item, or ticked an item, that reads as another line of
  // `note`; false where none does.
  bool editAnotherCopy(Note& note) {
    if (m_last.kind == Last::none) return false;
    for (std::size_t b = 0; b < note.size(); ++b) {
      for (auto copy = note[b].begin(); copy != note[b].end(); ++copy) {
        if (copy->id == m_last.id || copy->text != m_last.text) continue;
        if (m_last.kind == Last::ticked)
          renew(*copy, "- [x] TODO");
        else if (note[b].size() > 1)
          note[b].erase(copy);
        else
          note.erase(note.begin() + std::ptrdiff_t(b));
        return true;
      }
    }
    return false;
  }

  static QString text(const Note& note, bool finalBreak) {
    QStringList blocks;
    for (const Block& block : note) {
      QStringList lines;
      for (const Line& l : block) lines << l.text;
      blocks << lines.join('\n');
    }
    return blocks.join("\n\n") + (finalBreak ? "\n" : "");
  }

 private:
  static constexpr const char* kWords[] = {
      "harbour", "tide",  "keeper", "lamp",   "north",  "stone", "rope",  "gull",  "wind",
      "morning", "fog",   "boat",   "net",    "island", "shore", "salt",  "chart", "bell",
      "quiet",   "grey",  "late",   "early",  "wrote",  "saw",   "heard", "kept",  "left",
      "the",     "a",     "and",    "under",  "over",   "near",  "with",  "from",  "into",
      "light",   "water", "path",   "winter", "ledger", "deck",  "cloud", "long",  "old"};

  Line line(const QString& text) { return {m_next++, text}; }
  void renew(Line& l, const QString& text) {
    l.id = m_next++;
    l.text = text;
  }
  QString words(int n) {
    QStringList all;
    while (n-- > 0) all << QString::fromLatin1(kWords[pick(std::size(kWords))]);
    return all.join(' ');
  }
  QString sentence() {
    QString s = words(3 + pick(8)) + '.';
    s[0] = s[0].toUpper();
    return s;
  }
  QString sentences(int n) {
    QStringList all;
    while (n-- > 0) all << sentence();
    return all.join(' ');
  }
  static QStringList sentencesOf(const QString& text) {
    QStringList parts = text.split(QStringLiteral(". "));
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) parts[i] += '.';
    return parts;
  }
  static bool isProse(const Block& block) {
    return block.size() == 1 && !block[0].text.startsWith('#') && !block[0].text.startsWith('-');
  }
  static bool isList(const Block& block) { return block[0].text.startsWith('-'); }

  std::mt19937 m_random;
  int m_next = 0;
  struct Last {
    enum { none, deleted, ticked } kind = none;
    int id = -1;
    QString text;
  } m_last;
};

// Generated restores of prose notes: the draft's edits (one to three), and
// the file that holds them and one edit more or, a case in four, all but
// the last (made again on another copy of its line where there is one) and
// one of its own. Whether the file holds the draft's edits is
// told by the lines' identities: every line the draft made stands in it,
// none the draft deleted. No draft goes whose edits the file does not hold;
// where the merge gives the file's text and the file holds them, the draft
// goes, whatever became of the blank lines, unless a line it made or deleted
// reads as another; and only that doubt answers inDoubt.
TEST_F(TextDocumentTest, GeneratedRestoresOfProseNotesComeBackCleanUnlessInDoubt) {
  using Restore = platform::Document::DraftRestore;
  defaults.setValue("mergeFileChanges", true);
  NoteWriter writer(31);
  std::map<Restore, int> outcomes;
  int heldWithParagraphsChanged = 0, notHeld = 0, anotherCopy = 0;
  for (int i = 0; i < 600; ++i) {
    const NoteWriter::Note base = writer.note();
    const bool finalBreak = writer.pick(3) != 0;
    NoteWriter::Note draft = base, before = base;
    for (int n = 1 + writer.pick(3); n > 0; --n) {
      before = draft;
      writer.edit(draft);
    }
    const bool all = writer.pick(4) != 0;
    NoteWriter::Note file = all ? draft : before;
    if (!all && writer.editAnotherCopy(file)) ++anotherCopy;
    writer.edit(file);
    const QString baseText = NoteWriter::text(base, finalBreak);
    const QString draftText = NoteWriter::text(draft, finalBreak);
    const QString fileText = NoteWriter::text(file, finalBreak);
    if (draftText == baseText || fileText == baseText) continue;

    std::map<int, QString> inBase, inDraft, inFile;
    std::map<QString, int> copies;  // the most of each text in any of the three
    const std::pair<const NoteWriter::Note*, std::map<int, QString>*> sides[] = {
        {&base, &inBase}, {&draft, &inDraft}, {&file, &inFile}};
    for (const auto& [note, lines] : sides) {
      std::map<QString, int> here;
      for (const NoteWriter::Block& block : *note)
        for (const NoteWriter::Line& line : block) {
          (*lines)[line.id] = line.text;
          copies[line.text] = std::max(copies[line.text], ++here[line.text]);
        }
    }
    // The draft's edits: the lines it made and those it deleted, less a line
    // it made again as it was (a paragraph split and joined back).
    std::vector<std::pair<int, QString>> made, deleted;
    for (const auto& [id, text] : inDraft)
      if (!inBase.count(id)) made.emplace_back(id, text);
    for (const auto& [id, text] : inBase)
      if (!inDraft.count(id)) deleted.emplace_back(id, text);
    for (auto m = made.begin(); m != made.end();) {
      const auto again = std::find_if(deleted.begin(), deleted.end(),
                                      [&](const auto& d) { return d.second == m->second; });
      if (again == deleted.end()) {
        ++m;
      } else {
        deleted.erase(again);
        m = made.erase(m);
      }
    }
    // The file holds them, or made the draft's last edit on its own.
    bool holds = true, repeats = false;
    for (const auto& [id, text] : made) {
      holds = holds && inFile.count(id);
      repeats = repeats || copies[text] > 1;
    }
    for (const auto& [id, text] : deleted) {
      holds = holds && !inFile.count(id);
      repeats = repeats || copies[text] > 1;
    }
    holds = holds || draftText == fileText;

    const QString name = QStringLiteral("generated-%1.md").arg(i);
    QFile out(path(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(fileText.toUtf8());
    out.close();
    auto* document = static_cast<ZRNTextDocument*>(controller.openDocument(path(name), false));
    ASSERT_NE(document, nullptr);
    const Restore restore = document->restoreDraftData(draftText.toUtf8(), baseText.toUtf8());
    document->close();
    QFile::remove(path(name));
    ++outcomes[restore];

    using editor::JNWTextEngine;
    const JNWTextEngine::WindowMerge merge =
        JNWTextEngine::mergeIntoWindow(baseText, fileText, draftText);
    const bool givesFile =
        draftText == fileText ||
        (merge.outcome == JNWTextEngine::MergeOutcome::replaced && merge.text == fileText);
    SCOPED_TRACE(
        ("base:\n" + baseText + "\ndraft:\n" + draftText + "\nfile:\n" + fileText).toStdString());
    // No draft goes whose edits the file does not hold, only lines that
    // repeat leave a doubt, and a file that holds the draft's edits beyond
    // doubt drops the draft where the merge gives its text.
    EXPECT_TRUE(restore != Restore::held || holds);
    EXPECT_TRUE(restore != Restore::inDoubt || repeats);
    if (holds && !repeats && givesFile) {
      EXPECT_TRUE(restore == Restore::held);
    }
    if (restore == Restore::held && base.size() != draft.size()) ++heldWithParagraphsChanged;
    if (!holds) ++notHeld;
  }
  // The cases hold each shape.
  EXPECT_GT(heldWithParagraphsChanged, 0);
  EXPECT_GT(outcomes[Restore::inDoubt], 0);
  EXPECT_GT(outcomes[Restore::restored], 0);
  EXPECT_GT(notHeld, 0);
  EXPECT_GT(anotherCopy, 0);
}

TEST_F(TextDocumentTest, ExternalChangesMergeOrOfferReload) {
  defaults.setValue("mergeFileChanges", true);
  ZRNTextDocument* document = open("ext.md", "line one\nline two\n");
  ASSERT_NE(document, nullptr);
  ScriptedAlertResponder alerts({kAlertFirstButtonReturn});

  // Unedited: the file's text, clean.
  replaceFile(path("ext.md"), "line one\nline two\nline three\n");
  document->presentedItemDidChange();
  EXPECT_EQ(document->documentText(), "line one\nline two\nline three\n");
  EXPECT_FALSE(document->isDocumentEdited());

  // Edited elsewhere: both changes, no alert, still edited.
  type(document, 0, "Intro\n");
  replaceFile(path("ext.md"), "line one\nline two\nline three\nline four\n");
  document->presentedItemDidChange();
  EXPECT_EQ(document->documentText(), "Intro\nline one\nline two\nline three\nline four\n");
  EXPECT_TRUE(document->isDocumentEdited());
  EXPECT_TRUE(alerts.alerts().empty());

  // The same bytes again, newer date: nothing to merge, nothing asked.
  replaceFile(path("ext.md"), "line one\nline two\nline three\nline four\n");
  document->presentedItemDidChange();
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_TRUE(document->isDocumentEdited());

  // Typing inside the word the file replaced: the alert, whose Reload can be undone.
  const QString typed = "Intro\nline one\nline tXwo\nline three\nline four\n";
  type(document, 21, "X");
  ASSERT_EQ(document->documentText(), typed);
  replaceFile(path("ext.md"), "line one\nline deux\nline three\nline four\n");
  document->presentedItemDidChange();
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].messageText, "File has changed");
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("could not be merged"));
  EXPECT_EQ(document->documentText(), "line one\nline deux\nline three\nline four\n");
  EXPECT_FALSE(document->isDocumentEdited());
  ASSERT_TRUE(document->linkedTextStorage()->undo());
  EXPECT_EQ(document->documentText(), typed);

  // Merge off: the plain text; Cancel keeps the text.
  defaults.setValue("mergeFileChanges", false);
  alerts.addAnswer(kAlertSecondButtonReturn);
  replaceFile(path("ext.md"), "other\n");
  document->presentedItemDidChange();
  ASSERT_EQ(alerts.alerts().size(), 2u);
  EXPECT_FALSE(alerts.alerts()[1].informativeText.contains("could not be merged"));
  EXPECT_EQ(document->documentText(), typed);
}

// Two outside changes in a row while the text keeps edits of its own: each
// change is merged once.
TEST_F(TextDocumentTest, SuccessiveOutsideChangesMergeOnce) {
  defaults.setValue("mergeFileChanges", true);
  ZRNTextDocument* document = open("twice.md", "one\ntwo\n");
  ASSERT_NE(document, nullptr);
  ScriptedAlertResponder alerts;
  type(document, 0, "Intro\n");
  replaceFile(path("twice.md"), "one\ntwo\nthree\n");
  document->presentedItemDidChange();
  EXPECT_EQ(document->documentText().toStdString(), "Intro\none\ntwo\nthree\n");
  replaceFile(path("twice.md"), "one\ntwo\nthree\nfour\n");
  document->presentedItemDidChange();
  EXPECT_EQ(document->documentText().toStdString(), "Intro\none\ntwo\nthree\nfour\n");
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_TRUE(document->isDocumentEdited());
}

// A merge keeps every change typed since the file was read, or it asks: its
// question's default keeps the window's text. Either way the window stays
// edited while its text differs from the file's.
TEST_F(TextDocumentTest, NoMergeLosesTyping) {
  defaults.setValue("mergeFileChanges", true);
  const QStringList paragraphs = {
      "The harbour lay still under the morning fog.",
      "Boats waited at the pier for the tide to turn.",
      "A gull circled over the fish market twice.",
      "The ferry sounded its horn across the bay.",
      "By noon the fog had lifted from the hills.",
  };
  const QString base = paragraphs.join("\n\n") + "\n";
  QStringList rewrite = paragraphs;
  rewrite[1] = "Nets were drying on the old stone wall by the sheds.";
  QStringList fourth = paragraphs;
  fourth[3] = "The ferry left late, its horn loud across the bay.";
  const QString other =
      "Shopping list\n\n- flour\n- eggs\n- two lemons\n\nCall the plumber on Tuesday.\n";
  const qsizetype secondEnd = base.indexOf(paragraphs[1]) + paragraphs[1].size();
  const struct {
    const char* name;
    qsizetype at;
    QString typed;
    QString theirs;
    bool asks;
  } cases[] = {
      {"inside a paragraph they rewrote", base.indexOf("for the tide"), "slowly ",
       rewrite.join("\n\n") + "\n", true},
      {"a whole sentence", secondEnd, " The crews were already aboard and ready.", other, true},
      {"at the end of a paragraph", secondEnd, " at dawn", other, true},
      {"at the end of the text", base.size(), "Evening came.\n", fourth.join("\n\n") + "\n", false},
      {"in a paragraph they left alone", secondEnd, " at dawn", fourth.join("\n\n") + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString name = QString(c.name).replace(' ', '-') + ".md";
    ZRNTextDocument* document = open(name, base.toUtf8());
    ASSERT_NE(document, nullptr);
    type(document, c.at, c.typed);
    const QString mine = document->documentText();
    replaceFile(path(name), c.theirs.toUtf8());
    ScriptedAlertResponder alerts;  // each alert takes its default
    document->presentedItemDidChange();
    ASSERT_EQ(alerts.alerts().size(), c.asks ? 1u : 0u);
    if (c.asks) {
      const platform::Alert asked = alerts.alerts()[0];
      EXPECT_EQ(asked.buttons.value(asked.defaultButton), "Cancel");
      EXPECT_EQ(document->documentText(), mine);
    } else {
      EXPECT_TRUE(document->documentText().contains(c.typed));
      EXPECT_TRUE(document->documentText().contains(c.theirs.section("\n\n", 3, 3)));
    }
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_TRUE(document->windowsShowEdited());
    // Don't Save: the question that says the file changed has Save As before it.
    ScriptedAlertResponder discard(
        {c.asks ? platform::kAlertThirdButtonReturn : kAlertSecondButtonReturn});
    ASSERT_TRUE(controller.closeDocument(document));
  }
}

// Paragraphs alike, one emptied in the window and changed by another program:
// no merge carries the change into the next paragraph. The question comes,
// its default keeps the window's text, and autosave leaves their file alone.
TEST_F(TextDocumentTest, AChangeToAParagraphEmptiedInTheWindowAsks) {
  defaults.setValue("mergeFileChanges", true);
  controller.setEnableOSAutoSave(true);
  QStringList paragraphs;
  for (int n = 1; n <= 5; ++n)
    paragraphs += QStringLiteral("Paragraph %1 of the essay on tides.").arg(n);
  ZRNTextDocument* document = open("tides.md", (paragraphs.join("\n\n") + "\n").toUtf8());
  ASSERT_NE(document, nullptr);
  document->linkedTextStorage()->replaceCharacters(
      {document->documentText().indexOf(paragraphs[1]), paragraphs[1].size()}, QString());
  const QString mine = document->documentText();
  QStringList changed = paragraphs;
  changed[1] = "Paragraph 2 of the essay on TIDES.";
  const QByteArray theirs = (changed.join("\n\n") + "\n").toUtf8();
  replaceFile(path("tides.md"), theirs);
  ScriptedAlertResponder alerts;  // each alert takes its default
  document->presentedItemDidChange();
  EXPECT_EQ(alerts.alerts().size(), 1u);
  for (const platform::Alert& asked : alerts.alerts())
    EXPECT_TRUE(asked.informativeText.contains("could not be merged"));
  EXPECT_EQ(document->documentText().toStdString(), mine.toStdString());
  EXPECT_TRUE(document->isDocumentEdited());
  document->autosaveIfNeeded();
  EXPECT_EQ(readBytes(path("tides.md")).toStdString(), theirs.toStdString());
  ScriptedAlertResponder dontSave({platform::kAlertThirdButtonReturn});
  ASSERT_TRUE(controller.closeDocument(document));
  EXPECT_EQ(dontSave.alerts().size(), 1u);
  EXPECT_EQ(readBytes(path("tides.md")), theirs);
}

// A change that leaves the file's bytes as they were (a touch, the same bytes
// written again, an identical copy renamed over it) asks nothing and leaves
// the window's text and edited mark as they were; the window holds the new
// file now, so that autosave may write over it.
TEST_F(TextDocumentTest, AChangeThatLeavesTheBytesChangesNothing) {
  defaults.setValue("mergeFileChanges", true);
  const QByteArray bytes = "One.\n\nTwo.\n";
  const struct {
    const char* name;
    std::function<void(const QString&)> change;
  } changes[] = {
      {"touch",
       [](const QString& file) {
         ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(file), nullptr, 0), 0);
       }},
      {"rewrite", [&](const QString& file) { rewriteKeepingTime(file, bytes); }},
      {"copy", replaceWithCopy},
  };
  for (const auto& c : changes) {
    for (bool edited : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (edited ? ", edited" : ", clean"));
      ZRNTextDocument* document = open(QString(c.name) + ".md", bytes);
      ASSERT_NE(document, nullptr);
      if (edited) type(document, 0, "Typed. ");
      const QString text = document->documentText();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      c.change(path(QString(c.name) + ".md"));
      ScriptedAlertResponder alerts;
      document->presentedItemDidChange();
      EXPECT_TRUE(alerts.alerts().empty());
      EXPECT_EQ(document->documentText(), text);
      EXPECT_EQ(document->isDocumentEdited(), edited);
      EXPECT_EQ(document->windowsShowEdited(), edited);
      EXPECT_EQ(document->fileStamp(), platform::FileStamp::of(path(QString(c.name) + ".md")));
      ScriptedAlertResponder discard({kAlertSecondButtonReturn});
      ASSERT_TRUE(controller.closeDocument(document));
    }
  }
}

// Another program's rewrite of the window's text in other bytes (other line
// ends, Latin-1, UTF-16, a byte-order mark) asks nothing and leaves the text
// as it is (clean, since the file holds it), but the file is that program's
// version: autosave leaves it alone and the close asks. The text in the bytes
// the window writes itself is the window's version again.
TEST_F(TextDocumentTest, TheSameTextInOtherBytesIsAnotherProgramsVersion) {
  controller.setEnableOSAutoSave(true);
  const QString text = QString::fromUtf8("Caf\u00e9 au lait.\nDeux.\n");
  const auto utf16 = [](const QString& s) {
    QByteArray bytes("\xff\xfe", 2);
    for (QChar c : s) bytes.append(reinterpret_cast<const char*>(&c), 2);
    return bytes;
  };
  const struct {
    const char* name;
    std::function<QByteArray(const QString&)> bytes;
    bool theirs;
  } forms[] = {
      {"crlf", [](const QString& s) { return s.toUtf8().replace("\n", "\r\n"); }, true},
      {"latin1", [](const QString& s) { return s.toLatin1(); }, true},
      {"utf16", utf16, true},
      {"bom", [](const QString& s) { return "\xef\xbb\xbf" + s.toUtf8(); }, true},
      {"own", [](const QString& s) { return s.toUtf8(); }, false},
  };
  for (const auto& f : forms) {
    // The file's last text, or the window's typed text (which it makes clean).
    for (bool typed : {false, true}) {
      SCOPED_TRACE(std::string(f.name) + (typed ? ", typed text" : ", the file's text"));
      const QString name = QStringLiteral("%1-%2.md").arg(f.name).arg(typed);
      ZRNTextDocument* document = open(name, text.toUtf8());
      ASSERT_NE(document, nullptr);
      if (typed) type(document, 0, "Mine. ");
      const QString windowText = document->documentText();
      const QByteArray theirs = f.bytes(windowText);
      replaceFile(path(name), theirs);
      ScriptedAlertResponder alerts;
      document->presentedItemDidChange();
      EXPECT_TRUE(alerts.alerts().empty());
      EXPECT_EQ(document->documentText(), windowText);
      EXPECT_FALSE(document->isDocumentEdited());

      type(document, 0, "More. ");
      document->autosaveIfNeeded();
      EXPECT_EQ(readBytes(path(name)), f.theirs ? theirs : ("More. " + windowText).toUtf8());
      ScriptedAlertResponder dontSave({kAlertFirstButtonReturn + 2});
      ASSERT_TRUE(controller.closeDocument(document));
      ASSERT_EQ(dontSave.alerts().size(), f.theirs ? 1u : 0u);
      if (f.theirs) {
        EXPECT_TRUE(dontSave.alerts()[0].messageText.contains("by another program"));
      }
      EXPECT_EQ(readBytes(path(name)), f.theirs ? theirs : ("More. " + windowText).toUtf8());
    }
  }
}

TEST_F(TextDocumentTest, MonitorFollowsReplacementsAndIgnoresOwnSaves) {
  defaults.setValue("mergeFileChanges", true);
  ZRNTextDocument* document = open("watch.md", "start\n");
  ASSERT_NE(document, nullptr);
  document->monitorFile();
  ScriptedAlertResponder alerts;
  for (int i = 0; i < 3; ++i) {
    type(document, 0, "own ");
    ASSERT_TRUE(controller.saveDocument(document));
  }
  qt_test_support::spinFor(std::chrono::milliseconds(300));
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_EQ(document->documentText(), "own own own start\n");

  replaceFile(path("watch.md"), "own own own start\nadded\n");
  EXPECT_TRUE(qt_test_support::spinUntil(
      [&] { return document->documentText() == "own own own start\nadded\n"; }));
  replaceFile(path("watch.md"), "own own own start\nadded\nagain\n");  // the new file is followed
  EXPECT_TRUE(
      qt_test_support::spinUntil([&] { return document->documentText().endsWith("again\n"); }));

  // Deleted after a save: the text stays and counts as edited; the next save
  // recreates the file.
  type(document, 0, "kept ");
  ASSERT_TRUE(controller.saveDocument(document));
  QFile::remove(path("watch.md"));
  EXPECT_TRUE(qt_test_support::spinUntil([&] { return document->isDocumentEdited(); }));
  EXPECT_TRUE(document->documentText().startsWith("kept "));
  ASSERT_TRUE(controller.saveDocument(document));
  EXPECT_FALSE(document->isDocumentEdited());
  EXPECT_EQ(readBytes(path("watch.md")), document->documentText().toUtf8());
  EXPECT_TRUE(alerts.alerts().empty());
}

TEST_F(TextDocumentTest, TypingDuringTheSaveStaysInTheMergeBase) {
  ZRNTextDocument* document = open("base.md", "a\n");
  ASSERT_NE(document, nullptr);
  type(document, 2, "b\n");
  // The save writes "a\nb\n"; typing after the bytes were taken is not in the file.
  document->saveToPath(document->filePath(), document->fileType(), platform::SaveOperation::save,
                       [&](const QString& error) { ASSERT_TRUE(error.isEmpty()); });
  type(document, 4, "typed\n");
  EXPECT_EQ(document->lastFileTextString(), "a\nb\n");
  defaults.setValue("mergeFileChanges", true);
  ScriptedAlertResponder alerts;
  replaceFile(path("base.md"), "top\na\nb\n");
  document->presentedItemDidChange();
  EXPECT_EQ(document->documentText(), "top\na\nb\ntyped\n");
  EXPECT_TRUE(alerts.alerts().empty());
}

// The markup type takes "zrn", "md" and "markdown"; a name with any other
// extension is no markup document by its name.
TEST_F(TextDocumentTest, FileNamesGiveTheTypeOfTheirExtension) {
  const struct {
    const char* name;
    const char* type;
  } cases[] = {
      {"a.zrn", kZarnithTextType}, {"a.md", kZarnithTextType}, {"a.MARKDOWN", kZarnithTextType},
      {"a.txt", kTextType},        {"a.opml", kOPMLType},      {"a.itmz", kITMZType},
  };
  for (const auto& c : cases) EXPECT_EQ(controller.typeForPath(path(c.name)), c.type) << c.name;
  // The registered extensions are these and no others.
  QStringList extensions;
  for (const platform::FileType& type : textDocumentFileTypes()) extensions += type.extensions;
  extensions.removeDuplicates();
  extensions.sort();
  EXPECT_EQ(extensions, QStringList({"epub", "fodt", "html", "itmz", "markdown", "md", "odt",
                                     "opml", "tex", "text", "textpack", "txt", "zrn"}));
}

// The files' contents are checked in document_export_test.cpp.
TEST_F(TextDocumentTest, ExportsLeaveTheDocumentAloneAndPreselectTheLastType) {
  ZRNTextDocument* document = open("export.md", "# Title\n\nSome *text*.\n");
  ASSERT_NE(document, nullptr);
  ScriptedAlertResponder alerts;
  QString previous = defaults.stringValue("ZRNLastExportType");
  for (const platform::FileType& type : textDocumentFileTypes()) {
    if (type.editable || type.formatCode < 0) continue;
    EXPECT_EQ(exportFormatForType(type.identifier), type.formatCode);
    const QString target = path("out." + type.extensions.front());
    controller.runSavePanel =
        [&](const platform::SavePanelRequest& request) -> std::optional<platform::SavePanelResult> {
      if (!previous.isEmpty()) {
        EXPECT_EQ(request.selectedType, previous);
      }
      EXPECT_EQ(request.selectedType, request.allowedTypes.value(0));
      return platform::SavePanelResult{target, type.identifier};
    };
    ASSERT_TRUE(controller.saveDocumentTo(document)) << type.name.toStdString();
    EXPECT_FALSE(readBytes(target).isEmpty()) << type.name.toStdString();
    EXPECT_EQ(defaults.stringValue("ZRNLastExportType"), type.identifier);
    previous = type.identifier;
    EXPECT_EQ(document->fileType(), kZarnithTextType);
    EXPECT_EQ(document->filePath(), path("export.md"));
  }
  EXPECT_TRUE(alerts.alerts().empty());
  // The other names of the OpenDocument types.
  EXPECT_EQ(exportFormatForType("vnd.oasis.opendocument.text-flat-xml"), 5);
  EXPECT_EQ(exportFormatForType("vnd.oasis.opendocument.text"), 6);
  EXPECT_EQ(exportFormatForType(kZarnithTextType), -1);
  // Save after an export still writes the markup text to the markup file.
  type(document, 0, "x");
  ASSERT_TRUE(controller.saveDocument(document));
  EXPECT_EQ(readBytes(path("export.md")), "x# Title\n\nSome *text*.\n");
}

TEST_F(TextDocumentTest, CompareWithAFileItCannotReadSaysWhyAndCreatesNothing) {
  ZRNTextDocument* document = open("cmp.md", "the quick fox\n");
  ASSERT_NE(document, nullptr);
  QFile png(path("img.png"));
  png.open(QIODevice::WriteOnly);
  png.write(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  png.close();
  controller.runOpenPanel = [&](const platform::OpenPanelRequest&) {
    return QStringList{path("img.png")};
  };
  ScriptedAlertResponder alerts;
  document->diffToCriticMarkup();
  EXPECT_EQ(controller.documents().size(), 1u);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_EQ(alerts.alerts()[0].informativeText, "It is not a text file.");

  // A text file too large to hold is refused in the words of an open.
  makeSparseFile(path("big.txt"), std::int64_t{40} << 30);
  controller.runOpenPanel = [&](const platform::OpenPanelRequest&) {
    return QStringList{path("big.txt")};
  };
  document->diffToCriticMarkup();
  EXPECT_EQ(controller.documents().size(), 1u);
  ASSERT_EQ(alerts.alerts().size(), 2u);
  EXPECT_TRUE(alerts.alerts()[1].messageText.contains("big.txt"));
  EXPECT_TRUE(alerts.alerts()[1].informativeText.contains("too large to open"))
      << alerts.alerts()[1].informativeText.toStdString();

  QFile other(path("other.txt"));
  other.open(QIODevice::WriteOnly);
  other.write("the slow fox\n");
  other.close();
  controller.runOpenPanel = [&](const platform::OpenPanelRequest&) {
    return QStringList{path("other.txt")};
  };
  document->diffToCriticMarkup();
  ASSERT_EQ(controller.documents().size(), 2u);
  auto* diff = static_cast<ZRNTextDocument*>(controller.documents().back().get());
  EXPECT_EQ(diff->documentText(), "the {~~slow~>quick~~} fox\n");
  EXPECT_TRUE(diff->isDocumentEdited());
}

// Transclude: a failed export (a NUL cannot cross the conversion; text
// waiting for its window can hold one) is told and creates nothing;
// otherwise a new edited document with the resolved text and no undo history.
TEST_F(TextDocumentTest, TranscludeCreatesNothingWhenTheExportFails) {
  auto* untitled = static_cast<ZRNTextDocument*>(controller.openUntitledDocument(false));
  ASSERT_NE(untitled, nullptr);
  untitled->setDocumentText(QString("a") + QChar(0) + "b");
  ScriptedAlertResponder alerts;
  untitled->transcludeToNewDocument();
  EXPECT_EQ(controller.documents().size(), 1u);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("NUL"));

  QFile part(path("part.md"));
  ASSERT_TRUE(part.open(QIODevice::WriteOnly));
  part.write("From the part.\n");
  part.close();
  ZRNTextDocument* document = open("whole.md", "Intro\n\n{{part.md}}\n");
  ASSERT_NE(document, nullptr);
  document->transcludeToNewDocument();
  ASSERT_EQ(controller.documents().size(), 3u);
  auto* copy = static_cast<ZRNTextDocument*>(controller.documents().back().get());
  EXPECT_TRUE(copy->documentText().startsWith("Intro")) << copy->documentText().toStdString();
  EXPECT_TRUE(copy->isDocumentEdited());
  EXPECT_EQ(alerts.alerts().size(), 1u);
}

// A duplicate is an edited untitled document from its first window on: its
// mark shows it, and closing it asks.
TEST_F(TextDocumentTest, ADuplicateStaysEditedUntilSaved) {
  ZRNTextDocument* document = open("original.md", "text\n");
  ASSERT_NE(document, nullptr);
  auto* copy = static_cast<ZRNTextDocument*>(controller.duplicateDocument(document));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->documentText(), "text\n");
  EXPECT_TRUE(copy->isDocumentEdited());
  // Typing and undoing it leaves it edited.
  type(copy, 0, "x");
  copy->linkedTextStorage()->undo();
  EXPECT_EQ(copy->documentText(), "text\n");
  EXPECT_TRUE(copy->isDocumentEdited());
  {
    ScriptedAlertResponder cancel({platform::kAlertThirdButtonReturn});
    EXPECT_FALSE(controller.closeDocument(copy));
    EXPECT_EQ(cancel.alerts().size(), 1u);
  }
  controller.runSavePanel = [&](const platform::SavePanelRequest&) {
    return std::optional<platform::SavePanelResult>(
        {path("copy.md"), QStringLiteral("net.zarnith.text")});
  };
  ASSERT_TRUE(controller.saveDocument(copy));
  EXPECT_EQ(readBytes(path("copy.md")), "text\n");
  EXPECT_FALSE(copy->isDocumentEdited());
}

// An empty text exports as empty text: no error, an empty file, an empty copy.
TEST_F(TextDocumentTest, AnEmptyDocumentExportsAsEmptyText) {
  ZRNTextDocument* document = open("empty.md", "");
  ASSERT_NE(document, nullptr);
  ScriptedAlertResponder alerts;
  controller.runSavePanel = [&](const platform::SavePanelRequest&) {
    return std::optional<platform::SavePanelResult>(
        {path("whole.zrn"), QStringLiteral("net.zarnith.transcluded")});
  };
  EXPECT_TRUE(controller.saveDocumentTo(document));
  EXPECT_EQ(readBytes(path("whole.zrn")), QByteArray());
  document->transcludeToNewDocument();
  ASSERT_EQ(controller.documents().size(), 2u);
  EXPECT_EQ(static_cast<ZRNTextDocument*>(controller.documents().back().get())->documentText(),
            QString());
  EXPECT_TRUE(alerts.alerts().empty()) << alerts.alerts()[0].informativeText.toStdString();
}

TEST_F(TextDocumentTest, SavePanelProposesACleanTitle) {
  defaults.setValue("suggestFileNames", true);
  defaults.setValue("defaultTextFileExtension", "md");
  auto* document = static_cast<ZRNTextDocument*>(controller.openUntitledDocument(true));
  ASSERT_NE(document, nullptr);
  document->setDocumentText("title: Plans/2025\x01\n\nBody\n");
  platform::SavePanelRequest seen;
  controller.runSavePanel =
      [&](const platform::SavePanelRequest& request) -> std::optional<platform::SavePanelResult> {
    seen = request;
    return std::nullopt;
  };
  EXPECT_FALSE(controller.saveDocument(document));
  EXPECT_EQ(seen.nameFieldValue, "Plans-2025.md");
  // Save As preselects plain text; any extension the user types is kept.
  EXPECT_EQ(seen.selectedType, kTextType);
  EXPECT_TRUE(seen.allowsOtherFileTypes);
}

TEST_F(TextDocumentTest, SaveAsWritesAllTagsWhenSyncing) {
  defaults.setValue("syncTags", true);
  ZRNTextDocument* document = open("tags.md", "tags: alpha, beta\n\nSee #gamma here\n");
  ASSERT_NE(document, nullptr);
  if (!platform::setFileTags(path("tags.md"), {"delta"})) GTEST_SKIP() << "no user attributes";
  EXPECT_EQ(document->allTags(), (QSet<QString>{"alpha", "beta", "gamma", "delta"}));
  platform::SavePanelRequest seen;
  controller.runSavePanel = [&](const platform::SavePanelRequest& request) {
    seen = request;
    return std::optional<platform::SavePanelResult>({path("new.md"), kZarnithTextType});
  };
  ASSERT_TRUE(controller.saveDocumentAs(document));
  EXPECT_EQ(seen.tagNames.size(), 4);
  const QStringList written = platform::fileTags(path("new.md"));
  EXPECT_EQ(QSet<QString>(written.begin(), written.end()),
            (QSet<QString>{"alpha", "beta", "gamma", "delta"}));
}

TEST_F(TextDocumentTest, OpeningReconcilesFileTagsWithTheMetadata) {
  QFile(path("probe.md")).open(QIODevice::WriteOnly);
  if (!platform::setFileTags(path("probe.md"), {"x"})) GTEST_SKIP() << "no user attributes";
  defaults.setValue("syncTags", true);
  auto writeTagged = [&](const QString& name, const QByteArray& bytes, const QStringList& tags) {
    QFile file(path(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_TRUE(platform::setFileTags(path(name), tags));
  };

  // "Update metadata tags": a text without metadata gets a block with the
  // file's tags, as an edit that the next save writes.
  writeTagged("meta.md", "Body text\n", {"work", "caf\u00e9"});
  {
    ScriptedAlertResponder alerts({kAlertSecondButtonReturn});
    auto* document = static_cast<ZRNTextDocument*>(controller.openDocument(path("meta.md"), false));
    ASSERT_NE(document, nullptr);
    document->makeWindowControllers();
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_EQ(alerts.alerts()[0].messageText, "Tags out of sync");
    EXPECT_EQ(document->metadataTags(), (QSet<QString>{"work", "caf\u00e9"}));
    EXPECT_TRUE(document->documentText().endsWith("Body text\n"));
    EXPECT_TRUE(document->isDocumentEdited());
    EXPECT_EQ(document->lastFileTextString(), "Body text\n");
    ASSERT_TRUE(document->linkedTextStorage()->undo());
    EXPECT_EQ(document->documentText(), "Body text\n");
    EXPECT_FALSE(document->isDocumentEdited());
  }

  // "Update file tags": the file takes the metadata's tags; the text stays.
  writeTagged("file.md", "tags: alpha, beta\n\nBody\n", {"old"});
  {
    ScriptedAlertResponder alerts({kAlertFirstButtonReturn});
    ZRNTextDocument* document =
        static_cast<ZRNTextDocument*>(controller.openDocument(path("file.md"), false));
    ASSERT_NE(document, nullptr);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    const QStringList tags = platform::fileTags(path("file.md"));
    EXPECT_EQ(QSet<QString>(tags.begin(), tags.end()), (QSet<QString>{"alpha", "beta"}));
    document->makeWindowControllers();
    EXPECT_FALSE(document->isDocumentEdited());
  }

  // Agreeing sets (composition aside), and reconciliation off: no question.
  writeTagged("same.md", "tags: cafe\u0301\n\nBody\n", {"caf\u00e9"});
  writeTagged("off.md", "tags: one\n\nBody\n", {"two"});
  ScriptedAlertResponder alerts;
  ASSERT_NE(controller.openDocument(path("same.md"), false), nullptr);
  defaults.setValue("syncTags", false);
  ASSERT_NE(controller.openDocument(path("off.md"), false), nullptr);
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_EQ(platform::fileTags(path("off.md")), QStringList{"two"});
}

TEST_F(TextDocumentTest, TagReconciliationOfATextStorage) {
  QFile(path("t.md")).open(QIODevice::WriteOnly);
  if (!platform::setFileTags(path("t.md"), {"red", "blue"})) GTEST_SKIP() << "no user attributes";
  defaults.setValue("syncTags", true);
  editor::QVTextStorage storage(&defaults);
  storage.replaceCharacters({0, 0}, "Title: T\n\nSee #green here.\n");
  QVTextFileManager manager(&defaults);
  EXPECT_EQ(QVTextFileManager::combinedTagsForString(storage.string()), QSet<QString>{"green"});

  ScriptedAlertResponder alerts({kAlertSecondButtonReturn, kAlertFirstButtonReturn});
  EXPECT_EQ(manager.ensureMatchingTagsForFile(path("t.md"), storage),
            editor::JNWTextEngine::kUpdateMetadataTags);
  EXPECT_EQ(QVTextFileManager::zrnTagsForString(storage.string()), (QSet<QString>{"red", "blue"}));
  EXPECT_TRUE(storage.string().startsWith("Title: T\n"));
  EXPECT_TRUE(storage.undo());  // one edit
  EXPECT_EQ(storage.string(), "Title: T\n\nSee #green here.\n");

  // The other way: the file takes the metadata's tags.
  storage.replaceCharacters({0, storage.length()}, "tags: solo\n\nText\n");
  EXPECT_EQ(manager.ensureMatchingTagsForFile(path("t.md"), storage),
            editor::JNWTextEngine::kUpdateFileTags);
  EXPECT_EQ(platform::fileTags(path("t.md")), QStringList{"solo"});
  EXPECT_EQ(alerts.alerts().size(), 2u);
  EXPECT_EQ(manager.ensureMatchingTagsForFile(path("t.md"), storage),
            editor::JNWTextEngine::kNothingToDo);
  defaults.setValue("syncTags", false);
  EXPECT_EQ(manager.ensureMatchingTagsForFile(path("t.md"), storage),
            editor::JNWTextEngine::kSyncOff);
  EXPECT_EQ(alerts.alerts().size(), 2u);
  // The file variants read the file's text.
  QFile file(path("t.md"));
  file.open(QIODevice::WriteOnly);
  file.write("tags: a\n\n#b and #c.\n");
  file.close();
  EXPECT_EQ(manager.combinedTagsForFile(path("t.md")), (QSet<QString>{"a", "b"}));
  EXPECT_FALSE(manager.textTagsForFile(path("absent.md")));
}

// The outside previewer and the sibling program, by desktop-file id, through
// an opener that records the requests.
TEST_F(TextDocumentTest, OutsideProgramsOpenTheFileOrSayTheyAreMissing) {
  const QString applications =
      QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
  ASSERT_TRUE(QDir().mkpath(applications));
  QFile::remove(applications + "/test-previewer.desktop");
  QFile::remove(applications + "/test-notes.desktop");
  defaults.setValue("QVPreviewerDesktopIDs", QStringList{"test-absent", "test-previewer"});
  defaults.setValue("QVTidewellDesktopID", "test-notes");
  std::vector<platform::WorkspaceRequest> requests;
  bool opens = true;
  platform::setWorkspaceOpener([&](const platform::WorkspaceRequest& request) {
    requests.push_back(request);
    return opens;
  });
  ScriptedAlertResponder alerts;
  size_t seen = 0;
  auto lastAlert = [&] {  // the next alert, shown later on the main thread
    qt_test_support::spinUntil([&] { return alerts.alerts().size() > seen; });
    const std::vector<platform::Alert> all = alerts.alerts();
    return all.size() > seen ? all[seen++] : platform::Alert{};
  };

  auto* untitled = static_cast<ZRNTextDocument*>(controller.openUntitledDocument(true));
  untitled->openWithMarked();
  EXPECT_TRUE(lastAlert().informativeText.contains("must be saved to disk"));

  ZRNTextDocument* document = open("doc.md", "text\n");
  document->openWithMarked();
  EXPECT_EQ(lastAlert().messageText, "About Marked");
  document->openFolderInTidewell();
  const platform::Alert missing = lastAlert();
  EXPECT_EQ(missing.messageText, "About Tidewell");
  EXPECT_EQ(missing.style, platform::AlertStyle::informational);
  EXPECT_TRUE(requests.empty());

  for (const char* name : {"test-previewer", "test-notes"}) {
    QFile entry(applications + "/" + name + ".desktop");
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Test\nExec=/bin/true %f\n");
  }
  document->openWithMarked();
  document->openFolderInTidewell();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].kind, platform::WorkspaceRequest::Kind::openWithDesktopEntry);
  EXPECT_EQ(requests[0].path, path("doc.md"));
  EXPECT_EQ(requests[0].application, applications + "/test-previewer.desktop");
  EXPECT_EQ(requests[1].path, dir.path());
  EXPECT_EQ(requests[1].application, applications + "/test-notes.desktop");

  // A TextBundle folder: its text goes to the previewer, the bundle itself
  // is the folder the notes program opens.
  QDir(dir.path()).mkpath("note.textbundle");
  QFile text(path("note.textbundle/text.markdown"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.close();
  ZRNTextDocument bundle(&defaults);
  bundle.setFilePath(path("note.textbundle"));
  EXPECT_EQ(bundle.actualFileURL(), path("note.textbundle/text.markdown"));
  bundle.openWithMarked();
  bundle.openFolderInTidewell();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].path, path("note.textbundle/text.markdown"));
  EXPECT_EQ(requests[3].path, path("note.textbundle"));

  // An open that fails is reported.
  opens = false;
  document->openWithMarked();
  EXPECT_EQ(lastAlert().informativeText, "The document could not be opened in Marked.");
  document->openFolderInTidewell();
  const platform::Alert failed = lastAlert();
  EXPECT_EQ(failed.informativeText, "The folder could not be opened in Tidewell.");
  EXPECT_EQ(failed.style, platform::AlertStyle::warning);
  platform::setWorkspaceOpener({});
}

}  // namespace
}  // namespace app
