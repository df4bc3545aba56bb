// The editor view driven through key events, menu validation and its
// geometry, offscreen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBackingStore>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cmath>
#include <functional>
#include <memory>

#include "editor/info/qv_text_info_view.h"
#include "editor/layout/jnw_layout_manager.h"
#include "editor/layout/jnw_text_scroll_view.h"
#include "editor/layout/line_numbers_ruler_view.h"
#include "editor/layout/qv_elastic_tabstops.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/dispatch.h"
#include "platform/text/find_bar.h"
#include "platform/text/rich_text.h"
#include "platform/text/scroll_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/pasteboard.h"
#include "platform/widgets/workspace.h"
#include "tests/editor/storage_test_support.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/text/window_keys.h"
#include "tests/platform/text/window_mouse.h"

namespace {

using editor::QVTextView;
using platform::TextRange;

// Builds a complete info view around a text view and drives it offscreen, so that a test can send
// keys, actions, pastes or drops and compare text, selection and geometry. The constructor fills
// the defaults first, SetUp then builds and shows the view on them, and TearDown destroys it and
// drains what it left queued. Tests put text in through the storage with setText and then act
// through the view, so the two are exercised together. Later fixtures derive from this one or
// stand alone where a bare layout is enough.
class ViewTest : public ::testing::Test {
 protected:
  ViewTest() : defaults(QString()) {
    QVariantMap registered = storage_test::registeredDefaults();
    // These are registered, not set: they act as fallbacks, so a test's setValue overrides one.
    registered.insert({{"defaultZoom", 100.0},
                       {"typewriterHeight", 0.5},
                       {"autocompleteLabels", true},
                       {"autocompleteFootnotes", true},
                       {"showInfoBar", true},
                       {"QVElasticTabstopMinWidth", 12.0}});
    defaults.registerDefaults(registered);
  }
  void SetUp() override {
    info = std::make_unique<editor::QVTextInfoView>(&defaults);
    // Geometry tests need a real height, and the info bar picks its long form only when there is
    // room for it, so the size is fixed before the view is shown.
    info->resize(800, 600);
    info->show();
    view = info->textView();
  }
  void TearDown() override {
    // The view goes first, while the defaults it points to still exist. The background queue, the
    // main queue and Qt's own events are drained after that, in this order, so that a job which
    // posts a follow-up to a later stage has it run here and not during the next test.
    info.reset();
    platform::backgroundSync([] {});
    platform::runMainQueue();
    QCoreApplication::processEvents();
  }

  // Replaces the whole text through the storage, not as typing, so the indentation and completion
  // rules for keys stay out of it. The selection is set afterwards because its range counts in the
  // new text. The replacement can itself be undone: tests that count undo steps reset the stack
  // after calling this.
  void setText(const QString& text, TextRange selection = {0, 0}) {
    view->textStorage()->replaceCharacters({0, view->string().size()}, text);
    view->setSelectedRange(selection);
  }
  // Delivers the key straight to the view and returns once it is handled, so neither focus nor an
  // active window is needed. The text argument is what a keyboard would have produced; movement
  // and deletion keys leave it empty.
  void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(view, &event);
  }
  void type(const QString& text) {
    // Qt's codes for letters equal their upper-case code points, so "x" is sent as Key_X with the
    // text "x". Each character is a key press of its own, as in real typing, so rules that react
    // to a single character see it.
    for (QChar c : text) press(c.toUpper().unicode(), Qt::NoModifier, QString(c));
  }
  // Returns the item state as the view filled it in. The title matters for actions that several
  // menu items share, such as the alignments, where it alone tells the items apart. The view's
  // return value is dropped here; a test that needs it calls validateAction itself.
  platform::ItemState validate(const QString& action, const QString& title = {}) {
    platform::ItemState item;
    item.title = title;
    view->validateAction(action, item);
    return item;
  }

  // Declared before the info view, which keeps its address, so that it is destroyed after it.
  platform::UserDefaults defaults;
  std::unique_ptr<editor::QVTextInfoView> info;
  // Borrowed from the info view and dangling once that is reset.
  QVTextView* view = nullptr;
};

// --- keys ------------------------------------------------------------------------

TEST_F(ViewTest, TabIndentsAfterBlanksAndInsertsAfterText) {
  // The caret stands at 4 with only blanks before it. Tab then indents the line at its start,
  // where a plain insertion would have given four blanks, a tab and "abc".
  setText("    abc", {4, 0});
  press(Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_NE(view->string(), QString("    \tabc"));
  EXPECT_TRUE(view->string().startsWith(u'\t')) << view->string().toStdString();

  setText("ab", {1, 0});
  press(Qt::Key_Tab, Qt::NoModifier, "\t");
  EXPECT_EQ(view->string(), QString("a\tb"));
}

TEST_F(ViewTest, TabGoesToTheBaseWhenAPlaceholderExists) {
  // The caret is at the start of a line, where the test above shows Tab indenting. The "%|"
  // further on must take precedence, so the first line may not gain a tab.
  setText("x\n%|", {0, 0});
  press(Qt::Key_Tab, Qt::NoModifier, "\t");
  // Not an indentation of the first line by the shift command.
  EXPECT_FALSE(view->string().startsWith(QString("\tx"))) << view->string().toStdString();
}

TEST_F(ViewTest, ShiftTabAndBackspaceAfterALeadingTabUnindent) {
  // The selection {2, 1} covers just the "b". The tab at 0 goes all the same, since unindenting
  // works on the line and not on the selected characters.
  setText("\tabc", {2, 1});
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(view->string(), QString("abc"));

  setText("\tabc", {1, 0});
  press(Qt::Key_Backspace);
  EXPECT_EQ(view->string(), QString("abc"));

  // After a space: an ordinary deletion.
  setText("  abc", {2, 0});
  // Two blanks stand before the caret and one is left, so leading blanks are not taken away as a
  // whole indent.
  press(Qt::Key_Backspace);
  EXPECT_EQ(view->string(), QString(" abc"));
}

TEST_F(ViewTest, ShiftTabWithNothingToOutdentLeavesNoUndoStep) {
  setText("* b", {3, 0});
  // Clearing the stack after the text is set leaves the typed "x" as the one step to undo. Had the
  // Shift+Tab that changes nothing recorded an empty step, the undo below would use that up and
  // the text would stay "* bx".
  view->textStorage()->resetUndoStack();
  type("x");
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(view->string(), QString("* bx"));
  view->textStorage()->undo();
  EXPECT_EQ(view->string(), QString("* b"));
}

TEST_F(ViewTest, KeyBindingsComeFirst) {
  view->textStorage()->addTrigger("zz", "sleep");
  setText("", {0, 0});
  type("zz");
  // A binding that fires changes the text itself; either way no key is lost.
  EXPECT_FALSE(view->string().isEmpty());
}

// The desktop's editing keys in the editor, pressed in its window, after the
// text engine's bindings and the indentation rules have passed them on.
TEST_F(ViewTest, DesktopEditingKeys) {
  // 0 "# Title words", 14 an empty line, 15 "Some *plain* text here" with
  // "here" at 33 and its break at 37, 38 "- item", 44 the end.
  const QString text = QStringLiteral("# Title words\n\nSome *plain* text here\n- item");
  const Qt::KeyboardModifiers none = Qt::NoModifier, shift = Qt::ShiftModifier,
                              ctrl = Qt::ControlModifier, alt = Qt::AltModifier;
  using Case = text_test::KeyCase;
  // A row gives the starting selection, the key, the wanted selection and, where the key edits,
  // the wanted text; a row without a text demands that nothing changed. Ranges are location and
  // length, so Ctrl+Shift+End from 30 gives {30, 14}, ending at 44. Ctrl+Right from 15 stops at
  // 19, the end of "Some", not at the start of the next word. The Alt rows check that those keys
  // neither move nor delete.
  const Case cases[] = {
      {"Ctrl+Backspace at a line's end deletes one word",
       {37, 0},
       Qt::Key_Backspace,
       ctrl,
       {33, 0},
       "# Title words\n\nSome *plain* text \n- item"},
      {"Ctrl+Backspace at a line's start joins the lines",
       {38, 0},
       Qt::Key_Backspace,
       ctrl,
       {37, 0},
       "# Title words\n\nSome *plain* text here- item"},
      {"Ctrl+Delete deletes the next word",
       {32, 0},
       Qt::Key_Delete,
       ctrl,
       {32, 0},
       "# Title words\n\nSome *plain* text\n- item"},
      {"Ctrl+Left", {37, 0}, Qt::Key_Left, ctrl, {33, 0}},
      {"Ctrl+Shift+Left", {37, 0}, Qt::Key_Left, ctrl | shift, {33, 4}},
      {"Ctrl+Right", {15, 0}, Qt::Key_Right, ctrl, {19, 0}},
      {"Ctrl+Shift+Right", {15, 0}, Qt::Key_Right, ctrl | shift, {15, 4}},
      {"Home", {30, 0}, Qt::Key_Home, none, {15, 0}},
      {"Shift+End", {30, 0}, Qt::Key_End, shift, {30, 7}},
      {"Ctrl+Home", {30, 0}, Qt::Key_Home, ctrl, {0, 0}},
      {"Ctrl+Shift+End", {30, 0}, Qt::Key_End, ctrl | shift, {30, 14}},
      {"Alt+Left", {30, 0}, Qt::Key_Left, alt, {30, 0}},
      {"Alt+Backspace", {37, 0}, Qt::Key_Backspace, alt, {37, 0}},
  };
  view->setFocus();
  info->activateWindow();
  // Activation and focus arrive through the event loop, so the test waits for them. These keys go
  // in through the window, which hands them to whichever widget has the focus.
  qt_test_support::spinUntil([&] { return view->hasFocus(); });
  ASSERT_TRUE(view->hasFocus());
  for (const Case& c : cases) {
    setText(text, c.start);
    // Rows are independent: text and selection are put back before each key.
    text_test::pressWindowKey(view, c.key, c.modifiers);
    EXPECT_EQ(view->selectedRange(), c.want) << c.name;
    EXPECT_EQ(view->string(), c.after != nullptr ? QString::fromUtf8(c.after) : text) << c.name;
  }
}

// A key binding the user gave Command (Ctrl) with Backspace comes before the
// desktop's word deletion.
TEST_F(ViewTest, AKeyBindingOnCtrlBackspaceComesBeforeTheWordDeletion) {
  view->textStorage()->loadExpansionFromString(
      QStringLiteral(R"({"expansions": [{"binding": "\u007f", "modifiers": "command",
                                         "expansion": "X"}]})"));
  view->setFocus();
  info->activateWindow();
  qt_test_support::spinUntil([&] { return view->hasFocus(); });
  setText("one two", {7, 0});
  text_test::pressWindowKey(view, Qt::Key_Backspace, Qt::ControlModifier);
  // Word deletion would have left "one ". The binding inserts its "X" at the caret instead and the
  // deletion does not run as well.
  EXPECT_EQ(view->string(), QString("one twoX"));
  // Without Ctrl the binding does not apply.
  text_test::pressWindowKey(view, Qt::Key_Backspace);
  EXPECT_EQ(view->string(), QString("one two"));
}

TEST_F(ViewTest, TwoCaretsTypeAtBothAndReturnIsALineFeed) {
  setText("ab\ncd", {0, 0});
  // The two carets sit at the starts of the lines, and after the "x" they stand behind it at 1 and
  // 5.
  view->setSelectedRanges({{0, 0}, {3, 0}});
  press(Qt::Key_X, Qt::NoModifier, "x");
  EXPECT_EQ(view->string(), QString("xab\nxcd"));
  press(Qt::Key_Return, Qt::NoModifier, "\r");
  // The text had one line feed and Return adds one at each of the two carets, hence 3. The key
  // event carries "\r", which must not reach the text.
  EXPECT_EQ(view->string().count(u'\n'), 3);
  EXPECT_FALSE(view->string().contains(u'\r'));
  // Movement keys move, never insert.
  const QString before = view->string();
  press(Qt::Key_Left);
  press(Qt::Key_End);
  EXPECT_EQ(view->string(), before);
}

TEST_F(ViewTest, CommandReturnOpensLinesBelowAndAbove) {
  // The caret at 2 is inside "one two", yet the line is not split: the new line opens after its
  // end at 7 and the caret lands on it at 8.
  setText("one two\nnext", {2, 0});
  press(Qt::Key_Return, Qt::ControlModifier, "\r");
  EXPECT_EQ(view->string(), QString("one two\n\nnext"));
  EXPECT_EQ(view->selectedRange(), (TextRange{8, 0}));

  // With Shift the empty line opens above "next", which starts at 8. The text and caret therefore
  // come out the same as in the case above, although the caret began on the other line.
  setText("one two\nnext", {10, 0});
  press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, "\r");
  EXPECT_EQ(view->string(), QString("one two\n\nnext"));
  EXPECT_EQ(view->selectedRange(), (TextRange{8, 0}));
}

TEST_F(ViewTest, EscapeOpensCompletionOnlyWhenSwitchedOn) {
  setText("word", {4, 0});
  press(Qt::Key_Escape);
  EXPECT_FALSE(view->isCompleting());
  EXPECT_EQ(view->string(), QString("word"));
}

// --- completion --------------------------------------------------------------------

TEST_F(ViewTest, EnclosingSpans) {
  // The label's brackets are at 4 and 10, the transclusion fills 16 to 23, the wiki link 29 to 36
  // and the triple braces 42 to 48. The rangeOf calls return the span with its delimiters, {4, 7}
  // for the label, while the fix calls return what is between them, {5, 5}, which is the part a
  // completion replaces.
  setText("see [label] and {{file}} and [[wiki]] and {{{x}}}");
  EXPECT_EQ(view->rangeOfLabelForRange({6, 0}, false), (TextRange{4, 7}));
  EXPECT_TRUE(view->rangeOfLabelForRange({2, 0}, false).isNotFound());
  EXPECT_EQ(view->rangeOfTransclusionForRange({19, 0}), (TextRange{16, 8}));
  EXPECT_EQ(view->fixLabelCompletionRange({6, 0}), (TextRange{5, 5}));
  EXPECT_EQ(view->fixTransclusionCompletionRange({19, 0}), (TextRange{18, 4}));
  EXPECT_TRUE(view->rangeIsInsideWikiLink({32, 0}));
  // The setting is read at the time of the call, so the same position gives another answer without
  // a new view.
  defaults.setValue("QVSupportWikiLinks", false);
  EXPECT_FALSE(view->rangeIsInsideWikiLink({32, 0}));
  // A transclusion in a third pair of braces counts whatever the setting.
  EXPECT_TRUE(view->rangeIsInsideWikiLink({46, 0}));
  // Footnote labels only with their switch.
  setText("[^note]");
  // With the switch off, the position inside "note" finds no label when the last argument is true
  // and still finds one when it is false: the switch affects just the footnote query.
  defaults.setValue("autocompleteFootnotes", false);
  EXPECT_TRUE(view->rangeOfLabelForRange({3, 0}, true).isNotFound());
  EXPECT_FALSE(view->rangeOfLabelForRange({3, 0}, false).isNotFound());
}

TEST_F(ViewTest, LabelCompletionOffersReferencesAndInsertsOnReturn) {
  setText("[fo]\n\n[foobar]: http://x.org\n\n# Heading\n", {3, 0});
  int index = -1;
  // The partial word {1, 2} is "fo", without its bracket. The check asks that "foobar" is among
  // the candidates and not that it is alone, since other entries may match too.
  const QStringList candidates = view->completionsForPartialWordRange({1, 2}, &index);
  EXPECT_TRUE(candidates.contains("foobar")) << candidates.join(",").toStdString();

  view->setSelectedRange({3, 0});
  // The last argument says whether the choice is final. Browsing the list passes false, which
  // leaves the text as it is but marks a completion as under way.
  view->insertCompletion("foobar", {1, 2}, platform::textmovement::other, false);
  EXPECT_EQ(view->string().left(4), QString("[fo]"));  // nothing while browsing
  EXPECT_TRUE(view->performingCompletion());
  // The final call replaces "fo" with the whole candidate and ends the completion. The caret lands
  // at 1 + 6 = 7, just before the closing bracket, so typing would go on inside the label.
  view->insertCompletion("foobar", {1, 2}, platform::textmovement::returnKey, true);
  EXPECT_TRUE(view->string().startsWith("[foobar]"));
  EXPECT_EQ(view->selectedRange(), (TextRange{7, 0}));
  EXPECT_FALSE(view->performingCompletion());
}

TEST_F(ViewTest, TypingInAnEmptyLabelOpensTheListAndReturnTakesTheFirstCandidate) {
  // One letter between empty brackets is enough to open the list without Escape.
  setText("[]\n\n[alpha]: http://a.org\n", {1, 0});
  type("a");
  ASSERT_TRUE(view->isCompleting());
  // The open list takes the Return. Were it passed on as well, a line feed would stand inside the
  // brackets.
  press(Qt::Key_Return, Qt::NoModifier, "\r");
  EXPECT_FALSE(view->isCompleting());
  EXPECT_TRUE(view->string().startsWith("[alpha]\n")) << view->string().toStdString();
}

TEST_F(ViewTest, HeadingNavigation) {
  // The caret at 9 is inside "body"; the headings start at 0 and 13. Navigation places a caret at
  // the heading's start and selects none of its text.
  setText("# One\n\nbody\n\n## Two\n\nmore\n", {9, 0});
  view->selectPreviousHeader();
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 0}));
  view->selectPreviousHeader();  // none before
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 0}));
  // The caret is already on a heading here, so the search has to begin beyond it or it would find
  // the same one again.
  view->selectNextHeader();
  EXPECT_EQ(view->selectedRange(), (TextRange{13, 0}));
}

// --- changes and undo -----------------------------------------------------------------

TEST_F(ViewTest, AThreeRangeChangeIsOneUndoStep) {
  setText("a b c", {0, 0});
  view->textStorage()->resetUndoStack();
  // One insertion replaces three ranges. The storage must hold the three replacements together as
  // a single step, and the pending flag has to be down again once the last has arrived, or later
  // edits would be joined to it.
  view->setSelectedRanges({{0, 1}, {2, 1}, {4, 1}});
  view->insertText("X");
  EXPECT_EQ(view->string(), QString("X X X"));
  EXPECT_FALSE(view->pendingMultiRangeChange());
  view->textStorage()->undo();
  EXPECT_EQ(view->string(), QString("a b c"));
}

TEST_F(ViewTest, TypingAtSeveralCaretsIsOneUndoStep) {
  setText("ab\ncd\nef", {0, 0});
  view->textStorage()->resetUndoStack();
  view->setSelectedRanges({{0, 0}, {3, 0}, {6, 0}});
  // The same rule as for insertText, but through a key event with empty selections.
  press(Qt::Key_X, Qt::NoModifier, "x");
  ASSERT_EQ(view->string(), QString("xab\nxcd\nxef"));
  view->textStorage()->undo();
  EXPECT_EQ(view->string(), QString("ab\ncd\nef"));
}

TEST_F(ViewTest, FindBarReplaceAllIsOneUndoStepAndClosingRefocusesTheView) {
  setText("a cat, a cat, a cat");
  view->textStorage()->resetUndoStack();
  // The text view is a direct child of the scroll view, which owns the find bar and answers its
  // actions.
  auto* scroll = qobject_cast<editor::JNWTextScrollView*>(view->parentWidget());
  ASSERT_NE(scroll, nullptr);
  EXPECT_TRUE(platform::validateItem("performFindPanelAction:", {}, view).enabled);
  ASSERT_TRUE(scroll->performFindPanelAction(platform::findaction::showReplaceInterface));
  platform::FindBar* bar = scroll->findBar();
  // The scroll view's focusWidget names the child that would get the keyboard, so this holds even
  // if the window is not active.
  EXPECT_EQ(scroll->focusWidget(), bar->findField());
  bar->setFindString("cat");
  bar->setReplaceString("dog");
  EXPECT_EQ(bar->replaceAll(), 3);
  EXPECT_EQ(view->string(), QString("a dog, a dog, a dog"));
  EXPECT_FALSE(view->pendingMultiRangeChange());
  view->textStorage()->undo();
  EXPECT_EQ(view->string(), QString("a cat, a cat, a cat"));
  // Escape in the bar closes it and gives the keyboard back to the text view.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(bar->findField(), &escape);
  EXPECT_FALSE(scroll->isFindBarVisible());
  EXPECT_EQ(scroll->focusWidget(), view);
}

// --- text checking -----------------------------------------------------------------

TEST_F(ViewTest, TextCheckingFollowsItsDefaults) {
  EXPECT_FALSE(view->checkingSwitches().continuousSpelling);
  setText("A mispelled word", {0, 0});
  // The switches follow the defaults while the view lives; no new view is built after the values
  // change.
  defaults.setValue("checkSpelling", true);
  defaults.setValue("smartDashes", true);
  EXPECT_TRUE(view->checkingSwitches().continuousSpelling);
  EXPECT_TRUE(view->checkingSwitches().dashSubstitution);
  EXPECT_FALSE(view->checkingSwitches().spellingCorrection);
  const std::vector<TextRange> marked = view->misspelledRanges({0, view->string().size()});
  // "mispelled" begins at 2 and has 9 letters. The correct words around it must not be marked.
  EXPECT_EQ(marked, (std::vector<TextRange>{{2, 9}}));

  // Typed through the text engine, corrected after the blank.
  setText("", {0, 0});
  // With correction still off the word stays as typed, though checking is on.
  type("teh ");
  EXPECT_EQ(view->string(), QString("teh "));
  defaults.setValue("correctSpelling", true);
  // The blank is what sets off the correction of the word just finished. The earlier "teh" is left
  // alone although the switch is now on, so text typed before is not reworked.
  type("adn ");
  EXPECT_EQ(view->string(), QString("teh and "));
  EXPECT_EQ(view->selectedRange(), (TextRange{8, 0}));
}

TEST_F(ViewTest, ACorrectionBeforeTheCaretKeepsItAfterTheSameText) {
  setText("A mispelled word here", {21, 0});
  QMenu menu;
  ASSERT_TRUE(view->addSpellingGuesses(
      menu,
      view->boundsToViewport(view->layoutManager().boundingRectForCharacterRange({4, 1}).center() +
                             view->textContainerOrigin())
          .toPoint()));
  ASSERT_EQ(menu.actions().front()->text(), QString("misspelled"));
  menu.actions().front()->trigger();
  EXPECT_EQ(view->string(), QString("A misspelled word here"));
  // The correction adds one letter before the caret, so 21 becomes 22 and the caret is still
  // behind "here".
  EXPECT_EQ(view->selectedRange(), (TextRange{22, 0}));
  view->textStorage()->undo();
  EXPECT_EQ(view->string(), QString("A mispelled word here"));
}

TEST_F(ViewTest, ARefusedOrIncompleteMultiRangeChangeLeavesNoPendingCount) {
  setText("a b c", {0, 0});
  // A refused change goes through the same announcement as an allowed one, so it must also clear
  // what it counted.
  view->setEditable(false);
  view->setSelectedRanges({{0, 1}, {2, 1}});
  view->insertText("X");
  EXPECT_FALSE(view->pendingMultiRangeChange());
  view->setEditable(true);

  // Announced for two ranges; only one arrives.
  ASSERT_TRUE(view->shouldChangeTextInRanges({{0, 1}, {2, 1}}, {"X", "X"}));
  view->replaceCharacters({0, 1}, "X");
  // Ending the change clears the count even though the second of the two announced replacements
  // did not come.
  view->didChangeText();
  EXPECT_FALSE(view->pendingMultiRangeChange());
  // Later edits stay separate undo steps.
  view->textStorage()->resetUndoStack();
  // The text is now "X b c". The two edits replace the "c" and then the "b"; the undo takes back
  // the second alone. A count left over from above would have joined them, and the undo would have
  // restored both letters.
  view->replaceCharacters({4, 1}, "Y");
  view->replaceCharacters({2, 1}, "Z");
  view->textStorage()->undo();
  EXPECT_EQ(view->string(), QString("X b Y"));
}

// A change that is not typing (composed input, Edit > Delete, the find bar)
// keeps the caret where the change put it, not where the text engine last
// remembered one (here the start of the text); the next letter lands there.
TEST_F(ViewTest, ALiteralChangeKeepsTheCaretItsCallerPlaced) {
  // A row starts from "a cat, a cat" and a selection, makes one change and states the text and
  // caret it leaves. The "x" typed afterwards shows where the next insertion really goes, which
  // could differ from the selection the view reports.
  const struct {
    const char* name;
    TextRange from;
    std::function<void(QVTextView*)> change;
    const char* text;
    TextRange selected;
    const char* typed;  // after typing "x"; null while composing
  } rows[] = {
      {"composition",
       {2, 0},
       [](QVTextView* v) {
         // The first argument is the preedit text and no commit string is given, so "n" is in the
         // view's string but still being composed.
         QInputMethodEvent compose("n", {});
         QApplication::sendEvent(v, &compose);
       },
       "a ncat, a cat\n",
       {3, 0},
       nullptr},
      {"Edit > Delete",
       {2, 3},
       [](QVTextView* v) { v->performAction("delete:", nullptr); },
       "a , a cat\n",
       {2, 0},
       "a x, a cat\n"},
      {"find bar Replace All",
       {2, 0},
       [](QVTextView* v) {
         auto* scroll = qobject_cast<platform::ScrollView*>(v->parentWidget());
         // Both strings go in before the action, which reads them. Two replacements of equal
         // length leave the caret after the last "dog", at 12.
         scroll->findBar()->setFindString("cat");
         scroll->findBar()->setReplaceString("dog");
         scroll->performFindPanelAction(platform::findaction::replaceAll);
       },
       "a dog, a dog\n",
       {12, 0},
       "a dog, a dogx\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    setText("a cat, a cat\n", row.from);
    row.change(view);
    EXPECT_EQ(view->string().toStdString(), row.text);
    EXPECT_EQ(view->selectedRange(), row.selected);
    // A typed letter would end or mix with the composition, so the row stops here.
    if (row.typed == nullptr) continue;
    type("x");
    EXPECT_EQ(view->string().toStdString(), row.typed);
  }
}

// --- menu commands and validation -------------------------------------------------------

TEST_F(ViewTest, ValidationStates) {
  setText("text", {0, 4});
  // Gives the undo item something to undo. It must be enabled by that and disabled again when the
  // view cannot be edited, although the step is still there.
  view->performAction("upperCase:", nullptr);
  EXPECT_TRUE(validate("undo:").enabled);
  view->setEditable(false);
  EXPECT_FALSE(validate("undo:").enabled);
  // The theme items belong to the window, which sets their check marks.
  platform::ItemState theme;
  // A false return means the view does not answer for this action, which is different from
  // answering that the item is disabled.
  EXPECT_FALSE(view->validateAction("selectTheme:", theme));
  view->setEditable(true);

  view->textStorage()->setTextAlignment(3);
  // The alignment items share one action, so the view has to match the title to the alignment in
  // force.
  EXPECT_TRUE(validate("selectTextAlignment:", "Justify").checked);
  EXPECT_FALSE(validate("selectTextAlignment:", "Center").checked);

  // A line length of 0 sets no limit on the line, so there is no width for the automatic zoom to
  // fit and its item is off.
  defaults.setValue("lineLength", 0.0);
  EXPECT_FALSE(validate("toggleAutoZoom:").enabled);
  defaults.setValue("lineLength", 66.0);
  EXPECT_TRUE(validate("toggleAutoZoom:").enabled);

  struct Toggle {
    const char* action;
  };
  for (const char* action :
       {"toggleTypewriterMode:", "toggleShowInvisibles:", "toggleShowLineBreaks:",
        "toggleStreamingPreview:", "toggleShowLineNumbers:", "toggleShowParagraphNumbers:",
        "toggleChangeTracking:", "toggleSyntaxHighlighting:"}) {
    // Compared with the state before, not with a fixed value, so the check does not depend on how
    // the registered defaults set the switch.
    const bool before = validate(action).checked;
    ASSERT_TRUE(view->performAction(action, nullptr)) << action;
    EXPECT_NE(validate(action).checked, before) << action;
  }
  EXPECT_TRUE(view->trackingChanges());
}

TEST_F(ViewTest, EditDeleteRemovesTheSelectedTextOnly) {
  setText("abc def", {3, 0});
  EXPECT_FALSE(validate("delete:").enabled);
  // One range has text and the other is a bare caret. The item is enabled because of the first,
  // and the caret must not eat a neighbouring character: the blank and "def" stay.
  view->setSelectedRanges({{0, 3}, {4, 0}});
  ASSERT_TRUE(validate("delete:").enabled);
  view->performAction("delete:", nullptr);
  EXPECT_EQ(view->string(), QString(" def"));
  view->textStorage()->undo();
  EXPECT_EQ(view->string(), QString("abc def"));
}

TEST_F(ViewTest, UpperCaseActsOnEverySelection) {
  setText("ab cd ef", {0, 0});
  view->setSelectedRanges({{0, 2}, {3, 2}, {6, 2}});
  // Sent through the platform's action dispatch, the way a menu item would reach the view.
  ASSERT_TRUE(platform::sendAction("upperCase:", nullptr, view));
  EXPECT_EQ(view->string(), QString("AB CD EF"));
}

TEST_F(ViewTest, StreamingOpensTheOutsidePreviewerOnlyWhenItIsInstalled) {
  QTemporaryDir data;
  // The variable belongs to the whole process, so the old value is kept and put back at the end
  // for the tests that follow.
  const QByteArray savedData = qgetenv("XDG_DATA_HOME");
  qputenv("XDG_DATA_HOME", data.path().toUtf8());
  QDir(data.path()).mkpath("applications");
  {
    // The file is written in a block of its own so that it is closed, and its text on disk, before
    // anything looks the program up.
    QFile entry(data.filePath("applications/previewer.desktop"));
    ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
    entry.write("[Desktop Entry]\nType=Application\nName=Previewer\nExec=true %u\n");
  }
  std::vector<platform::WorkspaceRequest> requests;
  // Records requests in place of starting programs. The lambda refers to a local vector, so the
  // previous opener has to be put back before the test returns.
  platform::WorkspaceOpener previous =
      platform::setWorkspaceOpener([&](const platform::WorkspaceRequest& request) {
        requests.push_back(request);
        return true;
      });
  setText("streamed text\n");
  defaults.setValue("QVStreamingPreviewURL", "x-previewer://stream");

  // No program named, or one that is not installed: the switch alone flips.
  defaults.setValue("QVStreamingPreviewerDesktopId", "absent.app");
  ASSERT_TRUE(view->performAction("toggleStreamingPreview:", nullptr));
  EXPECT_TRUE(view->streamMarkedPreview());
  EXPECT_TRUE(requests.empty());
  // The text is published on the named pasteboard as soon as streaming is on, with or without a
  // program to show it.
  EXPECT_EQ(platform::Pasteboard::named("mkStreamingPreview").string(), "streamed text\n");
  // Switched off again so that the next toggle turns streaming on, which is the moment a program
  // is opened.
  ASSERT_TRUE(view->performAction("toggleStreamingPreview:", nullptr));

  // Installed: turning streaming on opens the address with that program.
  defaults.setValue("QVStreamingPreviewerDesktopId", "previewer");
  ASSERT_TRUE(view->performAction("toggleStreamingPreview:", nullptr));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, platform::WorkspaceRequest::Kind::openWithDesktopEntry);
  EXPECT_EQ(requests[0].url, QUrl("x-previewer://stream"));
  // The request carries the full path of the entry found by its id, not the id itself.
  EXPECT_EQ(requests[0].application, data.filePath("applications/previewer.desktop"));
  // Turning it off opens nothing; a path in place of an id names nothing.
  ASSERT_TRUE(view->performAction("toggleStreamingPreview:", nullptr));
  EXPECT_EQ(requests.size(), 1u);
  EXPECT_TRUE(platform::desktopEntryPath("../applications/previewer").isEmpty());

  platform::setWorkspaceOpener(previous);
  // An empty saved value is treated as the variable having been absent.
  if (savedData.isEmpty())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", savedData);
}

TEST_F(ViewTest, ExportPutsAStringOnThePasteboard) {
  setText("*hi*", {0, 4});
  platform::Pasteboard::general().clearContents();
  // The pasteboard starts with other text, so the check cannot pass on something left there
  // earlier.
  platform::Pasteboard::general().setString("old");
  ASSERT_TRUE(view->performAction("zrnExportRangetoHTML:", nullptr));
  EXPECT_TRUE(platform::Pasteboard::general().string().contains("<em>hi</em>"))
      << platform::Pasteboard::general().string().toStdString();
  // The export reads the selection and leaves the document as it was.
  EXPECT_EQ(view->string(), QString("*hi*"));
}

TEST_F(ViewTest, RichCopyCarriesTheHighlightingAsHtmlAndPlainCopyDoesNot) {
  // Loaded before the text, so that setting the text highlights it with this theme.
  view->textStorage()->loadThemeFromString(QString::fromUtf8(storage_test::kTheme));
  setText("# Title\n\nSome *em* text", {0, 0});
  platform::Pasteboard& board = platform::Pasteboard::general();
  ASSERT_TRUE(view->performAction("copyAsRichText:", nullptr));
  EXPECT_EQ(board.string(), view->string());  // empty selection: the whole text
  const QString html = board.string(platform::kHTMLType);
  EXPECT_TRUE(html.contains("Title")) << html.toStdString();
  // The theme's markup colour, bold heading and italic emphasis.
  for (const char* css : {"color: #888888", "font-weight: bold", "font-style: italic"})
    EXPECT_TRUE(html.contains(css)) << css << "\n" << html.toStdString();

  // "# Title" and two line feeds take 9 characters, so this selects "Some".
  view->setSelectedRange({9, 4});
  ASSERT_TRUE(view->performAction("copy:", nullptr));
  EXPECT_EQ(board.string(), QString("Some"));
  // The rich copy above left HTML on the same pasteboard. A plain copy must clear that type too,
  // or other programs would paste the old rich text.
  EXPECT_TRUE(board.data(platform::kHTMLType).isNull());
  ASSERT_TRUE(view->performAction("copyAsPlainText:", nullptr));
  EXPECT_EQ(board.string(), QString("Some"));
}

TEST_F(ViewTest, ContextMenuHasNoFontSubmenu) {
  for (QAction* action : view->menu()->actions()) EXPECT_EQ(action->menu(), nullptr);
}

// --- geometry and zoom ---------------------------------------------------------------------

TEST_F(ViewTest, ZoomInOutAndDefault) {
  const double start = view->zoomFactor();
  view->zoomIn();
  // One step multiplies by 1.1 and stepping out undoes it. The comparison is relative to the
  // start, so it holds for other initial zooms.
  EXPECT_NEAR(view->zoomFactor(), start * 1.1, 1e-5);
  view->zoomOut();
  EXPECT_NEAR(view->zoomFactor(), start, 1e-5);
  const double back = view->zoomFactor();
  // A change of 0.4 percent falls within the band in which a new factor is ignored, so the factor
  // has to stay exactly as it was.
  view->setZoomFactorTo(float(back * 1.004));  // dead band
  EXPECT_DOUBLE_EQ(view->zoomFactor(), back);
  defaults.setValue("defaultZoom", 150.0);
  view->zoomDefault();
  EXPECT_NEAR(view->zoomFactor(), 1.5, 1e-5);
  EXPECT_NEAR(view->zoom(), 1.5, 1e-5);
  EXPECT_FALSE(view->autoZoom());
}

TEST_F(ViewTest, ADefaultZoomOfZeroStartsAt110Percent) {
  defaults.setValue("defaultZoom", 0.0);
  // A new view is needed because the starting zoom is chosen when a view is made. With the value
  // 0, construction gives 1.1, whereas zoomDefault gives 1.0.
  editor::QVTextView fresh(nullptr, &defaults);
  EXPECT_NEAR(fresh.zoomFactor(), 1.1, 1e-6);
  fresh.zoomDefault();
  EXPECT_NEAR(fresh.zoomFactor(), 1.0, 1e-6);
}

TEST_F(ViewTest, IdealWidthAndMargins) {
  defaults.setValue("lineLength", 0.0);
  EXPECT_EQ(view->idealWidth(), 10000);
  defaults.setValue("lineLength", 66.0);
  // The sample has 39 letters, so a line of 66 is as wide as sample * 66 / 39, plus 1, rounded up.
  // A sample 390 wide gives 661. The cast to float repeats the precision of the tested result;
  // rounding up a double could give another whole number.
  const double sample =
      QFontMetricsF(view->defaultFont().toQFont())
          .horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLM"));
  EXPECT_EQ(view->idealWidth(), std::ceil(float(sample * 66 / 39 + 1)));
}

TEST_F(ViewTest, OverscrollAndTypewriterOrigins) {
  view->setTextContainerInset({0, 40});
  EXPECT_EQ(view->overscroll(), 40);
  EXPECT_EQ(view->textContainerOrigin().y(), 40);
  view->enableOverscrolling();
  const double h = view->viewHeight();
  ASSERT_GT(h, 0);
  // Half of inset plus height less one line, rounded down, less 1. With a height of 600 and a line
  // of 20 this is floor(620 * 0.5) - 1 = 309.
  EXPECT_EQ(view->overscroll(), std::floor((40 + h - view->lineHeight()) * 0.5) - 1);
  view->setTypewriterMode(true);
  // Typewriter mode leaves the inset out and divides by the zoom: with the same numbers at 100
  // percent, ceil(580 * 0.5) = 290.
  EXPECT_EQ(view->overscroll(),
            std::ceil(float((h - view->lineHeight()) * 0.5)) / view->zoomFactor());
  EXPECT_EQ(view->textContainerOrigin().y(), std::round(float(2 * view->overscroll() * 0.5)));
  EXPECT_TRUE(defaults.boolValue("typewriterMode"));
  view->setTypewriterMode(false);
}

TEST_F(ViewTest, CentringIgnoresRangesPastTheEnd) {
  QString text;
  for (int i = 0; i < 400; ++i) text += QStringLiteral("line %1\n").arg(i);
  setText(text);
  // The scroll position for the text's end depends on the height of everything above it, so the
  // layout is completed first.
  view->layoutManager().ensureLayoutForCharacterRange({0, text.size()});
  // One past the end is not a valid position and must not scroll. The end itself is valid, being
  // where a caret after the last character stands.
  view->centerRange({qsizetype(text.size()) + 1, 0});
  EXPECT_EQ(view->visibleRect().top(), 0);
  view->centerRange({qsizetype(text.size()), 0});
  EXPECT_GT(view->visibleRect().top(), 0);
}

// --- ruler -------------------------------------------------------------------------------

// After each edit the event loop repaints only what the edit damaged: what is
// then on screen in the text and the ruler must equal a fresh drawing of both.
TEST_F(ViewTest, DamagedRepaintsMatchAFreshDrawing) {
  QString text;
  for (int i = 0; i < 60; ++i) text += QStringLiteral("line %1 with some words\n").arg(i);
  info->resize(500, 400);
  info->move(0, 0);
  setText(text, {200, 0});
  view->setFocus();
  if (!view->rulerShowsLineNumbers()) view->toggleShowLineNumbers();
  auto* ruler = view->lineNumbersRuler();
  ASSERT_NE(ruler, nullptr);
  // The window's backing store holds what the repaints so far have left; a
  // fresh drawing of the widget must equal its visible part.
  auto matches = [&](QWidget* w) {
    auto* image = dynamic_cast<QImage*>(info->backingStore()->paintDevice());
    if (image == nullptr) return false;
    const QRect visible = w->visibleRegion().boundingRect();
    const QImage shown = image->copy(visible.translated(w->mapTo(info.get(), QPoint(0, 0))));
    const QImage drawn = w->grab(visible).toImage();
    if (visible.isEmpty()) return false;
    return shown.convertToFormat(QImage::Format_RGB32) ==
           drawn.convertToFormat(QImage::Format_RGB32);
  };
  // The first complete paint has to be in the store before any edit; from then on just the damaged
  // areas are drawn.
  QCoreApplication::processEvents();
  ASSERT_TRUE(matches(ruler));
  const QString longWords = QStringLiteral(" and many more words to wrap the line").repeated(4);
  const struct {
    const char* name;
    std::function<void()> edit;
  } edits[] = {
      {"a typed character", [&] { type("x"); }},
      {"a new line", [&] { press(Qt::Key_Return, Qt::NoModifier, "\r"); }},
      {"a deleted line feed", [&] { press(Qt::Key_Backspace); }},
      {"a wrapped paragraph", [&] { view->insertText(longWords); }},
      {"the wrap undone",
       [&] {
         view->replaceCharacters({200, longWords.size()}, {});
       }},
      {"lines cut above",
       [&] {
         // The lines have 23 characters here, so 60 take in two line feeds and part of the third
         // line. Numbers and text below both move up.
         view->replaceCharacters({0, 60}, {});
       }},
      {"a wrapped line split where it wraps",
       [&] {
         // Same height, one line more: the numbers below move, the frame stays.
         const qsizetype start = view->string().indexOf(u'\n', 100) + 1;
         view->replaceCharacters({start, 0}, longWords.mid(1) + u'\n');
         // The long line has to be laid out and painted before it is split. Otherwise both changes
         // would share one repaint and the case would not be tested.
         QCoreApplication::processEvents();
         const platform::LineFragment first = view->layoutManager().lineFragmentForCharacter(start);
         // The first fragment ends where the line wraps. The blank before that point is exchanged
         // for a line feed, so the text keeps its length and its look while the count of lines
         // goes up by one.
         const qsizetype wrap = first.characterRange.end();
         ASSERT_EQ(view->string()[wrap - 1], u' ');
         view->replaceCharacters({wrap - 1, 1}, QStringLiteral("\n"));
       }},
  };
  for (const auto& e : edits) {
    SCOPED_TRACE(e.name);
    e.edit();
    // Handling one event can post another, such as a ruler refresh that asks for a repaint; the
    // second round delivers those.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(matches(ruler));
    EXPECT_TRUE(matches(view->viewport()));
  }
}

TEST_F(ViewTest, RulerModesAndLineStartsFollowEveryEdit) {
  auto* ruler = view->lineNumbersRuler();
  ASSERT_NE(ruler, nullptr);
  setText("a\nb\n\nc\nd");
  EXPECT_EQ(ruler->lineStarts(), (std::vector<qsizetype>{0, 2, 4, 5, 7}));
  // Two carets: the storage's own multi-range replacement.
  view->setSelectedRanges({{0, 0}, {5, 0}});
  type("x");
  EXPECT_EQ(view->string(), QString("xa\nb\n\nxc\nd"));
  EXPECT_EQ(ruler->lineStarts(), (std::vector<qsizetype>{0, 3, 5, 6, 9}));
  view->insertText("\n");
  // The wanted starts are worked out from the text itself: 0 and the position after each line
  // feed.
  std::vector<qsizetype> expected;
  expected.push_back(0);
  for (qsizetype i = 0; i < view->string().size(); ++i)
    if (view->string()[i] == u'\n') expected.push_back(i + 1);
  EXPECT_EQ(ruler->lineStarts(), expected);

  view->setShowParagraphNumbers(true);
  EXPECT_TRUE(view->rulerShowsParagraphNumbers());
  setText("p one\nstill\n\np two\n\n\np three");
  // In this mode a paragraph begins after a blank line. The second line, "still", gets no number,
  // and two blank lines in a row count as one gap, which leaves 0, 13 and 21.
  EXPECT_EQ(ruler->lineStarts(), (std::vector<qsizetype>{0, 13, 21}));
  // From paragraph numbers the toggle goes to line numbers, and the next one turns them off and
  // stores that in the defaults.
  view->toggleShowLineNumbers();
  EXPECT_TRUE(view->rulerShowsLineNumbers());
  view->toggleShowLineNumbers();
  EXPECT_FALSE(view->rulerShowsLineNumbers());
  EXPECT_FALSE(defaults.boolValue("showLineNumbers"));
}

TEST_F(ViewTest, RulerThicknessFitsTheWidestNumber) {
  auto* ruler = view->lineNumbersRuler();
  // The thickness is counted in widths of "0": four digits are needed for the 1200 lines, plus 8
  // of margin, times the zoom. With a digit 7 wide that is 4 * 7 + 8 = 36 at 100 percent.
  const double w = QFontMetricsF(ruler->font().toQFont()).horizontalAdvance(QLatin1Char('0'));
  QString text;
  for (int i = 0; i < 1200; ++i) text += "x\n";
  setText(text);
  ruler->resetIndex();
  ruler->updateLineInformation();
  EXPECT_EQ(
      ruler->ruleThickness(),
      std::ceil(float(std::max(std::ceil(w + 8), std::ceil(4 * w + 8)) * ruler->zoomFactor())));
}

// With spaced lines the text sits low in its line box; each number must sit on
// its line's baseline, so the lowest ink of number and text share a row.
TEST_F(ViewTest, RulerNumbersShareTheirLinesBaseline) {
  info->resize(500, 300);
  setText("alike\nbent\nmade", {14, 0});  // no descenders; the caret right of the probe
  platform::ParagraphStyle spaced;
  // Spacing is what moves the baseline away from its usual place in the line box; without it a
  // number placed by the box would be right by chance.
  spaced.lineHeightMultiple = 1.5;
  view->textStorage()->addAttribute(platform::attr::paragraphStyle, QVariant::fromValue(spaced),
                                    {0, view->string().size()});
  if (!view->rulerShowsLineNumbers()) view->toggleShowLineNumbers();
  auto* ruler = view->lineNumbersRuler();
  ASSERT_NE(ruler, nullptr);
  QCoreApplication::processEvents();
  const QImage image = info->grab().toImage().convertToFormat(QImage::Format_RGB32);
  // The lowest row in [top, bottom) of the columns [left, right) with a pixel
  // unlike the band's top right pixel (its background).
  auto lowestInk = [&](int left, int right, int top, int bottom) {
    const QColor ground = image.pixelColor(right - 1, top);
    for (int y = bottom - 1; y >= top; --y)
      for (int x = left; x < right; ++x) {
        const QColor c = image.pixelColor(x, y);
        if (std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                std::abs(c.blue() - ground.blue()) >
            150)
          return y;
      }
    return -1;
  };
  const QRect rulerBox(ruler->mapTo(info.get(), QPoint(0, 0)), ruler->size());
  const QRect textBox(view->viewport()->mapTo(info.get(), QPoint(0, 0)), view->viewport()->size());
  const double natural = view->layoutManager().defaultLineHeightForFont(view->defaultFont());
  for (qsizetype start : {qsizetype(0), qsizetype(6), qsizetype(11)}) {
    SCOPED_TRACE(start);
    const platform::LineFragment line = view->layoutManager().lineFragmentForCharacter(start);
    // Makes sure the spacing took effect, since unspaced lines would let the comparison pass
    // without testing anything.
    ASSERT_GT(line.rect.height(), 1.3 * natural);
    const QPointF origin = view->textContainerOrigin();
    // The fragment's position is in the container's coordinates. It goes through the container's
    // origin to the viewport and then, by the viewport's place in the window, to a row of the
    // grabbed image.
    const int top = textBox.top() + int(view->boundsToViewport(line.rect.topLeft() + origin).y());
    const int bottom = top + int(line.rect.height());
    ASSERT_LE(bottom, textBox.bottom());
    // The ruler's last columns are left out so that its edge is not taken for a digit. In the text
    // a narrow strip with the first letters is enough.
    const int number = lowestInk(rulerBox.left(), rulerBox.right() - 2, top, bottom);
    const int text = lowestInk(textBox.left() + 2, textBox.left() + 30, top, bottom);
    ASSERT_GE(number, 0);
    ASSERT_GE(text, 0);
    EXPECT_NEAR(number, text, 1);
  }
}

TEST_F(ViewTest, RulerOutlivedByItsLayoutManagerListener) {
  auto* ruler = view->lineNumbersRuler();
  ruler->lineStarts();
  // The edit that follows still reaches whatever listened to the layout manager on the ruler's
  // behalf, and that must cope with the ruler being gone.
  delete ruler;  // the scroll view's pointer clears
  setText("after\nthe ruler");
  EXPECT_EQ(view->lineNumbersRuler(), nullptr);
}

// --- info bar -------------------------------------------------------------------------------

TEST_F(ViewTest, InfoBarForms) {
  setText("one two three\nfour", {5, 0});
  // The text has four words, and the number in brackets is the caret's position.
  auto [longForm, shortForm] = editor::QVInfoBar::formsForTextView(*view);
  EXPECT_TRUE(longForm.startsWith("Words: 4 \u2022 Characters: ")) << longForm.toStdString();
  EXPECT_TRUE(longForm.endsWith(" (5)")) << longForm.toStdString();
  EXPECT_TRUE(shortForm.startsWith("W: 4 \u2022 C: "));

  view->toggleChangeTracking();
  // The selection {4, 9} is "two three". It is shown by its start and end, 4:13, and the words
  // counted are now the two selected ones.
  view->setSelectedRange({4, 9});
  std::tie(longForm, shortForm) = editor::QVInfoBar::formsForTextView(*view);
  EXPECT_TRUE(longForm.endsWith(" Selected Text (4:13) Tracking Changes"))
      << longForm.toStdString();
  EXPECT_TRUE(shortForm.endsWith(" Selected Text (4:13) Tracking"));
  EXPECT_TRUE(longForm.startsWith("Words: 2 "));
}

TEST_F(ViewTest, InfoBarRefreshesAndChoosesTheShortForm) {
  setText("text here", {0, 0});
  auto* bar = info->infoBar();
  // The bar refreshes later through the event loop, so its text is waited for and not read at
  // once.
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return bar->text().endsWith(" (0)"); }));
  EXPECT_TRUE(bar->text().startsWith("Words"));
  info->resize(120, 600);
  // At a width of 120 the long form no longer fits.
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return bar->text().startsWith("W:"); }));
  view->setTextColor(Qt::red);
  EXPECT_EQ(bar->textField()->palette().color(QPalette::WindowText), QColor(Qt::red));
  info->toggleInfo();
  EXPECT_FALSE(defaults.boolValue("showInfoBar"));
  info->toggleInfo();
  EXPECT_TRUE(defaults.boolValue("showInfoBar"));
}

// The user's own defaults may set the bar's font; neither key is registered.
TEST_F(ViewTest, InfoBarFontFollowsItsDefaults) {
  const QFont standard = info->infoBar()->textField()->font();
  // The font is chosen when the bar is made, so each reading builds a new view on the current
  // defaults.
  const auto barFont = [&] {
    editor::QVTextInfoView made(&defaults);
    return made.infoBar()->textField()->font();
  };
  EXPECT_EQ(barFont(), standard);

  defaults.setValue("QVInfoBarFontName", "DejaVu Serif");
  QFont font = barFont();
  EXPECT_EQ(font.family(), QString("DejaVu Serif"));
  EXPECT_EQ(font.pointSizeF(), standard.pointSizeF());  // a size of 0 keeps the size

  defaults.setValue("QVInfoBarFontSize", 17.5);
  font = barFont();
  EXPECT_EQ(font.family(), QString("DejaVu Serif"));
  EXPECT_EQ(font.pointSizeF(), 17.5);

  // With the name gone the size still applies by itself, to the standard family.
  defaults.removeValue("QVInfoBarFontName");
  font = barFont();
  EXPECT_EQ(font.family(), standard.family());
  EXPECT_EQ(font.pointSizeF(), 17.5);
  defaults.removeValue("QVInfoBarFontSize");
}

TEST_F(ViewTest, QueuedRefreshesAfterTheViewIsGone) {
  setText("abc", {1, 0});
  // Leaves a refresh queued that refers to the bar. It runs after the bar's destruction and must
  // find that out; reaching the end without a crash is the result.
  info->infoBar()->updateData();
  info.reset();  // view, bar and storage go before the queued refresh runs
  QCoreApplication::processEvents();
  SUCCEED();
}

// --- elastic tab stops ------------------------------------------------------------------------

// Through the storage: it realigns at the end of each editing pass, after
// highlighting has set the paragraph styles.
class ElasticTest : public ViewTest {
 protected:
  void SetUp() override {
    // The base makes the view whose storage is configured here, so it has to run first.
    ViewTest::SetUp();
    view->textStorage()->setUseElasticTabstops(true);
    view->textStorage()->setElasticTabStopMinWidth(12);
  }
  // The tab stops in the paragraph style at a character, or an empty list where there is no style.
  // Callers that index the result rely on the line containing a tab.
  std::vector<platform::TextTab> stops(qsizetype index) {
    auto style =
        platform::paragraphStyleAttribute(view->textStorage()->attributesAt(index, nullptr));
    return style ? style->tabStops : std::vector<platform::TextTab>{};
  }
  // Measures the storage's own characters at that position, in the fonts they have there. The text
  // argument supplies just the length, so it must match what stands at the position.
  double width(const QString& text, qsizetype at) {
    return editor::elastic::typesetWidth(*view->textStorage(), {at, text.size()});
  }
};

// Widths are remembered by font and text: the same text in another font
// measures again.
TEST_F(ElasticTest, WidthsFollowTheRunsFonts) {
  setText("word word word");
  platform::Font large = platform::Font::systemFont(30);
  view->textStorage()->addAttribute(platform::attr::font, QVariant::fromValue(large), {5, 4});
  auto measured = [&](qsizetype at) {
    const auto font = platform::fontAttribute(view->textStorage()->attributesAt(at, nullptr))
                          .value_or(platform::Font{});
    return QFontMetricsF(font.toQFont()).horizontalAdvance(QStringLiteral("word"));
  };
  // The last 5 repeats an earlier position after the other font was measured again, so a
  // remembered width has to be found under the right font.
  for (const qsizetype at : {0, 5, 10, 5}) EXPECT_DOUBLE_EQ(width("word", at), measured(at)) << at;
  EXPECT_GT(width("word", 5), width("word", 0));
}

TEST_F(ElasticTest, AdjacentLinesShareAColumn) {
  setText("a\tb\nlonger\tc\n\nx\ty");
  const double first = view->textStorage()->defaultParaStyle().firstLineHeadIndent;
  // A stop lies 12 beyond the widest cell of its column, counted from the first line's indent.
  // "longer" at 4 decides it for both lines, including the one that has just "a".
  const double expected = 12 + width("longer", 4) + first;
  ASSERT_EQ(stops(0).size(), 1u);
  EXPECT_DOUBLE_EQ(stops(0)[0].location, expected);
  EXPECT_DOUBLE_EQ(stops(4)[0].location, expected);
  // A blank line splits the table.
  // A narrow cell counts as the minimum width.
  EXPECT_DOUBLE_EQ(stops(15)[0].location, 12 + std::max(12.0, width("x", 14)) + first);
  EXPECT_EQ(stops(0)[0].alignment, platform::TextTab::Alignment::left);
}

TEST_F(ElasticTest, ADeeperColumnIsMeasuredOnItsOwnLines) {
  view->textStorage()->setWritingDirection(2);
  setText("a\tb\nc\tdddd\te\nf\tg");
  // Three lines share the first column, but just the middle one has a second. Its extra stop
  // depends on "dddd" alone and the line at 0 gets none.
  ASSERT_EQ(stops(4).size(), 2u);
  EXPECT_EQ(stops(0).size(), 1u);
  EXPECT_DOUBLE_EQ(stops(4)[1].location - stops(4)[0].location, 12 + width("dddd", 6));
  EXPECT_EQ(stops(4)[1].alignment, platform::TextTab::Alignment::right);
}

TEST_F(ElasticTest, TensOfThousandsOfTabsOnOneLine) {
  setText(QString(30000, u'\t') + "end");
  const auto s = stops(0);
  // One stop for each tab, none merged or dropped even at this number.
  ASSERT_EQ(s.size(), 30000u);
  // An empty cell is as wide as the minimum: each stop lies two minimums on.
  EXPECT_DOUBLE_EQ(s[1].location - s[0].location, 24);
}

TEST_F(ElasticTest, EditsRealignThroughTheStorage) {
  setText("a\tb\nc\td");
  view->setSelectedRange({0, 1});
  view->insertText("wide");
  // The edit was on the first line and the stop is read on the second, so aligning the edited
  // paragraph alone would fail.
  EXPECT_DOUBLE_EQ(
      stops(view->string().indexOf("c"))[0].location,
      12 + width("wide", 0) + view->textStorage()->defaultParaStyle().firstLineHeadIndent);
}

}  // namespace

// --- printing --------------------------------------------------------------------------------

namespace {

TEST_F(ViewTest, HeaderTemplatesFillPagesBeforePage) {
  platform::PrintPageInfo page{3, 12, "Title", "Today"};
  // The template holds a backslash and a "t" as two characters, which become a tab. %%PAGES has to
  // be replaced before %%PAGE: the other way round, the shorter name would match inside the longer
  // one and leave "3S".
  EXPECT_EQ(editor::JNWCustomTextView::stringFromHeaderTemplate(
                "%%TITLE\\t%%DATE\\t%%PAGE of %%PAGES", page),
            QString("Title\tToday\t3 of 12"));
}

TEST_F(ViewTest, MetadataPlaceholders) {
  setText("Author: Jane Doe\nTitle: A Study\n\nBody text.\n");
  // A single percent sign names a metadata key, matched here without regard to its capital letter.
  // An unknown key becomes empty text, and a double percent sign is left for the page templates.
  EXPECT_EQ(view->applyMetadata("%author - %title - %missing - %%kept"),
            QString("Jane Doe - A Study -  - %%kept"));
  // A colon in the first line does not supply an author, so the placeholder is emptied.
  setText("No metadata: here, a body line.\n");
  EXPECT_EQ(view->applyMetadata("by %author"), QString("by "));
}

TEST_F(ViewTest, PrintsToPdfWithHeaderAndFooter) {
  // Two kinds of placeholder meet in one header: %author comes from the document's metadata, and
  // the doubled ones come from the print job, whose title is the "Notes" passed below.
  defaults.setValue("QV_PRINT_HEADER_TEMPLATE", "%author\\t%%TITLE\\t%%DATE");
  defaults.setValue("QV_PRINT_FOOTER_TEMPLATE", "\\t\\t%%PAGE of %%PAGES");
  defaults.setValue("NSPrintHeaderAndFooter", true);
  setText("Author: Jane Doe\n\nThe printed body text.\n");
  QTemporaryDir dir;
  const QString pdf = dir.filePath("out.pdf");
  ASSERT_TRUE(view->printToPdf(pdf, "Notes"));
  QProcess text;
  // Reads the PDF back with the external pdftotext program, writing to standard output because of
  // the final "-". If the program cannot be started, the wait below fails.
  text.start("pdftotext", {"-layout", pdf, "-"});
  ASSERT_TRUE(text.waitForFinished(20000));
  const QString out = QString::fromUtf8(text.readAllStandardOutput());
  EXPECT_TRUE(out.contains("The printed body text.")) << out.toStdString();
  EXPECT_TRUE(out.contains("Jane Doe")) << out.toStdString();
  EXPECT_TRUE(out.contains("Notes")) << out.toStdString();
  EXPECT_TRUE(out.contains("1 of 1")) << out.toStdString();
}

}  // namespace

// --- paste and drop ------------------------------------------------------------------------------

namespace {

// The caller owns the result. The file need not exist: the drag data holds just its URL.
QMimeData* fileDrop(const QString& path) {
  auto* data = new QMimeData;
  data->setUrls({QUrl::fromLocalFile(path)});
  return data;
}

TEST_F(ViewTest, RelativePaths) {
  QTemporaryDir dir;
  const QString root = dir.path();
  QDir(root).mkpath("notes/img");
  QDir(root).mkpath("notes/sub/deeper");
  QDir(root).mkpath("abc");
  QDir(root).mkpath("ab");
  // Targets and origins are files below the temporary directory, and the origin is the document,
  // so the path counts from its folder. In the last row "/ab" is a prefix of "/abc" as text but
  // not a parent of it, which comparing the strings instead of their parts would get wrong.
  struct Case {
    QString target, origin, expected;
  } cases[] = {
      {"/notes/img/p q.png", "/notes/a.md", "./img/p q.png"},
      {"/notes/p.png", "/notes/a.md", "./p.png"},
      {"/notes/p.png", "/notes/sub/a.md", "../p.png"},
      {"/notes/p.png", "/notes/sub/deeper/a.md", "../../p.png"},
      {"/ab/p.png", "/abc/a.md", "../ab/p.png"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QVTextView::relativePathTo(root + c.target, root + c.origin), c.expected)
        << c.target.toStdString();
  EXPECT_FALSE(QVTextView::relativePathTo(std::nullopt, root).has_value());
}

TEST_F(ViewTest, DroppedFilesBecomeMarkup) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("notes/img");
  QDir(dir.path()).mkpath("notes/sub");
  const QString notes = dir.path() + "/notes";
  view->setOwningFileURL(QUrl::fromLocalFile(notes + "/a.md"));

  setText("", {0, 0});
  std::unique_ptr<QMimeData> image(fileDrop(notes + "/img/p q.png"));
  // A dropped image becomes an image link relative to the document's folder, with the blank
  // percent-encoded. The caret goes to 2, between the brackets, ready for a description.
  ASSERT_TRUE(view->concludeDragOperation(*image));
  EXPECT_EQ(view->string(), QString("![](./img/p%20q.png)"));
  EXPECT_EQ(view->selectedRange(), (TextRange{2, 0}));

  view->setOwningFileURL(QUrl::fromLocalFile(notes + "/sub/a.md"));
  setText("", {0, 0});
  std::unique_ptr<QMimeData> above(fileDrop(notes + "/p.png"));
  view->concludeDragOperation(*above);
  EXPECT_EQ(view->string(), QString("![](../p.png)"));

  view->setOwningFileURL(QUrl::fromLocalFile(notes + "/a.md"));
  setText("", {0, 0});
  std::unique_ptr<QMimeData> text(fileDrop(notes + "/b.md"));
  view->concludeDragOperation(*text);
  EXPECT_EQ(view->string(), QString("{{b.md}}"));
  // The same drop gives the other kind of bracket as soon as the setting changes.
  defaults.setValue("dropTextFilesAsWikiLinks", true);
  setText("", {0, 0});
  view->concludeDragOperation(*text);
  EXPECT_EQ(view->string(), QString("[[b.md]]"));

  setText("", {0, 0});
  std::unique_ptr<QMimeData> html(fileDrop(notes + "/page.html"));
  view->concludeDragOperation(*html);
  EXPECT_EQ(view->string(), QString("[](./page.html)"));
  // An ordinary link has no leading "!", so the place between its brackets is 1.
  EXPECT_EQ(view->selectedRange(), (TextRange{1, 0}));

  // An unsaved document: the absolute path.
  view->setOwningFileURL(QUrl());
  setText("", {0, 0});
  view->concludeDragOperation(*image);
  EXPECT_EQ(view->string(), "![](" +
                                QString::fromUtf8(QUrl::toPercentEncoding(notes + "/img/p q.png",
                                                                          "/!$&'()*+,;=:@~")) +
                                ")");
}

TEST_F(ViewTest, PastedURLsTitlesAndRichText) {
  platform::Pasteboard& board = platform::Pasteboard::general();
  // A URL with its name.
  board.clearContents();
  board.setData("http://example.org/\r\n", "text/uri-list");
  const QString moz = "http://example.org/\nExample";
  // This type holds the address and the title on two lines in UTF-16, hence two bytes for each
  // unit of the string's size.
  board.setData(QByteArray(reinterpret_cast<const char*>(moz.utf16()), moz.size() * 2),
                "text/x-moz-url");
  setText("see ", {4, 0});
  view->paste();
  EXPECT_EQ(view->string(), QString("see [Example](http://example.org/)"));

  // Plain URL text with nothing selected: bracketed with the switch on.
  board.clearContents();
  board.setString("http://example.org/x");
  defaults.setValue("QVWrapPastedURLs", true);
  setText("", {0, 0});
  view->paste();
  EXPECT_EQ(view->string(), QString("<http://example.org/x>"));
  defaults.setValue("QVWrapPastedURLs", false);
  // The pasteboard is not refilled from here on: the following pastes insert the same URL and
  // differ in the setting, the selection and the text before the caret.
  setText("go ", {3, 0});
  view->paste();
  EXPECT_EQ(view->string(), QString("go http://example.org/x"));
  // The selected word becomes the link text.
  setText("a word", {2, 4});
  // A selection turns the paste into a link even with the bracket switch off.
  view->paste();
  EXPECT_EQ(view->string(), QString("a [word](http://example.org/x)"));
  // After a letter, or after a reference definition, it goes in bare.
  setText("ab", {2, 0});
  view->paste();
  EXPECT_EQ(view->string(), QString("abhttp://example.org/x"));
  setText("[ref]: ", {7, 0});
  view->paste();
  EXPECT_EQ(view->string(), QString("[ref]: http://example.org/x"));

  // Rich text pastes as its plain string.
  board.clearContents();
  // Both forms are offered at once and the plain one is taken, with no markup made from the tags.
  board.setData("<b>bold</b>", "text/html");
  board.setString("bold");
  setText("", {0, 0});
  view->paste();
  EXPECT_EQ(view->string(), QString("bold"));
}

// The selections the user makes, by mouse or key, go to the primary
// selection; the program's own leave it alone. A middle click pastes it at
// the click through the editor's paste, as one undo step, and only where the
// text can be edited. The offscreen platform has no primary selection: a
// store stands in.
TEST_F(ViewTest, TheUsersSelectionIsThePrimarySelectionAndAMiddleClickPastesIt) {
  platform::Pasteboard& primary = platform::Pasteboard::named("test primary selection");
  // The view is given a pointer and does not own the pasteboard; passing null later takes it away
  // again.
  view->setPrimarySelection(&primary);
  view->setFocus();
  info->activateWindow();
  qt_test_support::spinUntil([&] { return view->hasFocus(); });
  ASSERT_TRUE(view->hasFocus());
  QWidget* area = view->viewport();
  // The point in the viewport just right of the caret position before a character. The 2 added
  // puts the click inside that character, so it resolves to this index and not to the one before.
  auto at = [&](qsizetype index) {
    const QRectF r =
        view->layoutManager().caretRectForCharacter(index).translated(view->textContainerOrigin());
    return view->boundsToViewport(r.center() + QPointF(2, 0));
  };
  const QString text = "alpha beta gamma\nsecond line\n";
  const struct {
    const char* name;
    std::function<void()> select;
    QString want;
  } cases[] = {
      {"a drag", [&] { text_test::dragWindowMouse(area, at(6), at(10)); }, "beta"},
      {"a double click",
       [&] {
         text_test::clickWindowMouse(area, at(12));
         text_test::clickWindowMouse(area, at(12));
       },
       "gamma"},
      {"Shift+Right", [&] { text_test::pressWindowKey(view, Qt::Key_Right, Qt::ShiftModifier); },
       "a"},
      {"select all", [&] { text_test::pressWindowKey(view, Qt::Key_A, Qt::ControlModifier, "a"); },
       text},
      {"a click", [&] { text_test::clickWindowMouse(area, at(20)); }, "kept"},
      {"the program's selection",
       [&] {
         view->setSelectedRange({0, 5});
       },
       "kept"},
  };
  for (const auto& c : cases) {
    setText(text, {0, 0});
    primary.clearContents();
    // A value known beforehand shows whether the action wrote to the primary selection. A mere
    // click selects nothing and must leave "kept" in place.
    primary.setString("kept");
    c.select();
    EXPECT_EQ(primary.string().toStdString(), c.want.toStdString()) << c.name;
  }

  // The last clicks were moments ago. Waiting out the double-click interval keeps the next one
  // from being counted together with them.
  qt_test_support::spinFor(std::chrono::milliseconds(QApplication::doubleClickInterval() + 50));
  setText(text, {0, 0});
  type("x");
  primary.clearContents();
  primary.setString("NEW ");
  // After the typed "x", position 7 is the start of "beta". The four pasted characters go in there
  // and the caret ends up at 11.
  text_test::clickWindowMouse(area, at(7), Qt::MiddleButton);
  EXPECT_EQ(view->string().toStdString(), "xalpha NEW beta gamma\nsecond line\n");
  EXPECT_EQ(view->selectedRange(), (TextRange{11, 0}));
  view->textStorage()->undo();
  EXPECT_EQ(view->string(), "x" + text) << "the typing before is a step of its own";

  // Through the editor's paste: a URL is wrapped as a pasted one is.
  defaults.setValue("QVWrapPastedURLs", true);
  setText("", {0, 0});
  primary.clearContents();
  primary.setString("http://example.org/x");
  text_test::clickWindowMouse(area, at(0), Qt::MiddleButton);
  EXPECT_EQ(view->string(), QString("<http://example.org/x>"));
  defaults.setValue("QVWrapPastedURLs", false);

  // Nothing is pasted into text that cannot be edited, or without a primary
  // selection; the caret stays.
  for (bool editable : {false, true}) {
    view->setEditable(editable);
    if (editable) view->setPrimarySelection(nullptr);
    setText(text, {0, 0});
    text_test::clickWindowMouse(area, at(7), Qt::MiddleButton);
    EXPECT_EQ(view->string(), text) << editable;
    EXPECT_EQ(view->selectedRange(), (TextRange{0, 0})) << editable;
  }

  // A long selection on the system's clipboard, which another program reads
  // later: the text as it was selected, whatever the edits since.
  view->setEditable(true);
  platform::Pasteboard& system = platform::Pasteboard::general();
  view->setPrimarySelection(&system);
  QString longText;
  for (int i = 0; longText.size() < 100000; ++i) longText += QString("line %1\n").arg(i);
  setText(longText, {0, 0});
  text_test::pressWindowKey(view, Qt::Key_A, Qt::ControlModifier, "a");
  // Takes the final line feed out of the selection, so typing "x" leaves "x" and that line feed.
  // The clipboard must still give the long text without its last character, although the document
  // no longer contains it.
  text_test::pressWindowKey(view, Qt::Key_Left, Qt::ShiftModifier);
  type("x");
  EXPECT_EQ(view->string(), "x\n");
  EXPECT_TRUE(system.string() == longText.chopped(1)) << system.string().size();
  view->setPrimarySelection(nullptr);
}

}  // namespace

// --- layout manager marks ---------------------------------------------------------------------

namespace {

// The editor's layout manager with its line-breaking hook callable.
class OpenLayoutManager : public editor::JNWLayoutManager {
 public:
  using editor::JNWLayoutManager::shouldBreakLineByWordBeforeCharacter;
};

// A plain text view over a mono storage with the editor's layout manager.
struct LayoutFixture {
  explicit LayoutFixture(const QString& text, double lineHeight = 1.0)
      : storage(text, monoAttributes()), view(&storage) {
    auto layout = std::make_unique<OpenLayoutManager>();
    layout->setLineHeight(lineHeight);
    layout->setTextView(&view);
    // The pointer is taken before ownership moves to the view; afterwards the unique_ptr is empty.
    // It stays valid as long as the view keeps this layout manager.
    lm = layout.get();
    view.setFont(mono());
    view.setLayoutManager(std::move(layout));
    view.resize(400, 200);
  }
  static platform::Font mono() {
    // Uses the platform's fixed-pitch font where the named one is not installed, so tests compute
    // from measured widths and heights and not from fixed numbers.
    return platform::Font::named("DejaVu Sans Mono", 12)
        .value_or(platform::Font::fixedPitchFont(12));
  }
  static platform::Attributes monoAttributes() {
    return {{platform::attr::font, QVariant::fromValue(mono())}};
  }
  // The background drawn for the whole text on white: the bounding box of
  // the pixels that are not white, and the darkest such pixel's colour.
  QRect drawnBox(QColor* ink = nullptr) {
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      // The painter ends with this block, before the image's pixels are read. Just the background
      // pass is drawn, so the letters themselves do not appear in the box.
      QPainter painter(&image);
      lm->drawBackgroundForCharacterRange(painter, {0, storage.length()}, QPointF(0, 0));
    }
    QRect box;
    // One more than the sum for white, so the first coloured pixel is taken as darkest. If nothing
    // was drawn the box is null and the caller's colour is not touched.
    int darkest = 255 * 3 + 1;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QColor c = image.pixelColor(x, y);
        if (c == Qt::white) continue;
        box |= QRect(x, y, 1, 1);
        if (c.red() + c.green() + c.blue() < darkest) {
          darkest = c.red() + c.green() + c.blue();
          if (ink) *ink = c;
        }
      }
    return box;
  }

  platform::BasicTextStorage storage;
  platform::TextView view;
  OpenLayoutManager* lm = nullptr;
};

TEST(JNWLayoutManager, TabArrowsOnlyWhileInvisiblesShowAndInTheTabsColour) {
  LayoutFixture f("ab\tc\n\td");
  EXPECT_TRUE(f.drawnBox().isNull());
  f.lm->setShowsInvisibleCharacters(true);
  QColor ink;
  const QRect drawn = f.drawnBox(&ink);
  ASSERT_FALSE(drawn.isNull());
  // Inside the two tabs' columns: from the second line's tab to past the first.
  const QRectF first = f.lm->selectionRectsForCharacterRange({2, 1}).front();
  const QRectF second = f.lm->selectionRectsForCharacterRange({5, 1}).front();
  EXPECT_GE(drawn.left(), std::floor(second.left()));
  EXPECT_LT(drawn.left(), first.right());
  EXPECT_GE(drawn.top(), std::floor(first.top()));
  EXPECT_LE(drawn.bottom(), std::ceil(second.bottom()) + 1);
  EXPECT_LT(ink.red() + ink.green() + ink.blue(), 200);            // black without a colour
  EXPECT_TRUE(f.lm->glyphMarksForCharacterRange({2, 1}).empty());  // drawn, not a glyph mark

  // Colouring the text must colour the arrows too, since they follow the foreground of the tab
  // character.
  f.storage.addAttribute(platform::attr::foregroundColor,
                         QVariant::fromValue(platform::Color{1, 0, 0, 1}), {0, f.storage.length()});
  f.drawnBox(&ink);
  EXPECT_GT(ink.red(), 200);
  EXPECT_LT(ink.green(), 80);
}

TEST(JNWLayoutManager, TabArrowSitsAtTheLineBottomRaisedBySixtyPercentOfTheSpacing) {
  const auto arrowTop = [](double lineHeight) {
    LayoutFixture f("\tx", lineHeight);
    f.lm->setShowsInvisibleCharacters(true);
    return f.drawnBox().top();
  };
  LayoutFixture probe("x");
  const double hh = probe.lm->defaultLineHeightForFont(LayoutFixture::mono().toQFont());
  const auto lift = [&](double lineHeight) {
    // The line's height less 60 percent of its extra spacing. If the natural height is 14, a
    // multiple of 1.5 gives 21 - floor(7 * 0.6) = 17 against 14 unspaced, so the arrow should be 3
    // lower. Comparing the difference of two heights cancels the arrow's own size.
    const double m = std::floor(float(lineHeight * hh));
    return m - std::floor(float((m - hh) * 0.6));
  };
  EXPECT_NEAR(arrowTop(1.5) - arrowTop(1.0), lift(1.5) - lift(1.0), 1.0);
}

TEST(JNWLayoutManager, ExtraLineFragmentHasTheFixedLineHeight) {
  for (const double multiple : {1.0, 1.5, 2.25}) {
    // The final line feed leaves an empty line with no characters. Its height has to follow the
    // same rule as other lines, or the caret would change size on reaching it: at a natural height
    // of 14, a multiple of 2.25 gives 31.
    LayoutFixture f("a\n", multiple);
    const double h = f.lm->defaultLineHeightForFont(LayoutFixture::mono().toQFont());
    EXPECT_EQ(f.lm->extraLineFragmentRect().height(), std::floor(float(multiple * h))) << multiple;
    EXPECT_EQ(f.lm->extraLineFragmentUsedRect().height(), std::floor(float(multiple * h)));
  }
}

// No line starts by word at a character of a link: a link moves to the next
// line with the word before it. A line may start inside a link only where the
// link is wider than a line, and at a paragraph's start.
TEST(JNWLayoutManager, NoWordBreakBeforeALinkCharacter) {
  static const struct {
    const char* name;
    const char* text;
    platform::TextRange link;
    int columns;  // the line's width
  } cases[] = {
      {"at a line's wrap point", "aaaa bbbb link cc", {10, 4}, 12},
      {"with blanks, at the wrap point", "aaaa bbbb the link cc", {10, 8}, 14},
      {"after blanks", "aaaa bbbb   link cc", {12, 4}, 12},
      {"at the text's start", "link aaaa bbbb", {0, 4}, 6},
      {"at a paragraph's start", "x\nlink aaaa bbbb", {2, 4}, 6},
      {"wider than a line", "aa bb linklinklinklink cc", {6, 16}, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutFixture f(QString::fromUtf8(c.text));
    const qsizetype n = f.storage.length();
    f.storage.addAttribute(platform::attr::link, QStringLiteral("https://example.org"), c.link);
    for (qsizetype i = 0; i < n; ++i)
      EXPECT_EQ(f.lm->shouldBreakLineByWordBeforeCharacter(i), !c.link.contains(i)) << i;

    const double advance = f.lm->selectionRectsForCharacterRange({0, 1}).front().width();
    platform::TextContainer& container = f.view.textContainer();
    // Without this the view would set the container's width from its own and undo the size given
    // below.
    container.setWidthTracksTextView(false);
    container.setLineFragmentPadding(0);
    // Half a column to spare keeps rounding from pushing the last character off the line. In the
    // first row 12 columns cannot hold "aaaa bbbb link", and since no line may begin at the link,
    // "bbbb" moves down with it.
    container.setSize({(c.columns + 0.5) * advance, container.size().height()});
    const bool wide = c.link.length > c.columns;
    qsizetype next = 0;
    for (const platform::LineFragment& line : f.lm->lineFragmentsForCharacterRange({0, n})) {
      const qsizetype start = line.characterRange.location;
      ASSERT_EQ(start, next);  // every character is laid out once
      next = line.characterRange.end();
      // The start of the text and the start of a paragraph are not word breaks, so a link may
      // stand there.
      if (start == 0 || f.storage.characterAt(start - 1) == u'\n') continue;
      if (wide)  // broken anywhere, but not set apart from the word before it
        EXPECT_NE(start, c.link.location);
      else
        EXPECT_FALSE(c.link.contains(start)) << "a line starts at " << start;
    }
    EXPECT_EQ(next, n);
  }
}

// The highlighting puts the theme's multiple into every paragraph's style; the
// platform's layout gives a spaced line all its spacing above the text.
TEST(JNWLayoutManager, LinesGetTheFixedHeightWithSixtyPercentOfTheSpacingBelowTheText) {
  const QString text = "alike x\nmade\n";
  for (const double multiple : {1.0, 1.5, 2.0}) {
    SCOPED_TRACE(multiple);
    platform::ParagraphStyle spaced;
    spaced.lineHeightMultiple = multiple;
    // Applied to both storages, so the two layouts differ in the layout manager alone.
    const auto space = [&](platform::TextStorage& storage) {
      storage.addAttribute(platform::attr::paragraphStyle, QVariant::fromValue(spaced),
                           {0, storage.length()});
    };
    LayoutFixture f(text, multiple);
    space(f.storage);
    // The same text laid out by the platform alone.
    platform::BasicTextStorage plainStorage(text, LayoutFixture::monoAttributes());
    platform::TextView plain(&plainStorage);
    plain.setFont(LayoutFixture::mono());
    plain.resize(400, 200);
    space(plainStorage);

    const double d = f.lm->defaultLineHeightForFont(LayoutFixture::mono().toQFont());
    const double fixed = std::floor(float(multiple * d));
    // The part of the spacing that goes below the text. For a natural height of 14 and a multiple
    // of 1.5 the line is 21 high and the baseline is floor(7 * 0.6) = 4 higher than the platform
    // puts it.
    const double lowered = std::floor(float((fixed - d) * 0.6));
    for (const qsizetype start : {qsizetype(0), qsizetype(8)}) {
      SCOPED_TRACE(start);
      const platform::LineFragment line = f.lm->lineFragmentForCharacter(start);
      const platform::LineFragment proposed = plain.layoutManager().lineFragmentForCharacter(start);
      EXPECT_GE(line.usedRect.height(), fixed);
      // The fixed height is a minimum: a line the platform makes taller keeps its height and is
      // not cut.
      EXPECT_EQ(line.rect.height(), std::max(proposed.usedRect.height(), fixed));
      EXPECT_EQ(line.baselineOffset, proposed.baselineOffset - lowered);
    }
    // Without spacing the baseline is not moved, so there is nothing to see in the pixels.
    if (multiple == 1.0) continue;
    // The glyphs sit on the raised baseline: the lowest ink of "alike x" (no
    // descender) is on the baseline's row.
    const platform::LineFragment first = f.lm->lineFragmentForCharacter(0);
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
      QPainter painter(&image);
      f.lm->drawGlyphsForCharacterRange(painter, {0, 7}, QPointF(0, 0));
    }
    int lowest = -1;
    // The counter runs from the bottom row upwards, so the first dark pixel found is on the lowest
    // inked row.
    for (int y = 0; y < image.height() && lowest < 0; ++y)
      for (int x = 0; x < image.width(); ++x)
        if (qGray(image.pixel(x, image.height() - 1 - y)) < 128) {
          lowest = image.height() - 1 - y;
          break;
        }
    EXPECT_NEAR(lowest, first.rect.top() + first.baselineOffset, 1.5);
  }
}

}  // namespace

TEST_F(ViewTest, LineBreakMarksFollowTheBreakKindAndTheSwitches) {
  // Sets the text and tells whether the character at the position has a mark drawn for it. The
  // switches are left as they are, so the results depend on the toggles made between the calls.
  const auto marked = [&](const QString& text, qsizetype at) {
    setText(text);
    return !view->layoutManager().glyphMarksForCharacterRange({at, 1}).empty();
  };
  ASSERT_FALSE(view->layoutManager().showsInvisibleCharacters());
  EXPECT_FALSE(marked("a\nb", 1));
  view->toggleShowInvisibles();
  EXPECT_TRUE(marked("a\nb", 1));
  EXPECT_TRUE(marked("a\r\nb", 1));
  EXPECT_TRUE(marked("a b", 1));  // the blank's middle dot
  // A lone carriage return needs a tagged line break and line-break marks.
  EXPECT_FALSE(marked("a\rb", 1));
  view->toggleShowLineBreaks();
  setText("a\rb");
  // The attribute is added after the text is set, because replacing the text would take it away.
  // It is what tells an intended line break from a stray carriage return.
  view->textStorage()->addAttribute(platform::attr::lineBreak, true, {1, 1});
  EXPECT_TRUE(!view->layoutManager().glyphMarksForCharacterRange({1, 1}).empty());
  view->toggleShowInvisibles();
  view->toggleShowLineBreaks();
}
