/*
 * Checks platform::UserDefaults through its public calls: lookups with fallback to registered
 * defaults, typed conversion, storage in a JSON file, and observers. The file tests share one
 * pattern: an instance writes or a damaged file is planted, then a second instance or a raw read
 * shows what is really on disk. An instance reads its file when constructed and writes pending
 * changes on synchronize(), from its destructor or a little later by itself, so the inner blocks
 * that end an instance before the next step matter. Tests that need no file pass {} as the path.
 * The last tests cover which thread runs an observer and what releasing its token guarantees.
 */
#include "platform/user_defaults.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch.h"
#include "tests/platform/qt_test_support.h"
#include "tests/support/unusable_files.h"

using platform::UserDefaults;

namespace {

// GoogleTest builds a new fixture for each test, so each starts with its own empty temporary
// folder and no settings file. The config subfolder in path() is not created here; tests that
// plant a file first let a UserDefaults make it.
class UserDefaultsTest : public ::testing::Test {
 protected:
  QString path() const { return dir_.filePath("config/Quivera.json"); }
  // Needs the config folder to exist, because QFile::open creates a file but no folders. A failed
  // ASSERT_TRUE returns from this helper only, not from the test that called it.
  void writeFile(const QByteArray& bytes) const {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  }
  // The marker keeps a file that cannot be opened distinct from an empty one, so a failed
  // comparison shows which it was.
  static QByteArray readFile(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }
  QTemporaryDir dir_;
};

}  // namespace

TEST_F(UserDefaultsTest, UnsetKeysReadAsOffZeroOrEmpty) {
  UserDefaults defaults(path());
  EXPECT_FALSE(defaults.value("missing").isValid());
  EXPECT_FALSE(defaults.contains("missing"));
  EXPECT_FALSE(defaults.boolValue("missing"));
  EXPECT_EQ(defaults.integerValue("missing"), 0);
  EXPECT_EQ(defaults.doubleValue("missing"), 0.0);
  EXPECT_TRUE(defaults.stringValue("missing").isEmpty());
  EXPECT_TRUE(defaults.arrayValue("missing").isEmpty());
  EXPECT_TRUE(defaults.dictionaryValue("missing").isEmpty());
  EXPECT_TRUE(defaults.dataValue("missing").isEmpty());
}

TEST_F(UserDefaultsTest, LaterRegistrationWinsAndUserValuesWinOverBoth) {
  UserDefaults defaults(path());
  defaults.registerDefaults({{"showInfoBar", true}, {"ZRNLastExportType", "public.html"}});
  defaults.registerDefaults({{"showInfoBar", false}});
  EXPECT_FALSE(defaults.boolValue("showInfoBar"));
  EXPECT_EQ(defaults.stringValue("ZRNLastExportType"), "public.html");

  defaults.setValue("showInfoBar", true);
  EXPECT_TRUE(defaults.boolValue("showInfoBar"));
  // userValues() holds only what was set, so the registered ZRNLastExportType is absent although
  // stringValue finds it.
  EXPECT_EQ(defaults.userValues(), (QVariantMap{{"showInfoBar", true}}));

  defaults.removeValue("showInfoBar");
  EXPECT_FALSE(defaults.boolValue("showInfoBar"));  // the registered value again
  EXPECT_TRUE(defaults.userValues().isEmpty());
}

TEST_F(UserDefaultsTest, TypedReadsConvertBetweenKinds) {
  UserDefaults defaults({});
  // Each row is one stored value and what the four typed reads make of it. Text gives a number
  // only from its leading digits: "12px" reads as 12, while "YES" is true as a bool but 0 as an
  // integer. The double 2.5 loses its fraction as an integer, and a bool or a list has no string
  // form.
  static const struct {
    const char* key;
    QVariant value;
    bool asBool;
    qint64 asInteger;
    double asDouble;
    const char* asString;
  } cases[] = {
      {"yes", QString("YES"), true, 0, 0.0, "YES"},
      {"true", QString("true"), true, 0, 0.0, "true"},
      {"no", QString("NO"), false, 0, 0.0, "NO"},
      {"digits", QString("12px"), true, 12, 12.0, "12px"},
      {"zero text", QString("0"), false, 0, 0.0, "0"},
      {"int", 3, true, 3, 3.0, "3"},
      {"double", 2.5, true, 2, 2.5, "2.5"},
      {"bool", true, true, 1, 1.0, ""},
      {"list", QVariantList{1}, false, 0, 0.0, ""},
  };
  for (const auto& c : cases) defaults.setValue(c.key, c.value);
  for (const auto& c : cases) {
    EXPECT_EQ(defaults.boolValue(c.key), c.asBool) << c.key;
    EXPECT_EQ(defaults.integerValue(c.key), c.asInteger) << c.key;
    EXPECT_DOUBLE_EQ(defaults.doubleValue(c.key), c.asDouble) << c.key;
    EXPECT_EQ(defaults.stringValue(c.key), QString(c.asString)) << c.key;
  }
  // One element that is not a string empties the whole result; "a" is not returned alone.
  defaults.setValue("mixed", QVariantList{"a", 1});
  EXPECT_TRUE(defaults.stringListValue("mixed").isEmpty());
  defaults.setValue("texts", QStringList{"a", "b"});
  EXPECT_EQ(defaults.stringListValue("texts"), (QStringList{"a", "b"}));
}

TEST_F(UserDefaultsTest, ValuesKeepTheirKindsThroughTheFile) {
  const QDateTime when = QDateTime::fromString("2026-03-01T10:20:30.400Z", Qt::ISODateWithMs);
  // The bookmark's length is given explicitly because its first byte is zero, which would
  // otherwise end the literal. Its bytes are not valid UTF-8 either, so they cannot pass through
  // JSON as plain text. The date carries 400 ms to show that fractions of a second survive.
  const QVariantMap values{
      {"flag", true},
      {"count", 7},
      {"ratio", 1.25},
      {"name", "Théme \"quoted\""},
      {"bookmark", QByteArray("\x00\x01\xff", 3)},
      {"when", when},
      {"list", QVariantList{"a", 2, false}},
      {"frame", QVariantMap{{"x", 10}, {"nested", QVariantMap{{"y", "z"}}}}},
  };
  {
    UserDefaults defaults(path());
    for (auto it = values.begin(); it != values.end(); ++it)
      defaults.setValue(it.key(), it.value());
    ASSERT_TRUE(defaults.synchronize());
  }
  UserDefaults reread(path());
  const QVariantMap read = reread.userValues();
  ASSERT_EQ(read.keys(), values.keys());
  // The type is checked, not just the value, since a true that came back as the number 1 would
  // still convert to true. The count below is compared by value only, leaving its integer type
  // open.
  EXPECT_EQ(read.value("flag").typeId(), QMetaType::Bool);
  EXPECT_EQ(read.value("count").toLongLong(), 7);
  EXPECT_DOUBLE_EQ(read.value("ratio").toDouble(), 1.25);
  EXPECT_EQ(read.value("name").toString(), values.value("name").toString());
  EXPECT_EQ(reread.dataValue("bookmark"), QByteArray("\x00\x01\xff", 3));
  EXPECT_EQ(read.value("when").toDateTime(), when);
  EXPECT_EQ(read.value("list").toList().size(), 3);
  EXPECT_EQ(read.value("list").toList().at(2).typeId(), QMetaType::Bool);
  EXPECT_EQ(reread.dictionaryValue("frame").value("nested").toMap().value("y").toString(), "z");
}

TEST_F(UserDefaultsTest, RegisteredValuesAreNotStored) {
  {
    UserDefaults defaults(path());
    defaults.registerDefaults({{"registered", 1}});
    defaults.setValue("set", 2);
  }  // the destructor writes
  UserDefaults reread(path());
  EXPECT_EQ(reread.userValues(), (QVariantMap{{"set", 2}}));
}

TEST_F(UserDefaultsTest, ChangesReachTheFileWithoutAnExplicitWrite) {
  UserDefaults defaults(path());
  defaults.setValue("later", "saved");
  // The instance is still alive and synchronize() was not called, so the file can come only from a
  // write it scheduled itself.
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return QFile::exists(path()); }));
  EXPECT_EQ(UserDefaults(path()).stringValue("later"), "saved");
}

TEST_F(UserDefaultsTest, UnreadableFileIsKeptAsideNotOverwritten) {
  {
    UserDefaults first(path());  // makes the folder
    first.setValue("x", 1);
  }
  // Written after the first instance has ended, so that its closing write cannot replace the
  // damaged text.
  QFile file(path());
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("{ not json");
  file.close();

  UserDefaults defaults(path());
  EXPECT_TRUE(defaults.userValues().isEmpty());
  QFile aside(path() + ".bad");
  ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
  EXPECT_EQ(aside.readAll(), QByteArray("{ not json"));
}

// A second damaged file once replaced the first one set aside.
TEST_F(UserDefaultsTest, EachDamagedFileIsKeptUnderItsOwnName) {
  { UserDefaults(path()).setValue("x", 1); }  // makes the folder
  // The third entry is valid JSON whose root is an array, so it parses without error and must
  // still count as damaged.
  const QByteArray damaged[] = {"{ first", "{ second", "[\"not an object\"]"};
  for (const QByteArray& bytes : damaged) {
    writeFile(bytes);
    ::testing::internal::CaptureStderr();
    UserDefaults defaults(path());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(defaults.userValues().isEmpty());
    // Qt's JSON parser describes success with these words; a report about the array file must not
    // give them as its reason.
    EXPECT_EQ(err.find("no error occurred"), std::string::npos) << err;
  }
  // The oldest file keeps the plain name and later ones count up from 2, so none replaces an
  // earlier one.
  EXPECT_EQ(readFile(path() + ".bad"), damaged[0]);
  EXPECT_EQ(readFile(path() + ".bad-2"), damaged[1]);
  EXPECT_EQ(readFile(path() + ".bad-3"), damaged[2]);
}

// A dangling link at the first set-aside name is an earlier file too: the
// damaged file goes to the next name, and the settings are saved.
TEST_F(UserDefaultsTest, DamagedFileIsKeptBesideADanglingLinkSetAsideBefore) {
  { UserDefaults(path()).setValue("x", 1); }  // makes the folder
  // The link's target is never created. QFile::exists follows links and would report this name as
  // free, so the name has to be tested in a way that sees the link itself.
  ASSERT_TRUE(QFile::link(path() + ".gone", path() + ".bad"));
  writeFile("{ damaged");
  ::testing::internal::CaptureStderr();
  {
    UserDefaults defaults(path());
    defaults.setValue("after", "saved");
    EXPECT_TRUE(defaults.synchronize());
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(QFileInfo(path() + ".bad").isSymLink());
  EXPECT_EQ(readFile(path() + ".bad-2"), "{ damaged");
  EXPECT_EQ(UserDefaults(path()).stringValue("after"), "saved");
}

// A settings file that is no readable regular file within the bound once
// stopped the start (a FIFO: the open waited for a writer), read without end
// (a device link) or silently kept no change (a link to nothing). Each is set aside as a damaged
// file is, with one line, the start goes on with defaults, and the next save writes a new file
// beside it.
TEST_F(UserDefaultsTest, SettingsFileThatIsNoReadableFileIsSetAsideAndNeverWritten) {
  // make puts the unusable object at the given path and returns false if it could not, which stops
  // the test before anything is judged.
  struct Case {
    std::string what;
    std::function<bool(const QString&)> make;
  };
  std::vector<Case> cases;
  for (const auto& object : unusable_files::kObjects) {
    if (!unusable_files::available(object.kind)) continue;  // root reads mode 000
    // kind is copied into the lambda because it runs after this loop has ended.
    cases.push_back({object.what, [kind = object.kind](const QString& at) {
                       return unusable_files::make(kind, at);
                     }});
  }
  cases.push_back({"a link to nothing", [](const QString& at) {
                     // Written through, the settings went nowhere.
                     return QFile::link(at + ".gone/Quivera.json", at);
                   }});
  // The wrapper adds 11 bytes to kLargestFile letters, so the file is just past the bound and its
  // size is the only reason to refuse it.
  cases.push_back({"a well-formed file past the bound", [](const QString& at) {
                     // Read whole, it would load.
                     const QByteArray bytes =
                         "{\"big\": \"" + QByteArray(UserDefaults::kLargestFile, 'a') + "\"}";
                     QFile file(at);
                     return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
                   }});
  { UserDefaults(path()).setValue("x", 1); }  // makes the folder
  const QString aside = path() + ".bad";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(QFile::remove(path()));
    // Frees the names used by the previous round; otherwise the next object would go to a numbered
    // name and the check for the plain one would fail. The plain remove goes first so that a link
    // is gone before the recursive removal could follow it. Results are ignored, as what is left
    // may be a file, a link, a folder or nothing.
    for (const QString& left : {aside, path() + ".fifo"}) {
      QFile::remove(left);
      QDir(left).removeRecursively();
    }
    ASSERT_TRUE(c.make(path()));
    // The facts are copied out now because the object is about to be moved from this path. They
    // are compared below with what lies at the set-aside name, to show that it was moved as it was
    // and not replaced by a copy of its contents.
    const QFileInfo before(path());
    const bool wasLink = before.isSymLink(), wasFolder = before.isDir();
    const qint64 size = before.size();

    ::testing::internal::CaptureStderr();
    {
      UserDefaults defaults(path());
      EXPECT_TRUE(defaults.userValues().isEmpty());
      defaults.setValue("after", "saved");
      EXPECT_TRUE(defaults.synchronize());
    }
    const std::string err = ::testing::internal::GetCapturedStderr();

    const std::string line = "settings: " + path().toStdString() + " is not readable";
    EXPECT_NE(err.find(line + " ("), std::string::npos) << err;
    // The first and last match coincide only when the line was logged once, over construction,
    // save and destruction together.
    EXPECT_EQ(err.find(line), err.rfind(line)) << err;
    EXPECT_NE(err.find("; kept as " + aside.toStdString() + "\n"), std::string::npos) << err;
    const QFileInfo kept(aside);
    EXPECT_EQ(kept.isSymLink(), wasLink);
    EXPECT_EQ(kept.isDir(), wasFolder);
    EXPECT_EQ(kept.size(), size);
    // isFile() follows links, so the second test is needed to show that the save made a new file
    // and did not write through a link.
    EXPECT_TRUE(QFileInfo(path()).isFile() && !QFileInfo(path()).isSymLink());
    EXPECT_EQ(UserDefaults(path()).stringValue("after"), "saved");
  }
}

// One out-of-range number once reset every setting.
TEST_F(UserDefaultsTest, RefusedNumberLosesOnlyItsValue) {
  { UserDefaults(path()).setValue("x", 1); }
  // 1e400 and -1e999 lie beyond the range of a double, whose largest value is about 1.8e308. They
  // sit at the top level, in a list and in a nested object to cover each kind of container.
  const QByteArray bytes =
      R"({"keep": "yes", "huge": 1e400, "list": [1, -1e999, 3], "deep": {"n": 2, "m": 1E+400}})";
  writeFile(bytes);
  ::testing::internal::CaptureStderr();
  UserDefaults defaults(path());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(defaults.stringValue("keep"), "yes");
  EXPECT_FALSE(defaults.contains("huge"));
  // A refused number in a list keeps its place, so the 3 stays at index 2; in an object its key is
  // dropped, as "m" is below.
  EXPECT_EQ(defaults.arrayValue("list").size(), 3);
  EXPECT_EQ(defaults.arrayValue("list").at(2).toInt(), 3);
  EXPECT_EQ(defaults.dictionaryValue("deep"), (QVariantMap{{"n", 2}}));
  EXPECT_EQ(readFile(path() + ".bad"), bytes);  // the file as it was
}

// A file nested 500 deep once grew from 2 KB to 4 MB when written back.
TEST_F(UserDefaultsTest, DeeplyNestedFileIsNotRewrittenLarger) {
  { UserDefaults(path()).setValue("x", 1); }
  // This is 1010 bytes, so the file written back must stay under 2020 even with the added key.
  const QByteArray bytes = "{\"deep\": " + QByteArray(500, '[') + QByteArray(500, ']') + "}";
  writeFile(bytes);
  {
    UserDefaults defaults(path());
    // A change is made so that there is something to write; the later check for "deep" shows that
    // the size was not kept down by dropping the value.
    defaults.setValue("touched", true);
    ASSERT_TRUE(defaults.synchronize());
  }
  EXPECT_LT(readFile(path()).size(), 2 * bytes.size());
  EXPECT_TRUE(UserDefaults(path()).contains("deep"));
}

TEST_F(UserDefaultsTest, ObserversFireForTheirKeyOnEverySetUntilReleased) {
  UserDefaults defaults({});
  int theme = 0;
  int other = 0;
  auto themeToken = defaults.observe("defaultTheme", [&] { ++theme; });
  auto otherToken = defaults.observe("showInfoBar", [&] { ++other; });
  defaults.setValue("defaultTheme", "Dark");
  defaults.setValue("defaultTheme", "Dark");  // unchanged: still reported
  defaults.removeValue("defaultTheme");
  defaults.registerDefaults({{"defaultTheme", "Light"}});
  // The three calls are the two sets and the removal. Registering a default does not notify, even
  // for the observed key.
  EXPECT_EQ(theme, 3);
  EXPECT_EQ(other, 0);
  themeToken.reset();
  defaults.setValue("defaultTheme", "Light");
  EXPECT_EQ(theme, 3);
}

TEST_F(UserDefaultsTest, ObserverRunsOnTheThreadThatSetsTheValue) {
  UserDefaults defaults({});
  std::thread::id seen;
  std::string readBack;
  auto token = defaults.observe("QVDebugLevel", [&] {
    seen = std::this_thread::get_id();
    // The observer calls back into the defaults from inside setValue, so a non-recursive lock held
    // during the call would deadlock here.
    readBack = std::to_string(defaults.integerValue("QVDebugLevel"));  // reads the new value
  });
  std::thread::id setter;
  std::thread worker([&] {
    setter = std::this_thread::get_id();
    defaults.setValue("QVDebugLevel", 6);
  });
  // The join also makes it sound to read seen, setter and readBack here, as they are plain
  // variables written by the worker.
  worker.join();
  EXPECT_EQ(seen, setter);
  EXPECT_EQ(readBack, "6");
}

TEST_F(UserDefaultsTest, ObserverMayReleaseItselfDuringTheCall) {
  UserDefaults defaults({});
  int calls = 0;
  // Declared before observe() because the callback refers to it. The reset destroys the
  // registration while its own callback is running, and the second set must then find no observer.
  platform::ObservationToken token;
  token = defaults.observe("k", [&] {
    ++calls;
    token.reset();
  });
  defaults.setValue("k", 1);
  defaults.setValue("k", 2);
  EXPECT_EQ(calls, 1);
}

// Released on one thread while another keeps setting: once reset() has
// returned the callback never runs again, and the captured state may go.
TEST_F(UserDefaultsTest, ReleaseFromAnotherThreadEndsCallsAtOnce) {
  UserDefaults defaults({});
  for (int round = 0; round < 20; ++round) {
    // The counter lives on the heap so that it can be freed right after the release, as an owner's
    // state would be. The callback holds a raw pointer to it, so a late call would touch freed
    // memory.
    auto alive = std::make_unique<std::atomic<int>>(0);
    std::atomic<bool> released{false};
    std::atomic<bool> calledAfterRelease{false};
    auto token = defaults.observe("busy", [&, counter = alive.get()] {
      if (released) calledAfterRelease = true;
      ++*counter;
    });
    std::atomic<bool> stop{false};
    std::thread setter([&] {
      while (!stop) defaults.setValue("busy", 1);
    });
    while (alive->load() == 0) std::this_thread::yield();
    // By now the setter has made at least one call and is still looping, so the release meets a
    // busy observer. The flag is raised only after reset() returns: a call already under way may
    // finish, but one that starts later is recorded.
    token.reset();
    released = true;
    alive.reset();
    // The setter keeps running for this moment to give a wrongly kept callback the chance to show
    // itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    setter.join();
    EXPECT_FALSE(calledAfterRelease);
  }
}

TEST_F(UserDefaultsTest, TokenMayOutliveTheDefaults) {
  platform::ObservationToken token;
  {
    UserDefaults defaults({});
    token = defaults.observe("k", [] {});
  }
  token.reset();  // nothing left to remove; must not touch the freed defaults
  SUCCEED();
}
