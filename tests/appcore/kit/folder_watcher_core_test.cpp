// The folder watcher: batches from other processes, none from this one's
// installs, teardown, and the two-way comparison.
#include "appcore/kit/folder_watcher_core.h"

#include <gtest/gtest.h>
#include <utime.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "appcore/kit/resource_manager.h"
#include "platform/alert.h"
#include "tests/platform/qt_test_support.h"

using namespace std::chrono_literals;
using qt_test_support::spinFor;
using qt_test_support::spinUntil;

namespace {

// Keeps every batch with its arrival time. The paths are copied into strings, so a batch does not
// depend on the caller's arrays after the call returns.
struct Recorder : JNWFolderWatcherDelegate {
  struct Batch {
    std::vector<std::string> paths;
    // Milliseconds on the recorder's clock, which a test can restart to measure from its own
    // starting point.
    qint64 atMs;
  };
  std::vector<Batch> batches;
  QElapsedTimer clock;
  Recorder() { clock.start(); }
  void folderDidChange(JNWFolderWatcherCore*, std::uint64_t count, const char* const* paths,
                       const std::uint32_t* flags, const std::uint64_t* ids) override {
    Batch b{{}, clock.elapsed()};
    for (std::uint64_t i = 0; i < count; ++i) {
      b.paths.emplace_back(paths[i]);
      EXPECT_NE(flags[i], 0u);
      EXPECT_NE(ids[i], 0u);
    }
    batches.push_back(std::move(b));
  }
};

// A failed ASSERT leaves only this helper, not the test that called it.
void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(bytes);
}

// Sets the modification time to whole seconds since the epoch.
void touch(const QString& path, qint64 seconds) {
  utimbuf times{time_t(seconds), time_t(seconds)};
  ASSERT_EQ(utime(QFile::encodeName(path).constData(), &times), 0);
}

TEST(FolderWatcherCore, MissingPathOrDelegateGivesNoWatcher) {
  QTemporaryDir dir;
  Recorder recorder;
  EXPECT_EQ(JNWFolderWatcherCore::watchFolderWithPath({}, &recorder), nullptr);
  EXPECT_EQ(JNWFolderWatcherCore::watchFolderWithPath(dir.path(), nullptr), nullptr);
  EXPECT_EQ(JNWFolderWatcherCore::watchFolderWithPath(dir.path() + "/missing", &recorder), nullptr);
}

TEST(FolderWatcherCore, WriteByAnotherProcessGivesOneBatchAboutASecondLater) {
  QTemporaryDir dir;
  Recorder recorder;
  auto watcher = JNWFolderWatcherCore::watchFolderWithPath(dir.path(), &recorder);
  ASSERT_NE(watcher, nullptr);
  EXPECT_EQ(watcher->observedFolderPath(), dir.path());
  // Restarted just before the write, so atMs measures the delay from the write to the batch.
  recorder.clock.restart();
  // The folder is passed as the shell's $0, so its path needs no quoting inside the script. The
  // write has to come from another process, since the resource manager's installs in this one are
  // expected to give no batch.
  ASSERT_EQ(QProcess::execute("sh", {"-c", "echo hello > \"$0/Saved.theme\"", dir.path()}), 0);
  ASSERT_TRUE(spinUntil([&] { return !recorder.batches.empty(); }));
  // Waits past a further delay period to show that creating and writing the file gave one batch,
  // not two.
  spinFor(1500ms);
  ASSERT_EQ(recorder.batches.size(), 1u);
  EXPECT_GE(recorder.batches[0].atMs, 800);
  EXPECT_EQ(recorder.batches[0].paths,
            std::vector<std::string>{(dir.path() + "/Saved.theme").toStdString()});
}

TEST(FolderWatcherCore, InstallsByTheResourceManagerGiveNone) {
  QTemporaryDir support, shipped;
  const QByteArray oldData = qgetenv("XDG_DATA_HOME");
  // Sends the installs into the watched temporary folder. The shipped file lies in a second
  // folder, so writing it below is not an event there.
  qputenv("XDG_DATA_HOME", support.path().toUtf8());
  JNWResourceManager::sharedController().setBundleResourcePath(shipped.path());
  write(shipped.filePath("Watched.css"), "body {}");
  Recorder recorder;
  auto watcher = JNWFolderWatcherCore::watchFolderWithPath(support.path(), &recorder);
  ASSERT_NE(watcher, nullptr);
  platform::ScriptedAlertResponder responder;
  JNWResourceManager::installDefaultResourcesForExtension("css", "Zarnith Software/CSS");
  EXPECT_TRUE(JNWResourceManager::installResource("x", "Mine", "css", "Zarnith Software/CSS"));
  ASSERT_TRUE(QFile::exists(support.path() + "/Zarnith Software/CSS/Watched.css"));
  // Twice the delay of about a second, so a batch caused by the installs would have arrived.
  spinFor(2000ms);
  // The message after << is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(recorder.batches.empty()) << recorder.batches.front().paths.front();
  qputenv("XDG_DATA_HOME", oldData);
}

// A watcher whose delegate was cleared by other means kept its stream after
// destruction; now destruction always stops it and nothing reaches it.
TEST(FolderWatcherCore, DestructionStopsTheStreamWhateverTheDelegate) {
  QTemporaryDir dir;
  Recorder recorder;
  auto watcher = JNWFolderWatcherCore::watchFolderWithPath(dir.path(), &recorder);
  ASSERT_NE(watcher, nullptr);
  // Clearing the delegate does not stop the stream; the batch for a.txt just has no receiver, and
  // it is not kept for the delegate set later.
  watcher->setDelegate(nullptr);
  EXPECT_TRUE(watcher->isMonitoring());
  write(dir.filePath("a.txt"), "a");
  spinFor(1300ms);
  EXPECT_TRUE(recorder.batches.empty()) << "a cleared delegate gets nothing";

  watcher->setDelegate(&recorder);
  write(dir.filePath("b.txt"), "b");
  // The batch may be waiting in the watcher or already on its way to this
  // thread, whose events do not run meanwhile: either way it is dropped.
  std::this_thread::sleep_for(300ms);
  watcher.reset();
  spinFor(1500ms);
  EXPECT_TRUE(recorder.batches.empty());

  auto stopped = JNWFolderWatcherCore::watchFolderWithPath(dir.path(), &recorder);
  // Unlike clearing the delegate, this ends the stream and also lets go of the delegate.
  stopped->stopMonitoring();
  EXPECT_EQ(stopped->delegate(), nullptr);
  EXPECT_FALSE(stopped->isMonitoring());
  stopped->stopMonitoring();  // again: nothing
}

// Compares a remembered scan with the folder as it is now, without starting a watcher. SetUp takes
// the scan, a test alters the folder, and sync sorts the differences into three sets.
class TwoWaySync : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir(dir_.path()).mkpath("Sub/Deep"));
    write(dir_.filePath("a.txt"), "a");
    write(dir_.filePath("Sub/b.txt"), "b");
    write(dir_.filePath(".hidden"), "h");
    // Dates are set after everything exists, because creating an entry changes its folder's
    // modification time.
    for (const char* p : {"a.txt", "Sub/b.txt", "Sub", "Sub/Deep"}) touch(dir_.filePath(p), 1000);
    core_.setObservedFolderPath(dir_.path());
    remembered_ = core_.scanObservedFolder();
  }
  void sync() { core_.twoWaySyncWithSet(remembered_, new_, deleted_, changed_); }

  QTemporaryDir dir_;
  JNWFolderWatcherCore core_;
  QSet<JNWFileRecord> remembered_;
  QSet<QString> new_, deleted_, changed_;
};

TEST_F(TwoWaySync, RecordsAreRelativeComposedAndDatedInUtc) {
  // These are a.txt, Sub, Sub/b.txt and Sub/Deep; the hidden file is left out.
  EXPECT_EQ(remembered_.size(), 4);
  // 1000 seconds after the epoch is 16 minutes 40 seconds past midnight.
  EXPECT_TRUE(remembered_.contains(JNWFileRecord{"Sub/Deep", "1970-01-01 00:16:40 +0000"}));
  // The name is written as e plus a combining accent and must come back from the scan as the
  // single character é.
  write(dir_.filePath(QString::fromUtf8("Cafe\xcc\x81.txt")), "decomposed");
  bool composed = false;
  for (const JNWFileRecord& r : core_.scanObservedFolder())
    composed |= r.path == QString::fromUtf8("Caf\xc3\xa9.txt");
  EXPECT_TRUE(composed);
}

TEST_F(TwoWaySync, UnchangedFolderAddsNothing) {
  const auto before = remembered_;
  sync();
  // With no differences the caller's set keeps all 4 records; matching records are taken out only
  // when something differs, as the next test shows.
  EXPECT_EQ(remembered_, before);
  EXPECT_TRUE(new_.isEmpty() && deleted_.isEmpty() && changed_.isEmpty());
}

TEST_F(TwoWaySync, NewDeletedChangedAndRenamed) {
  write(dir_.filePath("Sub/Deep/new.txt"), "n");
  touch(dir_.filePath("Sub/b.txt"), 1001);  // a second later
  ASSERT_TRUE(QFile::rename(dir_.filePath("a.txt"), dir_.filePath("renamed.txt")));
  // Creating new.txt changed this folder's date; without setting it back, Sub/Deep would be
  // reported as changed too.
  touch(dir_.filePath("Sub/Deep"), 1000);
  touch(dir_.filePath("Sub/Deep/new.txt"), 1000);
  sync();
  // A rename has no category of its own: the old path counts as deleted and the new one as new,
  // even though the date is the same.
  EXPECT_EQ(new_, QSet<QString>({"Sub/Deep/new.txt", "renamed.txt"}));
  EXPECT_EQ(deleted_, QSet<QString>({"a.txt"}));
  EXPECT_EQ(changed_, QSet<QString>({"Sub/b.txt"}));
  // The caller's set keeps only its records that no longer match.
  EXPECT_EQ(remembered_.size(), 2);
}

TEST_F(TwoWaySync, ChangeWithinTheSameSecondIsNotSeen) {
  write(dir_.filePath("a.txt"), "changed");
  // Dates are compared in whole seconds and contents are not read, so with the date back at 1000
  // the rewritten file matches its record.
  touch(dir_.filePath("a.txt"), 1000);
  sync();
  EXPECT_TRUE(changed_.isEmpty());
}

// An entry whose date cannot be read (gone during the scan, or a dangling
// link) had no date; it is left out.
TEST_F(TwoWaySync, EntryWithoutADateIsSkipped) {
  // The link is made after SetUp's scan, so if it were recorded it would turn up as new.
  ASSERT_TRUE(QFile::link(dir_.filePath("nowhere"), dir_.filePath("dangling")));
  sync();
  EXPECT_TRUE(new_.isEmpty());
  EXPECT_TRUE(deleted_.isEmpty() && changed_.isEmpty());
}

}  // namespace
