// The kit's resource manager on temporary folders, with scripted answers to
// its questions: installing and updating shipped files, installing from
// text, listing and finding resources, and the group-identifier migration.
#include "appcore/kit/resource_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <string>

#include "platform/alert.h"
#include "platform/user_defaults.h"
#include "tests/support/unusable_files.h"

namespace {

using platform::ScriptedAlertResponder;
// Answers are given by button position, not by title, so these two constants also serve the
// install from text, whose buttons read OK and Cancel.
constexpr int kReplace = platform::kAlertFirstButtonReturn;
constexpr int kCancel = platform::kAlertSecondButtonReturn;

// Two levels deep and with spaces in both names. The test for a folder that cannot be made relies
// on the first level, where it puts a plain file.
const QString kFolder = QStringLiteral("Zarnith Software/Themes v2");

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

class ResourceManagerTest : public ::testing::Test {
 protected:
  // The manager and the defaults are shared by the whole process, so what one test set would reach
  // the next. The data folder is redirected before anything is installed; otherwise the tests
  // would write into the real user's folder. A failed assertion here keeps the test body from
  // running.
  void SetUp() override {
    ASSERT_TRUE(support_.isValid() && shipped_.isValid());
    m_oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", support_.path().toUtf8());
    JNWResourceManager::sharedController().setBundleResourcePath(shipped_.path());
    // Tests reuse names such as Dark.theme and A.theme, so a record left by an earlier one could
    // decide whether a later one is asked. keys() returns a list of its own, which lets the loop
    // remove values while it runs.
    for (const QString& key : defaults().userValues().keys()) {
      if (key.contains("resource - ")) defaults().removeValue(key);
    }
  }
  // A variable that was unset before comes back as an empty one, which the XDG rules treat alike.
  void TearDown() override { qputenv("XDG_DATA_HOME", m_oldData); }

  // Makes the parent folders first, and replaces the content of a file that is already there. The
  // assertion inside leaves only this helper, not the calling test, and compiles here because the
  // function returns void.
  static void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  // The marker text keeps a file that cannot be opened apart from one that is there but empty, so
  // a comparison with the expected bytes fails with a readable message.
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  QString shipped(const QString& name) const { return shipped_.filePath(name); }
  // The path is spelled out here rather than asked of the manager, so the tests also check where
  // the manager puts its copies.
  QString installed(const QString& name) const {
    return support_.path() + '/' + kFolder + '/' + name;
  }
  // The record is the MD5 of the bytes the manager last installed under this name. The tests read
  // an empty string as no record.
  static QString installedRecord(const QString& name) {
    return defaults().stringValue(JNWResourceManager::installedRecordKey(name));
  }
  // Holds the MD5 of the shipped bytes the user turned down, not of the copy the user kept. A new
  // shipped version therefore no longer matches it.
  static QString declinedRecord(const QString& name) {
    return defaults().stringValue(JNWResourceManager::declinedRecordKey(name));
  }
  static QString md5(const QByteArray& bytes) { return JNWResourceManager::md5HashForData(bytes); }

  // A fixture object is made for each test, so each one starts with two empty folders, which are
  // deleted along with it.
  QTemporaryDir support_;
  QTemporaryDir shipped_;
  QByteArray m_oldData;
};

// The digests are stored in the defaults and compared as strings, so the letter case is part of
// the contract. Empty input still gives a full digest of 32 digits.
TEST_F(ResourceManagerTest, Md5IsLowerCaseHexOfTheBytes) {
  EXPECT_EQ(md5({}), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

// Every row of the install table, one case each.
TEST_F(ResourceManagerTest, InstallTable) {
  // The state of the installed file before the call: the shipped bytes "new", no file, or the
  // differing bytes "mine".
  enum class Installed { same, missing, other };
  // Differing bytes lead to a question only when neither record settles it: a matching install
  // record means replace silently, a matching decline record means keep silently.
  static const struct {
    const char* what;
    Installed installed;
    bool recordMatches;
    bool declined;
    // Buttons to press, in the order the questions come. An empty list goes with rows that expect
    // no question.
    std::vector<int> answers;
    const char* wantBytes;  // the installed file afterwards
    std::size_t wantAlerts;
    bool wantDeclineRecorded;
  } cases[] = {
      {"same bytes", Installed::same, false, false, {}, "new", 0, false},
      {"missing", Installed::missing, false, false, {}, "new", 0, false},
      {"unchanged since installed", Installed::other, true, false, {}, "new", 0, false},
      {"customized, declined before", Installed::other, false, true, {}, "mine", 0, false},
      {"customized, replace", Installed::other, false, false, {kReplace}, "new", 1, false},
      {"customized, cancel", Installed::other, false, false, {kCancel}, "mine", 1, true},
  };
  // The distance from the start of the table is the row's index, giving T 0.theme to T 5.theme.
  // With a name of its own, no row meets the files or records of another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString name = QStringLiteral("T %1.theme").arg(&c - cases);
    write(shipped(name), "new");
    if (c.installed == Installed::same) write(installed(name), "new");
    if (c.installed == Installed::other) write(installed(name), "mine");
    // With the digest of "mine" on record, the installed bytes count as the manager's own work and
    // not as the user's, so they may be overwritten unasked.
    if (c.recordMatches)
      defaults().setValue(JNWResourceManager::installedRecordKey(name), md5("mine"));
    // The digest is that of the shipped "new": the user has refused exactly this version.
    if (c.declined) defaults().setValue(JNWResourceManager::declinedRecordKey(name), md5("new"));

    // Has to be in place before the install, which puts its question during the call.
    ScriptedAlertResponder responder(c.answers);
    JNWResourceManager::installResource(shipped(name), kFolder);
    EXPECT_EQ(read(installed(name)), c.wantBytes);
    // Must stop the test on a mismatch, because front() below needs an alert to be there.
    ASSERT_EQ(responder.alerts().size(), c.wantAlerts);
    if (c.wantAlerts == 1) {
      const platform::Alert alert = responder.alerts().front();
      EXPECT_EQ(alert.messageText, "Update");
      EXPECT_EQ(alert.informativeText,
                QStringLiteral("'%1' has been updated, but you have customized the currently "
                               "installed copy.  Would you like to replace your existing copy "
                               "with the newest version?")
                    .arg(name));
      EXPECT_EQ(alert.buttons, QStringList({"Replace", "Cancel"}));
    }
    // The row with the same bytes is left out, so the table makes no claim about the install
    // record in that case.
    if (QByteArray(c.wantBytes) == "new" && c.installed != Installed::same) {
      EXPECT_EQ(installedRecord(name), md5("new"));
    }
    // A decline record is expected after Cancel and where the row put one there beforehand.
    // Answering Replace must leave none.
    EXPECT_EQ(declinedRecord(name).isEmpty(), !(c.wantDeclineRecorded || c.declined));
  }
}

// Cancelling v2 records its digest, so the second install finds a match and stays quiet. The
// digest of v3 differs, and the question returns. The inner blocks end one responder before the
// next is made, so each count starts from zero.
TEST_F(ResourceManagerTest, DeclineHoldsForOneShippedVersionOnly) {
  write(shipped("Dark.theme"), "v2");
  write(installed("Dark.theme"), "mine");
  {
    ScriptedAlertResponder responder({kCancel});
    JNWResourceManager::installResource(shipped("Dark.theme"), kFolder);
    EXPECT_EQ(responder.alerts().size(), 1u);
  }
  {
    ScriptedAlertResponder responder;
    JNWResourceManager::installResource(shipped("Dark.theme"), kFolder);
    EXPECT_EQ(responder.alerts().size(), 0u) << "the same version asks no more";
  }
  write(shipped("Dark.theme"), "v3");
  ScriptedAlertResponder responder({kCancel});
  JNWResourceManager::installResource(shipped("Dark.theme"), kFolder);
  EXPECT_EQ(responder.alerts().size(), 1u) << "a new version asks again";
  EXPECT_EQ(read(installed("Dark.theme")), "mine");
}

// After the removal the install record for A.theme still stands, but a missing file is enough to
// copy it again. B.theme stays in place with the shipped bytes, so the second run has nothing to
// ask about it either.
TEST_F(ResourceManagerTest, DeletedCopyIsReinstalledWithoutAQuestion) {
  write(shipped("A.theme"), "a");
  write(shipped("B.theme"), "b");
  ScriptedAlertResponder responder;
  JNWResourceManager::installDefaultResourcesForExtension("theme", kFolder);
  ASSERT_EQ(read(installed("A.theme")), "a");
  ASSERT_TRUE(QFile::remove(installed("A.theme")));
  JNWResourceManager::installDefaultResourcesForExtension("theme", kFolder);
  EXPECT_EQ(read(installed("A.theme")), "a");
  EXPECT_TRUE(responder.alerts().empty());
}

// Not even an empty file may appear at the installed path.
TEST_F(ResourceManagerTest, EmptyShippedFileIsNeverCopied) {
  write(shipped("Empty.theme"), "");
  JNWResourceManager::installResource(shipped("Empty.theme"), kFolder);
  EXPECT_FALSE(QFile::exists(installed("Empty.theme")));
}

// An installed copy too large to be any resource is the user's own file: it
// is neither read nor replaced, nothing is asked, and one line names it.
TEST_F(ResourceManagerTest, InstalledCopyTooLargeToHoldIsLeftUnread) {
  // 40 GiB, or 42,949,672,960 bytes. The shift is done in 64 bits because the result does not fit
  // an int.
  constexpr qint64 kHuge = qint64{40} << 30;
  write(shipped("Big.theme"), "shipped");
  write(installed("Big.theme"), "");
  ASSERT_TRUE(QFile::resize(installed("Big.theme"), kHuge));  // sparse
  ScriptedAlertResponder responder;
  testing::internal::CaptureStderr();
  JNWResourceManager::installResource(shipped("Big.theme"), kFolder);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Skipping the resource file '" + installed("Big.theme").toStdString() + "'"),
            std::string::npos)
      << log;
  EXPECT_TRUE(responder.alerts().empty());
  // The unchanged size shows that the seven shipped bytes did not replace the file.
  EXPECT_EQ(QFileInfo(installed("Big.theme")).size(), kHuge);
}

// Whatever stands at the installed copy or the shipped file in place of a
// readable regular file (a FIFO, a device link that never ends, ...) is
// skipped at once: it is left as it is, nothing is asked or recorded, and one
// line in a run names it. A regular file beside it is still installed.
TEST_F(ResourceManagerTest, AnInstalledCopyOrShippedFileThatIsNoReadableFileIsSkipped) {
  using unusable_files::kObjects;
  // The same objects are tried on both sides: first in place of the installed copy, then in place
  // of the shipped file.
  for (const bool atInstalled : {true, false}) {
    for (const auto& object : kObjects) {
      SCOPED_TRACE(std::string(object.what) + (atInstalled ? " installed" : " shipped"));
      if (!unusable_files::available(object.kind)) continue;  // root reads mode 000
      // The first number is the side and the second the object's index, as in "1 0.theme". Names
      // must not repeat, since a path is logged once in a run and a second use would find its line
      // already spent.
      const QString name = QStringLiteral("%1 %2.theme").arg(atInstalled).arg(&object - kObjects);
      const QString odd = atInstalled ? installed(name) : shipped(name);
      // Needed when the object is to stand at the installed path, since make() is given the path
      // alone and the folder may not exist yet.
      ASSERT_TRUE(QDir().mkpath(QFileInfo(installed(name)).path()));
      // With the odd object on the shipped side nothing is put at the installed path, so the check
      // further down can tell that no copy was made.
      if (atInstalled) write(shipped(name), "shipped");
      ASSERT_TRUE(unusable_files::make(object.kind, odd));
      const QFileInfo before(odd);
      // The content changes with the object, so the copy from the round before is out of date. It
      // still matches its install record, which is why it is replaced without a question.
      write(shipped("Fine.theme"), QByteArray("fine ") + object.what);

      ScriptedAlertResponder responder;
      testing::internal::CaptureStderr();
      JNWResourceManager::installResource(shipped(name), kFolder);
      // The repeated call is deliberate: two skips of the same path must still give the single
      // line counted below.
      JNWResourceManager::installResource(shipped(name), kFolder);
      JNWResourceManager::installResource(shipped("Fine.theme"), kFolder);
      const std::string log = testing::internal::GetCapturedStderr();

      EXPECT_EQ(unusable_files::linesNaming(log, odd), 1) << log;
      EXPECT_TRUE(responder.alerts().empty());
      EXPECT_TRUE(installedRecord(name).isEmpty());
      const QFileInfo after(odd);
      EXPECT_EQ(after.isSymLink(), before.isSymLink());
      EXPECT_EQ(after.isDir(), before.isDir());
      EXPECT_EQ(after.isFile(), before.isFile());
      if (!atInstalled) {
        EXPECT_FALSE(QFileInfo::exists(installed(name)));
      }
      EXPECT_EQ(read(installed("Fine.theme")), QByteArray("fine ") + object.what);
    }
  }
}

// What stands at the install's temporary name (left by an earlier run, or put
// there by another program) is removed, never followed or opened: a link
// there once had the install overwrite the linked file, and a FIFO once held
// the first start in open(). The copy is installed; a folder there, which
// cannot be removed, fails the install and is logged.
TEST_F(ResourceManagerTest, WhatStandsAtTheTemporaryNameIsNeitherFollowedNorOpened) {
  using unusable_files::Kind;
  // Lies outside the theme folder and serves as the target of one of the links. It is read back
  // after each case to show that no install wrote through to it.
  const QString other = support_.filePath("other file");
  write(other, "the user's own file");
  // Some of the functions capture locals by reference, so the table must not be static and outlive
  // the test body.
  const struct {
    const char* what;
    std::function<bool(const QString&)> make;
    bool installs;
  } cases[] = {
      {"a stale file", [](const QString& at) { return QFile(at).open(QIODevice::WriteOnly); },
       true},
      {"a link to another file", [&](const QString& at) { return QFile::link(other, at); }, true},
      {"a dangling link",
       [&](const QString& at) { return QFile::link(support_.filePath("nowhere"), at); }, true},
      {"a FIFO", [](const QString& at) { return unusable_files::make(Kind::fifo, at); }, true},
      {"a link to /dev/zero",
       [](const QString& at) { return unusable_files::make(Kind::zeroDevice, at); }, true},
      {"a folder", [](const QString& at) { return unusable_files::make(Kind::folder, at); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString name = QStringLiteral("%1.theme").arg(&c - cases);
    // Has to match the name the manager itself uses. Otherwise the object would never be in the
    // way, and the check that it is gone would fail.
    const QString temporary = installed(name) + ".installing";
    write(shipped(name), "shipped");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(installed(name)).path()));
    ASSERT_TRUE(c.make(temporary));
    // A reader holds the FIFO open, so that a write into it would not wait.
    struct stat st {};
    // lstat looks at the name itself, so a link is not mistaken for what it points to. O_NONBLOCK
    // lets the open return at once although the FIFO has no writer. In the other cases the
    // descriptor stays -1.
    const int reader =
        ::lstat(QFile::encodeName(temporary).constData(), &st) == 0 && S_ISFIFO(st.st_mode)
            ? ::open(QFile::encodeName(temporary).constData(), O_RDONLY | O_NONBLOCK)
            : -1;

    ScriptedAlertResponder responder;
    testing::internal::CaptureStderr();
    JNWResourceManager::installResource(shipped(name), kFolder);
    const std::string log = testing::internal::GetCapturedStderr();

    char byte;
    if (reader >= 0) {
      // An empty FIFO gives 0 without a writer and -1 while one holds it open. A result of 1 would
      // mean that the install had written into it.
      EXPECT_LE(::read(reader, &byte, 1), 0) << "nothing written into it";
      ::close(reader);
    }
    EXPECT_EQ(read(other), "the user's own file");
    EXPECT_TRUE(responder.alerts().empty());
    const QFileInfo copy(installed(name));
    if (c.installs) {
      EXPECT_TRUE(copy.isFile() && !copy.isSymLink());
      EXPECT_EQ(read(installed(name)), "shipped");
      EXPECT_EQ(installedRecord(name), md5("shipped"));
      // exists() follows links and answers false for a dangling one, so the link itself has to be
      // asked about as well.
      EXPECT_FALSE(QFileInfo(temporary).exists() || QFileInfo(temporary).isSymLink());
    } else {
      // A failed install leaves neither a partial copy nor a changed folder, and the log names the
      // file, here 5.theme.
      EXPECT_FALSE(copy.exists());
      EXPECT_TRUE(QFileInfo(temporary).isDir());
      EXPECT_NE(log.find(name.toStdString() + " could not be written"), std::string::npos) << log;
    }
  }
}

// The first install meets no file and uses up no answer. Cancel therefore goes to "second" and
// Replace to the third text.
TEST_F(ResourceManagerTest, InstallFromTextAsksBeforeReplacingAndIsRecorded) {
  ScriptedAlertResponder responder({kCancel, kReplace});
  EXPECT_TRUE(JNWResourceManager::installResource("first", "Mine", "theme", kFolder));
  EXPECT_EQ(read(installed("Mine.theme")), "first");
  EXPECT_TRUE(responder.alerts().empty());

  EXPECT_FALSE(JNWResourceManager::installResource("second", "Mine", "theme", kFolder));
  EXPECT_EQ(read(installed("Mine.theme")), "first");
  ASSERT_EQ(responder.alerts().size(), 1u);
  EXPECT_EQ(responder.alerts()[0].informativeText,
            "'Mine.theme' already exists.  Would you like to replace your existing copy with "
            "this new one?");
  EXPECT_EQ(responder.alerts()[0].buttons, QStringList({"OK", "Cancel"}));

  EXPECT_TRUE(JNWResourceManager::installResource("ünïcode", "Mine", "theme", kFolder));
  // The text is stored as UTF-8, whatever the locale.
  EXPECT_EQ(read(installed("Mine.theme")), QString("ünïcode").toUtf8());

  // Recorded as installed by the manager: a shipped file of that name
  // replaces it without asking.
  write(shipped("Mine.theme"), "shipped");
  JNWResourceManager::installResource(shipped("Mine.theme"), kFolder);
  EXPECT_EQ(read(installed("Mine.theme")), "shipped");
  // Still the two questions from the texts; the shipped file added none.
  EXPECT_EQ(responder.alerts().size(), 2u);
}

// A failed write was recorded and logged as installed, and install from text
// answered YES.
TEST_F(ResourceManagerTest, FailedWriteIsNotRecordedAndAnswersNo) {
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  write(shipped("Locked.theme"), "new");
  const QString folder = support_.path() + '/' + kFolder;
  ASSERT_TRUE(QDir().mkpath(folder));
  // Mode 0555 allows listing and reading but not creating, so the failure comes when the copy is
  // written and not when the folder is looked up.
  ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0555), 0);

  JNWResourceManager::installResource(shipped("Locked.theme"), kFolder);
  EXPECT_FALSE(QFile::exists(installed("Locked.theme")));
  EXPECT_TRUE(installedRecord("Locked.theme").isEmpty());

  // Nothing stands at Other.theme, so no question comes up and the false answer stems from the
  // write alone.
  EXPECT_FALSE(JNWResourceManager::installResource("text", "Other", "theme", kFolder));
  EXPECT_TRUE(installedRecord("Other.theme").isEmpty());
  EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty()) << "no temporary file left";
  // Gives the write permission back so that the temporary folder's cleanup can delete whatever is
  // inside.
  chmod(QFile::encodeName(folder).constData(), 0755);
}

// A plain file takes the place of the folder's first level, so the path below it cannot be
// created.
TEST_F(ResourceManagerTest, UnmakeableFolderInstallsNothingAndAsksNothing) {
  write(support_.path() + "/Zarnith Software", "a file where the folder should be");
  write(shipped("A.theme"), "a");
  ScriptedAlertResponder responder;
  JNWResourceManager::installResource(shipped("A.theme"), kFolder);
  EXPECT_FALSE(JNWResourceManager::installResource("text", "B", "theme", kFolder));
  EXPECT_TRUE(responder.alerts().empty());
}

TEST_F(ResourceManagerTest, ListsAreMergedAndSortedInTheFileBrowsersOrder) {
  for (const char* name : {"Dark.theme", "item10.theme", "Item2.theme", "notes.css"})
    write(shipped(name), "x");
  // Dark is in both places and must be listed once. Upper.THEME is left out because the extension
  // is matched by case, and Light.theme.bak because its extension is bak.
  for (const char* name : {"Dark.theme", "apple.theme", "Upper.THEME", "Light.theme.bak"})
    write(installed(name), "y");
  // With false the installed files are not listed. Letter case is ignored in the order and digits
  // compare as numbers, so Item2 comes before item10.
  EXPECT_EQ(JNWResourceManager::resourceListForExtension("theme", kFolder, false),
            QStringList({"Dark", "Item2", "item10"}));
  EXPECT_EQ(JNWResourceManager::resourceListForExtension("theme", kFolder, true),
            QStringList({"apple", "Dark", "Item2", "item10"}));
  // A folder that does not exist adds nothing and does not hide the shipped names.
  EXPECT_EQ(JNWResourceManager::resourceListForExtension("theme", "Zarnith Software/Missing", true),
            QStringList({"Dark", "Item2", "item10"}));
}

TEST_F(ResourceManagerTest, InstalledCopyIsFoundFirst) {
  write(shipped("Dark.theme"), "shipped");
  write(shipped("Only Shipped.theme"), "shipped");
  write(installed("Dark.theme"), "installed");
  EXPECT_EQ(JNWResourceManager::filePathForResourceNamed("Dark", "theme", kFolder),
            installed("Dark.theme"));
  EXPECT_EQ(JNWResourceManager::filePathForResourceNamed("Only Shipped", "theme", kFolder),
            shipped("Only Shipped.theme"));
  // The last name would lead back to the installed Dark.theme, which does exist. It is refused for
  // the path in it, not for want of a file.
  for (const char* name : {"Missing", "", "../Themes v2/Dark"})
    EXPECT_TRUE(JNWResourceManager::filePathForResourceNamed(name, "theme", kFolder).isEmpty())
        << name;
}

TEST_F(ResourceManagerTest, MigrationBetweenIdentifiersOfOneFolderAsksNothing) {
  auto& manager = JNWResourceManager::sharedController();
  // SetUp clears only the resource records, so this key has to be removed here.
  defaults().removeValue("MigratedGroupID");
  ScriptedAlertResponder responder;
  manager.migrateGroupID("old.group", "new.group", "MigratedGroupID");
  EXPECT_TRUE(responder.alerts().empty());
  // Both identifiers lead to the same folder, so there is nothing to move and no migration is
  // noted. The manager still takes on the new identifier.
  EXPECT_FALSE(defaults().contains("MigratedGroupID"));
  EXPECT_EQ(manager.appGroupID(), "new.group");
  EXPECT_EQ(manager.applicationSupportPath(), support_.path());
}

}  // namespace
