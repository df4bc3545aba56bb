// Unasked alert boxes over the windows of documents and over a save panel:
// where the keys typed meanwhile go, offscreen, keys through the window system.
#include "platform/widgets/alert_dialog.h"

#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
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
