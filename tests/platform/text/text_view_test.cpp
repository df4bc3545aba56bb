/*
 * Runs a real text view through keys, mouse, input method, drag and drop, completion, zoom and
 * scrolling, and checks the text, the selection and what is painted. The events go to a shown view
 * over a storage that the test owns, and the results are read back from the storage, the view and
 * its layout manager. Layout is done piece by piece with estimates for the rest, so several tests
 * grab the view first to force a paint. The later tests hold that scheme to its limits with texts
 * of up to two million characters.
 */
#include "platform/text/text_view.h"

#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QListWidget>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QUrl>

#include "platform/notification_center.h"
#include "platform/widgets/pasteboard.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/text/text_test_support.h"
#include "tests/platform/text/window_keys.h"

namespace platform {
namespace {

using text_test::mono;
using text_test::monoAttributes;
using text_test::pressWindowKey;
using text_test::sendKey;
using text_test::typeText;

// A storage that keeps its own backing store, as the editor's does, applies a
// typing rule of its own ("(" gains its ")"), and logs every replacement.
class PairingStorage : public TextStorage {
 public:
  const QString& string() const override { return backing_.string(); }
  Attributes attributesAt(qsizetype index, TextRange* range) const override {
    return backing_.attributesAt(index, range);
  }
  // Logs the request as it arrives and then applies the pairing rule, so the log shows "(" where
  // "()" is stored. The report must use the stored length: "(" typed at {2, 0} is reported as {2,
  // 2} with a change of 2. Reporting one character would leave the layout managers with a wrong
  // length.
  void replaceCharacters(TextRange range, const QString& text) override {
    replacements.push_back({range, text});
    const QString stored = text == u"(" ? QStringLiteral("()") : text;
    beginEditing();
    backing_.replaceCharacters(range, stored);
    // Goes straight to the backing store, inside the same group, so the font comes without a
    // second report. An empty text has nothing to style.
    if (backing_.length() > 0) backing_.setAttributes(monoAttributes(), {0, backing_.length()});
    edited(editmask::characters, {range.location, stored.size()}, stored.size() - range.length);
    endEditing();
  }
  void setAttributes(const Attributes& attributes, TextRange range) override {
    beginEditing();
    backing_.setAttributes(attributes, range);
    edited(editmask::attributes, range, 0);
    endEditing();
  }
  // The ranges are in the text as it was before each replacement.
  std::vector<std::pair<TextRange, QString>> replacements;

 private:
  AttributedString backing_;
};

// A view that counts its drawing passes.
class CountingView : public TextView {
 public:
  using TextView::TextView;
  int draws = 0;

 protected:
  // Counts the pass and then draws as usual; tests compare the count before and after an event to
  // see whether the view was painted again.
  void drawRect(QPainter& painter, const QRectF& dirty) override {
    ++draws;
    TextView::drawRect(painter, dirty);
  }
};

// A shown, focused view in a known font and size. The storage stays the test's own and is declared
// before the fixture, so it outlives the view that points to it.
struct ViewFixture {
  explicit ViewFixture(TextStorage* storage = nullptr, int width = 400, int height = 300)
      : view(storage) {
    view.setFont(mono());
    view.resize(width, height);
    view.show();
    view.activateWindow();
    view.setFocus();
    // Gives the show, activation and focus events time to arrive.
    qt_test_support::spinFor(std::chrono::milliseconds(20));
  }
  CountingView view;
};

TEST(TextView, KeysMapToStandardActions) {
  // An empty want means that the key is no standard action of the text view and is left to others.
  struct Case {
    int key;
    Qt::KeyboardModifiers modifiers;
    std::optional<StandardAction> want;
  };
  using A = TextAction;
  // The second member of a StandardAction says whether the movement extends the selection. Shift
  // sets it for movements but not for Backspace, and with Delete and Insert it picks another
  // action instead, cut or paste.
  const Case cases[] = {
      {Qt::Key_Left, Qt::NoModifier, StandardAction{A::moveLeft}},
      {Qt::Key_Left, Qt::ShiftModifier, StandardAction{A::moveLeft, true}},
      {Qt::Key_Left, Qt::ControlModifier, StandardAction{A::moveWordLeft}},
      {Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier,
       StandardAction{A::moveWordRight, true}},
      // Alt with the arrows and Backspace is no editing key on this desktop.
      {Qt::Key_Left, Qt::AltModifier, std::nullopt},
      {Qt::Key_Right, Qt::AltModifier | Qt::ShiftModifier, std::nullopt},
      {Qt::Key_Up, Qt::AltModifier, std::nullopt},
      {Qt::Key_Backspace, Qt::AltModifier, std::nullopt},
      {Qt::Key_Delete, Qt::AltModifier, std::nullopt},
      {Qt::Key_Up, Qt::ControlModifier, StandardAction{A::moveToBeginningOfParagraph}},
      {Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier,
       StandardAction{A::moveToEndOfParagraph, true}},
      {Qt::Key_Home, Qt::NoModifier, StandardAction{A::moveToBeginningOfLine}},
      {Qt::Key_End, Qt::ShiftModifier, StandardAction{A::moveToEndOfLine, true}},
      {Qt::Key_Home, Qt::ControlModifier | Qt::ShiftModifier,
       StandardAction{A::moveToBeginningOfDocument, true}},
      {Qt::Key_End, Qt::ControlModifier, StandardAction{A::moveToEndOfDocument}},
      {Qt::Key_PageDown, Qt::ShiftModifier, StandardAction{A::pageDown, true}},
      {Qt::Key_Backspace, Qt::NoModifier, StandardAction{A::deleteBackward}},
      {Qt::Key_Backspace, Qt::ShiftModifier, StandardAction{A::deleteBackward}},
      {Qt::Key_Backspace, Qt::ControlModifier, StandardAction{A::deleteWordBackward}},
      {Qt::Key_Delete, Qt::NoModifier, StandardAction{A::deleteForward}},
      {Qt::Key_Delete, Qt::ControlModifier, StandardAction{A::deleteWordForward}},
      {Qt::Key_Delete, Qt::ShiftModifier, StandardAction{A::cut}},
      {Qt::Key_Insert, Qt::ControlModifier, StandardAction{A::copy}},
      {Qt::Key_Insert, Qt::ShiftModifier, StandardAction{A::paste}},
      // Ctrl with a letter stays the menus' and the key bindings', even where
      // the desktop binds it to an editing key.
      {Qt::Key_E, Qt::ControlModifier, std::nullopt},
      {Qt::Key_K, Qt::ControlModifier, std::nullopt},
      {Qt::Key_U, Qt::ControlModifier, std::nullopt},
      {Qt::Key_D, Qt::ControlModifier, std::nullopt},
      {Qt::Key_Return, Qt::NoModifier, StandardAction{A::insertNewline}},
      {Qt::Key_Return, Qt::ControlModifier, std::nullopt},  // left to the editor's own handling
      {Qt::Key_Tab, Qt::NoModifier, StandardAction{A::insertTab}},
      {Qt::Key_Backtab, Qt::ShiftModifier, StandardAction{A::insertBacktab}},
      // With Ctrl, Tab and Shift+Tab are the window's tab keys, not the text's.
      {Qt::Key_Tab, Qt::ControlModifier, std::nullopt},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, std::nullopt},
      {Qt::Key_Escape, Qt::NoModifier, StandardAction{A::cancelOperation}},
      {Qt::Key_Escape, Qt::AltModifier, StandardAction{A::complete}},
      {Qt::Key_A, Qt::ControlModifier, StandardAction{A::selectAll}},
      {Qt::Key_V, Qt::ControlModifier, StandardAction{A::paste}},
      {Qt::Key_A, Qt::NoModifier, std::nullopt},
  };
  for (const Case& c : cases) {
    // Only the A key carries a text. This makes the plain A a typed letter, which must not be
    // taken for an action, while Ctrl+A with the same text still selects everything.
    const KeyEvent event =
        keyEventFromQt(c.key, c.modifiers, c.key == Qt::Key_A ? QStringLiteral("a") : QString());
    EXPECT_EQ(standardActionForKeyEvent(event), c.want)
        << "key " << c.key << " modifiers " << int(c.modifiers);
  }
}

TEST(TextView, MovementsAndDeletions) {
  // The actions run in order from the start selection; the flag beside each one says whether it
  // extends.
  struct Case {
    const char* name;
    TextRange start;
    std::vector<std::pair<TextAction, bool>> actions;
    TextRange want;
    const char16_t* text = nullptr;  // the text afterwards, when it changes
  };
  using A = TextAction;
  // Offsets in the text: "one" from 0, "two" from 4, a break at 7, "three" from 8, "four" from 14,
  // a break at 18, "five" from 19, the end at 23. Two words to the right from 0 stop at 3 and then
  // 7, the ends of the words. A plain move right with {0, 2} selected only collapses it to 2. A
  // caret already at a paragraph's end goes on to the next end, from 7 to 18, and a selected
  // paragraph takes its break along, {8, 11}.
  const Case cases[] = {
      {"word right", {0, 0}, {{A::moveWordRight, false}, {A::moveWordRight, false}}, {7, 0}},
      {"word left from inside a word", {10, 0}, {{A::moveWordLeft, false}}, {8, 0}},
      {"extend then collapse right",
       {0, 0},
       {{A::moveRight, true}, {A::moveRight, true}, {A::moveRight, false}},
       {2, 0}},
      {"end of paragraph, then the next one",
       {1, 0},
       {{A::moveToEndOfParagraph, false}, {A::moveToEndOfParagraph, false}},
       {18, 0}},
      {"beginning of paragraph from its start goes to the previous",
       {8, 0},
       {{A::moveToBeginningOfParagraph, false}},
       {0, 0}},
      {"down keeps the column", {2, 0}, {{A::moveDown, false}}, {10, 0}},
      {"select all", {3, 0}, {{A::selectAll, false}}, {0, 23}},
      {"select word", {10, 0}, {{A::selectWord, false}}, {8, 5}},
      {"select paragraph", {10, 0}, {{A::selectParagraph, false}}, {8, 11}},
      {"delete word backward",
       {7, 0},
       {{A::deleteWordBackward, false}},
       {4, 0},
       u"one \nthree four\nfive"},
      {"delete forward joins lines",
       {7, 0},
       {{A::deleteForward, false}},
       {7, 0},
       u"one twothree four\nfive"},
      {"end of line", {9, 0}, {{A::moveToEndOfLine, false}}, {18, 0}},
      {"beginning of line extending", {12, 0}, {{A::moveToBeginningOfLine, true}}, {8, 4}},
  };
  for (const Case& c : cases) {
    // A new storage for each case, because some of the actions delete text.
    BasicTextStorage storage(QStringLiteral("one two\nthree four\nfive"), monoAttributes());
    ViewFixture f(&storage);
    f.view.setSelectedRange(c.start);
    for (const auto& [action, extend] : c.actions) f.view.doCommand(action, extend);
    EXPECT_EQ(f.view.selectedRange(), c.want) << c.name;
    if (c.text != nullptr) {
      EXPECT_EQ(storage.string(), QString::fromUtf16(c.text)) << c.name;
    }
  }
}

// The desktop's editing keys pressed in a window, with and without Shift.
TEST(TextView, DesktopEditingKeys) {
  // 0 "alpha", 6 "beta", 12 "gamma", 17 break; 18 two blanks, 20 "delta_x",
  // 28 "epsilon", 35 ".", 36 break; 37 an empty line; 38 "zeta", 42 the end.
  const QString text = QStringLiteral("alpha beta, gamma\n  delta_x epsilon.\n\nzeta");
  const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier,
                              ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
  using Case = text_test::KeyCase;
  // Ctrl+Left stops at the starts of words and Ctrl+Right at their ends, so from 10 the right
  // arrow passes the comma, the blank and "gamma" to reach 17. A break is a stop of its own: one
  // press goes from 17 to 18 or back, and from 35 the caret stops at 36 before the break. Home
  // goes to 18, before the two blanks, not to the first letter at 20. Ctrl+Backspace at 24 removes
  // "delt", from the word's start at 20, and leaves "a_x".
  const Case cases[] = {
      {"Ctrl+Left to the word's start", {15, 0}, Qt::Key_Left, ctrl, {12, 0}},
      {"Ctrl+Left again to the word before", {12, 0}, Qt::Key_Left, ctrl, {6, 0}},
      {"Ctrl+Shift+Left selects", {15, 0}, Qt::Key_Left, ctrl | shift, {12, 3}},
      {"Ctrl+Left at a line's start goes over the break", {18, 0}, Qt::Key_Left, ctrl, {17, 0}},
      {"Ctrl+Right to the word's end", {6, 0}, Qt::Key_Right, ctrl, {10, 0}},
      {"Ctrl+Right over the blank and the next word", {10, 0}, Qt::Key_Right, ctrl, {17, 0}},
      {"Ctrl+Shift+Right selects", {6, 0}, Qt::Key_Right, ctrl | shift, {6, 4}},
      {"Ctrl+Right at a line's end goes over the break", {17, 0}, Qt::Key_Right, ctrl, {18, 0}},
      {"Ctrl+Right stops at the line's end", {35, 0}, Qt::Key_Right, ctrl, {36, 0}},
      {"Ctrl+Backspace at a line's end deletes one word",
       {17, 0},
       Qt::Key_Backspace,
       ctrl,
       {12, 0},
       "alpha beta, \n  delta_x epsilon.\n\nzeta"},
      {"Ctrl+Backspace inside a word deletes its start",
       {24, 0},
       Qt::Key_Backspace,
       ctrl,
       {20, 0},
       "alpha beta, gamma\n  a_x epsilon.\n\nzeta"},
      {"Ctrl+Backspace at a line's start joins the lines",
       {18, 0},
       Qt::Key_Backspace,
       ctrl,
       {17, 0},
       "alpha beta, gamma  delta_x epsilon.\n\nzeta"},
      {"Ctrl+Backspace on an empty line takes its break",
       {37, 0},
       Qt::Key_Backspace,
       ctrl,
       {36, 0},
       "alpha beta, gamma\n  delta_x epsilon.\nzeta"},
      {"Ctrl+Backspace deletes a selection",
       {6, 6},
       Qt::Key_Backspace,
       ctrl,
       {6, 0},
       "alpha gamma\n  delta_x epsilon.\n\nzeta"},
      {"Ctrl+Delete deletes the next word",
       {5, 0},
       Qt::Key_Delete,
       ctrl,
       {5, 0},
       "alpha, gamma\n  delta_x epsilon.\n\nzeta"},
      {"Ctrl+Delete at a line's end joins the lines",
       {17, 0},
       Qt::Key_Delete,
       ctrl,
       {17, 0},
       "alpha beta, gamma  delta_x epsilon.\n\nzeta"},
      {"Home", {24, 0}, Qt::Key_Home, none, {18, 0}},
      {"Shift+Home", {24, 0}, Qt::Key_Home, shift, {18, 6}},
      {"End", {20, 0}, Qt::Key_End, none, {36, 0}},
      {"Shift+End", {20, 0}, Qt::Key_End, shift, {20, 16}},
      {"Ctrl+Home", {24, 0}, Qt::Key_Home, ctrl, {0, 0}},
      {"Ctrl+Shift+Home", {24, 0}, Qt::Key_Home, ctrl | shift, {0, 24}},
      {"Ctrl+End", {3, 0}, Qt::Key_End, ctrl, {42, 0}},
      {"Ctrl+Shift+End", {3, 0}, Qt::Key_End, ctrl | shift, {3, 39}},
      {"Ctrl+Up to the paragraph's start", {24, 0}, Qt::Key_Up, ctrl, {18, 0}},
      {"Ctrl+Shift+Down to the paragraph's end", {20, 0}, Qt::Key_Down, ctrl | shift, {20, 16}},
      {"Left", {15, 0}, Qt::Key_Left, none, {14, 0}},
      {"Shift+Left", {15, 0}, Qt::Key_Left, shift, {14, 1}},
      {"Down", {2, 0}, Qt::Key_Down, none, {20, 0}},
      {"Shift+Down", {2, 0}, Qt::Key_Down, shift, {2, 18}},
      {"Backspace",
       {17, 0},
       Qt::Key_Backspace,
       none,
       {16, 0},
       "alpha beta, gamm\n  delta_x epsilon.\n\nzeta"},
      {"Delete",
       {0, 0},
       Qt::Key_Delete,
       none,
       {0, 0},
       "lpha beta, gamma\n  delta_x epsilon.\n\nzeta"},
      // Alt is no word key here: nothing moves, nothing is deleted or typed.
      {"Alt+Left", {15, 0}, Qt::Key_Left, alt, {15, 0}},
      {"Alt+Shift+Right", {15, 0}, Qt::Key_Right, alt | shift, {15, 0}},
      {"Alt+Backspace", {17, 0}, Qt::Key_Backspace, alt, {17, 0}},
      {"Alt+Delete", {12, 0}, Qt::Key_Delete, alt, {12, 0}},
  };
  for (const Case& c : cases) {
    BasicTextStorage storage(text, monoAttributes());
    ViewFixture f(&storage);
    // The keys are pressed in the window, so the view has to hold the focus to get them.
    qt_test_support::spinUntil([&] { return f.view.hasFocus(); });
    ASSERT_TRUE(f.view.hasFocus()) << c.name;
    f.view.setSelectedRange(c.start);
    pressWindowKey(&f.view, c.key, c.modifiers);
    EXPECT_EQ(f.view.selectedRange(), c.want) << c.name;
    // A case without a text of its own expects the text unchanged, which also shows that a plain
    // movement or an Alt key deletes nothing.
    EXPECT_EQ(storage.string(), c.after != nullptr ? QString::fromUtf8(c.after) : text) << c.name;
  }
}

// Shift+Delete cuts, Ctrl+Insert copies and Shift+Insert pastes.
TEST(TextView, DesktopClipboardKeys) {
  BasicTextStorage storage(QStringLiteral("one two\nthree"), monoAttributes());
  ViewFixture f(&storage);
  // The steps build on each other through the one general pasteboard. "two" is copied and the text
  // stays; "one " is cut with its blank; the paste at the end then brings back the later of the
  // two.
  f.view.setSelectedRange({4, 3});
  pressWindowKey(&f.view, Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("two"));
  EXPECT_EQ(storage.string(), QStringLiteral("one two\nthree"));
  f.view.setSelectedRange({0, 4});
  pressWindowKey(&f.view, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("one "));
  EXPECT_EQ(storage.string(), QStringLiteral("two\nthree"));
  f.view.setSelectedRange({storage.length(), 0});
  pressWindowKey(&f.view, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(storage.string(), QStringLiteral("two\nthreeone "));
}

TEST(TextView, LineEndsOfWrappedLinesStayOnTheirLine) {
  BasicTextStorage storage(
      QStringLiteral("alpha beta gamma delta epsilon zeta eta theta iota kappa"), monoAttributes());
  ViewFixture f(&storage, 200, 200);
  // At 200 pixels the text cannot fit on one line. The fragment's range includes the blank at
  // which the line broke.
  const LineFragment first = f.view.layoutManager().lineFragmentForCharacter(0);
  ASSERT_LT(first.characterRange.end(), storage.length());  // it wraps
  f.view.setSelectedRange({2, 0});
  f.view.doCommand(TextAction::moveToEndOfLine);
  const qsizetype end = f.view.selectedRange().location;
  EXPECT_EQ(end, first.characterRange.end() - 1);  // before the blank the line broke at
  // The offset alone does not show on which line the caret is drawn, so its top is compared with
  // the first line's. Line rectangles are in the container and caret rectangles in the view's
  // bounds, hence the added origin.
  EXPECT_NEAR(f.view.caretRects().front().top(),
              first.rect.top() + f.view.textContainerOrigin().y(), 0.01);
}

TEST(TextView, TypingGoesThroughTheStorageSubclass) {
  PairingStorage storage;
  ViewFixture f(&storage);
  int changes = 0;
  QObject::connect(&f.view, &TextView::textChanged, [&] { ++changes; });
  // Three keys make three replacements and three change signals. The third adds two characters to
  // the text but still counts as one change.
  typeText(&f.view, QStringLiteral("ab("));
  EXPECT_EQ(storage.string(), QStringLiteral("ab()"));
  ASSERT_EQ(storage.replacements.size(), 3u);
  // The logged range is where "(" was typed, behind "ab".
  EXPECT_EQ(storage.replacements[2].first, (TextRange{2, 0}));
  EXPECT_EQ(changes, 3);
  sendKey(&f.view, Qt::Key_Backspace);
  EXPECT_EQ(storage.string(), QStringLiteral("ab)"));  // the caret stood after "("
  sendKey(&f.view, Qt::Key_Return);
  EXPECT_EQ(storage.string(), QStringLiteral("ab\n)"));
  // The caret was at 3, between the brackets. Backspace took it to 2 and the new line to 3 again,
  // with ")" pushed behind it.
  EXPECT_EQ(f.view.selectedRange(), (TextRange{3, 0}));
}

TEST(TextView, SeveralCarets) {
  BasicTextStorage storage(QStringLiteral("abc\ndef\nghi"), monoAttributes());
  ViewFixture f(&storage);
  // One caret after the first letter of each line.
  f.view.setSelectedRanges({{1, 0}, {5, 0}, {9, 0}});
  ASSERT_EQ(f.view.caretRects().size(), 3u);
  typeText(&f.view, QStringLiteral("X"));
  EXPECT_EQ(storage.string(), QStringLiteral("aXbc\ndXef\ngXhi"));
  // Each caret moves by its own letter and by those typed before it: 1 + 1, 5 + 2 and 9 + 3.
  EXPECT_EQ(f.view.selectedRanges(), (std::vector<TextRange>{{2, 0}, {7, 0}, {12, 0}}));
  // The first Backspace takes the three X out again, the second the letters "a", "d" and "g"
  // before the carets.
  sendKey(&f.view, Qt::Key_Backspace);
  sendKey(&f.view, Qt::Key_Backspace);
  EXPECT_EQ(storage.string(), QStringLiteral("bc\nef\nhi"));
  // Carets on one spot merge; a caret inside a selection goes.
  f.view.setSelectedRanges({{1, 0}, {1, 0}, {3, 3}, {4, 0}});
  // The double caret at 1 becomes one, and 4 lies inside {3, 3}, which covers 3 to 5.
  EXPECT_EQ(f.view.selectedRanges(), (std::vector<TextRange>{{1, 0}, {3, 3}}));
  // Each caret's rectangle is on its own line.
  f.view.setSelectedRanges({{0, 0}, {3, 0}});
  const auto rects = f.view.caretRects();
  EXPECT_LT(rects[0].bottom(), rects[1].bottom());
}

TEST(TextView, CompositionEditsThroughTheStorage) {
  PairingStorage storage;
  ViewFixture f(&storage);
  typeText(&f.view, QStringLiteral("x abc"));
  f.view.setSelectedRange({2, 3});  // "abc" will be replaced by the composition
  // Drops the entries made by typing, so that the log holds only what the composition does.
  storage.replacements.clear();
  {
    // The text being composed goes into the storage like typed text, in place of the selection,
    // and the view remembers it as the marked range.
    QInputMethodEvent event(QStringLiteral("k"), {});
    QApplication::sendEvent(&f.view, &event);
  }
  EXPECT_EQ(storage.string(), QStringLiteral("x k"));
  ASSERT_FALSE(storage.replacements.empty());
  EXPECT_EQ(storage.replacements.front(),
            (std::pair<TextRange, QString>{{2, 3}, QStringLiteral("k")}));
  EXPECT_TRUE(f.view.hasMarkedText());
  EXPECT_EQ(f.view.markedRange(), (TextRange{2, 1}));
  {
    // The input method sends the whole composition again, not just the new letter, so "ka"
    // replaces the marked "k" and the marked range grows to two.
    QInputMethodEvent event(QStringLiteral("ka"), {});
    QApplication::sendEvent(&f.view, &event);
  }
  EXPECT_EQ(storage.string(), QStringLiteral("x ka"));
  EXPECT_EQ(f.view.markedRange(), (TextRange{2, 2}));
  {
    // A commit ends the composition: the final text replaces the marked "ka" and nothing stays
    // marked. The committed text is a single character, so the caret lands at 3.
    QInputMethodEvent event;
    event.setCommitString(QString::fromUtf8("\xE3\x81\x8B"));
    QApplication::sendEvent(&f.view, &event);
  }
  EXPECT_EQ(storage.string(), QString::fromUtf8("x \xE3\x81\x8B"));
  EXPECT_FALSE(f.view.hasMarkedText());
  EXPECT_EQ(f.view.selectedRange(), (TextRange{3, 0}));
  // Every change went through the storage's own replacement.
  EXPECT_EQ(storage.replacements.size(), 3u);
  // A composition abandoned by the input method removes its text.
  {
    QInputMethodEvent event(QStringLiteral("zz"), {});
    QApplication::sendEvent(&f.view, &event);
    // An event with neither a composition nor a commit text means that the input method gave up,
    // so the marked "zz" has to leave the storage.
    QInputMethodEvent cancel;
    QApplication::sendEvent(&f.view, &cancel);
  }
  EXPECT_EQ(storage.string(), QString::fromUtf8("x \xE3\x81\x8B"));
}

TEST(TextView, TwoViewsOfDifferentWidthsShareOneStorage) {
  BasicTextStorage storage(QString(), monoAttributes());
  for (int i = 0; i < 30; ++i)
    storage.replaceCharacters(
        {storage.length(), 0},
        QStringLiteral("paragraph %1 has enough words to wrap in a narrow view\n").arg(i));
  // Both views are given the same storage, and each lays the text out with a manager of its own
  // width.
  ViewFixture narrow(&storage, 200, 300);
  ViewFixture wide(&storage, 500, 300);
  EXPECT_NE(&narrow.view.layoutManager(), &wide.view.layoutManager());
  EXPECT_EQ(storage.layoutManagers().size(), 2u);
  narrow.view.grab();
  wide.view.grab();
  // Counts the lines over 56 characters. The first paragraph is 54 long with its break, so the
  // range holds all of it and the start of the next.
  const auto lines = [](TextView& v) {
    return v.layoutManager().lineFragmentsForCharacterRange({0, 56}).size();
  };
  EXPECT_GT(lines(narrow.view), lines(wide.view));

  narrow.view.setSelectedRange({0, 0});
  wide.view.setSelectedRange({30, 0});
  // Lets the paints caused by the new selections pass before the counts are taken, so that the
  // growth below comes from the typing.
  qt_test_support::spinFor(std::chrono::milliseconds(20));
  const int narrowBefore = narrow.view.draws, wideBefore = wide.view.draws;
  // The wide view was made last and took the focus, so it is given back before typing.
  narrow.view.setFocus();
  typeText(&narrow.view, QStringLiteral("NEW "));
  qt_test_support::spinUntil(
      [&] { return narrow.view.draws > narrowBefore && wide.view.draws > wideBefore; });
  EXPECT_GT(narrow.view.draws, narrowBefore);
  EXPECT_GT(wide.view.draws, wideBefore);
  // The caret in the narrow view was at 0, so the four characters go before the first word, and
  // before the other view's caret at 30.
  EXPECT_TRUE(storage.string().startsWith(u"NEW paragraph 0"));
  // The other view's caret moved with the text after it.
  EXPECT_EQ(wide.view.selectedRange(), (TextRange{34, 0}));
  // Both views laid the new text out at their own widths.
  EXPECT_EQ(wide.view.layoutManager().characterIndexForPoint(
                wide.view.layoutManager().caretRectForCharacter(4).center() + QPointF(1, 0)),
            4);
  EXPECT_GT(lines(narrow.view), lines(wide.view));
}

TEST(TextView, ZoomScalesTheViewAndHitTesting) {
  BasicTextStorage storage(QStringLiteral("zoom me please\nsecond line"), monoAttributes());
  ViewFixture f(&storage, 400, 300);
  f.view.setSelectedRange({5, 0});
  const QRectF caret = f.view.caretRects().front();
  const double width = f.view.textContainer().size().width();
  f.view.scaleUnitSquare(2);
  EXPECT_DOUBLE_EQ(f.view.zoom(), 2);
  // The container is measured in unscaled units, so at twice the zoom only half the width fits
  // into the same window.
  EXPECT_NEAR(f.view.textContainer().size().width(), width / 2, 1);
  const QRectF zoomed = f.view.caretRects().front();
  EXPECT_NEAR(zoomed.left(), caret.left(), 0.01);  // bounds are unscaled
  // The conversion to the viewport brings the zoom in: the caret keeps its place in the bounds but
  // is drawn twice as far from the left edge.
  const QPointF onScreen = f.view.boundsToViewport(zoomed.center());
  EXPECT_NEAR(onScreen.x(), caret.center().x() * 2, 1);
  // A click where the caret is drawn lands on the same character.
  const QPointF click =
      onScreen + QPointF(-1, 0) + f.view.viewport()->pos() - f.view.viewport()->pos();
  QMouseEvent press(QEvent::MouseButtonPress, click, f.view.viewport()->mapToGlobal(click),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.view.viewport(), &press);
  EXPECT_EQ(f.view.selectedRange(), (TextRange{5, 0}));
  f.view.setZoom(1);
  EXPECT_DOUBLE_EQ(f.view.zoom(), 1);
  // Going back to a zoom of 1 restores the old width, so nothing is lost by rounding on the way.
  EXPECT_NEAR(f.view.textContainer().size().width(), width, 0.01);
}

// Sends what Qt sends for a click: a press and a release. For a double click the second press
// comes as a double-click event, followed by another release. A press names the left button as
// held, a release names none.
void click(TextView& view, QPointF at, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           bool twice = false) {
  const QPoint global = view.viewport()->mapToGlobal(at.toPoint());
  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton,
                    modifiers);
  QApplication::sendEvent(view.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton,
                      modifiers);
  QApplication::sendEvent(view.viewport(), &release);
  if (twice) {
    QMouseEvent dbl(QEvent::MouseButtonDblClick, at, global, Qt::LeftButton, Qt::LeftButton,
                    modifiers);
    QApplication::sendEvent(view.viewport(), &dbl);
    QApplication::sendEvent(view.viewport(), &release);
  }
}

TEST(TextView, MouseSelection) {
  BasicTextStorage storage(QStringLiteral("alpha beta gamma\nsecond paragraph here"),
                           monoAttributes());
  ViewFixture f(&storage);
  // Finds a point in the viewport just right of the caret place before a character. Two units past
  // the caret's middle is still nearer to this place than to the next, so a click there gives the
  // same index.
  auto at = [&](qsizetype index) {
    const QRectF r = f.view.layoutManager().caretRectForCharacter(index).translated(
        f.view.textContainerOrigin());
    return f.view.boundsToViewport(r.center() + QPointF(2, 0));
  };
  click(f.view, at(7));
  EXPECT_EQ(f.view.selectedRange(), (TextRange{7, 0}));
  click(f.view, at(13), Qt::ShiftModifier);
  // Shift keeps the end at 7 and moves the other to 13.
  EXPECT_EQ(f.view.selectedRange(), (TextRange{7, 6}));
  click(f.view, at(7), Qt::NoModifier, true);  // double click: the word
  // The double click at 7 takes the whole of "beta", from 6 to 9.
  EXPECT_EQ(f.view.selectedRange(), (TextRange{6, 4}));
  click(f.view, at(7));  // third click soon after: the paragraph
  // The first paragraph has 16 characters and a break, 17 in all.
  EXPECT_EQ(f.view.selectedRange(), (TextRange{0, 17}));
  // Waits past the double-click time; otherwise the next press would count as one more click of
  // the same series.
  qt_test_support::spinFor(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
  // Drag from "second" into "paragraph".
  const QPointF from = at(17), to = at(24);
  QMouseEvent press(QEvent::MouseButtonPress, from, f.view.viewport()->mapToGlobal(from.toPoint()),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.view.viewport(), &press);
  // A move has no button of its own but reports the left one as held, which is what makes it a
  // drag.
  QMouseEvent move(QEvent::MouseMove, to, f.view.viewport()->mapToGlobal(to.toPoint()),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.view.viewport(), &move);
  EXPECT_EQ(f.view.selectedRange(), (TextRange{17, 7}));
  // Command-click adds a caret.
  click(f.view, at(2), Qt::ControlModifier);
  EXPECT_EQ(f.view.selectedRanges().size(), 2u);
}

TEST(TextView, ClipboardRoundTrip) {
  BasicTextStorage storage(QStringLiteral("copy this text"), monoAttributes());
  ViewFixture f(&storage);
  f.view.setSelectedRange({5, 4});
  sendKey(&f.view, Qt::Key_X, Qt::ControlModifier, QStringLiteral("x"));
  // Only the selected word goes, so the blanks on both sides of it are left next to each other.
  EXPECT_EQ(storage.string(), QStringLiteral("copy  text"));
  EXPECT_EQ(Pasteboard::general().string(), QStringLiteral("this"));
  f.view.setSelectedRange({0, 0});
  sendKey(&f.view, Qt::Key_V, Qt::ControlModifier, QStringLiteral("v"));
  EXPECT_EQ(storage.string(), QStringLiteral("thiscopy  text"));
  // The caret ends up behind the four pasted characters.
  EXPECT_EQ(f.view.selectedRange(), (TextRange{4, 0}));
}

// Turns a dropped link into text in angle brackets and leaves other data to the base class, as a
// subclass that handles some drops itself would.
class DropView : public TextView {
 public:
  using TextView::TextView;
  bool concludeDragOperation(const QMimeData& data) override {
    if (!data.hasUrls()) return TextView::concludeDragOperation(data);
    // No position is given here: the text goes in at the selection, so the view must have moved
    // the caret to the drop point before it calls this hook.
    insertText(QStringLiteral("<%1>").arg(data.urls().front().toString()));
    return true;
  }
};

TEST(TextView, DropInsertsAtThePointThroughTheHook) {
  BasicTextStorage storage(QStringLiteral("drop here"), monoAttributes());
  DropView view(&storage);
  view.setFont(mono());
  view.resize(400, 200);
  view.show();
  // Plays a whole drag: enter, move and drop at a point just right of the given character's caret
  // place. If the view refuses the enter, the drag ends there, as Qt sends no drop to a widget
  // that did not accept it.
  auto drop = [&](qsizetype index, QMimeData* data) {
    const QRectF r =
        view.layoutManager().caretRectForCharacter(index).translated(view.textContainerOrigin());
    const QPointF at = view.boundsToViewport(r.center() + QPointF(1, 0));
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QDropEvent event(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &event);
    return event.isAccepted();
  };
  QMimeData text;
  text.setText(QStringLiteral("[T]"));
  EXPECT_TRUE(drop(5, &text));
  // Offset 5 is behind "drop" and its blank, so the text lands before "here".
  EXPECT_EQ(storage.string(), QStringLiteral("drop [T]here"));
  QMimeData url;
  url.setUrls({QUrl(QStringLiteral("https://example.com/a"))});
  EXPECT_TRUE(drop(0, &url));
  EXPECT_EQ(storage.string(), QStringLiteral("<https://example.com/a>drop [T]here"));
  QMimeData nothing;
  // Data with neither text nor links is refused, and the storage is not asked for anything.
  EXPECT_FALSE(drop(0, &nothing));
}

// Offers two fixed words whatever was typed, and records what the view asks for and how a
// completion ends.
class CompletingView : public TextView {
 public:
  using TextView::TextView;
  // Notes the partial word that the view found before the caret. The index names the suggestion
  // selected when the list opens, here the first.
  QStringList completionsForPartialWordRange(TextRange range, int* index) override {
    asked = string().mid(range.location, range.length);
    *index = 0;
    return {QStringLiteral("alphabet"), QStringLiteral("alpine")};
  }
  // Records the call and lets the base class do the insertion, so the text changes as usual.
  void insertCompletion(const QString& word, TextRange range, int movement, bool isFinal) override {
    calls.push_back({movement, isFinal});
    TextView::insertCompletion(word, range, movement, isFinal);
  }
  QString asked;
  std::vector<std::pair<int, bool>> calls;
};

TEST(TextView, CompletionHooks) {
  BasicTextStorage storage(QStringLiteral("say alp"), monoAttributes());
  CompletingView view(&storage);
  view.setFont(mono());
  view.resize(400, 300);
  view.show();
  // The caret is right behind "alp", which covers 4 to 6.
  view.setSelectedRange({7, 0});
  sendKey(&view, Qt::Key_Escape, Qt::AltModifier);
  ASSERT_TRUE(view.isCompleting());
  EXPECT_EQ(view.asked, QStringLiteral("alp"));
  // The list opens with "alphabet" selected, so one step down reaches "alpine" and Return takes
  // it.
  sendKey(&view, Qt::Key_Down);
  sendKey(&view, Qt::Key_Return);
  EXPECT_FALSE(view.isCompleting());
  EXPECT_EQ(storage.string(), QStringLiteral("say alpine"));
  ASSERT_FALSE(view.calls.empty());
  // The last call must be the final one and name the key that ended the list; the calls before it,
  // if there are some, are not pinned down.
  EXPECT_EQ(view.calls.back(), (std::pair<int, bool>{textmovement::returnKey, true}));
  // Escape cancels: nothing changes.
  sendKey(&view, Qt::Key_Escape, Qt::AltModifier);
  // This Escape has no modifier: it goes to the open list and closes it, while Alt+Escape opened
  // it.
  sendKey(&view, Qt::Key_Escape);
  EXPECT_EQ(view.calls.back(), (std::pair<int, bool>{textmovement::cancel, true}));
  EXPECT_EQ(storage.string(), QStringLiteral("say alpine"));
}

// The list opens below the caret, above it on the last lines of the view, and
// stays inside the view however far right the caret stands.
TEST(TextView, CompletionListStaysInsideTheView) {
  QString text;
  for (int i = 0; i < 60; ++i) text += QStringLiteral("line %1 alp\n").arg(i);
  // The last line is 50 characters long, which puts the caret far to the right, and no break
  // follows it, so the caret stands on the very last line.
  text += QString(46, u'x') + QStringLiteral(" alp");
  BasicTextStorage storage(text, monoAttributes());
  CompletingView view(&storage);
  view.setFont(mono());
  view.resize(400, 300);
  view.show();
  QWidget* port = view.viewport();
  const struct {
    const char* name;
    qsizetype caret;
    bool above;
  } cases[] = {
      {"first line", QStringLiteral("line 0 alp").size(), false},
      {"last line, far right", text.size(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view.setSelectedRange({c.caret, 0});
    // The list is placed by where the caret is on screen, so the caret's line is brought into view
    // before the list opens.
    view.scrollRangeToVisible({c.caret, 0});
    sendKey(&view, Qt::Key_Escape, Qt::AltModifier);
    ASSERT_TRUE(view.isCompleting());
    auto* list = view.findChild<QListWidget*>();
    ASSERT_NE(list, nullptr);
    const auto carets = view.caretRects();
    ASSERT_EQ(carets.size(), 1u);
    // The caret comes in bounds coordinates and the list's frame in those of the viewport, so both
    // corners are converted before the two are compared.
    const QRectF caret(view.boundsToViewport(carets[0].topLeft()),
                       view.boundsToViewport(carets[0].bottomRight()));
    const QRect frame = list->geometry();
    // The whole frame has to fit, so a list opened at the far right must be shifted to the left.
    EXPECT_TRUE(QRect(QPoint(0, 0), port->size()).contains(frame))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height() << " in "
        << port->width() << "x" << port->height();
    if (c.above)
      EXPECT_LE(frame.bottom(), caret.top());
    else
      EXPECT_GE(frame.top(), caret.bottom());
    // Closes the list so that the next case starts without one.
    sendKey(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isCompleting());
  }
}

TEST(TextView, NotificationsAndScrolling) {
  QString text;
  // Long enough that most of the text lies far outside the 300 pixels of the view.
  for (int i = 0; i < 2000; ++i)
    text += QStringLiteral("line %1 of a long document with some words in it\n").arg(i);
  BasicTextStorage storage(text, monoAttributes());
  ViewFixture f(&storage, 400, 300);
  int selectionChanges = 0, frameChanges = 0, posted = 0;
  QObject::connect(&f.view, &TextView::selectionChanged, [&] { ++selectionChanges; });
  QObject::connect(&f.view, &TextView::frameChanged, [&] { ++frameChanges; });
  ObservationToken token = NotificationCenter::defaultCenter().addObserver(
      kTextViewSelectionDidChangeNotification, &f.view, [&](const Notification&) { ++posted; });
  f.view.doCommand(TextAction::moveToEndOfDocument);
  // One movement gives one signal and one notification, not one for each step inside the command.
  EXPECT_EQ(selectionChanges, 1);
  EXPECT_EQ(posted, 1);
  EXPECT_GT(f.view.verticalScrollBar()->value(), 0);
  // Laying out the screen corrects estimates without moving the caret's line.
  f.view.setSelectedRange({text.size() / 2, 0});
  f.view.scrollRangeToVisible(f.view.selectedRange());
  // The caret's place on screen before the paint, when lines around it may still be estimated. The
  // grab lays them out, and the caret has to stay within one pixel of its place.
  const double before = f.view.boundsToViewport(f.view.caretRects().front().topLeft()).y();
  f.view.grab();
  const double after = f.view.boundsToViewport(f.view.caretRects().front().topLeft()).y();
  EXPECT_NEAR(before, after, 1.0);
  EXPECT_GE(after, 0);
  EXPECT_LT(after, 300);
  f.view.resize(300, 300);
  EXPECT_GE(frameChanges, 1);
}

// Text in a font twice the view's: the view's estimates of its height are
// about half its laid-out height. At these heights the estimate fits the
// view and the laid-out text does not, so the scroll bar's need must be
// decided from laid-out lines; decided from estimates, the bar that a paint
// brings narrows the view, the estimates hide it again, the wider view paints
// again, and so on without end.
TEST(TextView, AnIdleViewSettlesWhereEstimatesFitAndTheTextDoesNot) {
  QString text;
  for (int i = 0; i < 24; ++i)
    text += QStringLiteral("Paragraph %1 with a few words that wrap at narrow widths.\n").arg(i);
  // The storage's text is in size 24 and the view's font is 12; the difference between the two is
  // what makes the estimates too small.
  BasicTextStorage storage(text, monoAttributes(24));
  // The first size comes back later in the list, so it is reached once at the start and once from
  // another size.
  const QSize sizes[] = {{700, 600}, {400, 900}, {1400, 600}, {700, 600}, {360, 1200}};
  TextView view(&storage);
  view.setFont(mono(12));
  qt_test_support::PaintCounter counter(view.viewport());
  view.resize(sizes[0]);
  view.show();
  // Runs a fixed number of rounds of the event loop instead of waiting for a time, so a view that
  // keeps asking for paints gets the chance to show it.
  const auto spin = [](int iterations) {
    for (int i = 0; i < iterations; ++i) QCoreApplication::processEvents();
  };
  for (const QSize& size : sizes) {
    SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    view.resize(size);
    // The first forty rounds let the resize, the layout and the scroll bar settle. The next forty
    // are counted, and one late paint is allowed; a view caught in a loop would paint again and
    // again.
    spin(40);
    const int before = counter.paints;
    spin(40);
    EXPECT_LE(counter.paints - before, 1);
    EXPECT_TRUE(view.verticalScrollBar()->isVisible());
    LayoutManager& lm = view.layoutManager();
    // Lays out the whole text, which makes the used height a real one. It comes after the counting
    // because it does away with the estimates that the test is about.
    lm.ensureLayoutForCharacterRange({0, storage.length()});
    // Shows that the bar is truly needed at this size: the laid-out text, scaled by the zoom, is
    // taller than the viewport.
    EXPECT_GT(lm.usedRect().height() * view.zoom(), view.viewport()->height());
  }
}

// Ctrl+End, Page Up, a jump of the scroll bar and a click in a one-line
// file of two million characters: each lays out a few pieces near where it
// lands, never the paragraph.
TEST(TextView, MovingInAHugeParagraphLaysOutWhatIsNear) {
  QString text;
  // Ten characters repeated 200,000 times, without a single line break.
  for (int i = 0; i < 200'000; ++i) text += QStringLiteral("word *em* ");
  BasicTextStorage storage(text, monoAttributes());
  ViewFixture f(&storage, 400, 300);
  f.view.grab();
  const LayoutManager& lm = f.view.layoutManager();
  // Comes to 81,920 characters, about a twenty-fifth of the text.
  constexpr qsizetype kNear = 4 * (16384 + 4096);  // a screen's pieces and the caret's
  const auto caretInView = [&] {
    const QPointF at = f.view.boundsToViewport(f.view.caretRects().front().center());
    return at.y() >= 0 && at.y() < 300;
  };
  // The counter only runs on, so each step notes it first and checks the difference.
  qsizetype spent = lm.charactersLaidOut();

  sendKey(&f.view, Qt::Key_End, Qt::ControlModifier);
  f.view.grab();
  EXPECT_EQ(f.view.selectedRange(), (TextRange{text.size(), 0}));
  EXPECT_TRUE(caretInView());
  EXPECT_LE(lm.charactersLaidOut() - spent, kNear);

  spent = lm.charactersLaidOut();
  const double endY = f.view.caretRects().front().top();
  sendKey(&f.view, Qt::Key_PageUp);
  f.view.grab();
  // The caret has to move by a real page, well over 200 characters and 200 units of height in a
  // view 300 high, and not by a line or two.
  EXPECT_LT(f.view.selectedRange().location, text.size() - 200);
  EXPECT_LT(f.view.caretRects().front().top(), endY - 200);
  EXPECT_TRUE(caretInView());
  EXPECT_LE(lm.charactersLaidOut() - spent, kNear);

  // The scroll bar dragged to its middle, then a click there.
  spent = lm.charactersLaidOut();
  QScrollBar* bar = f.view.verticalScrollBar();
  // The middle of the bar is a place that was never laid out, so the view has to find its text
  // from estimates.
  bar->setValue(bar->maximum() / 2);
  f.view.grab();
  const QPoint click(100, 150);
  QMouseEvent press(QEvent::MouseButtonPress, click, f.view.viewport()->mapToGlobal(click),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(f.view.viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, click, f.view.viewport()->mapToGlobal(click),
                      Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(f.view.viewport(), &release);
  f.view.grab();
  const qsizetype clicked = f.view.selectedRange().location;
  // The bounds are wide, a quarter to three quarters of the text, because an estimated height
  // cannot hit the middle exactly.
  EXPECT_GT(clicked, text.size() / 4);
  EXPECT_LT(clicked, text.size() * 3 / 4);
  const QRectF caret = f.view.caretRects().front();
  const QPointF caretAt = f.view.boundsToViewport(caret.center());
  // The caret must be where the click was, within one line, although the layout done for the click
  // can shift the lines around it.
  EXPECT_NEAR(caretAt.y(), click.y(), caret.height());
  EXPECT_LE(lm.charactersLaidOut() - spent, kNear);

  // A find result far away, revealed and flashed.
  spent = lm.charactersLaidOut();
  // Starts at 666,671, far from both the end and the middle, where the steps above have laid text
  // out.
  const TextRange found{text.size() / 3 + 5, 4};
  f.view.scrollRangeToVisible(found);
  f.view.showFindIndicatorForRange(found);
  f.view.grab();
  const QPointF foundAt =
      f.view.boundsToViewport(f.view.layoutManager().boundingRectForCharacterRange(found).center() +
                              f.view.textContainerOrigin());
  EXPECT_GE(foundAt.y(), 0);
  EXPECT_LT(foundAt.y(), 300);
  EXPECT_LE(lm.charactersLaidOut() - spent, kNear);

  // Typing at the end relays the piece typed in.
  sendKey(&f.view, Qt::Key_End, Qt::ControlModifier);
  f.view.grab();
  // Read after the jump to the end has been painted, so that only the typing is counted.
  spent = f.view.layoutManager().charactersLaidOut();
  typeText(&f.view, QStringLiteral("abc"));
  f.view.grab();
  EXPECT_TRUE(storage.string().endsWith(QStringLiteral("* abc")));
  EXPECT_TRUE(caretInView());
  // Three keys were sent, and each may cost as much as one of the steps above.
  EXPECT_LE(lm.charactersLaidOut() - spent, 3 * kNear);
}

// Page Up and Page Down in a huge paragraph move the caret a page and the
// view a page, so that each screen follows the last, whatever was laid out
// or typed before and where the pieces are cut. The text is laid out larger
// than the view's font, so every estimate is far too short.
TEST(TextView, PagingInAHugeParagraphMovesOneScreen) {
  QString text;
  for (int i = 0; i < 40'000; ++i) text += QStringLiteral("word *em* ");
  // Comes to 98,305. The multiple, 98,304, is the fifth character of a ten-character group, the
  // blank after "word", and the cut lies right behind it. The next line makes sure of the blank.
  constexpr qsizetype kCut = 6 * 16384 + 1;  // after the blank at the multiple
  ASSERT_EQ(text[kCut - 1], u' ');
  Attributes large = monoAttributes(15);
  ParagraphStyle spaced;
  spaced.lineHeightMultiple = 1.5;
  large.insert(attr::paragraphStyle, QVariant::fromValue(spaced));
  // revealedAPageBelow: the caret revealed with its line's bottom a little
  // more than a page below the cut, so that the text laid out above it stops
  // short of the cut and a page above its middle lies past it.
  enum class Before { scrolledTo, revealed, revealedAPageBelow, laidOutAround };
  // How the text around the cut came to be laid out, whether something is typed before paging, and
  // the key to press.
  struct Case {
    const char* name;
    Before before;
    bool typed;
    int key;
  };
  const Case cases[] = {
      {"up, scrolled to", Before::scrolledTo, false, Qt::Key_PageUp},
      {"up, scrolled to, typed", Before::scrolledTo, true, Qt::Key_PageUp},
      {"up, revealed", Before::revealed, false, Qt::Key_PageUp},
      {"up, revealed, typed", Before::revealed, true, Qt::Key_PageUp},
      {"up, revealed a page below", Before::revealedAPageBelow, false, Qt::Key_PageUp},
      {"up, revealed a page below, typed", Before::revealedAPageBelow, true, Qt::Key_PageUp},
      {"up, laid out around", Before::laidOutAround, false, Qt::Key_PageUp},
      {"down, scrolled to", Before::scrolledTo, false, Qt::Key_PageDown},
      {"down, revealed, typed", Before::revealed, true, Qt::Key_PageDown},
      {"down, laid out around", Before::laidOutAround, false, Qt::Key_PageDown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BasicTextStorage storage(text, large);
    ViewFixture f(&storage, 400, 300);
    LayoutManager& lm = f.view.layoutManager();
    QScrollBar* bar = f.view.verticalScrollBar();
    const bool up = c.key == Qt::Key_PageUp;
    const double origin = f.view.textContainerOrigin().y();
    // Asking for a line lays it out, so the answer can differ from an earlier one for the same
    // character. Positions are therefore read again when needed, and characters are kept instead
    // of heights.
    const auto lineTop = [&](qsizetype i) { return lm.lineFragmentForCharacter(i).rect.top(); };
    // The view's top line in the container.
    const auto viewTop = [&] { return f.view.visibleRect().top() - origin; };
    // One unit from the left edge, so the answer is the start of the line at that height.
    const auto shownAt = [&](double y) { return lm.characterIndexForPoint({1, y}); };

    // Up: the caret a few lines below a cut, the view's top at the cut; down:
    // the caret a few lines above a cut, the cut at the view's bottom.
    const double cutTop = lineTop(kCut);
    const double h = lm.lineFragmentForCharacter(kCut).rect.height();
    // Makes the viewport 8.8 lines high; the frame is the part of the widget that is not viewport.
    // With the caret's middle 8.5 lines below the cut, a page above it is 0.3 lines before the
    // cut. Its line ends 9 lines below, so once revealed at the bottom the view starts 0.2 lines
    // after the cut.
    if (c.before == Before::revealedAPageBelow) {
      const int frame = f.view.height() - f.view.viewport()->height();
      f.view.resize(400, int(std::floor(8.8 * h)) + frame);
    }
    const double page = f.view.visibleRect().height();
    // The half lines aim at the middle of a line, so a small error in height does not pick its
    // neighbour: 3.5 lines below the cut is the middle of the fourth line.
    const double caretY = c.before == Before::revealedAPageBelow ? cutTop + 8.5 * h
                          : up                                   ? cutTop + 3.5 * h
                                                                 : cutTop - 3.5 * h;
    switch (c.before) {
      case Before::scrolledTo:
        // Adding the origin turns a container height into a scroll position. Going up, the cut is
        // at the top of the view; going down, one page is taken off to put it at the bottom.
        bar->setValue(int(std::lround(up ? cutTop + origin : cutTop + origin - page)));
        break;
      case Before::revealed:
      case Before::revealedAPageBelow:
        // Puts the caret in first and lets the view reveal it, so the view itself chooses what to
        // lay out and where to scroll.
        f.view.setSelectedRange({shownAt(caretY), 0});
        f.view.scrollRangeToVisible(f.view.selectedRange());
        break;
      case Before::laidOutAround:
        // Covers three multiples of 16,384 on each side of the cut. The line's top is then asked
        // for again, since real heights above the cut have replaced estimates and cutTop no longer
        // holds.
        lm.ensureLayoutForCharacterRange({kCut - 3 * 16384, 6 * 16384});
        bar->setValue(int(std::lround(lineTop(kCut) + origin - (up ? 0 : page))));
        break;
    }
    f.view.grab();
    // The revealed cases already have their caret. The others place it in the fourth line from the
    // edge it will page towards, as the view stands after its paint.
    if (c.before != Before::revealed && c.before != Before::revealedAPageBelow)
      f.view.setSelectedRange({shownAt(up ? viewTop() + 3.5 * h : viewTop() + page - 3.5 * h), 0});
    // The edit falls in the middle of text that is already laid out, and the grab lets the view
    // settle again before the paging is measured.
    if (c.typed) {
      typeText(&f.view, QStringLiteral("abc"));
      f.view.grab();
    }
    // Three pages in a row, so that the later ones start from what the paging itself laid out and
    // not from the prepared state.
    for (int press = 0; press < 3; ++press) {
      SCOPED_TRACE(press);
      const qsizetype from = f.view.selectedRange().location;
      // The first and last lines on the screen are kept as characters. Their heights can change
      // when the next page replaces estimates, but the characters still name the same lines.
      const qsizetype topLine = shownAt(viewTop());
      const qsizetype bottomLine = shownAt(viewTop() + page - 1);
      sendKey(&f.view, c.key);
      f.view.grab();
      const qsizetype to = f.view.selectedRange().location;
      // Measured now that the text between is laid out: the caret went a
      // page, not a line more or less.
      EXPECT_NEAR(up ? lineTop(from) - lineTop(to) : lineTop(to) - lineTop(from), page, h)
          << from << " to " << to;
      // The old screen's top line is the new one's bottom line, or the old
      // bottom line the new top one.
      if (up)
        EXPECT_NEAR(lineTop(topLine) - viewTop(), page - h, h);
      else
        EXPECT_NEAR(lineTop(bottomLine) - viewTop(), -h, h);
      // Measured from the top of the view, so 0 to page means that the caret is on the screen.
      const double caretAt = lm.caretRectForCharacter(to).center().y() - viewTop();
      EXPECT_GT(caretAt, 0);
      EXPECT_LT(caretAt, page);
    }
  }
}

// The up arrow on the first line after a cut, with the piece above never
// laid out, goes to the line just above, the last line of that piece.
TEST(TextView, ArrowUpAcrossACutMovesOneLine) {
  QString text;
  for (int i = 0; i < 20'000; ++i) text += QStringLiteral("word *em* ");
  constexpr qsizetype kCut = 6 * 16384 + 1;
  Attributes large = monoAttributes(15);
  ParagraphStyle spaced;
  spaced.lineHeightMultiple = 1.5;
  large.insert(attr::paragraphStyle, QVariant::fromValue(spaced));
  BasicTextStorage storage(text, large);
  ViewFixture f(&storage, 400, 300);
  LayoutManager& lm = f.view.layoutManager();
  const LineFragment first = lm.lineFragmentForCharacter(kCut);
  // Brings the line after the cut to the top of the view, so the paint has no need of the lines
  // before it.
  f.view.verticalScrollBar()->setValue(
      int(std::lround(first.rect.top() + f.view.textContainerOrigin().y())));
  f.view.grab();
  // Two characters into the first line after the cut, so the line above is across it.
  f.view.setSelectedRange({kCut + 2, 0});
  sendKey(&f.view, Qt::Key_Up);
  const qsizetype to = f.view.selectedRange().location;
  const LineFragment above = lm.lineFragmentForCharacter(to);
  // The line reached has to end exactly at the cut. An earlier end would mean that the caret had
  // skipped lines.
  EXPECT_EQ(above.characterRange.end(), kCut) << to;
  // The two lines touch without a gap or an overlap. The lower one is looked up again because
  // laying out the piece above can move it.
  EXPECT_DOUBLE_EQ(above.rect.bottom(), lm.lineFragmentForCharacter(kCut).rect.top());
}

// Counts the find indicator's yellow pixels in the view's image.
int yellowPixels(TextView& view) {
  const QImage image = view.viewport()->grab().toImage();
  int yellow = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // White fails on blue and black text on red, so only the yellow of the indicator is left to
      // count.
      if (c.red() > 200 && c.green() > 180 && c.blue() < 120) ++yellow;
    }
  }
  return yellow;
}

TEST(TextView, FindIndicatorFlashesTheRangeAndFades) {
  BasicTextStorage storage(QStringLiteral("alpha beta gamma\nsecond line\n"), monoAttributes());
  ViewFixture f(&storage);
  // The view has no such pixels of its own, so the counts below are the indicator's.
  EXPECT_EQ(yellowPixels(f.view), 0);
  f.view.showFindIndicatorForRange({6, 4});
  EXPECT_EQ(f.view.findIndicatorRange(), (TextRange{6, 4}));
  const int shown = yellowPixels(f.view);
  EXPECT_GT(shown, 50);
  // The box lies over "beta" alone, on the first line.
  const QRectF beta = f.view.layoutManager().boundingRectForCharacterRange({6, 4}).translated(
      f.view.textContainerOrigin());
  // The box may be a little larger than the word, by 6 units in width and 4 in height. A flash
  // over the whole line would go past this limit.
  EXPECT_LT(shown, (beta.width() + 6) * (beta.height() + 4));
  // Gone after about a second, its place redrawn (a long wait only for a busy machine).
  EXPECT_TRUE(qt_test_support::spinUntil([&] { return f.view.findIndicatorRange().isNotFound(); }));
  EXPECT_EQ(yellowPixels(f.view), 0);

  // A range past the end shows nothing; one reaching past it is cut at the end.
  f.view.showFindIndicatorForRange({100, 3});
  EXPECT_TRUE(f.view.findIndicatorRange().isNotFound());
  f.view.showFindIndicatorForRange({17, 100});
  // The text has 29 characters, 17 in the first line and 12 in the second, so a range from 17 is
  // cut to 12.
  EXPECT_EQ(f.view.findIndicatorRange(), (TextRange{17, 12}));
  // An edit ends it at once.
  f.view.setSelectedRange({0, 0});
  // The indicator from the line above is still showing when the key arrives, so its end here is
  // due to the edit and not to the fading.
  typeText(&f.view, QStringLiteral("x"));
  EXPECT_TRUE(f.view.findIndicatorRange().isNotFound());
  EXPECT_EQ(yellowPixels(f.view), 0);
}

}  // namespace
}  // namespace platform
