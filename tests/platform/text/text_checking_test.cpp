// Spelling through the installed American English dictionary, its marks and
// guesses in a real view, and the substitutions made while typing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "platform/text/spell_checker.h"
#include "platform/text/text_view.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/text/text_test_support.h"
#include "tests/support/unusable_files.h"

namespace platform {
namespace {

using text_test::mono;
using text_test::typeText;

// Cuts out the text under each range, in order, so that a failed comparison prints words instead
// of offsets.
std::vector<QString> words(const QString& text, const std::vector<TextRange>& ranges) {
  std::vector<QString> out;
  for (const TextRange& r : ranges) out.push_back(text.mid(r.location, r.length));
  return out;
}

TEST(SpellChecker, FindsMisspeltWordsButNotIdentifiers) {
  const SpellChecker& checker = SpellChecker::shared();
  ASSERT_TRUE(checker.isAvailable()) << "no Hunspell dictionary installed";
  const QString text = QStringLiteral(
      "Ths is a tset of speling; don't wory about camelCase, HTML5, foo_bar, "
      "example.com or a well-known guess.");
  // The words with inner capitals, digits, an underscore or a dot are passed over, and so are the
  // contraction and the hyphenated word. What remains comes in text order.
  EXPECT_EQ(words(text, checker.misspelledRanges(text)),
            (std::vector<QString>{"Ths", "tset", "speling", "wory"}));
  EXPECT_TRUE(checker.guesses(u"speling").contains(QStringLiteral("spelling")));
  EXPECT_TRUE(checker.misspelledRanges(u"").empty());

  // A checker without a dictionary calls nothing wrong, not even "tset". Its empty answer looks
  // like that of a text without mistakes, so isAvailable is what tells the two apart.
  const SpellChecker missing(QStringLiteral("/nonexistent.aff"),
                             QStringLiteral("/nonexistent.dic"));
  EXPECT_FALSE(missing.isAvailable());
  EXPECT_TRUE(missing.misspelledRanges(text).empty());
  EXPECT_TRUE(missing.isCorrect(u"tset"));
}

// A dictionary file past the bound is not read: its checker finds nothing
// and one line names it, and the search for a language's checker goes on to
// the next folder. A small dictionary of one's own is read.
TEST(SpellChecker, ADictionaryPastTheBoundIsSkippedUnread) {
  QTemporaryDir folder;
  const QString affix = folder.filePath(QStringLiteral("en_US.aff"));
  const QString words = folder.filePath(QStringLiteral("en_US.dic"));
  // An ASSERT returns from the function it stands in, so this lambda has to return void, and a
  // failure here leaves only the lambda.
  auto write = [](const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
  };
  write(affix, "SET UTF-8\n");
  // The size is 40 GiB, computed in 64 bits because 40 << 30 does not fit in an int. The file is
  // sparse, so it claims that length while taking up hardly any disk space.
  qt_test_support::makeSparseFile(words, std::int64_t{40} << 30);
  testing::internal::CaptureStderr();
  const SpellChecker huge(affix, words);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(huge.isAvailable());
  EXPECT_NE(log.find("Skipping the spelling dictionary file '" + words.toStdString() + "'"),
            std::string::npos)
      << log;

  // The environment belongs to the whole process. Whether the variable was set is kept apart from
  // its value, because qgetenv gives an empty array both for an unset variable and for an empty
  // one.
  const bool hadPath = qEnvironmentVariableIsSet("DICPATH");
  const QByteArray oldPath = qgetenv("DICPATH");
  qputenv("DICPATH", folder.path().toUtf8());
  // Captured only to keep the output quiet; the text is dropped, since the report was already
  // checked above.
  testing::internal::CaptureStderr();
  const std::unique_ptr<SpellChecker> next = SpellChecker::forLanguages({QStringLiteral("en_US")});
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(next->isAvailable()) << "no Hunspell dictionary installed";
  // The made-up word tells the dictionaries apart: it is wrong in the installed one and right only
  // in the small one written below.
  EXPECT_FALSE(next->isCorrect(u"zorblax"));

  // Replaces the huge file under the same name, so the same search now stops at this folder. A
  // word file starts with the number of its words, then lists them one to a line.
  write(words, "1\nzorblax\n");
  const std::unique_ptr<SpellChecker> own = SpellChecker::forLanguages({QStringLiteral("en_US")});
  if (hadPath)
    qputenv("DICPATH", oldPath);
  else
    qunsetenv("DICPATH");
  ASSERT_TRUE(own->isAvailable());
  EXPECT_TRUE(own->isCorrect(u"zorblax"));
}

// A dictionary file that is no readable regular file (a FIFO, a device link
// that never ends, ...), at the affix or the word file, is not handed to
// Hunspell: its checker finds nothing, one line in a run names the file, and
// the search through the dictionary folders goes on to the next folder.
TEST(SpellChecker, ADictionaryFileThatCannotBeReadIsSkipped) {
  QTemporaryDir folder;
  const bool hadPath = qEnvironmentVariableIsSet("DICPATH");
  const QByteArray oldPath = qgetenv("DICPATH");
  int made = 0;
  for (const char* suffix : {".aff", ".dic"}) {
    for (const auto& object : unusable_files::kObjects) {
      SCOPED_TRACE(std::string(suffix) + " " + object.what);
      if (!unusable_files::available(object.kind)) continue;  // root reads mode 000
      // A new numbered folder for each combination, so that no file is left over from the one
      // before and each path is new to the once-in-a-run report.
      const QString dir = folder.filePath(QString::number(made++));
      ASSERT_TRUE(QDir().mkpath(dir));
      const QString base = dir + QStringLiteral("/en_US");
      const QString odd = base + QLatin1String(suffix);
      ASSERT_TRUE(unusable_files::make(object.kind, odd));
      // The other file of the pair is a good one. The odd object is then the only reason for the
      // checker to find nothing.
      for (const char* other : {".aff", ".dic"}) {
        if (QLatin1String(other) == QLatin1String(suffix)) continue;
        QFile file(base + QLatin1String(other));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(other) == ".aff" ? "SET UTF-8\n" : "1\nzorblax\n");
      }
      testing::internal::CaptureStderr();
      // The direct checker and the folder search both meet the odd file inside one capture, so the
      // single line expected below has to cover the two of them.
      const SpellChecker direct(base + ".aff", base + ".dic");
      qputenv("DICPATH", dir.toUtf8());
      const std::unique_ptr<SpellChecker> next =
          SpellChecker::forLanguages({QStringLiteral("en_US")});
      const std::string log = testing::internal::GetCapturedStderr();
      EXPECT_FALSE(direct.isAvailable());
      const std::string line = "Skipping the spelling dictionary file '" + odd.toStdString() + "'";
      // The second search starts one character past the first hit and would find a repeat. Had the
      // first found nothing, at + 1 wraps round to 0 and the second finds nothing either, so only
      // the first expectation fails.
      const std::size_t at = log.find(line);
      EXPECT_NE(at, std::string::npos) << log;
      EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "named once in a run\n" << log;
      ASSERT_TRUE(next->isAvailable()) << "no Hunspell dictionary installed";
      EXPECT_FALSE(next->isCorrect(u"zorblax")) << "the system's dictionary, not the skipped one";
    }
  }
  if (hadPath)
    qputenv("DICPATH", oldPath);
  else
    qunsetenv("DICPATH");
}

// A shown and focused view with some text in it, plus helpers that turn a character into a point
// and count the pixels of the spelling marks. The text goes in through the storage, not through
// key events, so the typing substitutions have no part in it.
struct CheckingView {
  explicit CheckingView(const QString& text) {
    view.setFont(mono());
    view.textStorage()->replaceCharacters({0, 0}, text);
    view.resize(500, 200);
    view.show();
    view.activateWindow();
    view.setFocus();
    // Lets the events of showing, activating and focusing arrive before a test looks at the view.
    qt_test_support::spinFor(std::chrono::milliseconds(20));
  }
  void set(TextView::CheckingSwitches switches) { view.setCheckingSwitches(switches); }
  // Gives the middle of a character's box. The layout answers in container coordinates, the
  // container's origin takes them to the view's bounds, and the last step takes them to the
  // viewport, where mouse positions are measured.
  QPoint pointOf(qsizetype index) {
    const QRectF r = view.layoutManager().boundingRectForCharacterRange({index, 1});
    return view.boundsToViewport(r.center() + view.textContainerOrigin()).toPoint();
  }
  // Strongly red pixels: only the spelling marks draw them.
  int redPixels() {
    view.viewport()->repaint();
    const QImage image = view.viewport()->grab().toImage();
    int red = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        // Loose limits, so that softened edges count too. Black text fails on red, and a white
        // background, with green and blue at 255, fails on the other two.
        if (c.red() > 150 && c.green() < 120 && c.blue() < 120) ++red;
      }
    return red;
  }
  TextView view;
};

TEST(TextChecking, MarksMisspeltWordsOnlyWhileSpellingIsOn) {
  CheckingView v(QStringLiteral("A mispelled word\nand teh next line"));
  v.view.setSelectedRange({0, 0});
  EXPECT_EQ(v.redPixels(), 0);
  v.set({.continuousSpelling = true});
  EXPECT_EQ(words(v.view.string(), v.view.misspelledRanges({0, v.view.string().size()})),
            (std::vector<QString>{"mispelled", "teh"}));
  EXPECT_GT(v.redPixels(), 0);
  // The word being typed is not marked: "mispelled" alone is.
  v.set({});
  // Offset 24 is right behind "teh", which covers 21 to 23, so that word counts as still being
  // typed.
  v.view.setSelectedRange({24, 0});
  v.set({.continuousSpelling = true});
  // Counted while only the first word is marked. With the caret back at the start "teh" gains its
  // mark too, so the count has to grow.
  const int both = v.redPixels();
  v.view.setSelectedRange({0, 0});
  EXPECT_GT(v.redPixels(), both);
}

TEST(TextChecking, GuessesReplaceTheWordFromTheMenu) {
  CheckingView v(QStringLiteral("A mispelled word"));
  QMenu menu;
  QAction* cut = menu.addAction(QStringLiteral("Cut"));
  EXPECT_FALSE(v.view.addSpellingGuesses(menu, v.pointOf(0)));  // "A" is right
  // Character 4 lies inside "mispelled", which covers 2 to 10; the guesses are for the word under
  // the point, wherever the caret is.
  ASSERT_TRUE(v.view.addSpellingGuesses(menu, v.pointOf(4)));
  ASSERT_GE(menu.actions().size(), 3);
  // The guesses go in front of what the menu already held, with the best one first.
  EXPECT_EQ(menu.actions().back(), cut);
  QAction* first = menu.actions().front();
  EXPECT_EQ(first->text(), QStringLiteral("misspelled"));
  first->trigger();
  EXPECT_EQ(v.view.string(), QStringLiteral("A misspelled word"));
}

TEST(TextChecking, TypingSubstitutesWhenSwitchedOn) {
  // Each case turns on one switch at most, so a change in the text can come only from that rule. A
  // correction waits for the blank or the full stop that ends the word. An apostrophe opens a
  // quotation at the start of the text but closes one, or stands as an apostrophe, after a letter.
  // Two hyphens become a dash, while a run of three stays.
  static const struct {
    const char* name;
    TextView::CheckingSwitches switches;
    const char16_t* typed;
    const char16_t* want;
  } cases[] = {
      {"nothing by default", {}, u"teh \"quote\" a-- b", u"teh \"quote\" a-- b"},
      {"correction after a blank", {.spellingCorrection = true}, u"teh cat", u"the cat"},
      {"correction after punctuation", {.spellingCorrection = true}, u"recieve.", u"receive."},
      {"a right word stays", {.spellingCorrection = true}, u"the cat ", u"the cat "},
      {"quotes", {.quoteSubstitution = true}, u"say \"hi\" it's", u"say \u201Chi\u201D it\u2019s"},
      {"single quotes open", {.quoteSubstitution = true}, u"'a'", u"\u2018a\u2019"},
      {"dash", {.dashSubstitution = true}, u"a-- b", u"a\u2014 b"},
      {"a rule keeps its hyphens", {.dashSubstitution = true}, u"--- x", u"--- x"},
  };
  for (const auto& c : cases) {
    // The braces matter: with round ones this line would declare a function named v instead of
    // making a view.
    CheckingView v{QString()};
    v.set(c.switches);
    typeText(&v.view, QString::fromUtf16(c.typed));
    EXPECT_EQ(v.view.string(), QString::fromUtf16(c.want)) << c.name;
    // A substitution can change the length, as when "a-- b" shrinks from five characters to four,
    // so the caret is checked to be at the new end.
    EXPECT_EQ(v.view.selectedRange(), (TextRange{v.view.string().size(), 0})) << c.name;
  }
}

}  // namespace
}  // namespace platform
