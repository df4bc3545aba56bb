/*
 * Exercises the find bar of a scroll view end to end: opening and closing it, stepping through
 * matches, replacing text and fitting its controls into narrow widths. A fixture builds a fresh
 * text storage, text view and scroll view per test and adds a Find item to the shared main menu.
 * Commands reach the bar by key press through that menu, by a tagged sender as from a menu item,
 * or by direct calls on the bar. Results are read back mostly from the view's selection and
 * string, so the expected ranges depend on the fixture's sample text.
 */
#include "platform/text/find_bar.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <memory>

#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/text/text_view.h"
#include "platform/widgets/menu.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/text/text_test_support.h"

namespace platform {
namespace {

using text_test::sendKey;
using text_test::typeText;

// Shared by the menu item, the tagged sends and the validation calls, so they all name the same
// action.
const QString kFind = QStringLiteral("performFindPanelAction:");

// A scroll view around a text view that uses the find bar, with Command-F
// (Control-F here) in the main menu as the application gives it.
class FindBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installShortcutDispatcher();
    auto edit = std::make_shared<Menu>(QStringLiteral("Edit"));
    MenuItem find;
    find.title = QStringLiteral("Find");
    find.action = kFind;
    find.keyEquivalent = QStringLiteral("f");
    find.keyModifiers = modifier::command;
    edit->addItem(find);
    MainMenu::shared().root().addItem(MenuItem::submenuItem(edit));
    // Matches sit at fixed offsets that the tests rely on: "one" at 0 and 8, "ONE" at 16, "two" at
    // 4 and 12. The capitals in the last word make a case-sensitive search give different results.
    storage = std::make_unique<BasicTextStorage>(QStringLiteral("one two one two ONE"),
                                                 text_test::monoAttributes());
    scroll = std::make_unique<ScrollView>();
    view = new TextView(storage.get());
    view->setUsesFindBar(true);
    view->setIncrementalSearchingEnabled(true);
    scroll->setDocumentView(view);
    scroll->resize(500, 300);
    scroll->show();
    view->setFocus();
  }
  void TearDown() override {
    // The main menu is shared across tests, so the item added in SetUp has to come out again or
    // the next test would add a second Edit menu.
    Menu& root = MainMenu::shared().root();
    root.removeItem(root.indexOfItem(QStringLiteral("Edit")));
    scroll.reset();
  }
  // Sends a find-panel command the way a menu item with that tag does.
  bool send(int tag) {
    // The sender lives only for this call; the command number travels in its dynamic property, not
    // as an argument.
    QObject item;
    item.setProperty("platform.tag", tag);
    return sendAction(kFind, &item, view);
  }

  // Declared before the scroll view so that it is destroyed after it; the text view was built on a
  // raw pointer to this storage.
  std::unique_ptr<BasicTextStorage> storage;
  std::unique_ptr<ScrollView> scroll;
  // Not deleted by the fixture, and not to be used once TearDown has reset the scroll view.
  TextView* view = nullptr;
};

TEST_F(FindBarTest, CommandFOpensTheBarAndKeysSearchBothWays) {
  EXPECT_FALSE(scroll->isFindBarVisible());
  int shown = 0, hidden = 0;
  QObject::connect(scroll.get(), &ScrollView::findBarVisibilityChanged,
                   [&](bool visible) { ++(visible ? shown : hidden); });
  sendKey(view, Qt::Key_F, Qt::ControlModifier, QStringLiteral("f"));
  ASSERT_TRUE(scroll->isFindBarVisible());
  EXPECT_EQ(view->string(), QStringLiteral("one two one two ONE"));  // no key code typed
  QLineEdit* field = scroll->findBar()->findField();
  // QWidget::focusWidget reports the child that last took focus within the scroll view, so the
  // check does not need an active window.
  EXPECT_EQ(scroll->focusWidget(), field);

  // Typing selects as it goes; Return goes on, wrapping, and ignores case.
  typeText(field, QStringLiteral("on"));
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 2}));
  typeText(field, QStringLiteral("e"));
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 3}));
  // Starting from the match at 0, Return visits 8 and 16 and wraps to 0. Shift-Return then wraps
  // backwards to 16 and returns through 8 to 0.
  static constexpr struct {
    Qt::KeyboardModifiers modifiers;
    TextRange want;
  } steps[] = {{Qt::NoModifier, {8, 3}},    {Qt::NoModifier, {16, 3}},
               {Qt::NoModifier, {0, 3}},    {Qt::ShiftModifier, {16, 3}},
               {Qt::ShiftModifier, {8, 3}}, {Qt::ShiftModifier, {0, 3}}};
  for (const auto& step : steps) {
    sendKey(field, Qt::Key_Return, step.modifiers);
    EXPECT_EQ(view->selectedRange(), step.want) << int(step.modifiers);
  }
  // Command-F again keeps the bar; Escape closes it once.
  sendKey(field, Qt::Key_F, Qt::ControlModifier, QStringLiteral("f"));
  EXPECT_TRUE(scroll->isFindBarVisible());
  sendKey(field, Qt::Key_Escape);
  EXPECT_FALSE(scroll->isFindBarVisible());
  // One signal each way: the second Command-F, pressed while the bar was open, must not announce
  // it as shown again.
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(hidden, 1);
}

TEST_F(FindBarTest, TheActionNeedsAViewThatUsesTheBar) {
  EXPECT_TRUE(validateItem(kFind, {}, view).enabled);
  // Turning the bar off has to block three routes: menu validation, the key equivalent and a
  // direct call on the scroll view.
  view->setUsesFindBar(false);
  EXPECT_FALSE(validateItem(kFind, {}, view).enabled);
  sendKey(view, Qt::Key_F, Qt::ControlModifier, QStringLiteral("f"));
  EXPECT_FALSE(scroll->isFindBarVisible());
  EXPECT_FALSE(scroll->performFindPanelAction(findaction::showFindInterface));
}

TEST_F(FindBarTest, TaggedCommandsFindAndReplace) {
  ASSERT_TRUE(send(findaction::showReplaceInterface));
  FindBar* bar = scroll->findBar();
  EXPECT_TRUE(bar->isReplaceVisible());
  // Selects the first "two", which setSearchString then copies from the view into the find field.
  view->setSelectedRange({4, 3});
  ASSERT_TRUE(send(findaction::setSearchString));
  EXPECT_EQ(bar->findString(), QStringLiteral("two"));
  bar->setReplaceString(QStringLiteral("2"));
  // Replace acts only on a selected match.
  view->setSelectedRange({0, 3});
  EXPECT_FALSE(bar->replace());
  EXPECT_TRUE(send(findaction::nextMatch));
  EXPECT_EQ(view->selectedRange(), (TextRange{4, 3}));
  EXPECT_TRUE(send(findaction::replaceAndFind));
  EXPECT_EQ(view->string(), QStringLiteral("one 2 one two ONE"));
  // Putting "2" in place of "two" shortens the text by two, so the second match moves from 12 to
  // 10.
  EXPECT_EQ(view->selectedRange(), (TextRange{10, 3}));
  EXPECT_TRUE(send(findaction::replace));
  EXPECT_EQ(view->string(), QStringLiteral("one 2 one 2 ONE"));
  // Plain replace does not look for another match; it leaves an empty selection just after the
  // inserted character, at 10 + 1.
  EXPECT_EQ(view->selectedRange(), (TextRange{11, 0}));
  EXPECT_FALSE(scroll->performFindPanelAction(findaction::nextMatch));  // none left
  EXPECT_TRUE(send(findaction::hideReplaceInterface));
  EXPECT_FALSE(bar->isReplaceVisible());
  EXPECT_TRUE(send(findaction::hideFindInterface));
  EXPECT_FALSE(scroll->isFindBarVisible());
}

TEST_F(FindBarTest, ReplaceAllIsOneChange) {
  FindBar* bar = scroll->findBar();
  bar->setFindString(QStringLiteral("one"));
  bar->setReplaceString(QStringLiteral("three"));
  // Counts change signals from the view and editing passes in the storage separately; three
  // replacements must still produce one of each.
  int changes = 0, brackets = 0;
  QObject::connect(view, &TextView::textChanged, [&] { ++changes; });
  const ObservationToken token =
      storage->addDidProcessEditingObserver([&](TextStorage&) { ++brackets; });
  EXPECT_EQ(bar->replaceAll(), 3);
  EXPECT_EQ(view->string(), QStringLiteral("three two three two three"));
  // The caret ends after the last replacement, which is also the end of the text: three words of
  // 5, two of 3 and four spaces make 25.
  EXPECT_EQ(view->selectedRange(), (TextRange{25, 0}));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(brackets, 1);
  EXPECT_EQ(bar->replaceAll(), 0);
  // A view that refuses the change keeps its text.
  bar->setFindString(QStringLiteral("two"));
  view->setEditable(false);
  EXPECT_EQ(bar->replaceAll(), 0);
  EXPECT_EQ(view->string(), QStringLiteral("three two three two three"));
}

TEST_F(FindBarTest, ABarOutlivingItsClientFindsNothing) {
  FindBar bar;
  // A second view on the same storage, without a parent, so the test can delete it while the bar
  // still has it as client.
  auto* other = new TextView(storage.get());
  bar.setClient(other);
  bar.setFindString(QStringLiteral("one"));
  EXPECT_EQ(bar.matches().size(), 3u);
  delete other;
  EXPECT_FALSE(bar.findNext());
  EXPECT_FALSE(bar.findPrevious());
  EXPECT_FALSE(bar.replace());
  EXPECT_EQ(bar.replaceAll(), 0);
  bar.setFindString(QStringLiteral("two"));  // incremental search with no client
  typeText(bar.findField(), QStringLiteral("o"));
}

// A narrow bar keeps its fields usable: buttons give way, the least needed
// first, and come back when the bar widens; the bar never holds the window
// wider than its fields need.
TEST_F(FindBarTest, NarrowBarsKeepTheFieldsUsable) {
  ASSERT_TRUE(send(findaction::showReplaceInterface));
  FindBar* bar = scroll->findBar();
  auto* matchCase = bar->findChild<QCheckBox*>();
  ASSERT_NE(matchCase, nullptr);
  const int least = bar->minimumFieldWidth();
  ASSERT_GE(least, 100);
  EXPECT_LE(bar->minimumSizeHint().width(), least + 16);
  // Lists the titles of visible buttons in the field's own row. Sharing a parent is not enough, so
  // the button's vertical centre must also fall within the field's height. Titles come in child
  // order, not by horizontal position.
  auto shown = [&](QLineEdit* field) {
    QStringList titles;
    for (QPushButton* button : field->parentWidget()->findChildren<QPushButton*>())
      if (button->isVisible() && button->parentWidget() == field->parentWidget() &&
          button->geometry().center().y() > field->geometry().top() &&
          button->geometry().center().y() < field->geometry().bottom())
        titles << button->text();
    return titles;
  };
  // The last case repeats the first width to prove that buttons hidden at the narrow sizes return.
  // Empty lists mark widths at which Match Case must be hidden; the titles are not compared there.
  const struct {
    int width;
    QStringList find, replace;
  } cases[] = {
      {500, {"Previous", "Next", "Done"}, {"Replace", "All"}},
      {least + 20, {}, {}},
      {180, {}, {}},
      {500, {"Previous", "Next", "Done"}, {"Replace", "All"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    scroll->resize(c.width, 300);
    QCoreApplication::processEvents();
    // The second call handles events that were posted while the first was running, so geometry is
    // read after follow-up layout work.
    QCoreApplication::processEvents();
    // Fails if the bar's minimum size keeps it wider than the scroll view, which matters most at
    // 180.
    EXPECT_EQ(bar->width(), c.width);
    for (QLineEdit* field : {bar->findField(), bar->replaceField()}) {
      EXPECT_GE(field->width(), least);
      // The visible buttons stay inside the bar, right of the field.
      for (QPushButton* button : bar->findChildren<QPushButton*>()) {
        if (!button->isVisible()) continue;
        const QRect box(button->mapTo(bar, QPoint(0, 0)), button->size());
        EXPECT_LE(box.right(), bar->width()) << button->text().toStdString();
        // A button without room must be hidden, not squeezed below its size hint.
        EXPECT_GE(box.width(), button->sizeHint().width()) << button->text().toStdString();
      }
    }
    if (!c.find.isEmpty()) {
      EXPECT_EQ(shown(bar->findField()), c.find);
      EXPECT_EQ(shown(bar->replaceField()), c.replace);
    }
    EXPECT_EQ(matchCase->isVisible(), !c.find.isEmpty());
  }
  // Between the two: the buttons with keys go first, Match Case last.
  scroll->resize(least + 150, 300);
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  const QStringList find = shown(bar->findField());
  EXPECT_FALSE(find.contains("Previous"));
  // Whether Next still fits at this width is left open, but if any button remains in the row, Next
  // must come first.
  EXPECT_TRUE(find.isEmpty() || find.first() == "Next");
  EXPECT_TRUE(matchCase->isVisible());
  EXPECT_GE(bar->findField()->width(), least);
}

}  // namespace
}  // namespace platform
