// The text-file service: dynamic type identifiers, standardisation, reading
// by type, title guesses made safe as file names, tags.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/qv_text_file_manager.h"
#include "platform/user_defaults.h"

namespace app {
namespace {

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
  auto write = [&](const char* name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return dir.filePath(name);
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
}

TEST(TextFileManagerTest, MetadataTagsAreTrimmedAndComposed) {
  const QSet<QString> tags =
      QVTextFileManager::zrnTagsForString(QString("tags: one, cafe\u0301 ,two\n\nText"));
  EXPECT_EQ(tags, (QSet<QString>{"one", QString("caf\u00e9"), "two"}));
  EXPECT_TRUE(QVTextFileManager::zrnTagsForString(QString("No metadata")).isEmpty());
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
  // A damaged map is refused rather than opened as text.
  EXPECT_EQ(QVTextFileManager::ZRNTextFromITMZData(map->left(map->size() / 2)), std::nullopt);
}

}  // namespace
}  // namespace app
