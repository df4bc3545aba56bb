// Documents with real files: atomic saves under crashes, a full disk and
// refused permissions; the change count with tokens; the File menu's flows
// with fake panels and scripted alerts.
#include "platform/widgets/document.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "platform/alert.h"
#include "platform/dispatch.h"
#include "platform/termination_signals.h"
#include "platform/user_defaults.h"
#include "platform/widgets/document_panels.h"
#include "platform/widgets/drafts.h"
#include "platform/widgets/file_monitor.h"
#include "platform/widgets/file_saving.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/window.h"
#include "platform/widgets/workspace.h"
#include "tests/platform/qt_test_support.h"

namespace platform {
namespace {

using qt_test_support::makeSparseFile;

QByteArray readBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeBytes(const QString& path, const QByteArray& data) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(data);
}

QStringList leftovers(const QString& folder) {
  QStringList found;
  for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
    if (isTemporarySavePath(name)) found.append(name);
  }
  return found;
}

// A text document; "public.html" stands for an export whose writer fails.
class TextDocument : public Document {
 public:
  QString text;
  std::function<void()> duringWrite;
  bool failWrites = false;
  std::int64_t largest = kUnlimitedMemory;
  bool throwOnRead = false;  // as when an allocation fails
  bool throwOnWindows = false;
  bool throwOnRestore = false;
  int unconfirmed = 0;  // versions whose confirmation found other bytes

  void edit(const QString& more) {
    text += more;
    updateChangeCount(ChangeKind::done);
  }
  std::int64_t largestReadableFile(const QString&) const override { return largest; }
  bool readFromData(const QByteArray& data, const QString&, QString* error) override {
    if (throwOnRead) throw std::bad_alloc();
    QString decoded = QString::fromUtf8(data);
    if (decoded.toUtf8() != data) {
      *error = QStringLiteral("The file is not UTF-8 text.");
      return false;
    }
    text = fileText = decoded;
    return true;
  }
  std::optional<QByteArray> dataOfType(const QString& type, QString* error) override {
    if (failWrites) {
      *error = QStringLiteral("The disk refused the write.");
      return std::nullopt;
    }
    if (type == QLatin1String("public.html")) {
      *error = QStringLiteral("No writer for HTML.");
      return std::nullopt;
    }
    QByteArray bytes = text.toUtf8();
    if (duringWrite) duringWrite();  // typing while the bytes go to disk
    return bytes;
  }
  void makeWindowControllers() override {
    addWindowController(std::make_unique<WindowController>());
    if (throwOnWindows) throw std::bad_alloc();
  }
  QByteArray draftData() const override { return text.toUtf8(); }
  // The base only when asked for; without it a draft restores as the first
  // format's did. A changed base is a conflict here: no merge.
  bool keepsBase = false;
  QString fileText;  // the text last read
  QByteArray draftBaseData() const override {
    return keepsBase && !filePath().isEmpty() ? fileText.toUtf8() : QByteArray();
  }
  DraftRestore restoreDraftData(const QByteArray& data, const QByteArray& base) override {
    if (throwOnRestore) throw std::bad_alloc();
    if (!filePath().isEmpty() && QString::fromUtf8(data) == text) return DraftRestore::held;
    if (!base.isNull() && !filePath().isEmpty() && QString::fromUtf8(base) != text)
      return DraftRestore::conflicts;
    text = QString::fromUtf8(data);
    updateChangeCount(ChangeKind::done);
    return DraftRestore::restored;
  }

 protected:
  void fileVersionUnconfirmed() override { ++unconfirmed; }
};

class DocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    controller.setFileTypes({
        {"net.zarnith.text", "Zarnith text", {"zrn", "md"}, {"text/markdown"}, {"public.text"}},
        {"public.text", "Plain text", {"txt"}, {"text/plain"}, {}},
        {"public.html", "HTML", {"html"}, {"text/html"}, {}, 0, false},
    });
    controller.makeDocument = [this](const QString&) {
      auto document = std::make_unique<TextDocument>();
      document->largest = largest;
      document->throwOnRead = throwOnRead;
      document->throwOnWindows = throwOnWindows;
      document->throwOnRestore = throwOnRestore;
      document->keepsBase = keepsBase;
      return document;
    };
    controller.clearRecentDocuments();
  }
  QString path(const QString& name) const { return dir.filePath(name); }
  TextDocument* open(const QString& name, const QByteArray& contents) {
    writeBytes(path(name), contents);
    return static_cast<TextDocument*>(controller.openDocument(path(name), false));
  }

  QTemporaryDir dir{QDir::currentPath() + QStringLiteral("/doc-XXXXXX")};
  DocumentController controller;
  std::int64_t largest = kUnlimitedMemory;  // of the documents made next
  bool throwOnRead = false;
  bool throwOnWindows = false;
  bool throwOnRestore = false;
  bool keepsBase = false;
};

TEST_F(DocumentTest, AtomicWriteKeepsPermissionsTagsAndSymbolicLinks) {
  const QString target = path("note.md");
  writeBytes(target, "old");
  ASSERT_EQ(::chmod(QFile::encodeName(target), 0640), 0);
  const bool tagsSupported =
      setFileTags(target, {QStringLiteral(" Work "), QStringLiteral("cafe\u0301")});
  ASSERT_TRUE(QFile::link(target, path("link.md")));

  QString error;
  ASSERT_TRUE(writeFileAtomically(path("link.md"), "new text", &error)) << error.toStdString();
  EXPECT_TRUE(QFileInfo(path("link.md")).isSymLink());
  EXPECT_EQ(readBytes(target), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(target), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (tagsSupported) {
    EXPECT_EQ(fileTags(target), (QStringList{"Work", QStringLiteral("caf\u00e9")}));
  }
  EXPECT_TRUE(leftovers(dir.path()).isEmpty());
  // A file system without user attributes, or a file without them, reads as no tags.
  writeBytes(path("plain.md"), "x");
  EXPECT_TRUE(fileTags(path("plain.md")).isEmpty());
  EXPECT_TRUE(fileTags(path("absent.md")).isEmpty());
}

// Files are read whole: one larger than any step of reading, an empty one,
// and one that tells no size (a kernel status file).
TEST_F(DocumentTest, ReadingGivesEveryByte) {
  QByteArray large((3 << 20) + 7, '\0');
  for (qsizetype i = 0; i < large.size(); ++i) large[i] = char(i * 7 + i / 4096);
  writeBytes(path("large.md"), large);
  writeBytes(path("empty.md"), "");
  EXPECT_EQ(readRegularFile(path("large.md"), nullptr), large);
  EXPECT_EQ(readRegularFile(path("empty.md"), nullptr), QByteArray());
  const std::optional<QByteArray> status =
      readRegularFile(QStringLiteral("/proc/self/status"), nullptr);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->contains("Pid:")) << status->toStdString();
}

TEST_F(DocumentTest, ReadingRefusesFoldersFifosAndMissingFilesWithoutBlocking) {
  ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo")), 0600), 0);
  QDir(dir.path()).mkdir(QStringLiteral("folder"));
  for (const char* name : {"fifo", "folder", "missing.md"}) {
    QString error;
    EXPECT_FALSE(readRegularFile(path(name), &error)) << name;
    EXPECT_TRUE(error.contains(QLatin1String(name))) << error.toStdString();
  }
  ScriptedAlertResponder alerts;
  EXPECT_EQ(controller.openDocument(path("fifo"), false), nullptr);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].messageText.contains(QLatin1String("fifo")));
}

// The size is checked before a byte is read: a sparse 40 GB file is refused
// at once, a file at the limit is read, and one that tells no size is
// refused as soon as it passes the limit.
TEST_F(DocumentTest, ReadingRefusesFilesLargerThanTheLimit) {
  constexpr std::int64_t kForty = std::int64_t{40} << 30;
  struct Case {
    const char* name;
    std::int64_t size;
    std::int64_t largest;
    bool read;
  };
  const Case cases[] = {
      {"sparse.md", kForty, std::int64_t{1} << 30, false},
      {"one-byte-over.md", kForty, kForty - 1, false},
      {"at-limit.md", 4096, 4096, true},
      {"past-limit.md", 4097, 4096, false},
      {"empty.md", 0, 0, true},
      {"no-room.md", 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.size > (1 << 20)) {
      makeSparseFile(path(c.name), c.size);
    } else {
      writeBytes(path(c.name), QByteArray(c.size, 'x'));
    }
    QString error;
    bool tooLarge = true;
    const std::optional<QByteArray> data =
        readRegularFile(path(c.name), &error, c.largest, &tooLarge);
    EXPECT_EQ(data.has_value(), c.read);
    EXPECT_EQ(tooLarge, !c.read);
    if (data) {
      EXPECT_EQ(data->size(), c.size);
    }
    if (!c.read) {
      EXPECT_TRUE(error.contains(QLatin1String(c.name))) << error.toStdString();
      EXPECT_TRUE(error.contains(QLatin1String("too large to open"))) << error.toStdString();
    }
  }
  QString error;
  bool tooLarge = false;
  EXPECT_FALSE(readRegularFile(QStringLiteral("/proc/self/status"), &error, 16, &tooLarge));
  EXPECT_TRUE(tooLarge);
  EXPECT_TRUE(error.contains(QLatin1String("too large"))) << error.toStdString();
}

// The refusal names the bound that set the largest size, and the file's size
// as the file has it, or "more than" where its reading stopped (a file that
// tells no size).
TEST_F(DocumentTest, RefusalNamesTheBoundAndTheSizeAsKnown) {
  const QLocale locale;
  auto amount = [&](std::int64_t bytes) {
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
  };
  writeBytes(path("ten.md"), QByteArray(10000, 'x'));
  struct Case {
    MemoryBound bound;
    const char* room;
  };
  const Case cases[] = {
      {MemoryBound::machineFree, "the memory this computer has free can hold a document of"},
      {MemoryBound::cgroupLimit,
       "the memory limit set for this program leaves room for a document of"},
      {MemoryBound::addressSpace,
       "the address space this program may use leaves room for a document of"},
      {MemoryBound::none, "can be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    QString error;
    bool tooLarge = false;
    EXPECT_FALSE(readRegularFile(path("ten.md"), &error, 4000, &tooLarge, c.bound));
    EXPECT_TRUE(tooLarge);
    EXPECT_TRUE(
        error.startsWith(QStringLiteral("\u201Cten.md\u201D is too large to open: it holds ") +
                         amount(10000) + QLatin1String(", and ")))
        << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String(c.room))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("at most ") + amount(4000))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("more than"))) << error.toStdString();
  }
  for (const char* other : {"has free", "limit set", "address space", "can be opened"}) {
    EXPECT_EQ(tooLargeToOpen(path("ten.md"), 10000, 4000, MemoryBound::cgroupLimit)
                  .contains(QLatin1String(other)),
              std::string(other) == "limit set")
        << other;
  }
  // Without a bound given, the figures of the moment name one.
  const QString now = tooLargeToOpen(path("ten.md"), 10000, 4000);
  EXPECT_TRUE(now.contains(QLatin1String("has free")) || now.contains(QLatin1String("limit set")) ||
              now.contains(QLatin1String("address space")))
      << now.toStdString();
  // A file that tells no size is refused where its reading passed the largest size.
  QString error;
  EXPECT_FALSE(readRegularFile(QStringLiteral("/proc/self/status"), &error, 16, nullptr,
                               MemoryBound::addressSpace));
  EXPECT_TRUE(error.contains(QLatin1String("it holds more than ") + amount(16) +
                             QLatin1String(", and the address space")))
      << error.toStdString();
}

// The largest size is named rounded down: a refusal once said a file of at
// most 9.8 MB opens where one of 9.8 MB was refused.
TEST_F(DocumentTest, RefusalNamesALargestSizeThatOpens) {
  const QLocale locale;
  const struct {
    std::int64_t largest;
    std::int64_t named;
  } cases[] = {
      {9'779'999, 9'700'000}, {9'800'000, 9'800'000}, {999, 999},
      {1'999, 1'900},         {999'999, 999'900},     {12'345'678'901, 12'300'000'000},
  };
  for (const auto& c : cases) {
    const QString error = tooLargeToOpen(path("big.md"), c.largest + 1, c.largest);
    const QString named = locale.formattedDataSize(c.named, 1, QLocale::DataSizeSIFormat);
    EXPECT_TRUE(error.endsWith(QLatin1String("at most ") + named + QLatin1Char('.')))
        << c.largest << ": " << error.toStdString();
  }
}

// Opening or reverting to a file too large to hold, or one whose reading runs
// out of memory, shows one alert naming the file; no document is added and
// the open documents keep their text, unsaved changes included.
TEST_F(DocumentTest, AFileTooLargeToHoldNeitherOpensNorReplacesText) {
  TextDocument* kept = open("kept.md", "saved");
  ASSERT_NE(kept, nullptr);
  kept->edit(" typed");
  makeSparseFile(path("big.md"), std::int64_t{40} << 30);
  const QStringList before = QDir(dir.path()).entryList(QDir::Files);
  largest = std::int64_t{1} << 30;
  {
    ScriptedAlertResponder alerts;
    EXPECT_EQ(controller.openDocument(path("big.md"), true), nullptr);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_TRUE(alerts.alerts()[0].messageText.contains(QLatin1String("big.md")));
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(QLatin1String("too large to open")))
        << alerts.alerts()[0].informativeText.toStdString();
  }
  largest = kUnlimitedMemory;
  throwOnRead = true;
  writeBytes(path("small.md"), "small");
  {
    ScriptedAlertResponder alerts;
    EXPECT_EQ(controller.openDocument(path("small.md"), true), nullptr);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_TRUE(alerts.alerts()[0].messageText.contains(QLatin1String("small.md")));
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(QLatin1String("not enough memory")));
  }
  throwOnRead = false;
  throwOnWindows = true;
  {
    ScriptedAlertResponder alerts;
    EXPECT_EQ(controller.openDocument(path("small.md"), true), nullptr);
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(QLatin1String("not enough memory")));
  }
  EXPECT_EQ(controller.documents().size(), 1u);
  EXPECT_FALSE(controller.recentDocumentPaths().contains(path("small.md")));
  EXPECT_EQ(kept->text, "saved typed");
  EXPECT_TRUE(kept->isDocumentEdited());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before + QStringList{"small.md"});

  // Reverting to a file that became too large keeps the text.
  kept->largest = std::int64_t{1} << 30;
  makeSparseFile(path("kept.md"), std::int64_t{40} << 30);
  ScriptedAlertResponder alerts({kAlertFirstButtonReturn, kAlertFirstButtonReturn});
  EXPECT_FALSE(controller.revertDocument(kept));
  ASSERT_EQ(alerts.alerts().size(), 2u);
  EXPECT_TRUE(alerts.alerts()[1].informativeText.contains(QLatin1String("too large to open")));
  EXPECT_EQ(kept->text, "saved typed");
  EXPECT_TRUE(kept->isDocumentEdited());
}

// A child writing a large file is killed at varying moments: the file is
// always the old bytes or the new ones whole; a leftover is never opened and
// the next save removes it.
TEST_F(DocumentTest, CrashMidSaveLeavesOldOrNewFile) {
  const QString target = path("big.md");
  const QByteArray oldBytes(4 << 20, 'a');
  const QByteArray newBytes((4 << 20) + 5, 'b');
  writeBytes(target, oldBytes);
  bool sawLeftover = false;
  for (int attempt = 0; attempt < 30; ++attempt) {
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      QString error;
      writeFileAtomically(target, newBytes, &error);
      ::_exit(0);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300 * attempt));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const QByteArray now = readBytes(target);
    ASSERT_TRUE(now == oldBytes || now == newBytes) << "size " << now.size();
    writeBytes(target, oldBytes);
    sawLeftover = sawLeftover || !leftovers(dir.path()).isEmpty();
    if (sawLeftover) break;
  }
  // A leftover as a crash leaves it, whether or not a kill above left one.
  if (!sawLeftover) writeBytes(dir.filePath(".big.md.saving-Ab12Cd"), "partial");
  {
    ScriptedAlertResponder alerts;
    const QString leftover = dir.filePath(leftovers(dir.path()).front());
    EXPECT_EQ(controller.openDocument(leftover, false), nullptr);
    QString error;
    ASSERT_TRUE(writeFileAtomically(target, "after", &error));
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
  }
}

// A name near the length limit still leaves room for the temporary file.
TEST_F(DocumentTest, NamesNearTheLengthLimitSave) {
  const QString names[] = {QString(248, u'x') + ".md", QString(82, QChar(0x4E2D)) + ".md",
                           QString(QStringLiteral("\U0001F600")).repeated(61) + ".md"};
  for (const QString& name : names) {
    for (const QByteArray& text : {QByteArray("one"), QByteArray("two")}) {
      QString error;
      ASSERT_TRUE(writeFileAtomically(path(name), text, &error)) << error.toStdString();
      EXPECT_EQ(readBytes(path(name)), text);
    }
    EXPECT_TRUE(leftovers(dir.path()).isEmpty());
  }
}

// A folder that is gone (or is a file) is named as missing, not as a
// permission problem.
TEST_F(DocumentTest, SavingIntoAMissingFolderSaysItIsMissing) {
  writeBytes(path("plain"), "file");
  for (const char* name : {"gone/a.md", "plain/a.md"}) {
    QString error;
    EXPECT_FALSE(writeFileAtomically(path(name), "text", &error)) << name;
    EXPECT_TRUE(error.contains(QLatin1String("does not exist"))) << error.toStdString();
    EXPECT_FALSE(error.contains(QLatin1String("permission"))) << error.toStdString();
  }
  EXPECT_EQ(readBytes(path("plain")), "file");
}

TEST_F(DocumentTest, DiskFullKeepsOldFileAndEditedDocument) {
  TextDocument* document = open("full.md", "old text");
  ASSERT_NE(document, nullptr);
  document->edit(QString(2 << 20, QLatin1Char('x')));
  ScriptedAlertResponder alerts;

  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = saved;
  tiny.rlim_cur = 1 << 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool saved_ok = controller.saveDocument(document);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_FALSE(saved_ok);
  EXPECT_EQ(readBytes(path("full.md")), "old text");
  EXPECT_TRUE(leftovers(dir.path()).isEmpty());
  EXPECT_TRUE(document->isDocumentEdited());
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].messageText.contains(QLatin1String("full.md")));
  EXPECT_FALSE(alerts.alerts()[0].informativeText.isEmpty());
}

// Permissions are checked as an unprivileged user in a child process (root
// writes anywhere). Exit codes: 0 as expected, else the failing step.
TEST_F(DocumentTest, ReadOnlyFileOrFolderIsRefusedAndSaveAsElsewhereWorks) {
  const uid_t nobody = 65534;
  QDir(dir.path()).mkdir(QStringLiteral("locked"));
  QDir(dir.path()).mkdir(QStringLiteral("open"));
  QDir(dir.path()).mkdir(QStringLiteral("elsewhere"));
  writeBytes(path("locked/a.md"), "locked");
  writeBytes(path("open/b.md"), "read only");
  const bool root = ::geteuid() == 0;
  auto own = [&](const QString& p, mode_t mode) {
    if (root) {
      ASSERT_EQ(::chown(QFile::encodeName(p), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(QFile::encodeName(p), mode), 0);
  };
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()), 0755), 0);
  own(path("locked"), 0555);
  own(path("locked/a.md"), 0644);
  own(path("open"), 0755);
  own(path("open/b.md"), 0444);
  own(path("elsewhere"), 0755);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (root && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(9);
    QString error;
    if (writeFileAtomically(path("locked/a.md"), "new", &error) || error.isEmpty()) ::_exit(1);
    if (writeFileAtomically(path("open/b.md"), "new", &error) || error.isEmpty()) ::_exit(2);
    if (!writeFileAtomically(path("elsewhere/b.md"), "new", &error)) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(readBytes(path("locked/a.md")), "locked");
  EXPECT_EQ(readBytes(path("open/b.md")), "read only");
  EXPECT_EQ(readBytes(path("elsewhere/b.md")), "new");
  EXPECT_TRUE(leftovers(path("locked")).isEmpty());
  EXPECT_TRUE(leftovers(path("open")).isEmpty());
  ::chmod(QFile::encodeName(path("locked")), 0755);
}

TEST_F(DocumentTest, EditsDuringTheWriteKeepTheDocumentEdited) {
  TextDocument* document = open("typing.md", "one");
  ASSERT_NE(document, nullptr);
  EXPECT_FALSE(document->isDocumentEdited());
  document->edit(" two");
  document->duringWrite = [document] {
    document->duringWrite = nullptr;
    document->edit(" three");
  };
  EXPECT_TRUE(controller.saveDocument(document));
  EXPECT_EQ(readBytes(path("typing.md")), "one two");
  EXPECT_TRUE(document->isDocumentEdited());
  EXPECT_TRUE(controller.saveDocument(document));
  EXPECT_FALSE(document->isDocumentEdited());
  // An undo back past the save point is an edit again.
  document->updateChangeCount(ChangeKind::undone);
  EXPECT_TRUE(document->isDocumentEdited());
}

TEST_F(DocumentTest, ExportAndCancelledSaveAsNeverChangeTheDocumentsType) {
  TextDocument* document = open("keep.md", "text");
  ASSERT_NE(document, nullptr);
  document->edit(" more");
  ScriptedAlertResponder alerts;
  SavePanelRequest seen;
  controller.runSavePanel = [&](const SavePanelRequest& request) -> std::optional<SavePanelResult> {
    seen = request;
    return SavePanelResult{path("keep.html"), "public.html"};
  };
  EXPECT_FALSE(controller.saveDocumentTo(document));  // the HTML writer fails here
  EXPECT_FALSE(QFileInfo::exists(path("keep.html")));
  EXPECT_TRUE(seen.allowedTypes.contains("public.html"));
  EXPECT_EQ(seen.nameFieldValue, "keep.zrn");
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(QLatin1String("HTML")));

  controller.runSavePanel = [&](const SavePanelRequest& request) -> std::optional<SavePanelResult> {
    seen = request;
    return SavePanelResult{path("copy.txt"), "public.text"};
  };
  EXPECT_TRUE(controller.saveDocumentTo(document));
  EXPECT_EQ(readBytes(path("copy.txt")), "text more");
  controller.runSavePanel = [](const SavePanelRequest&) { return std::nullopt; };
  EXPECT_FALSE(controller.saveDocumentAs(document));

  EXPECT_EQ(document->fileType(), "net.zarnith.text");
  EXPECT_EQ(document->filePath(), path("keep.md"));
  EXPECT_TRUE(document->isDocumentEdited());  // Save To leaves the edits unsaved
  EXPECT_TRUE(controller.saveDocument(document));
  EXPECT_EQ(readBytes(path("keep.md")), "text more");
}

TEST_F(DocumentTest, SaveAsMovesTheDocumentAndUntitledSaveAsksForAPlace) {
  Document* untitled = controller.openUntitledDocument(false);
  ASSERT_NE(untitled, nullptr);
  EXPECT_EQ(untitled->displayName(), "Untitled");
  EXPECT_EQ(controller.openUntitledDocument(false)->displayName(), "Untitled 2");
  static_cast<TextDocument*>(untitled)->edit("hello");
  controller.runSavePanel = [&](const SavePanelRequest& request) -> std::optional<SavePanelResult> {
    EXPECT_EQ(request.nameFieldValue, "Untitled.zrn");
    return SavePanelResult{path("hello.txt"), "public.text"};
  };
  EXPECT_TRUE(untitled->performAction("saveDocument:", nullptr));
  EXPECT_EQ(untitled->filePath(), path("hello.txt"));
  EXPECT_EQ(untitled->fileType(), "public.text");
  EXPECT_FALSE(untitled->isDocumentEdited());
  EXPECT_EQ(controller.recentDocumentPaths().value(0), path("hello.txt"));
}

TEST_F(DocumentTest, TypesComeFromExtensionsThenMime) {
  writeBytes(path("a.MD"), "x");
  writeBytes(path("b.log"), "plain words\n");
  writeBytes(path("c.bin"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  EXPECT_EQ(controller.typeForPath(path("a.MD")), "net.zarnith.text");
  EXPECT_EQ(controller.typeForPath(path("b.log")), "public.text");
  EXPECT_EQ(controller.typeForPath(path("c.bin")), "image/png");
  EXPECT_TRUE(controller.typeConformsTo("net.zarnith.text", "public.text"));
  EXPECT_FALSE(controller.typeConformsTo("public.html", "public.text"));
}

TEST_F(DocumentTest, CloseReviewSavesDiscardsOrCancels) {
  struct Case {
    int answer;
    bool saveFails;
    bool closed;
    QByteArray fileAfter;
  };
  const Case cases[] = {
      {kAlertFirstButtonReturn, false, true, "base edit"},
      {kAlertSecondButtonReturn, false, true, "base"},
      {kAlertThirdButtonReturn, false, false, "base"},
      {kAlertFirstButtonReturn, true, false, "base"},  // a failed save keeps the window
  };
  for (const Case& c : cases) {
    TextDocument* document = open("review.md", "base");
    ASSERT_NE(document, nullptr);
    document->makeWindowControllers();
    document->edit(" edit");
    document->failWrites = c.saveFails;
    ScriptedAlertResponder alerts({c.answer});
    QPointer<Document> watch(document);
    const bool closed = controller.closeDocument(document);
    document = static_cast<TextDocument*>(watch.data());
    EXPECT_EQ(closed, c.closed) << c.answer;
    EXPECT_EQ(readBytes(path("review.md")), c.fileAfter) << c.answer;
    if (!c.closed) {
      EXPECT_TRUE(document->isDocumentEdited());
      EXPECT_EQ(controller.documents().size(), 1u);
      ScriptedAlertResponder discard({kAlertSecondButtonReturn});
      controller.closeDocument(document);
    }
    EXPECT_TRUE(controller.documents().empty());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(watch.isNull());
  }
  // The quit review stops at a save that fails: that document stays open
  // and edited, and the program does not quit.
  TextDocument* failing = open("quit.md", "base");
  ASSERT_NE(failing, nullptr);
  failing->makeWindowControllers();
  failing->edit(" edit");
  failing->failWrites = true;
  {
    ScriptedAlertResponder alerts({kAlertFirstButtonReturn, kAlertFirstButtonReturn});
    EXPECT_FALSE(controller.reviewDocumentsBeforeQuit());
  }
  ASSERT_EQ(controller.documents().size(), 1u);
  EXPECT_TRUE(failing->isDocumentEdited());
  EXPECT_EQ(readBytes(path("quit.md")), "base");
  ScriptedAlertResponder discard({kAlertSecondButtonReturn});
  EXPECT_TRUE(controller.reviewDocumentsBeforeQuit());
}

// Each answer is found by its button's title; a response that no button
// gave (a presenter gone wrong) keeps the document and its edits.
TEST_F(DocumentTest, CloseQuestionAnswersByTheButtonPressed) {
  static const struct {
    const char* pressed;  // a button title, or null for `response`
    int response;
    bool closed;
    QByteArray fileAfter;
  } cases[] = {
      {"Save", 0, true, "base edit"},
      {"Don\u2019t Save", 0, true, "base"},
      {"Cancel", 0, false, "base"},
      {nullptr, kAlertFirstButtonReturn + 3, false, "base"},
      {nullptr, kAlertFirstButtonReturn - 1, false, "base"},
      {nullptr, 0, false, "base"},
  };
  for (const auto& c : cases) {
    const QString label = c.pressed ? QString::fromUtf8(c.pressed) : QString::number(c.response);
    TextDocument* document = open("question.md", "base");
    ASSERT_NE(document, nullptr);
    document->makeWindowControllers();
    document->edit(" edit");
    QString defaultTitle;
    const AlertPresenter previous = setAlertPresenter([&](const Alert& alert) {
      defaultTitle = alert.buttons.value(alert.defaultButton);
      if (!c.pressed) return c.response;
      const qsizetype at = alert.buttons.indexOf(QString::fromUtf8(c.pressed));
      EXPECT_GE(at, 0) << label.toStdString();
      return kAlertFirstButtonReturn + int(at);
    });
    const bool closed = controller.closeDocument(document);
    setAlertPresenter(previous);
    EXPECT_EQ(defaultTitle, "Save");
    EXPECT_EQ(closed, c.closed) << label.toStdString();
    EXPECT_EQ(readBytes(path("question.md")), c.fileAfter) << label.toStdString();
    if (!closed) {
      EXPECT_TRUE(document->isDocumentEdited()) << label.toStdString();
      ScriptedAlertResponder discard({kAlertSecondButtonReturn});
      controller.closeDocument(document);
    }
    ASSERT_TRUE(controller.documents().empty());
  }
}

TEST_F(DocumentTest, AutosaveInPlaceAfterAPauseAndOnQuit) {
  controller.setEnableOSAutoSave(true);
  controller.setAutosaveDelay(20);
  TextDocument* document = open("auto.md", "start");
  ASSERT_NE(document, nullptr);
  document->edit(" typed");
  EXPECT_TRUE(
      qt_test_support::spinUntil([&] { return readBytes(path("auto.md")) == "start typed"; }));
  EXPECT_FALSE(document->isDocumentEdited());
  document->edit(" more");
  ScriptedAlertResponder alerts;
  EXPECT_TRUE(controller.reviewDocumentsBeforeQuit());
  EXPECT_TRUE(alerts.alerts().empty());
  EXPECT_EQ(readBytes(path("auto.md")), "start typed more");

  // An autosave that fails on close is reported, then the usual question
  // decides: Cancel keeps the document, Don't Save closes it.
  TextDocument* failing = open("stuck.md", "base");
  ASSERT_NE(failing, nullptr);
  failing->makeWindowControllers();
  failing->failWrites = true;
  failing->edit(" edit");
  {
    ScriptedAlertResponder cancel({kAlertFirstButtonReturn, kAlertThirdButtonReturn});
    EXPECT_FALSE(controller.closeDocument(failing));
    ASSERT_EQ(cancel.alerts().size(), 2u);
    EXPECT_EQ(cancel.alerts()[1].buttons.size(), 3);
  }
  EXPECT_TRUE(failing->isDocumentEdited());
  ScriptedAlertResponder discard({kAlertFirstButtonReturn, kAlertSecondButtonReturn});
  EXPECT_TRUE(controller.closeDocument(failing));
  EXPECT_EQ(readBytes(path("stuck.md")), "base");
}

// The drafts folder's files but the lock files.
QStringList draftFiles(const QString& folder) {
  QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
  files.removeIf([](const QString& name) { return name.endsWith(".lock"); });
  return files;
}

QJsonObject draftIn(const QString& folder, const QString& name) {
  const std::optional<Draft> draft = Drafts(folder).read(name, kUnlimitedMemory, nullptr);
  if (!draft) return {};
  QJsonObject o{{"text", QString::fromUtf8(draft->text)}, {"path", draft->path}};
  if (!draft->base.isNull()) o.insert("base", QString::fromUtf8(draft->base));
  return o;
}

TEST_F(DocumentTest, UntitledTextIsKeptAfterAPauseAndOfferedBackAtTheNextStart) {
  const QString drafts = path("data/Drafts");
  controller.setDraftFolder(drafts);
  controller.setEnableOSAutoSave(true);
  controller.setAutosaveDelay(20);
  auto* document = static_cast<TextDocument*>(controller.openUntitledDocument(false));
  ASSERT_NE(document, nullptr);
  document->edit("typed");
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return !document->draftName().isEmpty(); }));
  const QStringList files = draftFiles(drafts);
  ASSERT_EQ(files, QStringList{document->draftName()});
  EXPECT_TRUE(QRegularExpression("^draft-[0-9a-f]{32}\\.json$").match(files[0]).hasMatch());
  EXPECT_EQ(int(QFileInfo(drafts).permissions() & 0x0777),
            int(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
  EXPECT_EQ(draftIn(drafts, files[0]).value("text").toString(), "typed");
  // The next pause writes the same draft again.
  document->edit(" more");
  ASSERT_TRUE(qt_test_support::spinUntil(
      [&] { return draftIn(drafts, files[0]).value("text").toString() == "typed more"; }));
  EXPECT_EQ(draftFiles(drafts).size(), 1);
  // A quit that cannot ask writes only what is stale: this draft is current
  // (a write would replace the file, another inode).
  const auto inode = [&] {
    struct stat st {};
    return ::stat(QFile::encodeName(drafts + "/" + files[0]), &st) == 0 ? st.st_ino : 0;
  };
  const ino_t kept = inode();
  EXPECT_TRUE(controller.keepEditedDocumentsWithoutAsking());
  EXPECT_EQ(inode(), kept);

  // The next start: the window comes back edited, under its name and draft.
  controller.drafts().releaseAll();  // as the end of the first instance does
  DocumentController next;
  next.setFileTypes(controller.fileTypes());
  next.makeDocument = controller.makeDocument;
  next.setDraftFolder(drafts);
  const std::vector<Document*> restored = next.restoreDrafts();
  ASSERT_EQ(restored.size(), 1u);
  auto* back = static_cast<TextDocument*>(restored[0]);
  EXPECT_EQ(back->text, "typed more");
  EXPECT_TRUE(back->isDocumentEdited());
  EXPECT_EQ(back->displayName(), "Untitled");
  EXPECT_TRUE(back->filePath().isEmpty());
  EXPECT_EQ(back->windowControllers().size(), 1u);
  EXPECT_EQ(back->draftName(), files[0]);
  // Restoring again offers nothing twice.
  EXPECT_TRUE(next.restoreDrafts().empty());

  // Saved, it goes; closed without saving, it goes.
  next.runSavePanel = [&](const SavePanelRequest&) {
    return std::optional<SavePanelResult>({path("saved.md"), "net.zarnith.text"});
  };
  ASSERT_TRUE(next.saveDocument(back));
  EXPECT_EQ(readBytes(path("saved.md")), "typed more");
  EXPECT_TRUE(draftFiles(drafts).isEmpty());
  document->edit(" again");
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return !draftFiles(drafts).isEmpty(); }));
  ScriptedAlertResponder dontSave({kAlertSecondButtonReturn});
  EXPECT_TRUE(controller.closeDocument(document));
  EXPECT_TRUE(draftFiles(drafts).isEmpty());
}

TEST_F(DocumentTest, AQuitThatCannotAskAutosavesWhatItMayAndKeepsTheRest) {
  const QString drafts = path("drafts");
  controller.setDraftFolder(drafts);
  controller.setEnableOSAutoSave(true);
  controller.setAutosaveDelay(60'000);  // only the quit writes here
  TextDocument* mayWrite = open("free.md", "free");
  TextDocument* changed = open("changed.md", "mine");
  TextDocument* unchanged = open("clean.md", "clean");
  TextDocument* gone = open("gone.md", "gone");
  auto* untitled = static_cast<TextDocument*>(controller.openUntitledDocument(false));
  ASSERT_TRUE(mayWrite && changed && unchanged && gone && untitled);
  mayWrite->edit(" edit");
  changed->edit(" edit");
  untitled->edit("new text");
  writeBytes(path("changed.md"), "theirs, longer");  // another program's version
  EXPECT_TRUE(controller.keepEditedDocumentsWithoutAsking());
  EXPECT_EQ(readBytes(path("free.md")), "free edit");
  EXPECT_EQ(readBytes(path("changed.md")), "theirs, longer");
  EXPECT_EQ(readBytes(path("clean.md")), "clean");
  EXPECT_TRUE(mayWrite->draftName().isEmpty());
  EXPECT_TRUE(unchanged->draftName().isEmpty());
  EXPECT_EQ(draftFiles(drafts).size(), 2);
  EXPECT_EQ(draftIn(drafts, changed->draftName()).value("path").toString(), path("changed.md"));

  // With autosave off nothing is written but drafts.
  controller.setEnableOSAutoSave(false);
  mayWrite->edit(" off");
  gone->edit(" edit");
  EXPECT_TRUE(controller.keepEditedDocumentsWithoutAsking());
  EXPECT_EQ(readBytes(path("free.md")), "free edit");
  EXPECT_EQ(readBytes(path("gone.md")), "gone");
  EXPECT_EQ(draftFiles(drafts).size(), 4);

  QFile::remove(path("gone.md"));
  controller.drafts().releaseAll();
  DocumentController next;
  next.setFileTypes(controller.fileTypes());
  next.makeDocument = controller.makeDocument;
  next.setDraftFolder(drafts);
  next.setEnableOSAutoSave(true);
  std::map<QString, TextDocument*> byName;
  for (Document* d : next.restoreDrafts()) byName[d->displayName()] = static_cast<TextDocument*>(d);
  ASSERT_EQ(byName.size(), 4u);
  EXPECT_EQ(byName["free.md"]->text, "free edit off");
  EXPECT_EQ(byName["changed.md"]->text, "mine edit");
  EXPECT_EQ(byName["Untitled"]->text, "new text");
  // A file that is gone comes back untitled, under its name.
  EXPECT_EQ(byName["gone.md"]->text, "gone edit");
  EXPECT_TRUE(byName["gone.md"]->filePath().isEmpty());
  for (const auto& [name, d] : byName) EXPECT_TRUE(d->isDocumentEdited()) << name.toStdString();
  // The version the draft was taken from holds: the other program's file is
  // never autosaved over, the unchanged one is.
  QString error;
  EXPECT_EQ(byName["changed.md"]->autosaveInPlace(&error), Document::AutosaveResult::fileChanged);
  EXPECT_EQ(readBytes(path("changed.md")), "theirs, longer");
  EXPECT_EQ(byName["free.md"]->autosaveInPlace(&error), Document::AutosaveResult::saved);
  EXPECT_EQ(readBytes(path("free.md")), "free edit off");
  EXPECT_EQ(draftFiles(drafts).size(), 3);
}

TEST_F(DocumentTest, RestoringDraftsTakesOnlyTheProgramsOwnFiles) {
  const QString drafts = path("drafts");
  controller.setDraftFolder(drafts);
  ASSERT_TRUE(QDir().mkpath(drafts));
  const QByteArray valid = R"({"name":"Untitled","type":"net.zarnith.text","text":"ok"})";
  writeBytes(drafts + "/notes.json", valid);                                       // foreign name
  writeBytes(drafts + "/draft-0123456789abcdef0123456789abcdef.json", "{broken");  // damaged
  writeBytes(path("outside.json"), valid);
  ASSERT_TRUE(
      QFile::link(path("outside.json"), drafts + "/draft-ffffffffffffffffffffffffffffffff.json"));
  writeBytes(drafts + "/draft-00000000000000000000000000000000.json", valid);
  const std::vector<Document*> restored = controller.restoreDrafts();
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(static_cast<TextDocument*>(restored[0])->text, "ok");
  EXPECT_EQ(restored[0]->draftName(), "draft-00000000000000000000000000000000.json");
  // What it did not take stays as it was.
  EXPECT_EQ(draftFiles(drafts).size(), 4);
}

// Drafts of the first format (one JSON object, no version, no base) still
// come back as edits of their files, short or long.
TEST_F(DocumentTest, DraftsOfTheFirstFormatComeBack) {
  const QString drafts = path("drafts");
  controller.setDraftFolder(drafts);
  ASSERT_TRUE(QDir().mkpath(drafts));
  const QString longText = QString(3 << 19, 'y');  // more than the longest header line
  const struct {
    const char* file;
    QString text;
  } cases[] = {{"short.md", "short edit"}, {"long.md", longText}};
  for (const auto& c : cases) {
    writeBytes(path(c.file), "on disk");
    const QJsonObject draft{
        {"name", c.file}, {"type", "net.zarnith.text"}, {"path", path(c.file)}, {"text", c.text}};
    writeBytes(drafts + "/" + Drafts::newName(),
               QJsonDocument(draft).toJson(QJsonDocument::Compact));
  }
  std::map<QString, TextDocument*> byName;
  for (Document* d : controller.restoreDrafts())
    byName[d->displayName()] = static_cast<TextDocument*>(d);
  ASSERT_EQ(byName.size(), 2u);
  for (const auto& c : cases) {
    TextDocument* d = byName[c.file];
    ASSERT_NE(d, nullptr) << c.file;
    EXPECT_EQ(d->filePath(), path(c.file));
    EXPECT_EQ(d->text, c.text);
    EXPECT_TRUE(d->isDocumentEdited());
  }
}

// Save, whatever the autosave setting, never replaces another program's
// version unasked; the question's default writes nothing.
TEST_F(DocumentTest, ASaveOverAFileAnotherProgramChangedAsksFirst) {
  controller.setAutosaveDelay(60'000);
  for (const bool autosave : {false, true}) {
    SCOPED_TRACE(autosave ? "autosave on" : "autosave off");
    controller.setEnableOSAutoSave(autosave);
    TextDocument* document = open("asked.md", "base");
    ASSERT_NE(document, nullptr);
    document->edit(" mine");
    writeBytes(path("asked.md"), "theirs, longer");
    {
      ScriptedAlertResponder byDefault;
      EXPECT_FALSE(controller.saveDocument(document));
      ASSERT_EQ(byDefault.alerts().size(), 1u);
      const Alert asked = byDefault.alerts()[0];
      EXPECT_TRUE(asked.messageText.contains("has changed since it was read"));
      EXPECT_EQ(asked.buttons.value(asked.defaultButton), "Cancel");
    }
    EXPECT_EQ(readBytes(path("asked.md")), "theirs, longer");
    EXPECT_TRUE(document->isDocumentEdited());
    {
      ScriptedAlertResponder save({kAlertFirstButtonReturn});
      EXPECT_TRUE(controller.saveDocument(document));
    }
    EXPECT_EQ(readBytes(path("asked.md")), "base mine");
    // The version it wrote is the one it holds: the next save asks nothing.
    document->edit(" more");
    ScriptedAlertResponder none;
    EXPECT_TRUE(controller.saveDocument(document));
    EXPECT_TRUE(none.alerts().empty());
    document->close();
  }
}

// Save As and Export over the document's own file, by any of its names,
// after another program changed it: the "changed since it was read" question
// comes first, in the panel where the panel asks (the program's panel does,
// and its Cancel goes back to the panel), else once the panel has answered.
// Its default writes nothing. A save over another file asks nothing of it.
TEST_F(DocumentTest, ASaveThroughThePanelOverAFileAnotherProgramChangedAsksFirst) {
  enum class Way { saveAs, saveTo };
  const struct {
    const char* name;
    Way way;
    const char* chosen;  // the file the panel answers
    bool panelAsks;      // the panel asks the request's question itself
    int answer;          // to the question, when asked
    bool asked;
    const char* own;    // the document's file afterwards
    const char* other;  // other.md afterwards
  } cases[] = {
      {"the panel answers", Way::saveAs, "own.md", false, kAlertFirstButtonReturn + 1, true,
       "theirs, longer", "other"},
      {"the panel answers, Replace", Way::saveAs, "own.md", false, kAlertFirstButtonReturn, true,
       "base mine", "other"},
      {"the panel asks", Way::saveAs, "own.md", true, kAlertFirstButtonReturn + 1, true,
       "theirs, longer", "other"},
      {"the panel asks, Replace", Way::saveAs, "own.md", true, kAlertFirstButtonReturn, true,
       "base mine", "other"},
      {"by another name of the file", Way::saveAs, "link.md", false, kAlertFirstButtonReturn + 1,
       true, "theirs, longer", "other"},
      {"Export", Way::saveTo, "own.md", true, kAlertFirstButtonReturn + 1, true, "theirs, longer",
       "other"},
      {"another file", Way::saveAs, "other.md", true, 0, false, "theirs, longer", "base mine"},
  };
  ASSERT_TRUE(QFile::link(path("own.md"), path("link.md")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeBytes(path("other.md"), "other");
    TextDocument* document = open("own.md", "base");
    ASSERT_NE(document, nullptr);
    document->edit(" mine");
    writeBytes(path("own.md"), "theirs, longer");
    int panelAnswers = 0;  // questions the panel left to the request
    controller.runSavePanel =
        [&](const SavePanelRequest& request) -> std::optional<SavePanelResult> {
      const QString chosen = path(c.chosen);
      if (c.panelAsks && request.confirmReplace) {
        const std::optional<bool> replace = request.confirmReplace(chosen);
        if (!replace) ++panelAnswers;
        if (replace && !*replace) return std::nullopt;  // back in the panel, then cancelled
      }
      return SavePanelResult{chosen, QStringLiteral("net.zarnith.text")};
    };
    ScriptedAlertResponder alerts(c.asked ? std::vector<int>{c.answer} : std::vector<int>{});
    const bool saved = c.way == Way::saveAs ? controller.saveDocumentAs(document)
                                            : controller.saveDocumentTo(document);
    ASSERT_EQ(alerts.alerts().size(), c.asked ? 1u : 0u);
    if (c.asked) {
      const Alert asked = alerts.alerts()[0];
      EXPECT_TRUE(asked.messageText.contains("has changed since it was read"));
      EXPECT_EQ(asked.buttons.value(asked.defaultButton), "Cancel");
    }
    EXPECT_EQ(panelAnswers, c.panelAsks && !c.asked ? 1 : 0);
    EXPECT_EQ(saved, c.answer != kAlertFirstButtonReturn + 1);
    EXPECT_EQ(readBytes(path("own.md")), c.own);
    EXPECT_EQ(readBytes(path("other.md")), c.other);
    document->close();
  }
  controller.runSavePanel = nullptr;
}

// A link at the drafts folder, or at a folder above it within the data
// folder: no draft is written or read through it, and no mode changes there.
// One alert in the session says so.
TEST_F(DocumentTest, DraftsNeverFollowALinkToTheirFolder) {
  ScriptedAlertResponder alerts;
  const QByteArray valid = R"({"name":"Untitled","type":"net.zarnith.text","text":"theirs"})";
  const QString kept = "draft-00000000000000000000000000000000.json";
  const struct {
    const char* name;
    const char* link;    // below the data folder
    const char* target;  // the user's folder it names
    const char* drafts;  // the drafts folder seen through the link
  } cases[] = {{"the drafts folder", "Org/Drafts", "Documents", "Documents"},
               {"its parent", "Org", "Elsewhere", "Elsewhere/Drafts"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString root = path(QStringLiteral("data%1").arg(++n));
    const QString through = path(c.drafts);
    ASSERT_TRUE(QDir().mkpath(through));
    ASSERT_EQ(::chmod(QFile::encodeName(through), 0755), 0);
    writeBytes(through + "/" + kept, valid);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(root + "/" + c.link).absolutePath()));
    ASSERT_TRUE(QFile::link(path(c.target), root + "/" + c.link));
    controller.drafts().setFolder(root + "/Org/Drafts", root);
    auto* untitled = static_cast<TextDocument*>(controller.openUntitledDocument(false));
    ASSERT_NE(untitled, nullptr);
    untitled->edit("typed");
    EXPECT_FALSE(controller.keepDraft(untitled));
    EXPECT_TRUE(controller.restoreDrafts().empty());
    untitled->close();
    EXPECT_EQ(QDir(through).entryList(QDir::Files | QDir::Hidden), QStringList{kept});
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(through), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
  runMainQueue();
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("symbolic link"));
}

// A draft larger than a document may hold is refused as such a file is, and
// stays for the writer; one whose window cannot be made stays as well.
TEST_F(DocumentTest, ADraftTooLargeToHoldIsRefusedAndKept) {
  const QString drafts = path("drafts");
  controller.setDraftFolder(drafts);
  auto* untitled = static_cast<TextDocument*>(controller.openUntitledDocument(false));
  ASSERT_NE(untitled, nullptr);
  untitled->edit(QString(100, 'x'));
  ASSERT_TRUE(controller.keepDraft(untitled));
  controller.drafts().releaseAll();
  DocumentController next;
  next.setFileTypes(controller.fileTypes());
  next.makeDocument = controller.makeDocument;
  next.setDraftFolder(drafts);
  largest = 50;
  {
    ScriptedAlertResponder alerts;
    EXPECT_TRUE(next.restoreDrafts().empty());
    runMainQueue();
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(drafts))
        << alerts.alerts()[0].informativeText.toStdString();
  }
  EXPECT_EQ(draftFiles(drafts).size(), 1);
  largest = kUnlimitedMemory;
  throwOnWindows = true;
  EXPECT_TRUE(next.restoreDrafts().empty());
  EXPECT_EQ(draftFiles(drafts).size(), 1);
  throwOnWindows = false;
  next.drafts().releaseAll();
  DocumentController last;
  last.setFileTypes(controller.fileTypes());
  last.makeDocument = controller.makeDocument;
  last.setDraftFolder(drafts);
  const std::vector<Document*> restored = last.restoreDrafts();
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(static_cast<TextDocument*>(restored[0])->text, QString(100, 'x'));
  untitled->close();
}

// A running instance of the drafts, in its own process.
class Holder {
 public:
  Holder(const QString& folder, const QString& text) {
    QStringList arguments{folder};
    if (!text.isEmpty()) arguments << text;
    m_process.start(QStringLiteral(DRAFTS_HOLDER), arguments);
    m_process.waitForStarted(60'000);
    m_first = line();
  }
  ~Holder() {
    m_process.closeWriteChannel();
    m_process.waitForFinished(60'000);
  }
  QString first() const { return m_first; }
  // The texts of the drafts it takes over, sorted.
  QStringList take() {
    m_process.write("take\n");
    QStringList texts;
    for (QString text = line(); text != "end" && !text.isEmpty(); text = line()) texts << text;
    texts.sort();
    return texts;
  }
  void kill() {
    m_process.kill();
    m_process.waitForFinished(60'000);
  }
  void end() {
    m_process.closeWriteChannel();
    m_process.waitForFinished(60'000);
  }

 private:
  QString line() {
    while (!m_process.canReadLine() && m_process.state() == QProcess::Running)
      m_process.waitForReadyRead(60'000);
    return QString::fromUtf8(m_process.readLine()).trimmed();
  }
  QProcess m_process;
  QString m_first;
};

// Two instances on one home: neither takes the other's drafts while it runs;
// ended in either order, or by SIGKILL, each leaves its drafts to the next.
TEST_F(DocumentTest, EachInstanceTakesOnlyTheDraftsNoRunningInstanceHolds) {
  const QString drafts = path("drafts");
  Holder first(drafts, "first's text");
  ASSERT_TRUE(Drafts::isDraftName(first.first())) << first.first().toStdString();
  Holder second(drafts, "second's text");
  ASSERT_TRUE(Drafts::isDraftName(second.first()));
  EXPECT_EQ(second.take(), QStringList());
  EXPECT_EQ(first.take(), QStringList());
  // This process, as a third instance, takes nothing either, and removes
  // nothing it does not hold.
  controller.setDraftFolder(drafts);
  EXPECT_TRUE(controller.restoreDrafts().empty());
  controller.drafts().remove(first.first());
  EXPECT_EQ(draftFiles(drafts).size(), 2);

  first.kill();
  EXPECT_EQ(second.take(), QStringList{"first's text"});
  Holder third(drafts, {});
  EXPECT_EQ(third.take(), QStringList());  // the second holds both now
  second.end();
  EXPECT_EQ(third.take(), (QStringList{"first's text", "second's text"}));
  third.end();
  const std::vector<Document*> restored = controller.restoreDrafts();
  EXPECT_EQ(restored.size(), 2u);
}

// A draft written as another instance left it: an untitled text, or a
// file's edit when `file` is given, its time `age` seconds ago (the order
// drafts were kept in). Answers its name.
QString putDraft(const QString& folder, const QString& text, int age, const QString& file = {},
                 const QString& base = {}) {
  EXPECT_TRUE(QDir().mkpath(folder));
  Draft draft;
  draft.name = file.isEmpty() ? QStringLiteral("Untitled") : QFileInfo(file).fileName();
  draft.type = "net.zarnith.text";
  draft.path = file;
  draft.text = text.toUtf8();
  if (!file.isEmpty()) draft.base = base.toUtf8();
  const QString name = Drafts::newName();
  writeBytes(folder + "/" + name, Drafts::encode(draft));
  const timespec when{::time(nullptr) - age, 0};
  const timespec times[2] = {when, when};
  EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(folder + "/" + name), times, 0), 0);
  return name;
}

QStringList textsOf(const std::vector<Document*>& documents) {
  QStringList texts;
  for (Document* d : documents) texts << static_cast<TextDocument*>(d)->text;
  return texts;
}

// Drafts keep the order they were kept in, however fast they follow each
// other: a draft written again, or dated anew, is the one kept last.
TEST_F(DocumentTest, DraftsAreListedInTheOrderTheyWereKept) {
  const QString folder = path("drafts");
  Drafts writer(folder);
  Draft draft;
  draft.name = "Untitled";
  std::vector<QString> kept;
  for (int i = 0; i < 20; ++i) {  // many within one tick of the file system's clock
    draft.text = QByteArray::number(i);
    kept.push_back(Drafts::newName());
    ASSERT_TRUE(writer.write(kept.back(), draft));
  }
  Drafts reader(folder);
  EXPECT_EQ(reader.unheld(), kept);
  const auto keptLast = [&](std::size_t i) {
    std::rotate(kept.begin() + std::ptrdiff_t(i), kept.begin() + std::ptrdiff_t(i) + 1, kept.end());
  };
  ASSERT_TRUE(writer.touch(kept[3]));
  keptLast(3);
  draft.text = "again";
  ASSERT_TRUE(writer.write(kept[0], draft));
  keptLast(0);
  EXPECT_EQ(reader.unheld(), kept);
  // Only the holder dates a draft.
  EXPECT_FALSE(reader.touch(kept[0]));
  EXPECT_EQ(reader.unheld(), kept);
}

// Makes the document's window the active one, as the window system does.
void activate(Document* document) {
  QWidget* window = document->frontWindow();
  ASSERT_NE(window, nullptr);
  window->activateWindow();
  ASSERT_TRUE(qt_test_support::spinUntil(
      [&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
}

// More drafts than a start opens: the drafts kept last come back, in the
// order they were kept (the window active last in that session opens last
// and is active), one alert says how many older ones wait and where, and
// they stay on disk, free, until fewer newer drafts come before them.
TEST_F(DocumentTest, AStartOpensTheDraftsKeptLastAndTheRestWait) {
  const QString drafts = path("drafts");
  controller.setDraftFolder(drafts);
  // An earlier session's drafts.
  for (int i = 0; i < 3; ++i) putDraft(drafts, QStringLiteral("old %1").arg(i), 100 - i);
  // This session's windows, the untitled one's text kept at a pause, made
  // active in another order than they opened and were kept in.
  auto* untitled = static_cast<TextDocument*>(controller.openUntitledDocument(false));
  TextDocument* a = open("a.md", "a");
  TextDocument* b = open("b.md", "b");
  ASSERT_TRUE(untitled && a && b);
  untitled->edit("new");
  ASSERT_TRUE(controller.keepDraft(untitled));
  a->edit(" edit");
  b->edit(" edit");
  for (TextDocument* d : {untitled, a, b}) {
    d->makeWindowControllers();
    d->showWindows();
  }
  for (TextDocument* d : {b, untitled, a}) activate(d);
  ASSERT_TRUE(controller.keepEditedDocumentsWithoutAsking());
  controller.drafts().releaseAll();

  const auto start = [&](DocumentController& next) {
    next.setFileTypes(controller.fileTypes());
    next.makeDocument = controller.makeDocument;
    next.setDraftFolder(drafts);
    next.setMostRestoredWindows(3);
    ScriptedAlertResponder alerts;
    const std::vector<Document*> restored = next.restoreDrafts();
    runMainQueue();
    QStringList texts = textsOf(restored);
    if (!restored.empty()) {
      EXPECT_TRUE(qt_test_support::spinUntil(
          [&] { return QApplication::activeWindow() == restored.back()->frontWindow(); }));
    }
    EXPECT_EQ(alerts.alerts().size(), 1u);
    for (const Alert& alert : alerts.alerts()) {
      texts << alert.messageText;
      EXPECT_TRUE(alert.informativeText.contains(drafts)) << alert.informativeText.toStdString();
    }
    return texts.join(" | ").toStdString();
  };
  {
    DocumentController next;
    EXPECT_EQ(start(next), "b edit | new | a edit | 3 more kept drafts were not opened.");
    // The waiting ones are no instance's: another start could take them.
    Holder other(drafts, {});
    EXPECT_EQ(other.take(), (QStringList{"old 0", "old 1", "old 2"}));
    other.end();
    // Closed without saving, one window's draft goes; the others are kept
    // again, the newest drafts.
    ScriptedAlertResponder dontSave({kAlertSecondButtonReturn});
    ASSERT_TRUE(next.closeDocument(next.documents().front().get()));
    EXPECT_TRUE(next.keepEditedDocumentsWithoutAsking());
    EXPECT_EQ(draftFiles(drafts).size(), 5);
  }
  DocumentController last;
  EXPECT_EQ(start(last), "old 2 | new | a edit | 2 more kept drafts were not opened.");
}

// A draft whose text comes back beside its file's window takes two of the
// windows a start opens: the oldest of the drafts still to open waits.
TEST_F(DocumentTest, ADraftThatBringsTwoWindowsLeavesRoomForOneLess) {
  writeBytes(path("c.md"), "theirs");
  const QString drafts = path("drafts");
  putDraft(drafts, "oldest", 40);
  putDraft(drafts, "mine", 30, path("c.md"), "the base");  // the file changed since
  putDraft(drafts, "newer", 20);
  putDraft(drafts, "newest", 10);
  controller.setDraftFolder(drafts);
  controller.setMostRestoredWindows(3);
  ScriptedAlertResponder alerts;
  const QStringList texts = textsOf(controller.restoreDrafts());
  runMainQueue();
  EXPECT_EQ(texts, (QStringList{"theirs", "newest"}));
  EXPECT_EQ(controller.documents().size(), 3u);
  ASSERT_EQ(alerts.alerts().size(), 2u);
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("c.md (kept)"));
  EXPECT_EQ(alerts.alerts()[1].messageText, "2 more kept drafts were not opened.");
}

// The alerts a restore raises wait for its end and the windows the start
// opens after it: then they come up in front of them, and the window that
// should have the keys (a file named at the start; else the last window the
// restore opened) has them back after each, whichever window the window
// system made active meanwhile.
TEST_F(DocumentTest, ARestoresAlertsComeUpInFrontOfTheStartsWindows) {
  writeBytes(path("note.zrn"), "file text");
  writeBytes(path("named.md"), "named");
  for (const bool named : {true, false}) {
    SCOPED_TRACE(named ? "a file named" : "none named");
    const QString drafts = path(named ? "drafts-named" : "drafts");
    // Three older drafts wait beyond the bound; two windows of one file
    // come back, the second "(kept)" beside the first, with an alert.
    for (int i = 0; i < 3; ++i) putDraft(drafts, "waiting", 100 + i);
    putDraft(drafts, "first's text", 30, path("note.zrn"), "file text");
    putDraft(drafts, "second's text", 20, path("note.zrn"), "file text");
    DocumentController start;
    start.setFileTypes(controller.fileTypes());
    start.makeDocument = controller.makeDocument;
    start.setDraftFolder(drafts);
    start.setMostRestoredWindows(2);
    struct Shown {
      QString message;
      std::size_t documents;
      QWidget* active;
    };
    std::vector<Shown> shown;
    QPointer<QWidget> stray;  // a window the window system activates late
    const AlertPresenter previous = setAlertPresenter([&](const Alert& alert) {
      shown.push_back({alert.messageText, start.documents().size(), QApplication::activeWindow()});
      if (stray) stray->activateWindow();
      return defaultResponse(alert);
    });
    const auto restorePresenter = qScopeGuard([&] { setAlertPresenter(previous); });
    QPointer<QWidget> front;
    bool done = false;
    start.restoreDraftsLater([&](const std::vector<Document*>& restored) {
      done = true;
      EXPECT_TRUE(shown.empty());  // none came up while the windows opened
      ASSERT_EQ(restored.size(), 1u);
      ASSERT_EQ(start.documents().size(), 2u);
      stray = restored.front()->frontWindow();
      front = start.documents().back()->frontWindow();  // the "(kept)" window, opened last
      if (!named) return;
      Document* file = start.openDocument(path("named.md"), true);
      ASSERT_NE(file, nullptr);
      front = file->frontWindow();
      std::vector<Alert> alerts = start.takeRestoreAlerts();
      EXPECT_EQ(alerts.size(), 2u);
      DocumentController::showAlertsOver(front, std::move(alerts));
      EXPECT_EQ(QApplication::activeWindow(), front);
    });
    ASSERT_TRUE(qt_test_support::spinUntil([&] { return done && shown.size() == 2; }));
    ASSERT_TRUE(front);
    for (const Shown& alert : shown) {
      SCOPED_TRACE(alert.message.toStdString());
      EXPECT_EQ(alert.documents, named ? 3u : 2u);
      EXPECT_EQ(alert.active, front.data());
    }
    EXPECT_TRUE(shown[0].message.contains("kept as well"));
    EXPECT_EQ(shown[1].message, "3 more kept drafts were not opened.");
    // Once every activation the window system was asked for has come.
    runMainQueue();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), front->windowHandle());
    EXPECT_EQ(QApplication::activeWindow(), front.data());
  }
}

// A termination signal is answered between two drafts of a restore: the
// restore stops there, the windows open so far are kept, and the drafts not
// yet opened stay on disk as they were, held by no one.
TEST_F(DocumentTest, ASignalDuringARestoreEndsItAndLeavesTheRestAsTheyWere) {
  const QString drafts = path("drafts");
  controller.setDraftFolder(drafts);
  std::map<QString, QByteArray> before;
  for (int i = 0; i < 8; ++i) {
    const QString name = putDraft(drafts, QStringLiteral("text %1").arg(i), 100 - i);
    before[name] = readBytes(drafts + "/" + name);
  }
  int received = 0;
  TerminationSignals ending([&](int) {
    ++received;
    controller.stopRestoringDrafts();
    controller.keepEditedDocumentsWithoutAsking();
  });
  ASSERT_TRUE(ending.isActive());
  bool done = false;
  controller.restoreDraftsLater([&](const std::vector<Document*>&) { done = true; });
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return received > 0; }));
  const std::size_t opened = controller.documents().size();
  EXPECT_GE(opened, 1u);
  EXPECT_LE(opened, 3u);  // the signal waited for one draft, not for all
  runMainQueue();
  QCoreApplication::processEvents();
  EXPECT_EQ(controller.documents().size(), opened);
  EXPECT_FALSE(done);
  EXPECT_FALSE(controller.restoresDrafts());
  EXPECT_EQ(draftFiles(drafts).size(), 8);
  int untouched = 0;
  for (const auto& [name, bytes] : before) {
    if (controller.drafts().holds(name)) continue;
    EXPECT_EQ(readBytes(drafts + "/" + name), bytes) << name.toStdString();
    ++untouched;
  }
  EXPECT_EQ(untouched, 8 - int(opened));
}

// A restore that fails midway (an allocation) leaves no document that owns
// the draft: the draft stays on disk as it was, free, and no later end
// removes it; the next start opens it.
TEST_F(DocumentTest, ARestoreThatFailsMidwayLeavesItsDraftAsItWas) {
  writeBytes(path("note.md"), "file text");
  const struct {
    const char* name;
    QString file;
  } cases[] = {{"untitled", {}}, {"a file's edit", path("note.md")}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString drafts = path(QStringLiteral("drafts-%1").arg(++n));
    const QString name = putDraft(drafts, "kept text", 10, c.file, "file text");
    const QByteArray bytes = readBytes(drafts + "/" + name);
    DocumentController start;
    start.setFileTypes(controller.fileTypes());
    start.makeDocument = controller.makeDocument;
    start.setDraftFolder(drafts);
    throwOnRestore = true;
    EXPECT_TRUE(start.restoreDrafts().empty());
    throwOnRestore = false;
    EXPECT_TRUE(start.documents().empty());
    EXPECT_FALSE(start.drafts().holds(name));
    // A signal, a logout or a quit now.
    EXPECT_TRUE(start.keepEditedDocumentsWithoutAsking());
    EXPECT_TRUE(start.reviewDocumentsBeforeQuit());
    EXPECT_EQ(readBytes(drafts + "/" + name), bytes);
    EXPECT_EQ(textsOf(start.restoreDrafts()), QStringList{"kept text"});
  }
}

// A draft whose lock file is a symbolic link or a folder is not opened, and
// each start says so once, naming the lock file; nothing there changes.
TEST_F(DocumentTest, ADraftWhoseLockFileCannotBeUsedIsNamedOnce) {
  const QString drafts = path("drafts");
  controller.setDraftFolder(drafts);
  putDraft(drafts, "fine", 30);
  const QString linked = putDraft(drafts, "linked", 20);
  const QString foldered = putDraft(drafts, "foldered", 10);
  const auto lockOf = [&](const QString& name) { return drafts + "/" + name.chopped(5) + ".lock"; };
  writeBytes(path("elsewhere"), "");
  ASSERT_TRUE(QFile::link(path("elsewhere"), lockOf(linked)));
  ASSERT_TRUE(QDir().mkpath(lockOf(foldered)));
  for (const int most : {20, 1}) {  // opened in turn, or waiting beyond the bound
    SCOPED_TRACE(most);
    DocumentController start;
    start.setFileTypes(controller.fileTypes());
    start.makeDocument = controller.makeDocument;
    start.setDraftFolder(drafts);
    start.setMostRestoredWindows(most);
    qt_test_support::LogCapture log;
    ScriptedAlertResponder alerts;
    const QStringList texts = textsOf(start.restoreDrafts());
    runMainQueue();
    EXPECT_EQ(texts, QStringList{"fine"});
    EXPECT_EQ(log.count(lockOf(linked)), 1);
    EXPECT_EQ(log.count(lockOf(foldered)), 1);
    EXPECT_EQ(log.count("symbolic link"), 1);
    EXPECT_TRUE(alerts.alerts().empty());  // the two waiting are not counted
  }
  EXPECT_TRUE(QFileInfo(lockOf(linked)).isSymLink());
  EXPECT_TRUE(QFileInfo(lockOf(foldered)).isDir());
  EXPECT_EQ(draftFiles(drafts).size(), 3);
}

// Two windows of one file kept as drafts (two instances each had it open):
// both come back at the same start, the second beside the first, named
// after the file with "(kept)"; its Save proposes the file's folder. The
// kept window stays one across another start.
TEST_F(DocumentTest, TwoDraftsOfOneFileBothComeBack) {
  const QString drafts = path("drafts");
  writeBytes(path("note.zrn"), "file text");
  putDraft(drafts, "first's text", 20, path("note.zrn"), "file text");
  putDraft(drafts, "second's text", 10, path("note.zrn"), "file text");
  controller.setDraftFolder(drafts);
  std::optional<SavePanelRequest> asked;
  controller.runSavePanel = [&](const SavePanelRequest& request) {
    asked = request;
    return std::optional<SavePanelResult>();
  };
  ScriptedAlertResponder alerts;
  const std::vector<Document*> restored = controller.restoreDrafts();
  runMainQueue();
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(static_cast<TextDocument*>(restored[0])->text, "first's text");
  ASSERT_EQ(controller.documents().size(), 2u);
  auto* kept = static_cast<TextDocument*>(controller.documents()[1].get());
  EXPECT_EQ(kept->displayName(), "note.zrn (kept)");
  EXPECT_EQ(kept->text, "second's text");
  EXPECT_TRUE(kept->filePath().isEmpty());
  EXPECT_EQ(kept->keptFrom(), path("note.zrn"));
  EXPECT_EQ(kept->windowControllers().size(), 1u);
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].informativeText.contains("note.zrn (kept)"));
  EXPECT_EQ(readBytes(path("note.zrn")), "file text");
  const auto proposes = [&](DocumentController& c, Document* d) {
    asked.reset();
    c.saveDocument(d);
    ASSERT_TRUE(asked.has_value());
    EXPECT_EQ(asked->directory, dir.path());
    EXPECT_EQ(asked->nameFieldValue, "note (kept).zrn");
  };
  proposes(controller, kept);

  // Kept again at a quit that cannot ask, it comes back as it was.
  ASSERT_TRUE(controller.keepEditedDocumentsWithoutAsking());
  controller.drafts().releaseAll();
  DocumentController next;
  next.setFileTypes(controller.fileTypes());
  next.makeDocument = controller.makeDocument;
  next.setDraftFolder(drafts);
  next.runSavePanel = controller.runSavePanel;
  std::map<QString, TextDocument*> byName;
  for (Document* d : next.restoreDrafts()) byName[d->displayName()] = static_cast<TextDocument*>(d);
  ASSERT_EQ(byName.size(), 2u);
  ASSERT_NE(byName["note.zrn (kept)"], nullptr);
  EXPECT_EQ(byName["note.zrn (kept)"]->text, "second's text");
  EXPECT_EQ(byName["note.zrn"]->text, "first's text");
  proposes(next, byName["note.zrn (kept)"]);
}

// Drafts that cannot be kept at all say so once in a session, naming the
// folder; a second failure says nothing more.
TEST_F(DocumentTest, DraftsThatCannotBeKeptSaySoOnce) {
  const struct {
    const char* name;
    std::function<QString()> prepare;  // answers the drafts folder
    bool full = false;
  } cases[] = {
      {"the folder a link",
       [&] {
         EXPECT_TRUE(QDir().mkpath(path("real")));
         EXPECT_TRUE(QDir().mkpath(path("data1")));
         EXPECT_TRUE(QFile::link(path("real"), path("data1/Drafts")));
         return path("data1/Drafts");
       }},
      {"no folder can be made",
       [&] {
         writeBytes(path("data2"), "a file where the folder's parent would be");
         return path("data2/Org/Drafts");
       }},
      {"the disk full", [&] { return path("data3/Drafts"); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString drafts = c.prepare();
    DocumentController session;
    session.setFileTypes(controller.fileTypes());
    session.makeDocument = controller.makeDocument;
    session.setDraftFolder(drafts);
    auto* untitled = static_cast<TextDocument*>(session.openUntitledDocument(false));
    ASSERT_NE(untitled, nullptr);
    untitled->edit(QString(c.full ? 2 << 20 : 10, 'x'));
    ScriptedAlertResponder alerts;
    struct rlimit saved {};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    auto previous = ::signal(SIGXFSZ, SIG_IGN);
    if (c.full) {
      struct rlimit tiny = saved;
      tiny.rlim_cur = 1 << 20;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    }
    const bool first = session.keepDraft(untitled);
    untitled->edit("more");
    const bool second = session.keepEditedDocumentsWithoutAsking();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previous);
    EXPECT_FALSE(first);
    EXPECT_FALSE(second);
    runMainQueue();
    ASSERT_EQ(alerts.alerts().size(), 1u);
    EXPECT_TRUE(alerts.alerts()[0].informativeText.contains(drafts))
        << alerts.alerts()[0].informativeText.toStdString();
    untitled->close();
  }
}

// A fresh draft's lock file that another instance's start holds for a
// moment (its sweep of lock files without drafts) is waited for.
TEST_F(DocumentTest, AFreshDraftWaitsForAnotherStartsSweep) {
  const QString drafts = path("drafts");
  ASSERT_TRUE(QDir().mkpath(drafts));
  Drafts writer(drafts);
  const QString name = Drafts::newName();
  const QByteArray lock = QFile::encodeName(drafts + "/" + name.chopped(5) + ".lock");
  // The sweeping start: it locks the lock file it found without a draft...
  int swept = ::open(lock.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(swept, 0);
  ASSERT_EQ(::flock(swept, LOCK_EX | LOCK_NB), 0);
  int waits = 0;
  writer.waitForLock = [&](int) {
    // ...and removes it and lets go while the writer waits.
    if (++waits == 2 && swept >= 0) {
      ::unlink(lock.constData());
      ::close(std::exchange(swept, -1));
    }
  };
  Draft draft;
  draft.name = "Untitled";
  draft.text = "fresh";
  EXPECT_TRUE(writer.write(name, draft));
  EXPECT_EQ(waits, 2);
  EXPECT_TRUE(writer.holds(name));
  EXPECT_EQ(draftIn(drafts, name).value("text").toString(), "fresh");
  // A draft another instance holds for good is refused after a few tries.
  Drafts other(drafts);
  writer.waitForLock = nullptr;
  other.waitForLock = [&](int) { ++waits; };
  QString error;
  bool busy = false;
  EXPECT_FALSE(other.write(name, draft, &error, &busy));
  EXPECT_TRUE(busy);
  EXPECT_GT(waits, 3);
  if (swept >= 0) ::close(swept);
}

// The sizes in a draft's header are each compared with the bytes left: no
// figures, however large, are added up past what a 64-bit sum holds.
TEST_F(DocumentTest, ADraftsHeaderSizesCannotOverflow) {
  const QString drafts = path("drafts");
  ASSERT_TRUE(QDir().mkpath(drafts));
  const QByteArray max = "9223372036854775807";
  const struct {
    QByteArray textSize, baseSize, body;
    bool readable;
  } cases[] = {
      {"3", "2", "abcde", true},
      {max, max, "abcde", false},
      {max, "", "abcde", false},
      {"3", max, "abcde", false},
      {"9223372036854775806", "", "", false},
      {"4", "2", "abcde", false},
      {"-1", "6", "abcde", false},
  };
  Drafts reader(drafts);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.textSize.toStdString() + " + " + c.baseSize.toStdString());
    QByteArray header = R"({"version":2,"name":"Untitled","textSize":")" + c.textSize + '"';
    if (!c.baseSize.isEmpty()) header += R"(,"baseSize":")" + c.baseSize + '"';
    const QString name = Drafts::newName();
    writeBytes(drafts + "/" + name, header + "}\n" + c.body);
    ASSERT_TRUE(reader.take(name));
    std::int64_t size = -1;
    QString error;
    EXPECT_EQ(reader.readHeader(name, &size, &error).has_value(), c.readable)
        << error.toStdString();
    const std::optional<Draft> draft = reader.read(name, kUnlimitedMemory, &error);
    ASSERT_EQ(draft.has_value(), c.readable);
    if (draft) {
      EXPECT_EQ(draft->text + draft->base, c.body);
    }
  }
}

// The stamp taken right after a save proves nothing by itself: the saved
// bytes are compared off the main thread once it can, and the document then
// holds a conclusive stamp, which the next autosave's check compares alone.
// Other bytes found there are reported as a change.
TEST_F(DocumentTest, TheStampOfASaveIsConfirmedByItsBytesLater) {
  TextDocument* document = open("confirm.md", "start");
  ASSERT_NE(document, nullptr);
  document->edit(" typed");
  ASSERT_TRUE(controller.saveDocument(document));
  ASSERT_TRUE(document->fileStamp());
  if (document->fileStamp()->modifiedNs % 1'000'000'000 == 0)
    GTEST_SKIP() << "the file system keeps whole seconds";
  EXPECT_FALSE(document->fileStamp()->conclusive);
  EXPECT_TRUE(document->confirmsFileVersion());
  EXPECT_TRUE(qt_test_support::spinUntil([&] { return !document->confirmsFileVersion(); }));
  EXPECT_TRUE(document->fileStamp()->conclusive);
  EXPECT_EQ(document->fileStamp(), FileStamp::of(path("confirm.md")));
  EXPECT_EQ(document->fileDigest(), FileDigest::of("start typed"));
  EXPECT_EQ(document->unconfirmed, 0);
  EXPECT_TRUE(document->fileIsAsLastSeen());

  document->edit(" more");
  ASSERT_TRUE(controller.saveDocument(document));
  ASSERT_TRUE(document->confirmsFileVersion());
  writeBytes(path("confirm.md"), "theirs");
  EXPECT_TRUE(qt_test_support::spinUntil([&] { return !document->confirmsFileVersion(); }));
  EXPECT_EQ(document->unconfirmed, 1);
  EXPECT_FALSE(document->fileIsAsLastSeen());
}

TEST_F(DocumentTest, RevertDuplicateAndOpenRecent) {
  TextDocument* document = open("r.md", "saved");
  ASSERT_NE(document, nullptr);
  document->edit(" unsaved");
  {
    ScriptedAlertResponder alerts({kAlertSecondButtonReturn});
    EXPECT_FALSE(controller.revertDocument(document));
    EXPECT_EQ(document->text, "saved unsaved");
  }
  {
    ScriptedAlertResponder alerts({kAlertFirstButtonReturn});
    EXPECT_TRUE(controller.revertDocument(document));
    EXPECT_EQ(document->text, "saved");
    EXPECT_FALSE(document->isDocumentEdited());
  }
  auto* copy = static_cast<TextDocument*>(controller.duplicateDocument(document));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->text, "saved");
  EXPECT_TRUE(copy->filePath().isEmpty());
  EXPECT_TRUE(copy->isDocumentEdited());
  EXPECT_EQ(copy->displayName(), "r copy");

  writeBytes(path("gone.md"), "x");
  controller.noteRecentDocument(path("gone.md"));
  QFile::remove(path("gone.md"));
  ScriptedAlertResponder alerts;
  EXPECT_FALSE(controller.openRecentDocument(path("gone.md")));
  ASSERT_EQ(alerts.alerts().size(), 1u);
  EXPECT_TRUE(alerts.alerts()[0].messageText.contains(QLatin1String("gone.md")));
  EXPECT_FALSE(controller.recentDocumentPaths().contains(path("gone.md")));
  EXPECT_TRUE(controller.recentDocumentPaths().contains(path("r.md")));
}

// Each change of the Open Recent menu renders every window's menu bar again:
// a new entry is one change.
TEST_F(DocumentTest, OpenRecentChangesOnceForEachNote) {
  std::shared_ptr<Menu> menu = DocumentController::recentDocumentsMenu();
  for (const char* name : {"a.md", "b.md", "c.md"}) controller.noteRecentDocument(path(name));
  int changes = 0;
  const QMetaObject::Connection counting =
      QObject::connect(menu.get(), &Menu::changed, menu.get(), [&] { ++changes; });
  controller.noteRecentDocument(path("d.md"));
  EXPECT_EQ(changes, 1);
  ASSERT_GE(menu->items().size(), 6u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(menu->items()[i].title, QString("dcba"[i]) + ".md");
    EXPECT_EQ(menu->items()[i].tag, int(i));
  }
  EXPECT_EQ(menu->items().back().action, "clearRecentDocuments:");
  controller.clearRecentDocuments();
  EXPECT_EQ(changes, 2);
  ASSERT_EQ(menu->items().size(), 1u);
  EXPECT_EQ(menu->items()[0].title, "Clear Menu");
  QObject::disconnect(counting);
}

TEST_F(DocumentTest, FileMonitorFollowsOnlyItsFileAcrossReplacements) {
  writeBytes(path("watched.md"), "one");
  std::vector<bool> calls;
  auto monitor =
      FileMonitor::monitorFile(path("watched.md"), [&](bool removed) { calls.push_back(removed); });
  ASSERT_NE(monitor, nullptr);
  writeBytes(path("other.md"), "not ours");
  qt_test_support::spinFor(std::chrono::milliseconds(150));
  EXPECT_TRUE(calls.empty());
  QString error;
  for (const char* text : {"two", "three"}) {  // each save puts a new file in place
    ASSERT_TRUE(writeFileAtomically(path("watched.md"), text, &error));
    ASSERT_TRUE(qt_test_support::spinUntil([&] { return !calls.empty(); })) << text;
    EXPECT_FALSE(calls.back());
    calls.clear();
  }
  QFile::remove(path("watched.md"));
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return !calls.empty(); }));
  EXPECT_TRUE(calls.back());
}

// The program's save panel, driven as a user would: the type choice, the
// preselection, the name's extension and the answer.
TEST_F(DocumentTest, SavePanelOffersTheTypesAndKeepsTheNameInStep) {
  TextDocument* document = open("notes.md", "text");
  ASSERT_NE(document, nullptr);
  std::optional<SavePanelRequest> seen;
  controller.runSavePanel = [&](const SavePanelRequest& request) {
    seen = request;
    return std::optional<SavePanelResult>();
  };
  EXPECT_TRUE(document->performAction("exportDocument:", nullptr));  // the File menu's Export
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->title, "Export");
  EXPECT_EQ(seen->typeExtensions, (QStringList{"zrn", "txt", "html"}));
  seen->selectedType = "public.html";  // as for the last export type
  seen->nameFieldValue = "notes.html";

  struct Case {
    const char* type;   // chosen in the panel, "" keeps the preselection
    const char* typed;  // the name the user types, "" keeps the proposal
    bool allowsOther;
    const char* path;  // the answer
  };
  const Case cases[] = {
      {"", "", false, "notes.html"},
      {"net.zarnith.text", "", false, "notes.zrn"},  // the extension follows the type
      {"public.text", "draft", false, "draft.txt"},  // a name without one gets it
      {"public.text", "v1.2", false, "v1.2.txt"},    // another one too, unless allowed
      {"net.zarnith.text", "plan.md", false, "plan.md"},
      {"public.text", "list.csv", true, "list.csv"},
  };
  for (const Case& c : cases) {
    SavePanelRequest request = *seen;
    request.allowsOtherFileTypes = c.allowsOther;
    DocumentSavePanel panel(request, controller.fileTypes());
    EXPECT_EQ(panel.types(), request.allowedTypes);
    EXPECT_EQ(panel.dialog()->nameFilters().size(), 3);
    EXPECT_EQ(panel.dialog()->selectedNameFilter(), "HTML (*.html)");
    EXPECT_EQ(panel.selectedType(), "public.html");
    EXPECT_EQ(panel.nameFieldValue(), "notes.html");
    if (*c.type) panel.selectType(c.type);
    if (*c.typed) panel.dialog()->selectFile(c.typed);
    QTimer::singleShot(0, panel.dialog(), [&] { static_cast<QDialog*>(panel.dialog())->accept(); });
    std::optional<SavePanelResult> result = panel.run();
    ASSERT_TRUE(result) << c.type << " " << c.typed;
    EXPECT_EQ(result->path.toStdString(), path(c.path).toStdString()) << c.type << " " << c.typed;
    EXPECT_EQ(result->type, *c.type ? QString(c.type) : "public.html");
  }
  // Cancelled: no answer, and the document keeps its type.
  DocumentSavePanel panel(*seen, controller.fileTypes());
  QTimer::singleShot(0, panel.dialog(), [&] { panel.dialog()->reject(); });
  EXPECT_FALSE(panel.run());
  EXPECT_EQ(document->fileType(), "net.zarnith.text");
}

// Replacing is confirmed for the file the panel answers, which may carry an
// extension the typed name lacked; declining keeps the dialog open.
TEST_F(DocumentTest, SavePanelConfirmsReplacingTheFileItAnswers) {
  writeBytes(path("doc.md"), "text");
  writeBytes(path("old.html"), "<p>old</p>");
  writeBytes(path("doc.md.html"), "<p>kept</p>");
  SavePanelRequest request;
  request.directory = dir.path();
  request.allowedTypes = {"net.zarnith.text", "public.html"};
  request.typeExtensions = {"zrn", "html"};
  request.selectedType = "public.html";
  struct Case {
    const char* typed;
    QStringList answers;  // to each question, in turn
    const char* asked;    // the file asked about, "" for none
    const char* path;     // the answer, "" when cancelled
  };
  const Case cases[] = {
      {"doc.md", {"no"}, "doc.md.html", ""},  // not about doc.md, which is not written
      {"doc.md", {"yes"}, "doc.md.html", "doc.md.html"},
      {"old", {"yes"}, "old.html", "old.html"},
      {"new.md", {}, "", "new.md.html"},  // doc.md's twin is new: nothing to ask
  };
  for (const Case& c : cases) {
    DocumentSavePanel panel(request, controller.fileTypes());
    QStringList asked;
    QStringList answers = c.answers;
    panel.confirmReplace = [&](const QString& file) {
      asked << QFileInfo(file).fileName();
      return !answers.isEmpty() && answers.takeFirst() == "yes";
    };
    panel.dialog()->selectFile(c.typed);
    bool stayedOpen = false;
    QTimer::singleShot(0, panel.dialog(), [&] {
      static_cast<QDialog*>(panel.dialog())->accept();
      stayedOpen = panel.dialog()->isVisible();
      if (stayedOpen) panel.dialog()->reject();
    });
    std::optional<SavePanelResult> result = panel.run();
    EXPECT_EQ(asked, *c.asked ? QStringList{c.asked} : QStringList()) << c.typed;
    EXPECT_EQ(result ? QFileInfo(result->path).fileName().toStdString() : std::string(), c.path)
        << c.typed;
    EXPECT_EQ(stayedOpen, !*c.path) << c.typed;
  }
}

// Desktop entries: the Exec line's words and field codes, and a real start
// without a shell between.
TEST_F(DocumentTest, DesktopEntriesStartTheirProgramWithThePath) {
  const QString file = "/tmp/a b;$(x).md";
  struct Case {
    const char* exec;
    QStringList command;
  };
  const Case cases[] = {
      {"viewer %f", {"viewer", file}},
      {"viewer --open=%u -x", {"viewer", "--open=file:///tmp/a%20b;$(x).md", "-x"}},
      {"\"/opt/My App/run\" %F %i %c", {"/opt/My App/run", file}},
      {"sh -c \"echo \\\"q\\\"\" 100%%", {"sh", "-c", "echo \"q\"", "100%"}},
      {"viewer", {"viewer"}},
      {"viewer \"unterminated", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(desktopEntryCommand(c.exec, file), c.command) << c.exec;
  // An address (the streaming previewer's) goes in as it is.
  EXPECT_EQ(desktopEntryCommandForUrl("viewer %F", QUrl("x-previewer://stream?a=b%20c")),
            QStringList({"viewer", "x-previewer://stream?a=b%20c"}));

  const QString applications =
      QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
  ASSERT_TRUE(QDir().mkpath(applications));
  const QString script = path("record.sh");
  writeBytes(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.out\"\n");
  ASSERT_EQ(::chmod(QFile::encodeName(script), 0700), 0);
  writeBytes(
      applications + "/test-record.desktop",
      "[Desktop Entry]\nType=Application\nName=Record\nExec=" + script.toUtf8() + " --file %f\n");
  const QString odd = path("a b;$(touch x).md");
  writeBytes(odd, "x");
  EXPECT_EQ(desktopEntryPath("test-record"), applications + "/test-record.desktop");
  EXPECT_TRUE(desktopEntryPath("test-none").isEmpty());
  EXPECT_FALSE(openWithDesktopEntry(odd, "test-none"));
  ASSERT_TRUE(openWithDesktopEntry(odd, "test-record.desktop"));
  const QByteArray fileArguments = "--file\n" + odd.toUtf8() + "\n";
  EXPECT_TRUE(
      qt_test_support::spinUntil([&] { return readBytes(script + ".out") == fileArguments; }));
  EXPECT_EQ(readBytes(script + ".out"), fileArguments);
  EXPECT_FALSE(QFileInfo::exists(path("x")));

  QFile::remove(script + ".out");
  writeBytes(
      applications + "/test-record-url.desktop",
      "[Desktop Entry]\nType=Application\nName=Record\nExec=" + script.toUtf8() + " --open %u\n");
  ASSERT_TRUE(openUrlWithDesktopEntry(QUrl("x-previewer://stream"), "test-record-url"));
  EXPECT_TRUE(qt_test_support::spinUntil(
      [&] { return readBytes(script + ".out") == "--open\nx-previewer://stream\n"; }));
  EXPECT_EQ(readBytes(script + ".out"), "--open\nx-previewer://stream\n");
}

}  // namespace
}  // namespace platform
