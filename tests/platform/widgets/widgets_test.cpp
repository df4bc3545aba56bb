// Pasteboard, workspace, alert dialogs, the application frame and GUI key events,
// under a QApplication on the offscreen platform.
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QAbstractButton>
#include <QApplication>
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

TEST(GuiKeyEvent, TranslatesQtKeyEvents) {
  const QKeyEvent backspace(QEvent::KeyPress, Qt::Key_Backspace, Qt::ControlModifier, "\b");
  const KeyEvent e = keyEventFromQt(backspace);
  EXPECT_EQ(e.characters, QString(QChar(0x7F)));
  EXPECT_EQ(e.modifierFlags, modifier::command);
  const QKeyEvent repeat(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x", true);
  EXPECT_TRUE(keyEventFromQt(repeat).isRepeat);
}
