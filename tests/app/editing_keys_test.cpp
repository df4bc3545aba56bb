// The desktop's editing keys in a document window, where the menus' key
// equivalents and the text engine's key bindings see every key first.
#include <gtest/gtest.h>

#include <QKeySequence>

#include "app/document_window.h"
#include "app/view_controller.h"
#include "editor/view/qv_text_view.h"
#include "platform/key_event.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/pasteboard.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/qt_test_support.h"
#include "tests/platform/text/window_keys.h"

namespace {

using platform::TextRange;

class EditingKeysTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    app::ZRNTextWindow::previewEnabled() = false;  // no web engine here
    AppFixture::SetUp();
  }
  editor::QVTextView* openText(const QByteArray& text) {
    app::ZRNTextWindow* window = openWindow("keys.md", text);
    if (window == nullptr) return nullptr;
    auto* view = window->viewController()->textView();
    view->setFocus();
    qt_test_support::spinUntil([&] { return view->hasFocus(); }, std::chrono::milliseconds(2000));
    return view;
  }
};

// No menu item takes a key the desktop binds to moving, selecting or deleting
// in text: the menus see each key before the editor does.
TEST_F(EditingKeysTest, NoMenuItemTakesADesktopEditingKey) {
  editor::QVTextView* view = openText("one two\nthree\n");
  ASSERT_NE(view, nullptr);
  view->setSelectedRange({0, 3});  // so that Cut, Copy and Delete are enabled
  using K = QKeySequence;
  const K::StandardKey keys[] = {
      K::MoveToPreviousChar,
      K::SelectPreviousChar,
      K::MoveToNextChar,
      K::SelectNextChar,
      K::MoveToPreviousWord,
      K::SelectPreviousWord,
      K::MoveToNextWord,
      K::SelectNextWord,
      K::MoveToPreviousLine,
      K::SelectPreviousLine,
      K::MoveToNextLine,
      K::SelectNextLine,
      K::MoveToPreviousPage,
      K::SelectPreviousPage,
      K::MoveToNextPage,
      K::SelectNextPage,
      K::MoveToStartOfLine,
      K::SelectStartOfLine,
      K::MoveToEndOfLine,
      K::SelectEndOfLine,
      K::MoveToStartOfDocument,
      K::SelectStartOfDocument,
      K::MoveToEndOfDocument,
      K::SelectEndOfDocument,
      K::DeleteStartOfWord,
      K::DeleteEndOfWord,
      K::Delete,
      K::Cut,
      K::Copy,
      K::Paste,
  };
  // The lookup does find the menus' own arrow keys.
  const platform::KeyEvent shiftRight =
      platform::keyEventFromQt(Qt::Key_Right, Qt::ControlModifier | Qt::MetaModifier, {});
  ASSERT_NE(platform::MainMenu::shared().itemForKey(shiftRight, view), nullptr);
  int checked = 0;
  for (const K::StandardKey key : keys) {
    for (const QKeySequence& binding : QKeySequence::keyBindings(key)) {
      const QKeyCombination pressed = binding[0];
      if (pressed.key() < Qt::Key_Escape) continue;  // a key that types: the menus' own
      const platform::KeyEvent event =
          platform::keyEventFromQt(pressed.key(), pressed.keyboardModifiers(), {});
      const platform::MenuItem* item = platform::MainMenu::shared().itemForKey(event, view);
      EXPECT_EQ(item, nullptr) << binding.toString().toStdString() << " opens "
                               << (item != nullptr ? item->action.toStdString() : "");
      ++checked;
    }
  }
  EXPECT_GE(checked, 30);
}

// Keys pressed in the window reach the editor as the desktop's editing keys.
TEST_F(EditingKeysTest, KeysPressedInTheWindowEditAsTheDesktopSays) {
  editor::QVTextView* view = openText("first line\nsecond words here\nlast\n");
  ASSERT_NE(view, nullptr);
  view->setSelectedRange({28, 0});  // after "here"
  text_test::pressWindowKey(view, Qt::Key_Backspace, Qt::ControlModifier);
  EXPECT_EQ(view->string(), QString("first line\nsecond words \nlast\n"));
  EXPECT_EQ(view->selectedRange(), (TextRange{24, 0}));

  text_test::pressWindowKey(view, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(view->selectedRange(), (TextRange{18, 6}));
  text_test::pressWindowKey(view, Qt::Key_Insert, Qt::ControlModifier);
  EXPECT_EQ(platform::Pasteboard::general().string(), QString("words "));

  text_test::pressWindowKey(view, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(view->selectedRange(), (TextRange{0, 0}));
  text_test::pressWindowKey(view, Qt::Key_Insert, Qt::ShiftModifier);
  EXPECT_EQ(view->string(), QString("words first line\nsecond words \nlast\n"));
  text_test::pressWindowKey(view, Qt::Key_End, Qt::ShiftModifier);
  EXPECT_EQ(view->selectedRange(), (TextRange{6, 10}));
}

}  // namespace
