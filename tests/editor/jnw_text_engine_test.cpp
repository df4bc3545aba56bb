// Text file utilities: decoding, line endings, merging, hashtags and tags.
#include "editor/textfile/jnw_text_engine.h"

#include <sys/xattr.h>
#include <unicode/ucnv.h>

#include <QFile>
#include <QTemporaryDir>
#include <iterator>
#include <map>
#include <optional>
#include <random>

#include "platform/alert.h"
#include "platform/file_tags.h"
#include "tests/editor/storage_test_support.h"

namespace {

using editor::JNWTextEngine;

TEST(TextFromData, DecodesAndTurnsLineEndsIntoLineFeeds) {
  static const struct {
    const char* name;
    QByteArray data;
    const char* want;
  } cases[] = {
      {"CR LF and stray CR", QByteArray("a\r\nb\rc\n"), "a\nb\nc\n"},
      {"UTF-8 mark", QByteArray("\xEF\xBB\xBFh\xC3\xA9", 6), "h\xC3\xA9"},
      {"UTF-16 BE mark", QByteArray("\xFE\xFF\x00h\x00i", 6), "hi"},
      {"UTF-16 LE mark", QByteArray("\xFF\xFEh\x00i\x00", 6), "hi"},
      {"first byte 0: UTF-16 BE", QByteArray("\x00h\x00\xE9", 4), "h\xC3\xA9"},
      {"empty", QByteArray(), ""},
      {"Latin 1 by detection or fallback", QByteArray("caf\xE9 au lait, cr\xE8me br\xFBl\xE9"),
       "caf\xC3\xA9 au lait, cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"},
  };
  for (const auto& c : cases) {
    const auto text = JNWTextEngine::textFromData(c.data);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(*text, QString::fromUtf8(c.want)) << c.name;
  }
}

// UTF-8 decoding answers exactly what the strict converter answers: the same
// text for well-formed input, nothing for every ill-formed sequence (overlong
// forms, surrogates, past U+10FFFF, stray or missing continuation bytes).
// Behind a byte-order mark no other encoding is tried, so a refusal shows.
TEST(TextFromData, Utf8DecodingMatchesTheStrictConverter) {
  const auto strict = [](const QByteArray& data) -> std::optional<QString> {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open("UTF-8", &status);
    ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    QString out(data.size() + 1, QChar());
    const int32_t length =
        ucnv_toUChars(converter, reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                      data.constData(), int32_t(data.size()), &status);
    ucnv_close(converter);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(length);
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return out.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  };
  static const char* const pieces[] = {"abcdefgh",
                                       "a",
                                       "\r",
                                       "\n",
                                       "\r\n",
                                       "\xC3\xA9",
                                       "\xE4\xB8\xAD",
                                       "\xF0\x9F\x98\x80",
                                       "\xEF\xBB\xBF",
                                       "\xEF\xBF\xBE",
                                       "\xEF\xBF\xBF",
                                       "\xF4\x8F\xBF\xBF",
                                       "\xED\x9F\xBF",
                                       "\xEE\x80\x80",
                                       "\x80",
                                       "\xBF",
                                       "\xC0\x80",
                                       "\xC1\xBF",
                                       "\xC2",
                                       "\xE0\x9F\xBF",
                                       "\xE0\xA0",
                                       "\xED\xA0\x80",
                                       "\xED\xBF\xBF",
                                       "\xF0\x8F\xBF\xBF",
                                       "\xF4\x90\x80\x80",
                                       "\xF5\x80\x80\x80",
                                       "\xF8\x88\x80\x80\x80",
                                       "\xFE",
                                       "\xFF",
                                       "\xF0\x9F\x98"};
  std::mt19937 random(26);
  for (int round = 0; round < 4000; ++round) {
    QByteArray data;
    const int count = int(random() % 12);
    for (int i = 0; i < count; ++i) data += pieces[random() % std::size(pieces)];
    if (round % 4 == 0) data.append('\0');
    std::optional<QString> want = strict(data);
    if (want && want->contains(QChar(u'\0'))) want.reset();
    const std::optional<QString> got = JNWTextEngine::textFromData("\xEF\xBB\xBF" + data);
    ASSERT_EQ(got.has_value(), want.has_value()) << data.toHex().toStdString();
    if (want) {
      ASSERT_EQ(*got, *want) << data.toHex().toStdString();
    }
  }
  // Without a mark: well-formed text decodes the same way, long ASCII runs too.
  const QByteArray text = QByteArray(37, 'x') + "\xE4\xB8\xAD\r\r\n" + QByteArray(9, 'y') + "\r";
  EXPECT_EQ(JNWTextEngine::textFromData(text), strict(text));
}

// The data is handed back as the text's UTF-8 form only when it is that.
TEST(TextFromData, GivesTheDataBackWhenItIsTheText) {
  static const struct {
    const char* name;
    QByteArray data;
    bool given;
  } cases[] = {
      {"UTF-8", QByteArray("# h\xC3\xA9\n\nbody \xF0\x9F\x98\x80\n"), true},
      {"empty", QByteArray(""), true},
      {"carriage return", QByteArray("a\r\nb"), false},
      {"UTF-8 mark", QByteArray("\xEF\xBB\xBFh\xC3\xA9", 6), false},
      {"UTF-16 BE", QByteArray("\x00h\x00i", 4), false},
      {"Latin 1", QByteArray("caf\xE9 au lait, cr\xE8me br\xFBl\xE9"), false},
  };
  for (const auto& c : cases) {
    QByteArray utf8("stale");
    const auto text = JNWTextEngine::textFromData(c.data, &utf8);
    ASSERT_TRUE(text) << c.name;
    EXPECT_EQ(!utf8.isNull(), c.given) << c.name;
    if (c.given) {
      EXPECT_EQ(utf8, c.data) << c.name;
      EXPECT_EQ(QString::fromUtf8(utf8), *text) << c.name;
    }
  }
  QByteArray utf8("stale");
  EXPECT_FALSE(JNWTextEngine::textFromData(QByteArray("a\0b", 3), &utf8));
  EXPECT_TRUE(utf8.isNull());
}

TEST(TextFromData, ABrokenMarkedTextAnswersNothing) {
  EXPECT_FALSE(JNWTextEngine::textFromData(QByteArray("\xEF\xBB\xBF\xFF\xFE\xFD", 6)));
}

// The editor's text ends at a NUL: a file holding one would lose the rest on
// the next save, so it is not read as text. Wide encodings have zero bytes
// that decode to other characters.
TEST(TextFromData, ATextHoldingNulIsNotText) {
  static const struct {
    const char* name;
    QByteArray data;
    bool text;
  } cases[] = {
      {"UTF-8", QByteArray("# Head\n\nabc\0def\n", 17), false},
      {"UTF-8 ending in NUL", QByteArray("abc\0", 4), false},
      {"UTF-16 LE mark, NUL unit", QByteArray("\xFF\xFEh\0\0\0i\0", 8), false},
      {"image bytes", QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x05x", 20), false},
      {"UTF-16 LE mark", QByteArray("\xFF\xFEh\0\x00\x01", 6), true},
      {"first byte 0: UTF-16 BE", QByteArray("\0#\0 \0\xE9", 6), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JNWTextEngine::textFromData(c.data).has_value(), c.text) << c.name;
}

TEST(LineEndings, ConvertForWriting) {
  const auto text = JNWTextEngine::textFromData("a\r\nb\r\n");
  EXPECT_EQ(JNWTextEngine::convertStringToWindowsLineEndings(text), QStringLiteral("a\r\nb\r\n"));
  EXPECT_EQ(JNWTextEngine::convertStringToOldMacLineEndings(text), QStringLiteral("a\rb\r"));
  EXPECT_EQ(JNWTextEngine::convertStringToWindowsLineEndings(std::nullopt), QString());
  EXPECT_FALSE(JNWTextEngine::convertStringToOldMacLineEndings(std::nullopt).isNull());
}

const QString kFox =
    QStringLiteral("The quick brown fox jumps over the lazy dog. It was a sunny day.");

TEST(Merge, ThreeWayMerges) {
  static const struct {
    const char* name;
    QString newText;
    QString altText;
    const char* want;
    bool success;
  } cases[] = {
      {"both changes", QString(kFox).replace("dog", "cat"), QString(kFox).replace("quick", "slow"),
       "The slow brown fox jumps over the lazy cat. It was a sunny day.", true},
      {"same text on both sides", QString(kFox).replace("dog", "cat"),
       QString(kFox).replace("dog", "cat"),
       "The quick brown fox jumps over the lazy cat. It was a sunny day.", true},
  };
  for (const auto& c : cases) {
    bool ok = false;
    const auto merged = JNWTextEngine::mergeOriginalString(kFox, c.newText, c.altText, &ok);
    EXPECT_EQ(ok, c.success) << c.name;
    ASSERT_TRUE(merged) << c.name;
    EXPECT_EQ(*merged, QString::fromUtf8(c.want)) << c.name;
  }
}

// Five paragraphs of the same shape, those numbered in `edits` replaced.
QString essay(const std::map<int, QString>& edits = {}) {
  QStringList paragraphs;
  for (int n = 1; n <= 5; ++n)
    paragraphs +=
        edits.count(n) ? edits.at(n) : QStringLiteral("Paragraph %1 of the essay on tides.").arg(n);
  return paragraphs.join("\n\n") + "\n";
}

// Each side's changes stand where that side made them, relative to the base,
// or the merge fails and answers the user's text: among neighbours that look
// alike, a change is never carried into the next one. Changes that overlap
// or touch fail; changes apart from each other merge.
TEST(Merge, ChangesStayWhereEachSideMadeThem) {
  const QString list = "- one apple\n- one apple\n- one apple\n- two pears\n";
  const QString table = "| a | 1 |\n| b | 1 |\n| c | 1 |\n";
  const QString headings = "## Notes\n\nFirst.\n\n## Notes\n\nSecond.\n\n## Notes\n\nThird.\n";
  const QString sentences = "It rained. It rained. It rained. Then it stopped.\n";
  static const struct {
    const char* name;
    QString base;
    QString theirs;    // the file's new text
    QString mine;      // the window's text
    const char* want;  // null: the merge fails
  } cases[] = {
      // Similar neighbours.
      {"paragraph emptied here, changed there", essay(),
       essay({{2, "Paragraph 2 of the essay on TIDES."}}), essay({{2, ""}}), nullptr},
      {"paragraph changed here, emptied there", essay(), essay({{2, ""}}),
       essay({{2, "Paragraph 2 of the essay on TIDES."}}), nullptr},
      {"paragraph removed here, changed there", essay(),
       essay({{2, "Paragraph 2 of the essay on TIDES."}}),
       QString(essay()).remove("Paragraph 2 of the essay on tides.\n\n"), nullptr},
      {"list item removed here, changed there", list, QString(list).replace(14, 3, "red"),
       QString(list).remove(12, 12), nullptr},
      {"table row changed here, removed there", table, QString(table).remove(10, 10),
       QString(table).replace(16, 1, "2"), nullptr},
      {"repeated heading removed here, renamed there", headings,
       QString(headings).replace(18, 8, "## More notes"), QString(headings).remove(18, 10),
       nullptr},
      {"equal sentence changed here, removed there", sentences, QString(sentences).remove(11, 11),
       QString(sentences).replace(14, 6, "poured"), nullptr},
      // One line edited on both sides.
      {"the same word", sentences, QString(sentences).replace("Then", "And then"),
       QString(sentences).replace("Then", "Later"), nullptr},
      {"touching words", sentences, QString(sentences).replace("stopped", "ended"),
       QString(sentences).replace("stopped", "suddenly stopped"), nullptr},
      {"typing in a sentence removed", sentences, QString(sentences).remove(" Then it stopped."),
       QString(sentences).replace("stopped", "stopped for good"), nullptr},
      {"neighbouring words", sentences, QString(sentences).replace("stopped", "ended"),
       QString(sentences).replace("Then it", "Then the rain"),
       "It rained. It rained. It rained. Then the rain ended.\n"},
      {"words apart", kFox, QString(kFox).replace("dog", "cat"),
       QString(kFox).replace("quick", "slow"),
       "The slow brown fox jumps over the lazy cat. It was a sunny day."},
      // Changes in different places merge.
      {"different paragraphs", essay(), essay({{4, "Paragraph 4 of the essay on TIDES."}}),
       essay({{2, ""}}),
       "Paragraph 1 of the essay on tides.\n\n\n\nParagraph 3 of the essay on tides.\n\n"
       "Paragraph 4 of the essay on TIDES.\n\nParagraph 5 of the essay on tides.\n"},
      {"neighbouring paragraphs", essay(), essay({{3, "Paragraph 3 of the essay on waves."}}),
       essay({{2, "Paragraph 2 of the essay on tides, revised."}}),
       "Paragraph 1 of the essay on tides.\n\nParagraph 2 of the essay on tides, revised.\n\n"
       "Paragraph 3 of the essay on waves.\n\nParagraph 4 of the essay on tides.\n\n"
       "Paragraph 5 of the essay on tides.\n"},
      {"different list items", list, QString(list).replace("two pears", "two plums"),
       QString(list).remove(0, 12), "- one apple\n- one apple\n- two plums\n"},
      {"the same change on both sides, and one more", essay(),
       essay({{2, "Paragraph 2 of the essay on TIDES."}}),
       essay({{2, "Paragraph 2 of the essay on TIDES."}, {5, "The end."}}),
       "Paragraph 1 of the essay on tides.\n\nParagraph 2 of the essay on TIDES.\n\n"
       "Paragraph 3 of the essay on tides.\n\nParagraph 4 of the essay on tides.\n\nThe end.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = !c.want;
    const auto merged = JNWTextEngine::mergeOriginalString(c.base, c.theirs, c.mine, &ok);
    EXPECT_EQ(ok, c.want != nullptr);
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->toStdString(), c.want ? c.want : c.mine.toStdString());
  }
}

// Another program reorders or rewrites text the user is changing: the user's
// change stays on the text it was made on, or the merge fails and the
// window keeps the user's text.
TEST(Merge, TheUsersChangeNeverLandsOnTextTheOtherProgramMoved) {
  const QString list =
      "- [ ] buy milk\n- [ ] pay the rent\n- [ ] call the plumber\n- [ ] write the report\n"
      "- [ ] water the plants\n";
  const QString ticked = QString(list).replace("[ ] call", "[x] call");
  const QString swapped =
      "- [ ] buy milk\n- [ ] pay the rent\n- [ ] write the report\n"
      "- [ ] call the plumber\n- [ ] water the plants\n";
  const QString typed = essay({{2, "Paragraph 2 of the essay on tides. It rained."}});
  static const struct {
    const char* name;
    QString base, theirs, mine;
    QString right;  // the only merge allowed, or empty
  } cases[] = {
      {"an item ticked here, swapped with the next there", list, swapped, ticked,
       QString(swapped).replace("[ ] call", "[x] call")},
      {"words typed in a paragraph here, swapped with the next there", essay(),
       essay(
           {{2, "Paragraph 3 of the essay on tides."}, {3, "Paragraph 2 of the essay on tides."}}),
       typed,
       essay({{2, "Paragraph 3 of the essay on tides."},
              {3, "Paragraph 2 of the essay on tides. It rained."}})},
      {"words typed in a paragraph here, rewritten there", essay(),
       essay({{2, "Nobody has written a finer essay on tides."}}), typed, QString()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    const auto merged = JNWTextEngine::mergeOriginalString(c.base, c.theirs, c.mine, &ok);
    ASSERT_TRUE(merged);
    if (ok) {
      EXPECT_EQ(*merged, c.right);
    } else {
      EXPECT_EQ(*merged, c.mine);
    }
  }
}

TEST(Merge, ConflictingChangesKeepTheUsersText) {
  bool ok = true;
  const QString user = QString(kFox).replace("quick brown fox", "sleepy grey cat");
  const auto merged = JNWTextEngine::mergeOriginalString(
      kFox, QString(kFox).replace("quick brown fox", "young red wolf"), user, &ok);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, user);
}

// Words typed at the end of a paragraph, and another program's quite
// different text: the file's patches, placed fuzzily, would delete the typing
// with the text around it. No merge: the user's text stays.
TEST(Merge, AMergeThatWouldDropTypingFails) {
  const QString original =
      "The harbour lay still under the morning fog.\n\n"
      "Boats waited at the pier for the tide to turn.\n\n"
      "A gull circled over the fish market twice.\n";
  const QString user = QString(original).replace("to turn.", "to turn. at dawn");
  const QString other =
      "Shopping list\n\n- flour\n- eggs\n- two lemons\n\nCall the plumber on Tuesday.\n";
  bool ok = true;
  const auto merged = JNWTextEngine::mergeOriginalString(original, other, user, &ok);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, user);
}

// Another program rewrote a large file while the user edited it: the diff of
// the rewrite would take minutes, so the merge gives up and leaves the
// user's text for the Reload/Cancel question.
TEST(Merge, AWholesaleRewriteOfALargeFileIsNoMerge) {
  QString original, rewritten;
  for (int i = 0; i < 4000; ++i) {
    original += QStringLiteral("Line %1 of the text as it was saved.\n").arg(i);
    rewritten += QStringLiteral("Row %1 written by another program\n").arg(i * 7919 % 4001);
  }
  const QString user =
      QString(original).replace(QStringLiteral("Line 2000 "), QStringLiteral("Edited "));
  bool ok = true;
  const auto merged = JNWTextEngine::mergeOriginalString(original, rewritten, user, &ok);
  EXPECT_FALSE(ok);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, user);
}

// A line both sides took from its place, put back by one of them elsewhere:
// no merge, the user's text stays.
TEST(Merge, ALineMovedOrDeletedOnBothSidesIsNoMerge) {
  const auto bars = [](const char* text) { return QString(text).replace('|', '\n'); };
  static const struct {
    const char* name;
    const char* theirs;
    const char* mine;
  } cases[] = {
      {"moved to two places", "a|b|c|d|x|e|", "a|b|x|c|d|e|"},
      {"deleted here, moved there", "a|b|c|d|x|e|", "a|b|c|d|e|"},
      {"moved here, deleted there", "a|b|c|d|e|", "a|b|c|d|x|e|"},
  };
  for (const auto& c : cases) {
    bool ok = true;
    const auto merged =
        JNWTextEngine::mergeOriginalString(bars("x|a|b|c|d|e|"), bars(c.theirs), bars(c.mine), &ok);
    EXPECT_FALSE(ok) << c.name;
    EXPECT_EQ(merged, bars(c.mine)) << c.name;
  }
}

// Positions in the user's text, in UTF-16 units, follow their text into the
// merged text across characters of one, two and three UTF-8 bytes and of two
// UTF-16 units.
TEST(Merge, PositionsFollowTheirTextInUtf16Units) {
  const QString one = QStringLiteral("Caf\u00E9 \U0001F600 one."),
                two = QStringLiteral("Two \u20AC \U0001F30A."), three = QStringLiteral("Three."),
                four = QStringLiteral("Four.");
  const auto text = [](const QStringList& paragraphs) { return paragraphs.join("\n\n") + "\n"; };
  const QString base = text({one, two, three, four});
  const QString mine = text({one, two + " typed", three, four});
  const QString theirs = text({three, one, two, four});
  const QString want = text({three, one, two + " typed", four});
  const qsizetype caret = mine.indexOf(" typed") + 6;
  const qsizetype inOne = mine.indexOf("one.");
  std::vector<qsizetype> positions = {caret, inOne, 0};
  bool ok = false;
  EXPECT_EQ(JNWTextEngine::mergeOriginalString(base, theirs, mine, &ok, &positions), want);
  EXPECT_TRUE(ok);
  EXPECT_EQ(positions, (std::vector<qsizetype>{want.indexOf(" typed") + 6, want.indexOf("one."),
                                               want.indexOf(one)}));
  // Text the other program rewrote goes to the start of what replaced it; a
  // failed merge leaves the positions as they were.
  positions = {inOne};
  EXPECT_EQ(JNWTextEngine::mergeOriginalString(base, text({"Rewritten.", two, three, four}), mine,
                                               &ok, &positions),
            text({"Rewritten.", two + " typed", three, four}));
  EXPECT_EQ(positions, std::vector<qsizetype>{0});
  positions = {caret};
  EXPECT_EQ(JNWTextEngine::mergeOriginalString(base, text({one, two + "!", three, four}), mine, &ok,
                                               &positions),
            mine);
  EXPECT_FALSE(ok);
  EXPECT_EQ(positions, std::vector<qsizetype>{caret});
}

// The storage's positions move with a merge; one in text the file rewrote is
// reported unplaced and fails nothing, with edits of the storage's own or
// without.
TEST(Merge, FileChangesMovePositionsOfTheStorage) {
  platform::UserDefaults defaults{QString()};
  defaults.registerDefaults(storage_test::registeredDefaults());
  defaults.setValue(QStringLiteral("mergeFileChanges"), true);
  editor::QVTextStorage storage(&defaults);
  const QString prior = "One.\n\nTwo.\n\nThree.\n\nFour.\n";
  storage.replaceCharacters({0, 0}, "One.\n\nTwo. typed\n\nThree.\n\nFour.\n");
  // The caret in "One.", which the file rewrote: at the start of "Uno.".
  std::vector<qsizetype> positions = {2};
  EXPECT_TRUE(JNWTextEngine::mergeFileText("Uno.\n\nTwo.\n\nThree.\n\nFour.\n", storage, prior,
                                           &defaults, &positions));
  EXPECT_EQ(storage.string(), "Uno.\n\nTwo. typed\n\nThree.\n\nFour.\n");
  EXPECT_EQ(positions, std::vector<qsizetype>{0});
  // The caret after the typing, and the paragraph after it moved to the top.
  const QString uno = "Uno.\n\nTwo.\n\nThree.\n\nFour.\n";
  positions = {16};
  EXPECT_TRUE(JNWTextEngine::mergeFileText("Three.\n\nUno.\n\nTwo.\n\nFour.\n", storage, uno,
                                           &defaults, &positions));
  EXPECT_EQ(storage.string(), "Three.\n\nUno.\n\nTwo. typed\n\nFour.\n");
  EXPECT_EQ(positions, std::vector<qsizetype>{24});
  // The storage as the file last was: it takes the file's text, and the
  // caret stays after the text before it.
  const QString file = storage.string();
  positions = {2};
  EXPECT_TRUE(JNWTextEngine::mergeFileText("Thr.\n\nUno.\n\nTwo. typed\n\nFour.\n", storage, file,
                                           &defaults, &positions));
  EXPECT_EQ(storage.string(), "Thr.\n\nUno.\n\nTwo. typed\n\nFour.\n");
  EXPECT_EQ(positions, std::vector<qsizetype>{2});
  platform::backgroundSync([] {});
}

// What a file's new text means for a window: the file's text as it is for a
// window without edits of its own (the merge only places the positions: one
// whose text is gone goes where it stood); nothing for a window that holds every change of the file
// already; the merged text; or a failure that leaves the positions alone,
// also where a caret's line stands again in two places as near.
TEST(Merge, OneDecisionForAWindowsMerge) {
  using Outcome = JNWTextEngine::MergeOutcome;
  const QString prior = "One.\n\nTwo.\n\nThree.\n\nFour.\n";
  const QString typed = "One. Mine.\n\nTwo.\n\nThree. Also mine.\n\nFour.\n";
  // The start of the text and of "Two." in the window.
  const std::vector<qsizetype> start = {0, 12};
  const struct {
    const char* name;
    QString window, file;
    Outcome outcome;
    QString text;                      // replaced: the window's new text
    std::vector<qsizetype> positions;  // after
  } cases[] = {
      {"no edits, the file rewritten",
       prior,
       "Five.\n\nTwo.\n",
       Outcome::replaced,
       "Five.\n\nTwo.\n",
       {0, 12}},
      {"no edits, the file as the window", prior, prior, Outcome::unchanged, {}, start},
      {"the file holds one of the window's edits",
       typed,
       "One. Mine.\n\nTwo.\n\nThree.\n\nFour.\n",
       Outcome::unchanged,
       {},
       start},
      {"the file holds the window's text", typed, typed, Outcome::unchanged, {}, start},
      {"a change apart", typed, "One.\n\nTwo.\n\nThree.\n\n4.\n", Outcome::replaced,
       "One. Mine.\n\nTwo.\n\nThree. Also mine.\n\n4.\n", start},
      {"a change on an edited line",
       typed,
       "One.\n\nTwo.\n\nThree!\n\nFour.\n",
       Outcome::failed,
       {},
       start},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<qsizetype> positions = start;
    const JNWTextEngine::WindowMerge merge =
        JNWTextEngine::mergeIntoWindow(prior, c.file, c.window, &positions);
    EXPECT_EQ(merge.outcome, c.outcome);
    if (c.outcome == Outcome::replaced) {
      EXPECT_EQ(merge.text.toStdString(), c.text.toStdString());
    }
    EXPECT_EQ(positions, c.positions);
  }
  // The line of the caret taken from its place and put twice, as near it
  // above as below: no text tells which is its own, and the writer is asked
  // before the merged text is taken.
  const QString notes = "A\nB\nNotes.\nC\nD\nE\nF\n";
  const QString mine = "A\nB\nNotes.\nC\nD\nE\nF mine\n";
  std::vector<qsizetype> caret = {mine.indexOf("tes"), 0};
  const JNWTextEngine::WindowMerge asNear =
      JNWTextEngine::mergeIntoWindow(notes, "Notes.\nA\nB\nC\nD\nNotes.\nE\nF\n", mine, &caret);
  EXPECT_EQ(asNear.outcome, Outcome::undecided);
  EXPECT_EQ(asNear.text.toStdString(), "Notes.\nA\nB\nC\nD\nNotes.\nE\nF mine\n");
  EXPECT_EQ(caret, (std::vector<qsizetype>{JNWTextEngine::kUnplaced, asNear.text.indexOf("A\n")}));
  // One copy nearer: it is the caret's.
  caret = {mine.indexOf("tes")};
  const QString nearer = "Notes.\nA\nB\nC\nNotes.\nD\nE\nF\n";
  const JNWTextEngine::WindowMerge merge =
      JNWTextEngine::mergeIntoWindow(notes, nearer, mine, &caret);
  EXPECT_EQ(merge.outcome, Outcome::replaced);
  EXPECT_EQ(caret, std::vector<qsizetype>{merge.text.lastIndexOf("tes")});
}

TEST(Merge, FileChangesMergeIntoTheStorage) {
  platform::UserDefaults defaults{QString()};
  defaults.registerDefaults(storage_test::registeredDefaults());
  editor::QVTextStorage storage(&defaults);
  storage.replaceCharacters({0, 0}, QString(kFox).replace("quick", "slow"));
  const QString fileText = QString(kFox).replace("dog", "cat");
  // Merging switched off changes nothing.
  EXPECT_FALSE(JNWTextEngine::mergeFileText(fileText, storage, kFox, &defaults));
  defaults.setValue(QStringLiteral("mergeFileChanges"), true);
  EXPECT_FALSE(JNWTextEngine::mergeFileText(kFox, storage, kFox, &defaults));
  EXPECT_TRUE(JNWTextEngine::mergeFileText(fileText, storage, kFox, &defaults));
  EXPECT_EQ(storage.string(),
            QStringLiteral("The slow brown fox jumps over the lazy cat. It was a sunny day."));
  // A conflict leaves the user's text.
  const QString before = storage.string();
  EXPECT_FALSE(JNWTextEngine::mergeFileText(
      QString(fileText).replace("slow brown", "young red"), storage,
      QString(fileText).replace("quick brown", "tired old"), &defaults));
  EXPECT_EQ(storage.string(), before);
  platform::backgroundSync([] {});
}

TEST(Hashtags, TagsOfAString) {
  static const struct {
    const char* text;
    QSet<QString> want;
  } cases[] = {
      {"#one #two,three and#four", {"one"}},
      {"#aZb x", {"a"}},
      {"x #tag\n#second", {"tag", "second"}},
      {"#caf\x65\xCC\x81 done", {"caf\xC3\xA9"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(JNWTextEngine::textTagsForString(QString::fromUtf8(c.text)), c.want) << c.text;
  EXPECT_TRUE(JNWTextEngine::textTagsForString(std::nullopt).isEmpty());
}

TEST(FileTags, ReadAndWriteTheAttribute) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("note.md"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  EXPECT_TRUE(JNWTextEngine::fileTagsForFile(path).isEmpty());
  if (!platform::setFileTags(path, {QStringLiteral("work"), QString::fromUtf8("cafe\xCC\x81")}))
    GTEST_SKIP() << "no user extended attributes here";
  EXPECT_EQ(JNWTextEngine::fileTagsForFile(path),
            (QSet<QString>{QStringLiteral("work"), QString::fromUtf8("caf\xC3\xA9")}));
  EXPECT_TRUE(platform::setFileTags(path, {}));
  EXPECT_TRUE(JNWTextEngine::fileTagsForFile(path).isEmpty());
  EXPECT_TRUE(JNWTextEngine::fileTagsForFile(dir.filePath(QStringLiteral("missing"))).isEmpty());
}

TEST(FileTags, ResolutionAsksOnlyWhenTheSetsDiffer) {
  platform::UserDefaults defaults{QString()};
  const QSet<QString> a{QStringLiteral("one")};
  const QSet<QString> b{QStringLiteral("two")};
  EXPECT_EQ(JNWTextEngine::resolveZarnithTags(a, b, &defaults), JNWTextEngine::kSyncOff);
  defaults.setValue(QStringLiteral("syncTags"), true);
  platform::ScriptedAlertResponder responder({platform::kAlertSecondButtonReturn,
                                              platform::kAlertThirdButtonReturn,
                                              platform::kAlertFirstButtonReturn});
  EXPECT_EQ(JNWTextEngine::resolveZarnithTags({}, {}, &defaults), JNWTextEngine::kNothingToDo);
  EXPECT_EQ(JNWTextEngine::resolveZarnithTags(a, a, &defaults), JNWTextEngine::kNothingToDo);
  EXPECT_TRUE(responder.alerts().empty());
  EXPECT_EQ(JNWTextEngine::resolveZarnithTags(a, b, &defaults), JNWTextEngine::kUpdateMetadataTags);
  EXPECT_EQ(JNWTextEngine::resolveZarnithTags(a, b, &defaults), JNWTextEngine::kCancelled);
  EXPECT_EQ(JNWTextEngine::resolveZarnithTags(a, b, &defaults), JNWTextEngine::kUpdateFileTags);
  const std::vector<platform::Alert> alerts = responder.alerts();
  ASSERT_EQ(alerts.size(), 3u);
  const platform::Alert& alert = alerts.front();
  EXPECT_EQ(alert.messageText, QStringLiteral("Tags out of sync"));
  EXPECT_EQ(alert.informativeText,
            QStringLiteral("The tags specified in the metadata differ from those set in file "
                           "tags.\n\nMetadata: <one>\n\nOS: <two>"));
  EXPECT_EQ(alert.buttons,
            (QStringList{QStringLiteral("Update file tags"), QStringLiteral("Update metadata tags"),
                         QStringLiteral("Cancel")}));
  EXPECT_EQ(alert.style, platform::AlertStyle::informational);
  EXPECT_TRUE(alert.unasked);
}

}  // namespace
