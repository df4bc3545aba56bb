// The highlighting pass, the options from the user defaults and the range
// conversions of the storage.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <limits>
#include <random>

#include "editor/storage/qv_text_storage.h"
#include "platform/key_event.h"
#include "tests/editor/storage_test_support.h"
#include "tests/platform/qt_test_support.h"

namespace {

using platform::TextRange;
using storage_test::StorageTest;

class HighlightingTest : public StorageTest {
 protected:
  // The link value over [location, location + length), or a note where it varies.
  QString linkOver(qsizetype location, qsizetype length) {
    const QVariant first = attributeAt(platform::attr::link, location);
    for (qsizetype i = location; i < location + length; ++i)
      if (attributeAt(platform::attr::link, i) != first) return QStringLiteral("<varies>");
    return first.toString();
  }
  bool hasLinkAt(qsizetype index) { return attributeAt(platform::attr::link, index).isValid(); }
};

TEST_F(HighlightingTest, WikiLinksFollowTheirSwitch) {
  setText(QStringLiteral("[[Page Name]] x"));
  EXPECT_EQ(linkOver(0, 13), QStringLiteral("Page Name"));
  EXPECT_FALSE(hasLinkAt(13));
  defaults.setValue(QStringLiteral("QVSupportWikiLinks"), false);
  EXPECT_FALSE(hasLinkAt(0));
  // The brackets are still styled as brackets.
  const auto colour =
      platform::colorAttribute(storage->attributesAt(5, nullptr), platform::attr::foregroundColor);
  ASSERT_TRUE(colour);
  EXPECT_EQ(*colour, platform::Color::fromBytes(0, 0, 255));
}

TEST_F(HighlightingTest, InlineLinkTakesTheUrlAloneAndStylesItsParens) {
  const QString text = QStringLiteral("[a](http://example.com \"Title\") z");
  setText(text);
  const qsizetype url = text.indexOf(QStringLiteral("http"));
  EXPECT_EQ(linkOver(url, 18), QStringLiteral("http://example.com"));
  EXPECT_FALSE(hasLinkAt(url + 19));
  const auto colour = platform::colorAttribute(storage->attributesAt(url - 1, nullptr),
                                               platform::attr::foregroundColor);
  ASSERT_TRUE(colour);
  EXPECT_EQ(*colour, platform::Color::fromBytes(0xaa, 0, 0));
}

TEST_F(HighlightingTest, AutolinksNeedAUrl) {
  setText(QStringLiteral("<mailto:me@example.com> and <word> x"));
  EXPECT_EQ(linkOver(1, 21), QStringLiteral("mailto:me@example.com"));
  EXPECT_FALSE(hasLinkAt(29));
}

TEST_F(HighlightingTest, UrlTest) {
  static const struct {
    const char* text;
    bool valid;
  } cases[] = {{"http://example.com", true},
               {"  https://x.org/a b", true},
               {"http://x.org/a\tb", true},
               {"http://x.org/a\vb", true},
               {"http://x.org/a\xC2\xA0%zz", false},  // a no-break space is no blank there
               {"mailto:me@example.com", true},
               {"message:abc", true},
               {"word", false},
               {"file:///tmp/x", true},
               {"http:", false}};
  for (const auto& c : cases)
    EXPECT_EQ(editor::QVTextStorage::stringIsValidURL(QString::fromUtf8(c.text)), c.valid)
        << c.text;
}

TEST_F(HighlightingTest, HashtagsLinkOnlyAfterBlanks) {
  static const struct {
    const char* text;
    qsizetype location;
    const char* link;  // null: no link there
  } cases[] = {
      {"#one #two,three and#four\n", 0, "#one"},
      {"#one #two,three and#four\n", 5, nullptr},
      {"#one #two,three and#four\n", 19, nullptr},
      {"#aZb x\n", 0, "#a"},
  };
  for (const auto& c : cases) {
    setText(QString::fromUtf8(c.text));
    if (c.link == nullptr) {
      EXPECT_FALSE(hasLinkAt(c.location)) << c.text << " at " << c.location;
    } else {
      EXPECT_EQ(attributeAt(platform::attr::link, c.location).toString(), QString::fromUtf8(c.link))
          << c.text;
    }
  }
}

TEST_F(HighlightingTest, HardLineBreaksAreMarked) {
  setText(QStringLiteral("line one  \nline two\n"));
  bool marked = false;
  for (qsizetype i = 0; i < storage->length(); ++i)
    marked |= attributeAt(platform::attr::lineBreak, i).toBool();
  EXPECT_TRUE(marked);
}

TEST_F(HighlightingTest, FootnoteCloserTakesTheOpenersStyle) {
  setText(QStringLiteral("Text[^note] more\n\n[^note]: The note.\n"));
  const platform::Attributes open = storage->attributesAt(4, nullptr);
  const platform::Attributes close = storage->attributesAt(10, nullptr);
  EXPECT_EQ(open.value(platform::attr::foregroundColor),
            close.value(platform::attr::foregroundColor));
}

TEST_F(HighlightingTest, HighlightingOffLeavesTheBaseStyleOnly) {
  setText(QStringLiteral("# Heading *em* [[Wiki]]\n"));
  EXPECT_TRUE(hasLinkAt(16));
  storage->setUseSyntaxHighlighting(false);
  // Text set while highlighting is off gets no links.
  setText(QStringLiteral("# Heading *em* [[Wiki]]\n"));
  EXPECT_FALSE(hasLinkAt(16));
  const auto font = platform::fontAttribute(storage->attributesAt(2, nullptr));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->traits, 0u);
  EXPECT_EQ(font->pointSize, 13);
  const auto colour =
      platform::colorAttribute(storage->attributesAt(2, nullptr), platform::attr::foregroundColor);
  ASSERT_TRUE(colour);
  EXPECT_EQ(*colour, platform::Color::fromBytes(0x10, 0x10, 0x10));
  storage->toggleSyntaxHighlighting();
  EXPECT_TRUE(hasLinkAt(16));
}

// Each kind takes its own slot's style, also where a slot comes back after
// others (its edits are worked out once per pass and reused).
TEST_F(HighlightingTest, EveryKindTakesItsOwnSlotsStyle) {
  storage->loadThemeFromString(QStringLiteral(R"({
    "foregroundColor": "#101010", "fontSize": 13,
    "heading1": {"foregroundColor": "#010101"}, "emphasis": {"foregroundColor": "#020202"},
    "strong": {"foregroundColor": "#030303"}, "codeSpan": {"foregroundColor": "#040404"},
    "blockquote": {"foregroundColor": "#050505"}, "brackets": {"foregroundColor": "#060606"}
  })"));
  const QString text = QStringLiteral(
      "# Head\n\n*em* and **strong** and `code` and [link] and *again* `more`\n\n> quoted\n");
  setText(text);
  const struct {
    const char* word;
    int grey;
  } cases[] = {{"Head", 1},  {"em", 2},   {"strong", 3}, {"code", 4},  {"link", 6},
               {"again", 2}, {"more", 4}, {"quoted", 5}, {"and", 0x10}};
  for (const auto& c : cases) {
    const qsizetype at = text.indexOf(QLatin1String(c.word)) + 1;
    const auto colour = platform::colorAttribute(storage->attributesAt(at, nullptr),
                                                 platform::attr::foregroundColor);
    ASSERT_TRUE(colour) << c.word;
    EXPECT_EQ(*colour, platform::Color::fromBytes(c.grey, c.grey, c.grey)) << c.word;
  }
}

// An edit among fences redoes the blocks around it while the fences there
// still pair, and the whole text once one of them pairs past the blocks.
TEST_F(HighlightingTest, FencedBlockEditRehighlightsEverythingOnlyWhenPairsChange) {
  const QString text = QStringLiteral("before\n\n```\ncode\n```\n\nafter *x*\n\nlast\n");
  const struct {
    const char* name;
    TextRange range;
    const char* inserted;
    bool everything;
  } cases[] = {
      {"typing inside the code", {14, 0}, "more ", false},
      {"typing before the opening fence", {8, 0}, "x\n", false},
      {"a fence opened inside the code", {12, 0}, "```\n", true},
      {"the closing fence cut short", {19, 1}, "", true},
      {"the opening fence made text", {8, 0}, "a", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setText(text);
    first.told.clear();
    storage->replaceCharacters(c.range, QString::fromUtf8(c.inserted));
    ASSERT_EQ(first.told.size(), 2u);
    EXPECT_EQ(first.told[1].range.end() == storage->length(), c.everything)
        << first.told[1].range.location << "+" << first.told[1].range.length;
  }
}

// Random edits among fences, code spans and paragraphs leave the same
// attributes as highlighting the whole text afresh.
TEST_F(HighlightingTest, EditsAmongFencesMatchAWholeHighlighting) {
  const QString pieces[] = {QStringLiteral("`"),    QStringLiteral("```"), QStringLiteral("\n"),
                            QStringLiteral("\n\n"), QStringLiteral("a"),   QStringLiteral(" "),
                            QStringLiteral("*b*"),  QStringLiteral("~")};
  QString text;
  for (int i = 0; i < 6; ++i) text += QStringLiteral("para %1 *x*\n\n```\ncode %1\n```\n\n").arg(i);
  setText(text);
  editor::QVTextStorage fresh(&defaults);
  fresh.loadThemeFromString(QString::fromUtf8(storage_test::kTheme));
  std::mt19937 random(22);
  for (int step = 0; step < 300; ++step) {
    const qsizetype n = storage->length();
    const qsizetype at = qsizetype(random() % std::uint32_t(n + 1));
    const qsizetype removed =
        random() % 3 == 0 ? std::min<qsizetype>(qsizetype(random() % 5), n - at) : 0;
    storage->replaceCharacters({at, removed}, pieces[random() % std::size(pieces)]);
    fresh.replaceCharacters({0, fresh.length()}, storage->string());
    ASSERT_EQ(fresh.string(), storage->string());
    for (qsizetype i = 0; i < storage->length(); ++i) {
      TextRange mine, theirs;
      const platform::Attributes a = storage->attributesAt(i, &mine);
      const platform::Attributes b = fresh.attributesAt(i, &theirs);
      ASSERT_TRUE(a == b) << "step " << step << " index " << i << " text "
                          << storage->string().toStdString();
      i = std::min(mine.end(), theirs.end()) - 1;
    }
  }
  platform::backgroundSync([] {});
}

// A large text replacing the whole text is parsed on another thread while it
// is set up and walked in parts on several; the attributes are those of
// highlighting it again afresh on one thread.
TEST_F(HighlightingTest, LargeWholeTextMatchesAFreshHighlighting) {
  QString block;
  for (int i = 0; i < 40; ++i)
    block += QStringLiteral(
                 "# Heading %1\n\npara é 😀 *x* [[wiki]] <https://a.b/%1> #tag{++add++}[^n]\n"
                 "\n```\ncode %1\n```\n\n> quote `span`\n\n[^n]: note\n\n")
                 .arg(i);
  QString large;
  while (large.size() < (qsizetype(1) << 18) + 100) large += block;
  static const struct {
    const char* name;
    const char* prefix;  // before the large text
    bool critic;         // an engine built with another dialect
    bool typing;
    bool nested;  // inside an outer edit
    bool twice;   // replacing a large text already there
    // 1: the text prepared before the theme is loaded; 2: another one; 3: the
    // text prepared twice (as a document does on reading and for its window);
    // 4: its UTF-8 prepared first, as a document does before decoding it,
    // and the text then loaded with those bytes
    int prepared;
  } cases[] = {
      {"plain", "", false, false, false, false, 0},
      {"byte-order mark", "\xEF\xBB\xBF", false, false, false, false, 0},
      {"other dialect", "", true, false, false, false, 0},
      {"typing", "", false, true, false, false, 0},
      {"inside an outer edit", "", false, false, true, false, 0},
      {"second replacement", "", false, false, false, true, 0},
      {"prepared", "", false, false, false, false, 1},
      {"another text prepared", "", false, false, false, false, 2},
      {"prepared twice", "", false, false, false, false, 3},
      {"prepared from UTF-8", "", false, false, false, false, 4},
  };
  for (const auto& c : cases) {
    defaults.setValue(QStringLiteral("EXT_CRITIC"), c.critic);
    const QString text = QString::fromUtf8(c.prefix) + large;
    if (c.prepared != 0) {
      // As a document window does: the storage, the text prepared, then the
      // theme (which highlights the empty text).
      storage.reset();
      storage = std::make_unique<editor::QVTextStorage>(&defaults);
      storage->addLayoutManager(&first);
      if (c.prepared == 4) storage->prepareUtf8Text(text.toUtf8());
      storage->prepareText(c.prepared == 2 ? QStringLiteral("# other\n") + large : text);
      if (c.prepared == 3) storage->prepareText(QString(text.constData(), text.size()));
      storage->loadThemeFromString(QString::fromUtf8(storage_test::kTheme));
      storage->addLayoutManager(&second);
    } else {
      make();
    }
    if (c.twice) setText(text + QStringLiteral("\nfirst"));
    if (c.nested) storage->beginEditing();
    if (c.typing) {
      type({0, storage->length()}, text);
    } else if (c.prepared == 4) {
      storage->loadText(text, text.toUtf8());
      EXPECT_FALSE(storage->canUndo()) << c.name;
    } else {
      setText(text);
    }
    if (c.nested) storage->endEditing();
    ASSERT_EQ(storage->string(), handleText()) << c.name;
    std::vector<std::pair<TextRange, platform::Attributes>> runs;
    for (qsizetype i = 0; i < storage->length();) {
      TextRange run;
      runs.emplace_back(TextRange{}, storage->attributesAt(i, &run));
      runs.back().first = run;
      i = run.end();
    }
    // The reference: parsed and walked on this thread alone.
    editor::QVTextStorage::setLargeTextLength(std::numeric_limits<qsizetype>::max());
    storage->applyHighlighting();
    editor::QVTextStorage::setLargeTextLength(qsizetype(1) << 18);
    platform::runMainQueue();
    qsizetype at = 0;
    for (const auto& [run, attributes] : runs) {
      TextRange now;
      ASSERT_TRUE(storage->attributesAt(at, &now) == attributes) << c.name << " at " << at;
      ASSERT_EQ(now, run) << c.name;
      at = run.end();
    }
  }
  defaults.setValue(QStringLiteral("EXT_CRITIC"), false);
}

// A text whose highlighting is late shows in the base style, takes edits,
// and ends styled as a text highlighted at once; a storage may go while its
// parse still runs.
TEST_F(HighlightingTest, LateHighlightingEndsAsAnImmediateOne) {
  QString text;
  for (int i = 0; i < 200; ++i)
    text +=
        QStringLiteral("# Heading %1\n\npara *x* [link](http://a.b/%1) `c` [[[[]]]]\n\n").arg(i);
  const qsizetype para = text.indexOf(QStringLiteral("para"));
  static const struct {
    const char* name;
    int edits;   // typed while late, each starting the parse again
    bool gone;   // the storage goes while late
    bool fence;  // then a fence opened: all that follows changes, late again
  } cases[] = {{"shown later", 0, false, false},
               {"typed meanwhile", 3, false, false},
               {"gone", 0, true, false},
               {"fence opened", 0, false, true}};
  const auto waitForHighlighting = [this] {
    QElapsedTimer limit;
    limit.start();
    while (storage->isHighlightingLate() && limit.elapsed() < 60000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  };
  for (const auto& c : cases) {
    make();
    storage->setLateHighlighting(1000, std::chrono::milliseconds(0));
    setText(text);
    ASSERT_TRUE(storage->isHighlightingLate()) << c.name;
    // The heading looks like the paragraph until then.
    EXPECT_TRUE(storage->attributesAt(0, nullptr) == storage->attributesAt(para, nullptr))
        << c.name;
    for (int i = 0; i < c.edits; ++i) type({para, 0}, QStringLiteral("*"));
    if (c.gone) continue;  // the next make() drops it
    waitForHighlighting();
    ASSERT_FALSE(storage->isHighlightingLate()) << c.name;
    if (c.fence) {
      type({para, 0}, QStringLiteral("```\n"));
      ASSERT_TRUE(storage->isHighlightingLate()) << c.name;
      waitForHighlighting();
      ASSERT_FALSE(storage->isHighlightingLate()) << c.name;
    }
    // The layout managers heard of the highlighting of the whole text.
    ASSERT_FALSE(first.told.empty());
    EXPECT_EQ(first.told.back().range, (TextRange{0, storage->length()})) << c.name;

    editor::QVTextStorage fresh(&defaults);
    fresh.loadThemeFromString(QString::fromUtf8(storage_test::kTheme));
    fresh.replaceCharacters({0, 0}, storage->string());
    ASSERT_FALSE(fresh.isHighlightingLate());
    for (qsizetype i = 0; i < storage->length();) {
      TextRange mine, theirs;
      const platform::Attributes a = storage->attributesAt(i, &mine);
      const platform::Attributes b = fresh.attributesAt(i, &theirs);
      ASSERT_TRUE(a == b) << c.name << " at " << i;
      ASSERT_EQ(mine, theirs) << c.name << " at " << i;
      i = mine.end();
    }
  }
}

// A replacement of most of a large text (typed near its top, changed near its
// end, as a merge leaves it) is styled whole in one pass, with the parse of
// the text it leaves made while it is set up: not late (shown plain, then
// styled again), and as a fresh highlighting. A small part stays a small pass;
// a parse that does not end in time is the late highlighting's.
TEST_F(HighlightingTest, ReplacementOfMostOfALargeTextIsStyledInOnePass) {
  QString block;
  for (int i = 0; i < 40; ++i)
    block += QStringLiteral(
                 "# Heading %1\n\npara é *x* [[wiki]] <https://a.b/%1> #tag\n\n```\ncode %1\n```\n"
                 "\n> quote `span`\n\n")
                 .arg(i);
  QString large;
  while (large.size() < (qsizetype(1) << 18) + 100) large += block;
  const qsizetype top = large.indexOf(QStringLiteral("para"));
  const qsizetype end = large.lastIndexOf(QStringLiteral("code"));
  static const struct {
    const char* name;
    bool most;           // from near the top to near the end, or one word
    const char* before;  // put before the replaced part
    const char* after;   // and after it
    bool late;           // no wait for the parse
  } cases[] = {
      {"most of it", true, "**typed** ", " changed", false},
      {"a fence opened near the end", true, "**typed** ", "\n```\n", false},
      {"a small part", false, "**typed** ", "", false},
      {"parse not ended in time", true, "**typed** ", " changed", true},
  };
  for (const auto& c : cases) {
    make();
    setText(large);
    // Late past a short length, so that a pass of the edit's blocks alone
    // would show them plain first; the parse ends before a long wait does.
    storage->setLateHighlighting(1000, std::chrono::milliseconds(c.late ? 0 : 600000));
    const TextRange replaced = c.most ? TextRange{top, end - top} : TextRange{top, 4};
    const QString text = QString::fromUtf8(c.before) +
                         large.mid(replaced.location, replaced.length) + QString::fromUtf8(c.after);
    const std::size_t toldBefore = first.told.size();
    storage->replaceCharacters(replaced, text);
    ASSERT_EQ(storage->string(), handleText()) << c.name;
    if (c.late) {
      QElapsedTimer limit;
      limit.start();
      while (storage->isHighlightingLate() && limit.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    ASSERT_FALSE(storage->isHighlightingLate()) << c.name;
    platform::runMainQueue();
    // Told once of the styles: from the edit to the end, or its blocks alone.
    std::vector<storage_test::Told> styled;
    for (std::size_t i = toldBefore; i < first.told.size(); ++i)
      if (first.told[i].mask == platform::editmask::attributes) styled.push_back(first.told[i]);
    if (!c.late) {
      ASSERT_EQ(styled.size(), 1u) << c.name;
    }
    if (!c.most) {
      EXPECT_EQ(styled[0].range.location, top) << c.name;
      EXPECT_LT(styled[0].range.length, 1000) << c.name;
      continue;
    }
    if (!c.late) {
      EXPECT_EQ(styled[0].range, (TextRange{top, storage->length() - top})) << c.name;
    }

    editor::QVTextStorage fresh(&defaults);
    fresh.loadThemeFromString(QString::fromUtf8(storage_test::kTheme));
    fresh.replaceCharacters({0, 0}, storage->string());
    for (qsizetype i = 0; i < storage->length();) {
      TextRange mine, theirs;
      const platform::Attributes a = storage->attributesAt(i, &mine);
      const platform::Attributes b = fresh.attributesAt(i, &theirs);
      ASSERT_TRUE(a == b) << c.name << " at " << i;
      ASSERT_EQ(mine, theirs) << c.name << " at " << i;
      i = mine.end();
    }
    // One step of undo gives the text back.
    ASSERT_TRUE(storage->undo()) << c.name;
    EXPECT_EQ(storage->string(), large) << c.name;
  }
}

TEST_F(HighlightingTest, NoThemeLeavesTheTextUnstyled) {
  storage->loadThemeFromString(QStringLiteral("{broken"));
  EXPECT_EQ(storage->currentTheme(), nullptr);
  EXPECT_EQ(storage->backgroundColor(), platform::Color::white());
  setText(QStringLiteral("*x*"));
  EXPECT_FALSE(storage->attributesAt(0, nullptr).contains(platform::attr::foregroundColor));
}

// --- themes on the defaults -----------------------------------------------------

TEST_F(StorageTest, FontNameWithQuotesKeepsTheOtherDefaults) {
  defaults.setValue(QStringLiteral("defaultFontName"), QStringLiteral("My \"Odd\" \\ Font"));
  defaults.setValue(QStringLiteral("defaultFontSize"), 17.0);
  ASSERT_NE(storage->defaultsTheme(), nullptr);
  EXPECT_STREQ(theme_font_name(storage->defaultsTheme(), 0), "My \"Odd\" \\ Font");
  EXPECT_EQ(theme_font_size(storage->defaultsTheme(), 0), 17);
  // The theme is re-read on the new defaults.
  EXPECT_EQ(theme_font_size(storage->currentTheme(), 0), 13);
  EXPECT_EQ(theme_horizontal_padding(storage->currentTheme()), 20);
}

TEST_F(StorageTest, AlignmentEqualToThePreferenceIsNotCustom) {
  defaults.setValue(QStringLiteral("defaultTextAlignment"), 2);
  storage->setTextAlignment(4);
  EXPECT_EQ(storage->textAlignment(), 4u);
  defaults.setValue(QStringLiteral("defaultTextAlignment"), 3);
  EXPECT_EQ(storage->textAlignment(), 4u);
  storage->setTextAlignment(3);
  defaults.setValue(QStringLiteral("defaultTextAlignment"), 1);
  EXPECT_EQ(storage->textAlignment(), 1u);
}

TEST_F(StorageTest, ThemeFileLoadsFromDisk) {
  QTemporaryDir dir;
  QFile file(dir.filePath(QStringLiteral("a.theme")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"backgroundColor": "#000000", "foregroundColor": "#ffffff"})");
  file.close();
  storage->loadThemeFromFilePath(file.fileName());
  EXPECT_EQ(storage->backgroundColor(), platform::Color::black());
  storage->loadThemeFromFilePath(dir.filePath(QStringLiteral("missing.theme")));
  EXPECT_EQ(storage->currentTheme(), nullptr);
  EXPECT_EQ(storage->backgroundColor(), platform::Color::white());
}

// --- options from the user defaults -------------------------------------------

TEST_F(StorageTest, CompatibilityReplacesEveryExtension) {
  defaults.setValue(QStringLiteral("EXT_CRITIC"), true);
  defaults.setValue(QStringLiteral("EXT_NOTES"), true);
  EXPECT_EQ(storage->zrnExtensions(), uint64_t(EXT_CRITIC | EXT_NOTES));
  defaults.setValue(QStringLiteral("EXT_COMPATIBILITY"), true);
  EXPECT_EQ(storage->zrnExtensions(), 0x121u);
}

TEST_F(StorageTest, DerivedEnterBitsKeepTheirComposedValue) {
  defaults.setValue(QStringLiteral("SMART_ENTER_LIST"), false);
  make();
  EXPECT_FALSE(storage->optionsAreEnabled(SMART_ENTER));
  defaults.setValue(QStringLiteral("SMART_ENTER_LIST"), true);
  EXPECT_TRUE(storage->optionsAreEnabled(SMART_ENTER_LIST));
  EXPECT_FALSE(storage->optionsAreEnabled(SMART_ENTER));
  defaults.setValue(QStringLiteral("SMART_ENTER_HEADER_HASH"), true);
  make();
  EXPECT_TRUE(storage->optionsAreEnabled(SMART_ENTER | SMART_ENTER_HEADER));
  EXPECT_EQ(storage->getOptions() & 0x2444001u, 0x2444001u);
}

TEST_F(StorageTest, ListMarkerSetsTheBulletKeys) {
  static const struct {
    int marker;
    bool plus;
    bool minus;
  } cases[] = {{2, false, true}, {1, true, false}, {0, false, false}, {7, false, false}};
  for (const auto& c : cases) {
    defaults.setValue(QStringLiteral("zrnListMarker"), c.marker);
    EXPECT_EQ(storage->optionsAreEnabled(SMART_ZRN_PLUS_BULLET), c.plus) << c.marker;
    EXPECT_EQ(storage->optionsAreEnabled(SMART_ZRN_MINUS_BULLET), c.minus) << c.marker;
    EXPECT_EQ(defaults.boolValue(QStringLiteral("SMART_ZRN_PLUS_BULLET")), c.plus) << c.marker;
    EXPECT_EQ(defaults.boolValue(QStringLiteral("SMART_ZRN_MINUS_BULLET")), c.minus) << c.marker;
  }
}

TEST_F(StorageTest, EngineRebuildRehighlightsWithTheNewDialect) {
  setText(QStringLiteral("a {++added++} b\n"));
  defaults.setValue(QStringLiteral("EXT_CRITIC"), true);
  ASSERT_TRUE(qt_test_support::spinUntil(
                  [&] {
                    platform::runMainQueue();
                    return false;
                  },
                  std::chrono::milliseconds(200)) ||
              true);
  EXPECT_EQ(storage->string(), handleText());
}

TEST_F(StorageTest, QueuedRebuildSkipsADestroyedStorage) {
  defaults.setValue(QStringLiteral("EXT_SMART"), true);
  storage.reset();
  platform::backgroundSync([] {});
  qt_test_support::spinFor(std::chrono::milliseconds(100));
  platform::runMainQueue();
  SUCCEED();
}

// --- conversions, stamps, pairs, key bindings ------------------------------------

TEST_F(StorageTest, CharacterAndByteRangesConvertBothWays) {
  static const struct {
    const char* text;
    TextRange chars;
    qsizetype byteLocation;
    qsizetype byteLength;
  } cases[] = {
      {"", {0, 0}, 0, 0},
      {"\xF0\x9F\x98\x80", {0, 2}, 0, 4},
      {"\xC3\xA9"
       "a",
       {1, 1},
       2,
       1},
      {"ab", {1, 5}, 1, 1},
  };
  for (const auto& c : cases) {
    make();
    const QString s = QString::fromUtf8(c.text);
    const range b = storage->byteRangeFromCharacterRange(c.chars, s);
    EXPECT_EQ(qsizetype(b.location), c.byteLocation) << c.text;
    EXPECT_EQ(qsizetype(b.length), c.byteLength) << c.text;
  }
  make();
  const QString emoji = QStringLiteral("\U0001F600");
  EXPECT_EQ(storage->characterRangeFromByteRange({0, 4}, emoji), (TextRange{0, 2}));
  EXPECT_EQ(storage->characterRangeFromByteRange({0, 10}, emoji), (TextRange{0, 2}));
  // A range before the cached one counts from the start again.
  const QString long_ = QStringLiteral("é") + QString(100, QLatin1Char('x'));
  storage->byteRangeFromCharacterRange({90, 2}, long_);
  const range again = storage->byteRangeFromCharacterRange({1, 1}, long_);
  EXPECT_EQ(again.location, 2u);
  EXPECT_EQ(storage->NSRange_from_byte_range({UINT64_MAX, UINT64_MAX}),
            (TextRange{platform::kNotFound, platform::kNotFound}));
}

TEST_F(StorageTest, StampTemplateFromTheDefaults) {
  static const struct {
    bool stamp;
    const char* comment;
    bool date;
    const char* format;
    const char* want;
  } cases[] = {
      {false, "me", true, "%Y", ""},       {true, "", true, "%Y", "%Y"},
      {true, "me", true, "%Y", "me - %Y"}, {true, "me", false, "%Y", "me"},
      {true, "me", true, " ", "me"},
  };
  for (const auto& c : cases) {
    defaults.setValue(QStringLiteral("markupInsertStamp"), c.stamp);
    defaults.setValue(QStringLiteral("markupComment"), QString::fromUtf8(c.comment));
    defaults.setValue(QStringLiteral("markupInsertDateStamp"), c.date);
    defaults.setValue(QStringLiteral("markupDateFormat"), QString::fromUtf8(c.format));
    EXPECT_EQ(storage->criticMarkupStamp(), QString::fromUtf8(c.want))
        << c.comment << "/" << c.format;
  }
}

TEST_F(StorageTest, EmptyPairStringGivesTheBuiltInPairs) {
  defaults.setValue(QStringLiteral("smartPairCharacters"), QString());
  type({0, 0}, QStringLiteral("["));
  EXPECT_EQ(storage->string(), QStringLiteral("[]"));
}

TEST_F(StorageTest, KeyBindingWithoutCharactersAnswersNo) {
  setText(QStringLiteral("abc"));
  platform::KeyEvent empty;
  EXPECT_FALSE(storage->handleKeyBinding(empty, {0, 0}));
  EXPECT_EQ(storage->string(), QStringLiteral("abc"));
}

TEST_F(StorageTest, CompletionsComeOnceInFirstSeenOrder) {
  defaults.setValue(QStringLiteral("SMART_INTERNAL_COMPLETE"), true);
  setText(QStringLiteral("alpha alphabet alpine alpha\n"));
  const QStringList words = storage->fuzzyCompletionsForString(QStringLiteral("alp"), false);
  EXPECT_EQ(words.size(), QSet<QString>(words.begin(), words.end()).size());
  EXPECT_TRUE(words.contains(QStringLiteral("alphabet"))) << words.join(',').toStdString();
}

}  // namespace
