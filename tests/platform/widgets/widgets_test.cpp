// Pasteboard, workspace, alert dialogs, the application frame and GUI key events,
// under a QApplication on the offscreen platform.
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QAbstractButton>
#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/dispatch.h"
#include "platform/widgets/alert_dialog.h"
#include "platform/widgets/application.h"
#include "platform/widgets/gui_key_event.h"
#include "platform/widgets/pasteboard.h"
#include "platform/widgets/workspace.h"
#include "tests/platform/qt_test_support.h"

using namespace platform;

TEST(Pasteboard, GeneralPasteboardHoldsPlainTextFromAnyThread) {
  Pasteboard& general = Pasteboard::general();
  const int before = general.clearContents();
  EXPECT_TRUE(general.string().isNull());
  std::thread worker([&] { EXPECT_TRUE(general.setString("Zarnith ✓ text")); });
  // The clipboard lives on the main thread: serve the hop while waiting.
  std::atomic<bool> joined{false};
  std::thread joiner([&] {
    worker.join();
    joined = true;
  });
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return joined.load(); }));
  joiner.join();
  EXPECT_EQ(general.string(), "Zarnith ✓ text");
  EXPECT_TRUE(general.types().contains(kPlainTextType));
  EXPECT_GT(general.changeCount(), before);
}

// Text placed lazily is made once, when first read, and replaces every type;
// a store makes it at once.
TEST(Pasteboard, LazyTextIsMadeOnceWhenRead) {
  for (Pasteboard* board : {&Pasteboard::general(), &Pasteboard::named("lazy")}) {
    const bool store = board != &Pasteboard::general();
    board->setData("<b>old</b>", "text/html");
    int made = 0;
    const int before = board->changeCount();
    EXPECT_TRUE(board->setLazyString([&] {
      ++made;
      return QStringLiteral("made \u2713");
    }));
    EXPECT_GT(board->changeCount(), before);
    EXPECT_EQ(made, store ? 1 : 0) << board->name().toStdString();
    EXPECT_EQ(board->types(), QStringList{kPlainTextType});
    EXPECT_EQ(board->string(), "made \u2713");
    EXPECT_EQ(board->string(), "made \u2713");
    EXPECT_EQ(made, 1) << board->name().toStdString();
    board->clearContents();
  }
}

TEST(Pasteboard, NamedPasteboardsAreSharedByNameAndSeparate) {
  Pasteboard& stream = Pasteboard::named("mkStreamingPreview");
  EXPECT_EQ(&stream, &Pasteboard::named("mkStreamingPreview"));
  EXPECT_EQ(&Pasteboard::named("general"), &Pasteboard::general());
  stream.clearContents();
  stream.setString("# Heading");
  Pasteboard::named("other").setData("YES", "EnableFlag");
  EXPECT_EQ(stream.string(), "# Heading");
  EXPECT_TRUE(stream.data("EnableFlag").isNull());
  EXPECT_EQ(Pasteboard::named("other").data("EnableFlag"), "YES");
  stream.clearContents();
  EXPECT_TRUE(stream.types().isEmpty());
}

TEST(Workspace, RequestsReachTheOpener) {
  std::vector<WorkspaceRequest> seen;
  WorkspaceOpener previous = setWorkspaceOpener([&](const WorkspaceRequest& r) {
    seen.push_back(r);
    return true;
  });
  QTemporaryDir dir;
  const QString file = dir.filePath("Quivera.log");
  QFile(file).open(QIODevice::WriteOnly);

  EXPECT_TRUE(openUrl(QUrl("https://example.org/help")));
  EXPECT_TRUE(revealInFileManager(file));
  EXPECT_TRUE(openWithApplication(file, "sh"));  // found on the search path
  EXPECT_FALSE(openWithApplication(file, "no-such-program-here"));
  EXPECT_FALSE(openWithApplication(dir.filePath("missing.txt"), "sh"));
  EXPECT_FALSE(revealInFileManager(dir.filePath("missing")));
  EXPECT_FALSE(openUrl(QUrl()));
  setWorkspaceOpener(std::move(previous));

  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, WorkspaceRequest::Kind::openUrl);
  EXPECT_EQ(seen[0].url.host(), "example.org");
  EXPECT_EQ(seen[1].kind, WorkspaceRequest::Kind::revealInFolder);
  EXPECT_EQ(seen[1].path, file);
  EXPECT_EQ(seen[2].kind, WorkspaceRequest::Kind::openWithApplication);
  EXPECT_TRUE(seen[2].application.endsWith("/sh"));
}

TEST(Workspace, AsksWhetherAnApplicationRuns) {
  const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  EXPECT_TRUE(isApplicationRunning(self));
  EXPECT_FALSE(isApplicationRunning("com.example.DesktopOnlyUtility5"));
  EXPECT_FALSE(isApplicationRunning(""));
}

// Answers the next message box by pressing the button at index, in the order
// the buttons were added.
static void pressButtonSoon(int index) {
  QTimer::singleShot(50, [index] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return pressButtonSoon(index);
    box->buttons().at(index)->click();
  });
}

TEST(AlertDialog, AnswersTheIndexOfThePressedButton) {
  for (int index : {0, 1, 2}) {
    pressButtonSoon(index);
    const int response = presentAlertDialog(Alert{"Copy your support files",
                                                  "They moved.",
                                                  AlertStyle::informational,
                                                  {"Done", "Later", "Help"}});
    EXPECT_EQ(response, 1000 + index);
  }
}

// Presses Return in the next message box.
static void pressReturnSoon() {
  QTimer::singleShot(50, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return pressReturnSoon();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
    QApplication::sendEvent(box, &press);
  });
}

// Return answers the alert's default button, whichever it is.
TEST(AlertDialog, ReturnPressesTheDefaultButton) {
  for (int index : {0, 1}) {
    pressReturnSoon();
    Alert alert{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}};
    alert.defaultButton = index;
    EXPECT_EQ(presentAlertDialog(alert), 1000 + index);
  }
}

// A key as the window system delivers it, to the window that has the keyboard.
static void typeKey(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  QWindow* window = QGuiApplication::focusWindow();
  ASSERT_NE(window, nullptr);
  using System = QWindowSystemInterface;
  System::handleKeyEvent<System::SynchronousDelivery>(window, QEvent::KeyPress, key, modifiers,
                                                      text);
  System::handleKeyEvent<System::SynchronousDelivery>(window, QEvent::KeyRelease, key, modifiers,
                                                      text);
}

// An unasked alert comes up while the user types in a field: until the delay
// ends, the keys that type or edit reach the field and none answers the box;
// commands do nothing. Afterwards its keys answer it, characters still reach
// the field, and the field has the focus back.
TEST(AlertDialog, UnaskedAlertLeavesTheKeysToTheTextUntilTheUserTurnsToIt) {
  const std::chrono::milliseconds delay = setUnaskedAlertKeyDelay(std::chrono::hours(1));
  QWidget window;
  auto* field = new QLineEdit(&window);
  window.show();
  window.activateWindow();
  QApplication::setActiveWindow(&window);
  field->setFocus();
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return field->hasFocus(); }));

  QString typedBehind;
  bool stillAsking = false;
  QObject scope;
  std::function<void()> answer = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || QGuiApplication::focusWindow() != box->windowHandle()) {
      QTimer::singleShot(10, &scope, answer);
      return;
    }
    const struct {
      int key;
      Qt::KeyboardModifiers modifiers;
      const char* text;
    } keys[] = {{Qt::Key_A, Qt::NoModifier, "a"},         {Qt::Key_Space, Qt::NoModifier, " "},
                {Qt::Key_B, Qt::ShiftModifier, "B"},      {Qt::Key_Return, Qt::NoModifier, "\r"},
                {Qt::Key_Escape, Qt::NoModifier, "\x1b"}, {Qt::Key_W, Qt::ControlModifier, "\x17"},
                {Qt::Key_F4, Qt::AltModifier, ""},        {Qt::Key_Backspace, Qt::NoModifier, "\b"},
                {Qt::Key_C, Qt::NoModifier, "c"}};
    for (const auto& k : keys) typeKey(k.key, k.modifiers, QString::fromLatin1(k.text));
    typedBehind = field->text();
    stillAsking = box->isVisible();
    EXPECT_TRUE(endUnaskedAlertKeyDelay());
    EXPECT_FALSE(endUnaskedAlertKeyDelay());
    typeKey(Qt::Key_D, Qt::NoModifier, "d");
    typeKey(Qt::Key_Return, Qt::NoModifier, "\r");
  };
  QTimer::singleShot(0, &scope, answer);
  Alert alert{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}};
  alert.defaultButton = 1;
  alert.unasked = true;
  const int response = presentAlertDialog(alert);
  setUnaskedAlertKeyDelay(delay);

  EXPECT_EQ(typedBehind.toStdString(), "a c");
  EXPECT_TRUE(stillAsking);
  EXPECT_EQ(response, kAlertSecondButtonReturn);
  EXPECT_EQ(field->text().toStdString(), "a cd");
  EXPECT_TRUE(qt_test_support::spinUntil([&] { return field->hasFocus(); }));
  EXPECT_FALSE(endUnaskedAlertKeyDelay());
}

// Shows the alert as an unasked one and runs `withBox` once its box has the
// focus; the delay ends only when the test ends it. Answers the response.
static int presentUnasked(Alert alert, const std::function<void(QMessageBox*)>& withBox) {
  const std::chrono::milliseconds delay = setUnaskedAlertKeyDelay(std::chrono::hours(1));
  QObject scope;
  std::function<void()> poll = [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || box->text() != alert.messageText ||
        QGuiApplication::focusWindow() != box->windowHandle()) {
      QTimer::singleShot(10, &scope, poll);
      return;
    }
    withBox(box);
  };
  QTimer::singleShot(0, &scope, poll);
  alert.unasked = true;
  const int response = presentAlertDialog(alert);
  setUnaskedAlertKeyDelay(delay);
  return response;
}

// A key queued by the window system for the window, then handled, as keys
// typed while the focus moves are.
static void typeBehind(QWindow* window, int key, const QString& text) {
  using System = QWindowSystemInterface;
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
    System::handleKeyEvent<System::AsynchronousDelivery>(window, type, key, Qt::NoModifier, text);
  System::flushWindowSystemEvents();
}

// A field in a window with the keyboard, and an unasked alert shown over it
// while `withBox` runs once the box has the focus; the delay ends only when
// the test ends it. Answers the alert's response.
struct UnaskedOverField {
  QWidget window;
  QLineEdit* field = new QLineEdit(&window);

  UnaskedOverField() {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    field->setFocus();
    EXPECT_TRUE(qt_test_support::spinUntil([&] { return field->hasFocus(); }));
  }

  int run(Alert alert, const std::function<void(QMessageBox*)>& withBox) {
    return presentUnasked(std::move(alert), withBox);
  }
};

// Keys the window system sends to the window behind the box while its focus
// moves to the box are not delivered there (the box blocks that window): they
// count as the box's own, before and after the user turns to it.
TEST(AlertDialog, UnaskedAlertTakesTheKeysSentToTheWindowBehindIt) {
  UnaskedOverField fixture;
  QWindow* behind = fixture.window.windowHandle();
  QString typedBefore;
  const int response = fixture.run(
      Alert{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}},
      [&](QMessageBox* box) {
        typeBehind(behind, Qt::Key_A, "a");
        typeKey(Qt::Key_B, Qt::NoModifier, "b");
        typeBehind(behind, Qt::Key_Space, " ");
        typeBehind(behind, Qt::Key_Return, "\r");
        typedBefore = fixture.field->text();
        EXPECT_TRUE(box->isVisible());
        EXPECT_TRUE(endUnaskedAlertKeyDelay());
        typeBehind(behind, Qt::Key_C, "c");
        typeBehind(behind, Qt::Key_Escape, "\x1b");
        EXPECT_FALSE(box->isVisible());
        if (box->isVisible()) box->buttons().front()->click();
      });
  EXPECT_EQ(typedBefore.toStdString(), "ab ");
  EXPECT_EQ(fixture.field->text().toStdString(), "ab c");
  EXPECT_EQ(response, kAlertSecondButtonReturn);
}

// A second unasked alert raised while the first is up (about the same window
// or another) serves the keys as it appears: the keys sent to the field's
// window, to the first box's, to the window it is about and to itself reach
// the field until the user turns to it. Once it is answered the first serves
// them again.
TEST(AlertDialog, AnUnaskedAlertRaisedWhileAnotherIsUpServesTheKeys) {
  for (const bool aboutOther : {false, true}) {
    SCOPED_TRACE(aboutOther ? "about another window" : "about the same window");
    UnaskedOverField fixture;
    QWidget other;
    if (aboutOther) {
      other.show();
      ASSERT_TRUE(qt_test_support::spinUntil([&] { return other.windowHandle()->isExposed(); }));
      fixture.window.activateWindow();
      QApplication::setActiveWindow(&fixture.window);
      ASSERT_TRUE(qt_test_support::spinUntil([&] { return fixture.field->hasFocus(); }));
    }
    Alert first{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}};
    first.window = &fixture.window;
    Alert second{"The file could not be saved.", "No room.", AlertStyle::warning, {"OK"}};
    second.window = aboutOther ? &other : &fixture.window;
    QString typedAsSecondAppears;
    int secondResponse = -1;
    bool secondWaited = false;
    const int firstResponse = fixture.run(first, [&](QMessageBox* firstBox) {
      secondResponse = presentUnasked(second, [&](QMessageBox* secondBox) {
        typeBehind(fixture.window.windowHandle(), Qt::Key_A, "a");
        typeBehind(firstBox->windowHandle(), Qt::Key_B, "b");
        typeKey(Qt::Key_C, Qt::NoModifier, "c");
        typeBehind(other.windowHandle() ? other.windowHandle() : fixture.window.windowHandle(),
                   Qt::Key_D, "d");
        typeBehind(firstBox->windowHandle(), Qt::Key_Return, "\r");
        typedAsSecondAppears = fixture.field->text();
        secondWaited = secondBox->isVisible();
        EXPECT_TRUE(endUnaskedAlertKeyDelay());
        typeKey(Qt::Key_Escape, Qt::NoModifier, "\x1b");
        if (secondBox->isVisible()) secondBox->escapeButton()->click();
      });
      EXPECT_TRUE(qt_test_support::spinUntil(
          [&] { return QGuiApplication::focusWindow() == firstBox->windowHandle(); }));
      typeKey(Qt::Key_E, Qt::NoModifier, "e");
      EXPECT_TRUE(firstBox->isVisible());
      EXPECT_TRUE(endUnaskedAlertKeyDelay());
      typeKey(Qt::Key_Escape, Qt::NoModifier, "\x1b");
      if (firstBox->isVisible()) firstBox->escapeButton()->click();
    });
    EXPECT_EQ(typedAsSecondAppears.toStdString(), "abcd");
    EXPECT_TRUE(secondWaited);
    EXPECT_EQ(secondResponse, kAlertFirstButtonReturn);
    EXPECT_EQ(fixture.field->text().toStdString(), "abcde");
    EXPECT_EQ(firstResponse, kAlertSecondButtonReturn);
  }
}

// An unasked alert answered while another window's is up is acted on only
// once that one is answered (its loop runs inside): until then the first
// window takes no input, which the answer's action would overtake.
TEST(AlertDialog, AnUnaskedAlertAnsweredFirstHoldsItsWindowUntilActedOn) {
  UnaskedOverField fixture;
  QWidget other;
  other.show();
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return other.windowHandle()->isExposed(); }));
  Alert first{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}};
  first.window = &fixture.window;
  Alert second{"The file could not be saved.", "No room.", AlertStyle::warning, {"OK"}};
  second.window = &other;
  bool heldWhileSecondUp = false;
  const int response = fixture.run(first, [&](QMessageBox* firstBox) {
    presentUnasked(second, [&](QMessageBox* secondBox) {
      firstBox->escapeButton()->click();
      heldWhileSecondUp = !firstBox->isVisible() && !fixture.field->isEnabled();
      secondBox->escapeButton()->click();
    });
  });
  EXPECT_TRUE(heldWhileSecondUp);
  EXPECT_EQ(response, kAlertSecondButtonReturn);
  EXPECT_TRUE(fixture.field->isEnabled());
  EXPECT_TRUE(qt_test_support::spinUntil([&] { return fixture.field->hasFocus(); }));
}

// A dead key or an input method composes for the text, not for the box's
// button: the box's focus asks and answers as the text does.
TEST(AlertDialog, UnaskedAlertGivesComposedTextToTheText) {
  UnaskedOverField fixture;
  bool enabled = false;
  QString composed[2];
  fixture.run(Alert{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}},
              [&](QMessageBox*) {
                QWidget* focus = QApplication::focusWidget();
                ASSERT_NE(focus, fixture.field);
                QInputMethodQueryEvent query(Qt::ImEnabled);
                QApplication::sendEvent(focus, &query);
                enabled = query.value(Qt::ImEnabled).toBool();
                for (QString& text : composed) {
                  QInputMethodEvent preedit("e", {});
                  QApplication::sendEvent(QApplication::focusWidget(), &preedit);
                  QInputMethodEvent commit;
                  commit.setCommitString("\u00e9");
                  QApplication::sendEvent(QApplication::focusWidget(), &commit);
                  text = fixture.field->text();
                  endUnaskedAlertKeyDelay();
                }
                typeKey(Qt::Key_Return, Qt::NoModifier, "\r");
              });
  EXPECT_TRUE(enabled);
  EXPECT_EQ(composed[0], "\u00e9");
  EXPECT_EQ(composed[1], "\u00e9\u00e9");
}

// Once turned to, Return and Space answer an unasked alert only with its
// Escape button, which changes nothing, whatever its default button: a key
// meant for the text writes no file. Tab to a button, then Space or Return,
// answers with that button. Without a presenter the answer is the same.
TEST(AlertDialog, UnaskedAlertsKeysAnswerOnlyWhatChangesNothing) {
  const Alert tags{"Tags out of sync",
                   "They differ.",
                   AlertStyle::informational,
                   {"Update file tags", "Update metadata tags", "Cancel"}};
  EXPECT_EQ(defaultResponse(tags), kAlertFirstButtonReturn);
  Alert unasked = tags;
  unasked.unasked = true;
  EXPECT_EQ(defaultResponse(unasked), kAlertThirdButtonReturn);
  {
    ScriptedAlertResponder nobody;
    EXPECT_EQ(runAlert(unasked), kAlertThirdButtonReturn);
  }

  const struct {
    const char* name;
    std::vector<std::pair<int, const char*>> keys;
    bool tabbed;
  } cases[] = {{"Return", {{Qt::Key_Return, "\r"}}, false},
               {"Enter", {{Qt::Key_Enter, "\r"}}, false},
               {"Space", {{Qt::Key_Space, " "}}, false},
               {"Tab, Space", {{Qt::Key_Tab, "\t"}, {Qt::Key_Space, " "}}, true},
               {"Tab, Return", {{Qt::Key_Tab, "\t"}, {Qt::Key_Return, "\r"}}, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UnaskedOverField fixture;
    int focused = -1;
    const int response = fixture.run(tags, [&](QMessageBox* box) {
      EXPECT_TRUE(endUnaskedAlertKeyDelay());
      for (const auto& [key, text] : c.keys) {
        if (key != Qt::Key_Tab)
          focused = int(
              box->buttons().indexOf(qobject_cast<QAbstractButton*>(QApplication::focusWidget())));
        typeKey(key, Qt::NoModifier, QString::fromLatin1(text));
      }
    });
    if (c.tabbed) {
      EXPECT_NE(focused, 2);
      EXPECT_EQ(response, kAlertFirstButtonReturn + focused);
    } else {
      EXPECT_EQ(response, kAlertThirdButtonReturn);
    }
    EXPECT_EQ(fixture.field->text(), "");
  }
}

TEST(GuiKeyEvent, TranslatesQtKeyEvents) {
  const QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::ControlModifier, "\b");
  const KeyEvent e = keyEventFromQt(backspace);
  EXPECT_EQ(e.characters, QString(QChar(0x7F)));
  EXPECT_EQ(e.modifierFlags, modifier::command);
  const QKeyEvent repeat(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x", true);
  EXPECT_TRUE(keyEventFromQt(repeat).isRepeat);
}
