// The view themer on a real window holding a SQLite table, an outline, a text
// view and a search field; what it did is read back from the widgets.
#include "appcore/kit/view_themer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <string>
#include <utility>
#include <vector>

#include "appcore/kit/resource_manager.h"
#include "appcore/kit/sqlite_outline_view.h"
#include "appcore/kit/sqlite_table_view.h"
#include "platform/text/text_storage.h"
#include "platform/text/text_view.h"
#include "platform/widgets/appearance.h"
#include "platform/widgets/split_view.h"
#include "platform/widgets/window.h"
#include "tests/appcore/kit/kit_test_support.h"
#include "tests/platform/widgets/harness.h"
#include "tests/support/unusable_files.h"

using kit_test::TestDatabase;

namespace {

// The table rows go in as beta then alpha, so insertion order and key order differ. The single toc
// row has a NULL parent, which makes it a top-level row for the outline's query. Both views
// therefore have a row 0 for tests that index into them.
constexpr const char* kFixture =
    "CREATE TABLE item (key TEXT, start INTEGER, note TEXT);"
    "INSERT INTO item VALUES ('beta', 2, 'b'), ('alpha', 1, 'a');"
    "CREATE TABLE toc (rowid INTEGER PRIMARY KEY AUTOINCREMENT, key TEXT, start INTEGER,"
    " len INTEGER, parent INTEGER, expanded INTEGER DEFAULT 0, children INTEGER DEFAULT 0,"
    " ignore INTEGER DEFAULT 0);"
    "INSERT INTO toc VALUES (1, 'A', 0, 100, NULL, 0, 0, 0);";

// A window with a searchable table, an outline, a text view and, in a split
// view without a controller, a second table.
class ThemedWindow : public ::testing::Test {
 protected:
  // Builds the widget tree from the inside out and shows the window last, so tests that grab
  // pixels find views that are already laid out and visible. The table and the outline enter the
  // layout through their enclosing stack views, not directly.
  void SetUp() override {
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    table_ = new JNWSQLiteTableView;
    // Asks for the search field before the stack view is fetched and placed; the defaults test
    // later reads its palette through searchField().
    table_->options = JNWSQLiteViewOptions::searchField;
    row->addWidget(table_->enclosingStackView());
    table_->setQuery(
        sqlite_cached_query_new(db_.db(), "rowid, key, start, note", "item", nullptr, nullptr));
    outline_ = new JNWSQLiteOutlineView;
    row->addWidget(outline_->enclosingStackView());
    // The condition keeps child rows out of the top level; the fixture's one toc row passes it
    // because its parent is NULL.
    outline_->setQuery(sqlite_cached_query_new(db_.db(), "rowid, key, expanded, children", "toc",
                                               "WHERE parent is NULL", "ORDER BY start ASC"));
    text_ = new platform::TextView;
    row->addWidget(text_);
    loose_ = new platform::SplitView;
    // This table goes straight into the split view, with no enclosing stack view and no query. It
    // is the control for the test that such children keep their own look.
    looseTable_ = new JNWAppCoreTableView;
    loose_->addWidget(looseTable_);
    row->addWidget(loose_);
    window_.setCentralWidget(content);
    window_.resize(900, 400);
    harness::showWindow(&window_);
  }

  // Runs a theme text through the shared themer on this window. The result tells whether the text
  // was accepted, so tests assert it before they read any widget.
  bool apply(const char* json) {
    return JNWViewThemer::sharedThemer().applyThemeFromStringToWindow(QByteArray(json), &window_);
  }
  // The palette belongs to the window's appearance at the moment of the call, so call this after
  // apply(), which can change that appearance.
  QPalette own() const {
    return platform::paletteForAppearance(platform::windowAppearance(&window_));
  }
  // Gives null when the view's delegate is of another class, so a test can tell whether the
  // themer's delegate is installed at all.
  JNWThemeItemDelegate* delegateOf(QAbstractItemView* view) const {
    return qobject_cast<JNWThemeItemDelegate*>(view->itemDelegate());
  }
  // The colour a list paints below its last row.
  static QColor paintedBackground(QAbstractItemView* list) {
    // Samples three pixels in from the bottom right corner, which lies below the last row as the
    // fixture's lists are one or two rows long. Width and height come from the grabbed image
    // itself, so the point stays inside it at any screen scale.
    const QImage image = list->viewport()->grab().toImage();
    return image.pixelColor(image.width() - 3, image.height() - 3);
  }
  // Looks at the direct parent only and gives null if that is not a bordered container.
  platform::BorderedContainer* borderOf(QWidget* list) const {
    return qobject_cast<platform::BorderedContainer*>(list->parentWidget());
  }

  // Declared before the window so that it is destroyed after it: members go in reverse order, and
  // the views' queries read from this database.
  TestDatabase db_{kFixture};
  platform::Window window_;
  // These five pointers are set in SetUp and never deleted by the fixture; the widgets live in the
  // window's widget tree.
  JNWSQLiteTableView* table_;
  JNWSQLiteOutlineView* outline_;
  platform::TextView* text_;
  platform::SplitView* loose_;
  JNWAppCoreTableView* looseTable_;
};

TEST_F(ThemedWindow, EmptyObjectGivesTheDefaults) {
  // An empty object is a valid theme, not an error: it succeeds and sets the defaults checked
  // below.
  ASSERT_TRUE(apply("{}"));
  EXPECT_EQ(platform::windowAppearance(&window_), platform::Appearance::system);
  EXPECT_EQ(window_.palette().color(QPalette::Window), QColor(Qt::white));
  // The casts give both pointers one type, which the braced list needs to be iterated.
  for (QAbstractItemView* list :
       {static_cast<QAbstractItemView*>(table_), static_cast<QAbstractItemView*>(outline_)}) {
    EXPECT_EQ(list->palette().color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(list->palette().color(QPalette::Text), QColor(Qt::black));
    // Fatal, because the next lines dereference the delegate.
    ASSERT_NE(delegateOf(list), nullptr);
    EXPECT_EQ(delegateOf(list)->rowHeight, 16);
    EXPECT_EQ(delegateOf(list)->horizontalSpacing, 3);
    EXPECT_EQ(delegateOf(list)->verticalSpacing, 2);
    EXPECT_EQ(list->property("selectionHighlightStyle").toString(), "regular");
    // This is a plain widget flag that Qt stores on any platform, so the focus ring setting can be
    // read back even where no ring is drawn.
    EXPECT_TRUE(list->testAttribute(Qt::WA_MacShowFocusRect));
    ASSERT_NE(borderOf(list), nullptr);
    EXPECT_TRUE(borderOf(list)->drawsBorder());
  }
  EXPECT_EQ(text_->backgroundColor(), QColor(Qt::white));
  EXPECT_EQ(text_->textColor(), QColor(Qt::black));
  EXPECT_EQ(text_->insertionPointColor(), QColor(Qt::black));
  EXPECT_EQ(text_->selectionColor(), platform::TextView::defaultSelectionColor());
  // An invalid colour stands for "none given", so selected text has no colour of its own by
  // default.
  EXPECT_FALSE(text_->selectedTextColor().isValid());
  EXPECT_EQ(table_->searchField()->palette().color(QPalette::Text), QColor(Qt::black));
}

TEST_F(ThemedWindow, RootBackgroundColoursEverythingButTheHighlightSlots) {
  // The one colour in the highlight slot is its foreground. That separates what the slot was given
  // from what it might have inherited: its background must stay unset even though the root has
  // one.
  ASSERT_TRUE(apply(R"({"backgroundColor": "#112233", "foregroundColor": "#ddeeff",
                        "tableViewHighlighted": {"foregroundColor": "#ff0000"}})"));
  const QColor root(0x11, 0x22, 0x33);
  EXPECT_EQ(window_.palette().color(QPalette::Window), root);
  EXPECT_EQ(table_->palette().color(QPalette::Base), root);
  EXPECT_EQ(outline_->palette().color(QPalette::Base), root);
  // Painted too, though their bordered containers carry style sheets.
  EXPECT_EQ(paintedBackground(table_), root);
  EXPECT_EQ(paintedBackground(outline_), root);
  EXPECT_EQ(text_->backgroundColor(), root);
  EXPECT_EQ(text_->textColor(), QColor(0xdd, 0xee, 0xff));
  EXPECT_EQ(table_->highlightedTextColor, QColor(Qt::red));
  EXPECT_FALSE(table_->highlightedBackgroundColor.isValid()) << "slot 3 takes nothing from root";
  EXPECT_FALSE(table_->inactiveHighlightedBackgroundColor.isValid());
  // A highlighted foreground alone does not switch the table to drawing its own selection; a
  // highlighted background does.
  EXPECT_EQ(table_->property("selectionHighlightStyle").toString(), "regular");
}

TEST_F(ThemedWindow, TransparentElementColoursGiveThePlatformsOwn) {
  // Both element colours have zero alpha, written last: 00 in the eight-digit form and 0 in the
  // four-digit form. A transparent colour counts as given, so the root's #112233 and #445566 do
  // not fill in for it, and the platform's palette is used instead.
  ASSERT_TRUE(apply(R"({"backgroundColor": "#112233", "foregroundColor": "#445566",
                        "tableView": {"backgroundColor": "#12345600",
                                      "foregroundColor": "#fff0"}})"));
  EXPECT_EQ(table_->palette().color(QPalette::Base), own().color(QPalette::Base));
  EXPECT_EQ(table_->palette().color(QPalette::Text), own().color(QPalette::Text));
  EXPECT_FALSE(table_->textColor.isValid());
}

TEST_F(ThemedWindow, HighlightedBackgroundMakesTheTableDrawItsOwnSelection) {
  // The two slots end up in different colour groups of one palette: green under Active, blue under
  // Inactive.
  ASSERT_TRUE(apply(R"({"tableViewHighlighted": {"backgroundColor": "#00ff00"},
                        "tableViewInactive": {"backgroundColor": "#0000ff"}})"));
  EXPECT_EQ(table_->property("selectionHighlightStyle").toString(), "none");
  EXPECT_EQ(table_->palette().color(QPalette::Active, QPalette::Highlight), QColor(Qt::green));
  EXPECT_EQ(table_->palette().color(QPalette::Inactive, QPalette::Highlight), QColor(Qt::blue));
  // The outline does not take the selection colours.
  EXPECT_EQ(outline_->property("selectionHighlightStyle").toString(), "regular");
  // Applies a theme without those slots to the same window. Without a reset, the green would
  // outlive the theme that set it.
  ASSERT_TRUE(apply("{}"));
  EXPECT_EQ(table_->palette().color(QPalette::Active, QPalette::Highlight),
            own().color(QPalette::Active, QPalette::Highlight))
      << "a later theme takes the colour back";
}

TEST_F(ThemedWindow, FontNameChangesTheFirstColumnOnly) {
  // The application's own family is used because a name that cannot be found would leave the font
  // unchanged.
  const QString family = QApplication::font().family();
  const QByteArray json =
      QStringLiteral(R"({"tableView": {"fontName": "%1", "fontSize": 21}})").arg(family).toUtf8();
  ASSERT_TRUE(JNWViewThemer::sharedThemer().applyThemeFromStringToWindow(json, &window_));
  JNWThemeItemDelegate* delegate = delegateOf(table_);
  ASSERT_TRUE(delegate->hasFirstColumnFont);
  EXPECT_EQ(delegate->firstColumnFont.pointSizeF(), 21);
  // initFrom copies the table's font into each option, so a column that the delegate leaves alone
  // still reports that font.
  QStyleOptionViewItem first, third;
  first.initFrom(table_);
  third.initFrom(table_);
  // initStyleOption is what painting uses: column 0 gets the font, others keep theirs.
  struct Probe : JNWThemeItemDelegate {
    using JNWThemeItemDelegate::initStyleOption;
  };
  // A separate delegate that makes the protected initStyleOption callable. It receives the
  // installed delegate's two font fields, so the calls below act on what the theme produced.
  Probe probe;
  probe.firstColumnFont = delegate->firstColumnFont;
  probe.hasFirstColumnFont = true;
  probe.initStyleOption(&first, table_->model()->index(0, 0));
  // Column 2 is "start", the third in the query's order of rowid, key, start, note.
  probe.initStyleOption(&third, table_->model()->index(0, 2));
  EXPECT_EQ(first.font.pointSizeF(), 21);
  EXPECT_NE(third.font.pointSizeF(), 21);
}

TEST_F(ThemedWindow, UnknownFontLeavesTheFontAsItWas) {
  // An unknown font does not fail the theme: it is still applied and reports success, with just
  // the font left out.
  ASSERT_TRUE(apply(R"({"tableView": {"fontName": "No Such Font Anywhere"}})"));
  EXPECT_FALSE(delegateOf(table_)->hasFirstColumnFont);
}

TEST_F(ThemedWindow, RowHeightSpacingBorderAndFocusRing) {
  // Each row gives a theme and the values expected from it; 16, 3, 2, true, true are the defaults.
  // A zero row height counts as not given, and so does a value of the wrong type, such as the
  // string "24" or the number 0 for a boolean. 1e300 overflows a float and falls back to the
  // default, while 3e38 still fits and is capped at 100000.
  static const struct {
    const char* json;
    int rowHeight, horizontal, vertical;
    bool border, focusRing;
  } cases[] = {
      {R"({"rowHeight": 0})", 16, 3, 2, true, true},
      {R"({"tableView": {"rowHeight": 24, "horizontalPadding": 8, "verticalPadding": 4}})", 24, 8,
       4, true, true},
      {R"({"drawBorder": false, "tableView": {"drawFocusRing": false}})", 16, 3, 2, false, false},
      {R"({"tableView": {"rowHeight": "24", "drawBorder": 0}})", 16, 3, 2, true, true},
      // Sizes no float holds are not given; huge ones are capped.
      {R"({"tableView": {"rowHeight": 1e300, "horizontalPadding": -1e300}})", 16, 3, 2, true, true},
      {R"({"tableView": {"rowHeight": 3e9, "verticalPadding": 3e38}})", 100000, 3, 100000, true,
       true},
  };
  // The cases share one window, so each also shows that the one before left nothing behind: after
  // 24, 8 and 4, the next case must be back at 16, 3 and 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_TRUE(apply(c.json));
    EXPECT_EQ(delegateOf(table_)->rowHeight, c.rowHeight);
    EXPECT_EQ(delegateOf(table_)->horizontalSpacing, c.horizontal);
    EXPECT_EQ(delegateOf(table_)->verticalSpacing, c.vertical);
    // The table's row pitch includes the vertical spacing: 16 + 2 = 18 by default and 24 + 4 = 28
    // in the second case.
    EXPECT_EQ(table_->rowHeight(), c.rowHeight + c.vertical);
    EXPECT_EQ(borderOf(table_)->drawsBorder(), c.border);
    EXPECT_EQ(table_->testAttribute(Qt::WA_MacShowFocusRect), c.focusRing);
  }
}

TEST_F(ThemedWindow, SelectionFillsTheWholeRowOverTheCellSpacing) {
  // Wide spacing insets the text, never the selection's background.
  ASSERT_TRUE(apply(R"({"horizontalPadding": 40, "tableView": {"backgroundColor": "#ffffff"}})"));
  // Makes the outline wide enough for its shown column to exceed the 40 pixels of spacing; the
  // assertion on the cell's width depends on it.
  outline_->enclosingStackView()->setMinimumWidth(300);
  // Lets the event loop deliver the pending layout, so that visualRect() gives the new geometry.
  harness::spinFor(std::chrono::milliseconds(20));
  for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(outline_)}) {
    // The expected colour comes from the Active group, so the list takes the focus before it is
    // grabbed.
    list->setFocus();
    list->selectionModel()->select(list->model()->index(0, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QRect cell;  // the shown column's cell
    // Picks the widest cell of the row instead of naming a column. The rectangle starts out empty,
    // with width 0, so any column with a visible width replaces it.
    for (int column = 0; column < list->model()->columnCount(); ++column) {
      const QRect r = list->visualRect(list->model()->index(0, column));
      if (r.width() > cell.width()) cell = r;
    }
    ASSERT_GT(cell.width(), 40);
    const QImage image = list->viewport()->grab().toImage();
    const QColor highlight = list->palette().color(QPalette::Active, QPalette::Highlight);
    const int y = cell.center().y();
    // Probes 2 and 15 pixels in from both ends. Even if the spacing of 40 is split into 20 per
    // side, all four points lie inside the inset, where a background shrunk along with the text
    // would leave a gap.
    for (int x : {cell.left() + 2, cell.left() + 15, cell.right() - 15, cell.right() - 2})
      EXPECT_EQ(image.pixelColor(x, y), highlight)
          << "x " << x << " of " << cell.left() << "-" << cell.right();
  }
}

TEST_F(ThemedWindow, AppearanceLightWinsOverDark) {
  // Light wins when both flags are true. The string "yes" is not a boolean and counts as not
  // given, so the window returns to the system appearance after the dark case before it.
  static const struct {
    const char* json;
    platform::Appearance want;
  } cases[] = {
      {R"({"lightWindow": true, "darkWindow": true})", platform::Appearance::light},
      {R"({"darkWindow": true})", platform::Appearance::dark},
      {R"({"darkWindow": "yes"})", platform::Appearance::system},
      {"{}", platform::Appearance::system},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    ASSERT_TRUE(apply(c.json));
    EXPECT_EQ(platform::windowAppearance(&window_), c.want);
    EXPECT_EQ(window_.palette().color(QPalette::WindowText),
              platform::paletteForAppearance(c.want).color(QPalette::WindowText));
  }
  // "#0000" has zero alpha, so the window takes the dark palette's own background. Leaving the key
  // out is different: the empty theme gives white.
  ASSERT_TRUE(apply(R"({"darkWindow": true, "backgroundColor": "#0000"})"));
  EXPECT_EQ(window_.palette().color(QPalette::Window),
            platform::paletteForAppearance(platform::Appearance::dark).color(QPalette::Window));
  EXPECT_EQ(outline_->palette().color(QPalette::Base),
            platform::paletteForAppearance(platform::Appearance::dark).color(QPalette::Base))
      << "an unset list background is the dark appearance's";
}

TEST_F(ThemedWindow, TextViewSelectionAndCaret) {
  // The three-digit forms double each digit, so #f00 equals #ff0000, which is Qt::red; the other
  // two match Qt::green and Qt::blue in the same way.
  ASSERT_TRUE(apply(R"({"textView": {"caretColor": "#f00", "selectionBackgroundColor": "#0f0",
                                     "selectionForegroundColor": "#00f"}})"));
  EXPECT_EQ(text_->insertionPointColor(), QColor(Qt::red));
  EXPECT_EQ(text_->selectionColor(), QColor(Qt::green));
  EXPECT_EQ(text_->selectedTextColor(), QColor(Qt::blue));
}

TEST_F(ThemedWindow, SelectedTextIsDrawnInItsColour) {
  // On a white selection background, red pixels can come only from the glyphs. The large font
  // gives strokes with solid red inside, not just blended edges.
  ASSERT_TRUE(apply(R"({"textView": {"selectionBackgroundColor": "#ffffff",
                                     "selectionForegroundColor": "#ff0000",
                                     "fontSize": 40}})"));
  // Replacing an empty range at 0 inserts the text; the selection then covers the first four
  // letters and leaves the second word unselected.
  text_->replaceCharacters({0, 0}, QStringLiteral("MMMM MMMM"));
  text_->setSelectedRange({0, 4});
  text_->setFocus();
  const QImage image = text_->viewport()->grab().toImage();
  int red = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Adds 1 for each pixel that is clearly red; the loose limits accept slightly blended pixels
      // too.
      red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
    }
  EXPECT_GT(red, 20) << "the selected glyphs are red";
}

TEST_F(ThemedWindow, SplitViewWithoutItsControllerKeepsItsChildren) {
  // Taken before the theme is applied, so the comparison is with the table's own earlier colour
  // and not with an assumed default.
  const QPalette before = looseTable_->palette();
  ASSERT_TRUE(apply(R"({"backgroundColor": "#123456"})"));
  EXPECT_EQ(looseTable_->palette().color(QPalette::Base), before.color(QPalette::Base));
  // Shows that the theme did reach the window, so the unchanged table above was really left out.
  EXPECT_EQ(table_->palette().color(QPalette::Base), QColor(0x12, 0x34, 0x56));
}

TEST_F(ThemedWindow, BadTextsChangeNothingAndArraysApplyTheDefaults) {
  // Starts from a colour that is not a default, so a rejected text that still reset the window to
  // white would show up.
  ASSERT_TRUE(apply(R"({"backgroundColor": "#123456"})"));
  // In order: no text, an unclosed object, a duplicate key and text after the end of the object.
  for (const char* bad : {"", "{", "{\"a\": 1, \"a\": 2}", "{} // comment"}) {
    EXPECT_FALSE(apply(bad)) << bad;
    EXPECT_EQ(table_->palette().color(QPalette::Base), QColor(0x12, 0x34, 0x56)) << bad;
  }
  // An array is valid JSON but holds no settings, so it acts like an empty object and the earlier
  // colour gives way to white.
  EXPECT_TRUE(apply("[1, 2]"));
  EXPECT_EQ(table_->palette().color(QPalette::Base), QColor(Qt::white));
  EXPECT_TRUE(apply("\xEF\xBB\xBF{}")) << "a byte-order mark is skipped";
  // An empty URL and a name without a theme file return false.
  EXPECT_FALSE(JNWViewThemer::sharedThemer().applyThemeFromURLToWindow(QUrl(), &window_));
  EXPECT_FALSE(JNWViewThemer::sharedThemer().applyThemeNamedToWindow("No Such Theme", &window_));
}

// A theme file past the bound, or anything but a readable regular file at
// the theme's path (a FIFO, a device link that never ends, ...), is not read
// and never waited on: one line in a run names it, and the window keeps its
// look.
TEST_F(ThemedWindow, AThemeFileThatCannotBeReadWhollyIsSkipped) {
  ASSERT_TRUE(apply(R"({"backgroundColor": "#123456"})"));
  QTemporaryDir folder;
  std::vector<std::pair<std::string, QString>> paths;
  const QString huge = folder.filePath("Huge.theme");
  QFile file(huge);
  // 40 GiB, or 42,949,672,960 bytes. The shift must be done in 64 bits, since the value does not
  // fit an int. The file is only resized, never written, so it takes almost no disk space.
  ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64{40} << 30));  // sparse
  file.close();
  paths.emplace_back("a file past the bound", huge);
  for (const auto& object : unusable_files::kObjects) {
    if (!unusable_files::available(object.kind)) continue;  // root reads mode 000
    // The number of paths so far makes each name unique; it starts at 1 because the huge file is
    // already in the list.
    const QString path = folder.filePath(QStringLiteral("%1.theme").arg(paths.size()));
    ASSERT_TRUE(unusable_files::make(object.kind, path)) << object.what;
    paths.emplace_back(object.what, path);
  }
  for (const auto& [what, path] : paths) {
    SCOPED_TRACE(what);
    testing::internal::CaptureStderr();
    // Tries each path twice: both attempts must fail, but the second must not log again.
    for (int i = 0; i < 2; ++i) {
      EXPECT_FALSE(JNWViewThemer::sharedThemer().applyThemeFromURLToWindow(
          QUrl::fromLocalFile(path), &window_));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "Skipping the theme file '" + path.toStdString() + "'";
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    // Searches on from just past the first match, so a second report of the same path would be
    // found.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "named once in a run\n" << log;
    EXPECT_EQ(table_->palette().color(QPalette::Base), QColor(0x12, 0x34, 0x56));
  }
}

TEST_F(ThemedWindow, ThemeFoundByNameThroughTheResourceManager) {
  QTemporaryDir support;
  const QByteArray oldData = qgetenv("XDG_DATA_HOME");
  // Points the lookup by name at the temporary folder, so the user's own themes play no part; the
  // old value is put back at the end.
  qputenv("XDG_DATA_HOME", support.path().toUtf8());
  QDir().mkpath(support.path() + "/Zarnith Software/Themes v2");
  QFile file(support.path() + "/Zarnith Software/Themes v2/Night.theme");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(R"({"darkWindow": true, "backgroundColor": "#010203"})");
  // Closing flushes the buffered text, which the themer could otherwise miss when it opens the
  // file by path.
  file.close();
  EXPECT_EQ(JNWViewThemer::filePathForTheme("Night"), file.fileName());
  EXPECT_TRUE(JNWViewThemer::sharedThemer().applyThemeNamedToWindow("Night", &window_));
  EXPECT_EQ(platform::windowAppearance(&window_), platform::Appearance::dark);
  EXPECT_EQ(text_->backgroundColor(), QColor(1, 2, 3));
  qputenv("XDG_DATA_HOME", oldData);
}

// A "fontName" of 150 bytes or more left no end mark; it is cut at a UTF-8
// character boundary.
TEST(ViewTheme, LongFontNameIsCutAtACharacter) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\xc3\xa9";  // 200 bytes of é
  const auto theme = view_theme_from_json("{\"fontName\": \"" + name + "\"}");
  ASSERT_NE(theme, nullptr);
  const char* cut = theme->attributes[view_slot::root].fontName;
  // With 150 bytes as the limit, 149 are left beside the end mark. That would split the 75th
  // two-byte character, so the cut falls back to 74 characters, or 148 bytes.
  EXPECT_EQ(std::strlen(cut), 148u);
  // Half a character would decode to the replacement character and encode back to other bytes, so
  // an equal round trip proves a clean cut.
  EXPECT_TRUE(QString::fromUtf8(cut).toUtf8() == QByteArray(cut));
  // The table slot inherits the root's font name, in its shortened form.
  EXPECT_EQ(std::string(theme->attributes[view_slot::tableView].fontName), std::string(cut));
}

TEST(ViewTheme, SlotsAndHasStyle) {
  // Mixes an inherited size, a slot with just a boolean, a slot with a size of its own and a slot
  // that is not an object.
  const auto theme = view_theme_from_json(
      R"({"fontSize": 11, "tableView": {"drawBorder": false}, "textView": {"rowHeight": 3},
          "searchField": 5})");
  ASSERT_NE(theme, nullptr);
  EXPECT_EQ(theme->hasStyle[view_slot::tableView], 0) << "the booleans alone are no style";
  EXPECT_EQ(theme->hasStyle[view_slot::textView], 1);
  // The value 5 is not an object, so it gives the slot no style, and the theme still loads.
  EXPECT_EQ(theme->hasStyle[view_slot::searchField], 0);
  // The table slot names no size and takes 11 from the root, while the highlight slot below stays
  // at 0.
  EXPECT_EQ(theme->attributes[view_slot::tableView].fontSize, 11);
  EXPECT_FALSE(theme->attributes[view_slot::tableView].drawBorder);
  EXPECT_EQ(theme->attributes[view_slot::tableViewHighlighted].fontSize, 0);
  EXPECT_FALSE(theme->attributes[view_slot::tableViewInactive].drawFocusRing);
  // An index as large as 200 still reads 11, the size given at the root.
  EXPECT_EQ(theme->attributes[200].fontSize, 11);
}

}  // namespace
