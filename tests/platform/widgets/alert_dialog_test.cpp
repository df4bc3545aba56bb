// Unasked alert boxes over the windows of documents and over a save panel:
// where the keys typed meanwhile go, offscreen, keys through the window system.
#include "platform/widgets/alert_dialog.h"

#include <QtGui/private/qguiapplication_p.h>
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/alert.h"
#include "platform/widgets/document.h"
#include "platform/widgets/document_panels.h"
#include "platform/widgets/window.h"
#include "tests/platform/qt_test_support.h"

using namespace platform;

namespace {

using qt_test_support::spinUntil;

// A key typed through the window system at the window, press and release,
// as the server sends it while the focus moves.
void typeAt(QWindow* window, QChar c) {
  using System = QWindowSystemInterface;
  const int key = c.isLetter() ? c.toUpper().unicode() : c.unicode();
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
    System::handleKeyEvent<System::AsynchronousDelivery>(window, type, key, Qt::NoModifier,
                                                         QString(c));
  System::flushWindowSystemEvents();
}

// The shown unasked boxes, the innermost last.
std::vector<QMessageBox*> shownBoxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
      boxes.push_back(box);
  return boxes;
}

// A document window holding a one-line text.
struct TextWindow {
  Window window;
  QLineEdit* text = new QLineEdit(QStringLiteral("kept"));

  TextWindow() {
    window.setCentralWidget(text);
    window.resize(400, 300);
    window.show();
    EXPECT_TRUE(spinUntil([&] { return window.windowHandle()->isExposed(); }));
  }
};

}  // namespace

// A save panel is up over one window (application modal, its name being
// typed) when the files of that window and of another change: each raises an
// unasked question, the second perhaps before the first has the focus. Every
// key the writer types meanwhile goes to the panel's name field, wherever
// the window system aims it (the window the question is about, the panel,
// the box): none reaches the text of a window behind. No window behind is
// brought forward over the panel or takes the focus.
TEST(UnaskedOverPanel, KeysTypedIntoAPanelStayInThePanel) {
  const std::chrono::milliseconds delay = setUnaskedAlertKeyDelay(std::chrono::hours(1));
  const struct {
    const char* name;
    bool otherFileToo;  // a second question, raised as the first comes up
    bool turnTo;        // the writer has turned to the innermost box
  } cases[] = {{"one question", false, false},
               {"two questions", true, false},
               {"two questions, turned to", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextWindow a;
    TextWindow b;
    a.window.activateWindow();
    QApplication::setActiveWindow(&a.window);
    a.text->setFocus();
    ASSERT_TRUE(spinUntil([&] { return a.text->hasFocus(); }));

    QTemporaryDir folder;
    SavePanelRequest request;
    request.title = QStringLiteral("Save As");
    request.directory = folder.path();
    request.nameFieldValue = QString();
    DocumentSavePanel panel(request, {});
    QLineEdit* field = panel.dialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);

    QObject scope;
    std::vector<QWidget*> focused;  // the windows that took the focus while asked
    bool asking = true;
    QObject::connect(qApp, &QApplication::focusChanged, &scope, [&](QWidget*, QWidget* now) {
      if (now && asking) focused.push_back(now->window());
    });
    int questions = 0;
    const auto ask = [&](Window* about) {
      QTimer::singleShot(0, &scope, [&, about] {
        ++questions;
        Alert alert{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}};
        alert.defaultButton = 1;
        alert.window = about;
        alert.unasked = true;
        presentAlertDialog(alert);
      });
    };
    QString typedInPanel;
    std::function<void()> typeWhileAsked = [&] {
      const std::size_t wanted = c.otherFileToo ? 2 : 1;
      if (shownBoxes().size() < wanted || !QGuiApplication::focusWindow()) {
        QTimer::singleShot(5, &scope, typeWhileAsked);
        return;
      }
      if (c.turnTo) endUnaskedAlertKeyDelay();
      for (QChar ch : QStringLiteral("abc")) typeAt(QGuiApplication::focusWindow(), ch);
      for (QChar ch : QStringLiteral("def")) typeAt(a.window.windowHandle(), ch);
      for (QChar ch : QStringLiteral("ghi")) typeAt(panel.dialog()->windowHandle(), ch);
      typedInPanel = field->text();
      asking = false;
      for (QMessageBox* box : shownBoxes()) box->escapeButton()->click();
      panel.dialog()->reject();
    };
    QTimer::singleShot(0, &scope, [&] {
      ASSERT_TRUE(spinUntil([&] { return field->hasFocus(); }));
      ask(&a.window);
      if (c.otherFileToo) ask(&b.window);
      typeWhileAsked();
    });
    panel.run();

    EXPECT_EQ(questions, c.otherFileToo ? 2 : 1);
    EXPECT_EQ(typedInPanel.toStdString(), "abcdefghi");
    EXPECT_EQ(a.text->text().toStdString(), "kept");
    EXPECT_EQ(b.text->text().toStdString(), "kept");
    const auto behindFocused = std::count_if(focused.begin(), focused.end(), [&](QWidget* w) {
      return w == &a.window || w == &b.window;
    });
    EXPECT_EQ(behindFocused, 0);
  }
  setUnaskedAlertKeyDelay(delay);
}

namespace {

// A key with modifiers typed through the window system at the window.
void pressAt(QWindow* window, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
  using System = QWindowSystemInterface;
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
    System::handleKeyEvent<System::AsynchronousDelivery>(window, type, key, modifiers, text);
  System::flushWindowSystemEvents();
}

// A left click through the window system at the point of the window, as
// the server sends it.
void clickAt(QWindow* window, QPoint at) {
  using System = QWindowSystemInterface;
  const QPointF local(at);
  const QPointF global(window->mapToGlobal(at));
  System::handleMouseEvent<System::AsynchronousDelivery>(window, local, global, Qt::LeftButton,
                                                         Qt::LeftButton, QEvent::MouseButtonPress);
  System::handleMouseEvent<System::AsynchronousDelivery>(
      window, local, global, Qt::NoButton, Qt::LeftButton, QEvent::MouseButtonRelease);
  System::flushWindowSystemEvents();
}

}  // namespace

// A question comes up over a save panel whose name field holds a file's name
// (that file selected in its list), and the writer types another name, then
// answers the question and presses Return in the panel: the panel answers
// the name typed, asks about replacing nothing, and its list no longer
// selects the file. The panel stands on its document's window, or on none.
TEST(UnaskedOverPanel, ThePanelAnswersTheNameTypedWhileAQuestionWaits) {
  const std::chrono::milliseconds delay = setUnaskedAlertKeyDelay(std::chrono::hours(1));
  for (const bool onWindow : {false, true}) {
    SCOPED_TRACE(onWindow ? "on the document's window" : "on no window");
    TextWindow a;
    QTemporaryDir folder;
    const QString existing = folder.filePath(QStringLiteral("a.md"));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("x") == 1);
    file.close();
    SavePanelRequest request;
    request.title = QStringLiteral("Save As");
    request.directory = folder.path();
    request.nameFieldValue = QStringLiteral("a.md");
    request.allowedTypes = {QStringLiteral("net.zarnith.text")};
    request.typeExtensions = {QStringLiteral("md")};
    DocumentSavePanel panel(request, {}, onWindow ? &a.window : nullptr);
    QStringList asked;
    panel.confirmReplace = [&](const QString& path) {
      asked << QFileInfo(path).fileName();
      QTimer::singleShot(0, panel.dialog(), [&] { panel.dialog()->reject(); });
      return false;
    };
    QLineEdit* field = panel.dialog()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(field, nullptr);

    QObject scope;
    QWindow* transientParent = nullptr;
    QStringList selectedAfter;
    // Return in the panel once the question is gone and the name field has
    // the keys back.
    std::function<void()> saveOnceAnswered = [&] {
      if (!shownBoxes().empty() || !field->hasFocus()) {
        QTimer::singleShot(5, &scope, saveOnceAnswered);
        return;
      }
      selectedAfter = panel.dialog()->selectedFiles();
      pressAt(panel.dialog()->windowHandle(), Qt::Key_Return, Qt::NoModifier, "\r");
    };
    std::function<void()> typeWhileAsked = [&] {
      if (shownBoxes().empty() || !QGuiApplication::focusWindow()) {
        QTimer::singleShot(5, &scope, typeWhileAsked);
        return;
      }
      transientParent = panel.dialog()->windowHandle()->transientParent();
      for (QChar ch : QStringLiteral("chapter-two-final"))
        typeAt(QGuiApplication::focusWindow(), ch);
      endUnaskedAlertKeyDelay();
      pressAt(QGuiApplication::focusWindow(), Qt::Key_Return, Qt::NoModifier, "\r");
      saveOnceAnswered();
    };
    QTimer::singleShot(0, &scope, [&] {
      // The list selects the file named, as the dialog does once it has read
      // the folder.
      ASSERT_TRUE(spinUntil([&] {
        return field->hasFocus() && panel.dialog()->selectedFiles() == QStringList{existing};
      }));
      QTimer::singleShot(0, &scope, [&] {
        Alert alert{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}};
        alert.defaultButton = 1;
        alert.window = &a.window;
        alert.unasked = true;
        presentAlertDialog(alert);
      });
      typeWhileAsked();
    });
    const std::optional<SavePanelResult> result = panel.run();

    EXPECT_EQ(transientParent, onWindow ? a.window.windowHandle() : nullptr);
    EXPECT_EQ(field->text().toStdString(), "chapter-two-final");
    EXPECT_EQ(selectedAfter, QStringList{folder.filePath(QStringLiteral("chapter-two-final.md"))});
    EXPECT_EQ(asked, QStringList());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->path, folder.filePath(QStringLiteral("chapter-two-final.md")));
    EXPECT_EQ(a.text->text().toStdString(), "kept");
  }
  setUnaskedAlertKeyDelay(delay);
}

// A question about one tab of a group waits with that tab: a click on
// another tab in its tab bar, Ctrl+Page Down and Ctrl+Tab (pressed in the
// box or in the tab) and bringing a tab forward (the Window menu's items)
// select the other tabs, which take keys, while the box hides; it comes
// back, holding its tab, when its tab shows again, and answers there.
TEST(UnaskedOverTabs, AQuestionWaitsWithItsTabAndTheOthersStayReachable) {
  const std::chrono::milliseconds delay = setUnaskedAlertKeyDelay(std::chrono::hours(1));
  TextWindow asked;
  TextWindow other;
  for (Window* window : {&asked.window, &other.window})
    window->setTabbingIdentifier(QStringLiteral("documents"));
  asked.window.addTabbedWindow(&other.window);
  other.window.selectTab();
  asked.window.selectTab();
  ASSERT_TRUE(spinUntil([&] { return asked.window.isVisible() && !other.window.isVisible(); }));

  QMessageBox* box = nullptr;
  const struct {
    const char* name;
    std::function<void()> act;
    bool askedShown;  // after it: the question's tab, its box up and holding it
  } steps[] = {
      {"a click on the other tab",
       [&] {
         QTabBar* bar = asked.window.tabBar();
         clickAt(asked.window.windowHandle(), bar->mapTo(&asked.window, bar->tabRect(1).center()));
       },
       false},
      {"Ctrl+Tab in the other tab",
       [&] {
         typeAt(other.window.windowHandle(), 'x');
         pressAt(other.window.windowHandle(), Qt::Key_Tab, Qt::ControlModifier);
       },
       true},
      {"Ctrl+Page Down in the box",
       [&] { pressAt(box->windowHandle(), Qt::Key_PageDown, Qt::ControlModifier); }, false},
      {"the Window menu's item", [&] { asked.window.makeKeyAndOrderFront(); }, true},
      {"Ctrl+Shift+Tab at the tab behind the box",
       [&] {
         pressAt(asked.window.windowHandle(), Qt::Key_Backtab,
                 Qt::ControlModifier | Qt::ShiftModifier);
       },
       false},
      {"Ctrl+Page Up in the other tab",
       [&] {
         typeAt(other.window.windowHandle(), 'y');
         pressAt(other.window.windowHandle(), Qt::Key_PageUp, Qt::ControlModifier);
       },
       true},
  };
  QObject scope;
  QTimer::singleShot(0, &scope, [&] {
    if (spinUntil([&] { return shownBoxes().size() == 1; })) box = shownBoxes().front();
    for (const auto& step : steps) {
      if (!box) break;
      SCOPED_TRACE(step.name);
      step.act();
      const bool settled = spinUntil([&] {
        Window* const shown = step.askedShown ? &asked.window : &other.window;
        return shown->isVisible() && box->isVisible() == step.askedShown &&
               (!step.askedShown || QGuiApplication::focusWindow() == box->windowHandle());
      });
      EXPECT_TRUE(settled);
      EXPECT_EQ(QGuiApplicationPrivate::instance()->isWindowBlocked(asked.window.windowHandle()),
                step.askedShown);
      if (!settled) break;
    }
    if (box) box->escapeButton()->click();
  });
  Alert alert{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}};
  alert.defaultButton = 1;
  alert.window = &asked.window;
  alert.unasked = true;
  const int response = presentAlertDialog(alert);
  setUnaskedAlertKeyDelay(delay);

  ASSERT_NE(box, nullptr);
  EXPECT_EQ(response, kAlertFirstButtonReturn + 1);
  EXPECT_EQ(other.text->text().toStdString(), "keptxy");
  EXPECT_EQ(asked.text->text().toStdString(), "kept");
}

// A question that may wait (askAgain) about a tab behind another is put off
// at once, its tab marked as waiting, and asked again once its tab shows;
// one standing when its tab is left is put off again, and asked again with
// its tab. A question put off for a window that is gone is never asked.
TEST(UnaskedOverTabs, AQuestionThatMayWaitIsAskedWhenItsTabShows) {
  const std::chrono::milliseconds delay = setUnaskedAlertKeyDelay(std::chrono::hours(1));
  TextWindow asked;
  TextWindow other;
  auto gone = std::make_unique<TextWindow>();
  for (Window* window : {&asked.window, &other.window, &gone->window}) {
    window->setTabbingIdentifier(QStringLiteral("documents"));
    if (window != &other.window) other.window.addTabbedWindow(window);
  }
  for (Window* window : {&gone->window, &asked.window, &other.window}) window->selectTab();
  ASSERT_TRUE(spinUntil([&] {
    return other.window.isVisible() && !asked.window.isVisible() && !gone->window.isVisible();
  }));

  std::vector<int> responses;
  Alert alert{"File has changed", "Reload?", AlertStyle::informational, {"Reload", "Cancel"}};
  alert.window = &asked.window;
  alert.unasked = true;
  alert.askAgain = [&] { responses.push_back(presentAlertDialog(alert)); };
  bool goneAsked = false;
  Alert goneAlert = alert;
  goneAlert.window = &gone->window;
  goneAlert.askAgain = [&] { goneAsked = true; };
  EXPECT_EQ(presentAlertDialog(goneAlert), kAlertPutOffReturn);
  gone.reset();
  responses.push_back(presentAlertDialog(alert));
  EXPECT_EQ(responses, std::vector<int>{kAlertPutOffReturn});
  EXPECT_TRUE(asked.window.isWaiting());
  EXPECT_TRUE(shownBoxes().empty());
  for (int turn = 0; turn < 3; ++turn) QCoreApplication::processEvents();
  EXPECT_EQ(responses.size(), 1u);

  // Each step once its condition holds, from timers, which run inside the
  // loop of the box that a step brings up.
  const std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps = {
      {[] { return true; }, [&] { asked.window.selectTab(); }},
      {[&] { return shownBoxes().size() == 1 && shownBoxes().front()->isVisible(); },
       [&] {
         EXPECT_FALSE(asked.window.isWaiting());
         other.window.selectTab();
       }},
      {[&] { return responses.size() == 2 && other.window.isVisible(); },
       [&] {
         EXPECT_TRUE(asked.window.isWaiting());
         EXPECT_TRUE(shownBoxes().empty());
         asked.window.selectTab();
       }},
      {[&] { return shownBoxes().size() == 1; },
       [&] { shownBoxes().front()->escapeButton()->click(); }},
  };
  QObject scope;
  std::size_t next = 0;
  std::function<void()> run = [&] {
    if (next < steps.size() && steps[next].first()) steps[next++].second();
    if (next < steps.size()) QTimer::singleShot(5, &scope, run);
  };
  QTimer::singleShot(0, &scope, run);
  EXPECT_TRUE(spinUntil([&] { return responses.size() == 3 && shownBoxes().empty(); }));
  setUnaskedAlertKeyDelay(delay);

  EXPECT_EQ(responses, (std::vector<int>{kAlertPutOffReturn, kAlertPutOffReturn,
                                         kAlertFirstButtonReturn + 1}));
  EXPECT_FALSE(asked.window.isWaiting());
  EXPECT_FALSE(goneAsked);
}
