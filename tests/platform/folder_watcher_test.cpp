#include "platform/folder_watcher.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <map>
#include <string>

#include "tests/platform/qt_test_support.h"

using namespace std::chrono_literals;
using platform::FolderEvent;
using platform::FolderWatcher;
namespace fe = platform::folder_event;

// How long a test waits for events that must come; only a broken watcher uses it up.
constexpr auto kWait = qt_test_support::kHangGuard;

namespace {

class FolderWatcherTest : public ::testing::Test {
 protected:
  // A short latency keeps the tests quick; one test checks the batching itself.
  std::unique_ptr<FolderWatcher> watch(std::chrono::milliseconds latency = 150ms) {
    return FolderWatcher::watchFolder(
        dir_.path(), [this](const std::vector<FolderEvent>& batch) { batches_.push_back(batch); },
        latency);
  }
  std::string path(const char* relative) const {
    return (dir_.path() + "/" + relative).toStdString();
  }
  void write(const char* relative, const char* text) {
    QFile file(QString::fromStdString(path(relative)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  // Flags per path over every batch so far.
  std::map<std::string, std::uint32_t> flagsByPath() const {
    std::map<std::string, std::uint32_t> out;
    for (const auto& batch : batches_)
      for (const FolderEvent& e : batch) out[e.path] |= e.flags;
    return out;
  }

  QTemporaryDir dir_;
  std::vector<std::vector<FolderEvent>> batches_;
};

}  // namespace

TEST_F(FolderWatcherTest, RefusesMissingArguments) {
  EXPECT_FALSE(FolderWatcher::watchFolder({}, [](const auto&) {}));
  EXPECT_FALSE(FolderWatcher::watchFolder(dir_.path(), {}));
  EXPECT_FALSE(FolderWatcher::watchFolder(dir_.path() + "/missing", [](const auto&) {}));
}

TEST_F(FolderWatcherTest, ReportsChangesPerPathBelowTheFolder) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("Themes v2"));
  write("Themes v2/old.json", "{}");
  auto watcher = watch();
  ASSERT_TRUE(watcher);
  EXPECT_EQ(watcher->observedFolderPath(), QDir::cleanPath(dir_.path()));

  write("Themes v2/new.json", "{}");  // in a folder that existed at the start
  ASSERT_TRUE(QDir(dir_.path()).mkpath("CSS/deep"));
  write("CSS/deep/a.css", "x");  // in a folder made after the start
  ASSERT_TRUE(QFile::rename(QString::fromStdString(path("Themes v2/old.json")),
                            QString::fromStdString(path("Themes v2/renamed.json"))));
  ASSERT_TRUE(QFile::remove(QString::fromStdString(path("Themes v2/new.json"))));

  ASSERT_TRUE(qt_test_support::spinUntil(
      [&] {
        const auto flags = flagsByPath();
        return flags.count(path("CSS/deep/a.css")) && flags.count(path("Themes v2/renamed.json")) &&
               (flags.count(path("Themes v2/new.json")) &&
                (flags.at(path("Themes v2/new.json")) & fe::removed));
      },
      kWait));
  const auto flags = flagsByPath();
  EXPECT_EQ(flags.at(path("Themes v2/new.json")) & (fe::created | fe::removed | fe::isFile),
            fe::created | fe::removed | fe::isFile);
  EXPECT_TRUE(flags.at(path("CSS")) & fe::created);
  EXPECT_TRUE(flags.at(path("CSS")) & fe::isFolder);
  EXPECT_TRUE(flags.at(path("CSS/deep/a.css")) & fe::created);
  EXPECT_TRUE(flags.at(path("Themes v2/old.json")) & fe::renamed);
  EXPECT_TRUE(flags.at(path("Themes v2/renamed.json")) & fe::renamed);

  std::uint64_t last = 0;
  for (const auto& batch : batches_)
    for (const FolderEvent& e : batch) {
      EXPECT_GT(e.id, last);
      last = e.id;
    }
}

// A batch goes out a latency after its first change, with every change made
// before then, one event per path.
TEST_F(FolderWatcherTest, BatchesChangesOverTheLatency) {
  constexpr auto latency = 1000ms;
  auto watcher = watch(latency);
  ASSERT_TRUE(watcher);
  const auto start = std::chrono::steady_clock::now();
  write("a.txt", "1");
  qt_test_support::spinFor(200ms);
  write("a.txt", "2");
  write("b.txt", "1");
  const auto written = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return !batches_.empty(); }, kWait));
  EXPECT_GE(std::chrono::steady_clock::now() - start, latency);  // never before it is due
  ASSERT_TRUE(qt_test_support::spinUntil(
      [&] { return flagsByPath().count(path("a.txt")) && flagsByPath().count(path("b.txt")); },
      kWait));
  for (const auto& batch : batches_) {
    std::map<std::string, int> events;
    for (const FolderEvent& e : batch) EXPECT_EQ(++events[e.path], 1) << e.path;
  }
  EXPECT_EQ(batches_[0][0].path, path("a.txt"));
  EXPECT_TRUE(batches_[0][0].flags & fe::modified);
  // All three writes fell within the first change's latency, unless a busy
  // machine stretched the pause between them past it.
  if (written < latency) {
    EXPECT_EQ(batches_.size(), 1u);
    EXPECT_EQ(batches_[0].size(), 2u);
  }
}

TEST_F(FolderWatcherTest, IgnoresTheProgramsOwnNotedWrites) {
  auto watcher = watch();
  ASSERT_TRUE(watcher);
  FolderWatcher::noteOwnWrite(QString::fromStdString(path("installed.css")));
  write("installed.css", "ours");
  write("outside.css", "theirs");
  ASSERT_TRUE(
      qt_test_support::spinUntil([&] { return flagsByPath().count(path("outside.css")); }, kWait));
  qt_test_support::spinFor(200ms);
  EXPECT_EQ(flagsByPath().count(path("installed.css")), 0u);
}

TEST_F(FolderWatcherTest, NothingArrivesAfterStopping) {
  auto watcher = watch();
  ASSERT_TRUE(watcher);
  write("before.txt", "x");
  watcher->stopMonitoring();
  EXPECT_FALSE(watcher->isMonitoring());
  write("after.txt", "x");
  qt_test_support::spinFor(400ms);
  EXPECT_TRUE(batches_.empty());
  watcher->stopMonitoring();  // a second stop does nothing
}
