// The application shell through real widgets offscreen: the responder chain,
// menu validation, the shortcut dispatcher, menus in every window, frame
// autosave and localised strings.
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/localization.h"
#include "platform/user_defaults.h"
#include "platform/widgets/alert_dialog.h"
#include "platform/widgets/controls.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/responder.h"
#include "platform/widgets/table_view.h"
#include "platform/widgets/window.h"
#include "platform/widgets/window_placement.h"
#include "tests/platform/widgets/harness.h"

using namespace platform;

namespace {

// A line edit that answers actions of its own.
class ResponderEdit : public QLineEdit, public Responder {};

// A window with one responding field, its controller and a menu model of
// its own, restored when the test ends.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installShortcutDispatcher();
    auto file = std::make_shared<Menu>("File");
    MenuItem run{"Run", "run:", "r"};
    MenuItem toggle{"Toggle", "toggle:", "t"};
    MenuItem missing{"Nobody", "nobodyAnswers:", "n"};
    MenuItem first{"First", "first:", "d"};
    MenuItem second{"Second", "second:", "d"};
    for (MenuItem* item : {&run, &toggle, &missing, &first, &second}) file->addItem(*item);
    root().setSubmenu("File", file);

    controller = std::make_unique<WindowController>();
    window = controller->window();
    edit = new ResponderEdit;
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->addWidget(edit);
    window->setCentralWidget(content);
    harness::showWindow(window);
    edit->setFocus();
  }
  void TearDown() override {
    setApplicationDelegate(nullptr);
    controller.reset();
    while (!root().items().empty()) root().removeItem(0);
  }
  static Menu& root() { return MainMenu::shared().root(); }

  std::unique_ptr<WindowController> controller;
  Window* window = nullptr;
  ResponderEdit* edit = nullptr;
};

harness::MenuEntry entry(const std::vector<harness::MenuEntry>& entries, const QString& title) {
  for (const auto& e : entries) {
    if (e.title == title) return e;
  }
  return {};
}

}  // namespace

TEST_F(ShellTest, ItemIsEnabledExactlyWhenAResponderAnswersWithValidatedState) {
  int runs = 0;
  bool on = true;
  edit->handleAction("run:", [&](QObject*) { ++runs; });
  controller->handleAction(
      "toggle:", [&](QObject*) { on = !on; },
      [&](ItemState& item) {
        item.checked = on;
        item.title = on ? "Turn Off" : "Turn On";
      });
  auto entries = harness::openMenu(window, "File");
  EXPECT_TRUE(entry(entries, "Run").enabled);
  EXPECT_EQ(entry(entries, "Run").shortcut,
            QKeySequence("Ctrl+R").toString(QKeySequence::NativeText));
  EXPECT_FALSE(entry(entries, "Nobody").enabled);
  EXPECT_TRUE(entry(entries, "Turn Off").checked);
  // Only a checked item carries a box; a plain command never does.
  EXPECT_TRUE(entry(entries, "Turn Off").checkable);
  EXPECT_FALSE(entry(entries, "Run").checkable);

  harness::pressKey(edit, Qt::Key_T, Qt::ControlModifier);
  EXPECT_FALSE(on);
  entries = harness::openMenu(window, "File");
  EXPECT_FALSE(entry(entries, "Turn On").checked);
  EXPECT_FALSE(entry(entries, "Turn On").checkable);
  EXPECT_TRUE(entry(entries, "Turn On").enabled);

  EXPECT_TRUE(harness::chooseMenuItem(window, "File", "Run"));
  harness::pressKey(edit, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(runs, 2);

  // A disabled item's key goes on to the field: Ctrl+N does not fire anything.
  harness::pressKey(edit, Qt::Key_N, Qt::ControlModifier);
  EXPECT_FALSE(harness::chooseMenuItem(window, "File", "Nobody"));
}

TEST_F(ShellTest, ChainRunsFromFocusThroughControllerDocumentToDelegate) {
  Responder document;
  Responder delegate;
  controller->setDocument(&document);
  setApplicationDelegate(&delegate);
  QStringList order;
  delegate.handleAction("run:", [&](QObject*) { order << "delegate"; });
  harness::pressKey(edit, Qt::Key_R, Qt::ControlModifier);
  document.handleAction("run:", [&](QObject*) { order << "document"; });
  harness::pressKey(edit, Qt::Key_R, Qt::ControlModifier);
  controller->handleAction("run:", [&](QObject*) { order << "controller"; });
  harness::pressKey(edit, Qt::Key_R, Qt::ControlModifier);
  edit->handleAction("run:", [&](QObject*) { order << "focus"; });
  harness::pressKey(edit, Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(order, QStringList({"delegate", "document", "controller", "focus"}));

  // A responder that is disabled by validation stops the walk: later ones are not asked.
  edit->handleAction(
      "run:", [&](QObject*) { order << "disabled"; },
      [](ItemState& item) { item.enabled = false; });
  EXPECT_FALSE(sendAction("run:", nullptr, edit));
  controller->setDocument(nullptr);
}

TEST_F(ShellTest, FirstEnabledItemOfOneShortcutFires) {
  QStringList fired;
  controller->handleAction(
      "first:", [&](QObject*) { fired << "first"; }, [](ItemState& item) { item.enabled = false; });
  controller->handleAction("second:", [&](QObject*) { fired << "second"; });
  harness::pressKey(edit, Qt::Key_D, Qt::ControlModifier);
  controller->handleAction("first:", [&](QObject*) { fired << "first"; });
  harness::pressKey(edit, Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(fired, QStringList({"second", "first"}));
}

// Ctrl+Shift+= on a layout where Shift+= types "+": the key mapper also
// offers "=" with Ctrl+Shift, and Ctrl alone with "+".
TEST_F(ShellTest, LayoutsOtherKeyFiresOnlyWhenNoItemHasTheProducedCharacter) {
  int asked = 0;
  KeyCandidates previous = setKeyCandidates([&](QKeyEvent& event) {
    ++asked;
    EXPECT_EQ(event.key(), Qt::Key_Plus);
    return QList<QKeyCombination>{Qt::ControlModifier | Qt::ShiftModifier | Qt::Key_Equal,
                                  Qt::ControlModifier | Qt::Key_Plus};
  });
  const std::uint64_t cmdShift = modifier::command | modifier::shift;
  auto view = std::make_shared<Menu>("View");
  view->addItem(MenuItem{"Bigger", "bigger:", "+"});
  view->addItem(MenuItem{"Zoom Editor In", "zoomEditorIn:", "="});
  view->addItem(MenuItem{"Zoom Preview In", "zoomPreviewIn:", "=", cmdShift});
  view->addItem(MenuItem{"Zoom Preview In Too", "zoomPreviewIn:", "=", cmdShift});
  view->addItem(MenuItem{"Shifted", "shifted:", "=", modifier::shift});
  root().setSubmenu("View", view);
  QStringList fired;
  bool bigger = true;
  bool preview = true;
  controller->handleAction(
      "bigger:", [&](QObject*) { fired << "bigger"; },
      [&](ItemState& item) { item.enabled = bigger; });
  controller->handleAction("zoomEditorIn:", [&](QObject*) { fired << "editor"; });
  controller->handleAction(
      "zoomPreviewIn:",
      [&](QObject* sender) { fired << sender->property("platform.title").toString(); },
      [&](ItemState& item) { item.enabled = preview; });
  controller->handleAction("shifted:", [&](QObject*) { fired << "shifted"; });

  const struct {
    bool bigger, preview;
    QStringList fired;
  } cases[] = {
      // The produced character wins; the layout is not asked.
      {true, true, {"bigger"}},
      // Its item disabled: the layout's "=" with Ctrl+Shift, once.
      {false, true, {"Zoom Preview In"}},
      // None enabled: Shift pressed is not Shift typed, so Ctrl+= stays out.
      {false, false, {}},
  };
  for (const auto& c : cases) {
    bigger = c.bigger;
    preview = c.preview;
    fired.clear();
    asked = 0;
    harness::pressKey(edit, Qt::Key_Plus, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(fired, c.fired) << c.bigger << c.preview;
    EXPECT_EQ(asked > 0, !c.bigger) << c.bigger << c.preview;
  }

  // Typing without Ctrl, Alt or Meta keeps its characters.
  fired.clear();
  harness::pressKey(edit, Qt::Key_Plus, Qt::ShiftModifier);
  EXPECT_TRUE(fired.isEmpty());
  EXPECT_EQ(edit->text(), "+");
  setKeyCandidates(std::move(previous));
}

// Shift may type a character, so an item without it takes the key with it
// (Ctrl+{ typed as Ctrl+Shift+[); arrows and function keys need no Shift to
// type, so with them Shift is the item's own: Alt+Shift+Down is not Alt+Down.
TEST_F(ShellTest, ShiftWithAnArrowOrFunctionKeyIsNeverReadAsTyping) {
  const QString down(QChar(keychar::downArrow));
  const QString f11(QChar(char16_t(keychar::f1 + 10)));
  auto select = std::make_shared<Menu>("Select");
  select->addItem(MenuItem{"Shrink", "shrink:", down, modifier::option});
  select->addItem(MenuItem{"Next", "next:", down, modifier::option | modifier::shift});
  select->addItem(MenuItem{"Full", "full:", f11, 0});
  select->addItem(MenuItem{"Brace", "brace:", "{", modifier::command});
  root().setSubmenu("Select", select);
  QStringList fired;
  bool next = true;
  for (const char* action : {"shrink:", "full:", "brace:"})
    controller->handleAction(action, [&fired, action](QObject*) { fired << action; });
  controller->handleAction(
      "next:", [&](QObject*) { fired << "next:"; }, [&](ItemState& item) { item.enabled = next; });
  const Qt::KeyboardModifiers alt = Qt::AltModifier, shift = Qt::ShiftModifier;
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool nextEnabled;
    const char* fires;  // null: none
  } cases[] = {
      {Qt::Key_Down, alt, true, "shrink:"},
      {Qt::Key_Down, alt | shift, true, "next:"},
      {Qt::Key_Down, alt | shift, false, nullptr},
      {Qt::Key_F11, Qt::NoModifier, true, "full:"},
      {Qt::Key_F11, shift, true, nullptr},
      {Qt::Key_BraceLeft, Qt::ControlModifier | shift, true, "brace:"},
  };
  for (const auto& c : cases) {
    next = c.nextEnabled;
    fired.clear();
    harness::pressKey(edit, c.key, c.modifiers);
    EXPECT_EQ(fired, c.fires ? QStringList{c.fires} : QStringList())
        << QKeySequence(c.key | c.modifiers).toString().toStdString() << " " << c.nextEnabled;
  }
}

TEST_F(ShellTest, ResponderCycleEndsAndUnhandledKeyReachesTheWidget) {
  Responder a;
  Responder b;
  a.setNextResponder(&b);
  b.setNextResponder(&a);
  edit->setNextResponder(&a);
  EXPECT_EQ(responderChain(edit).size(), 5u);  // edit, a, b, the window, its controller
  EXPECT_FALSE(sendAction("nobodyAnswers:", nullptr, edit));
  harness::typeText(edit, "ab");
  EXPECT_EQ(edit->text(), "ab");
}

// A menu opened from the bar with the mouse and closed with Escape leaves the
// keys and the menus' validation with the field that had the focus.
TEST_F(ShellTest, EscapeFromABarMenuGivesTheKeysBackToTheFocus) {
  edit->handleAction("run:", [](QObject*) {});
  harness::typeText(nullptr, "a");
  QMenuBar* bar = window->menuBar();
  QAction* file = bar->actions().value(0);
  ASSERT_NE(file, nullptr);
  harness::click(bar, QRectF(bar->actionGeometry(file)).center());
  ASSERT_TRUE(harness::spinUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  harness::pressKey(QApplication::activePopupWidget(), Qt::Key_Escape);
  ASSERT_TRUE(harness::spinUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  EXPECT_EQ(window->focusWidget(), edit);
  // Offscreen, the popup took the activation with it.
  harness::showWindow(window);
  EXPECT_EQ(QApplication::focusWidget(), edit);
  EXPECT_TRUE(entry(harness::openMenu(window, "File"), "Run").enabled);
  harness::typeText(nullptr, "b");
  EXPECT_EQ(edit->text(), "ab");
}

// Alt with a menu's letter gives the bar the keys while the menu shows; closed
// with Escape, the menu leaves them with the widget that had them, not with
// the window's initial first responder, however the window becomes key again.
TEST_F(ShellTest, EscapeFromAMenuOpenedByItsLetterGivesTheKeysBack) {
  edit->handleAction("run:", [](QObject*) {});
  auto* other = new QLineEdit;
  static_cast<QVBoxLayout*>(window->centralWidget()->layout())->addWidget(other);
  other->show();
  window->setInitialFirstResponder(edit);
  other->setFocus();
  QMenuBar* bar = window->menuBar();
  // As the window system delivers a key: the bar's letters are shortcuts.
  const auto press = [this](Qt::Key key, Qt::KeyboardModifiers modifiers, const QString& text) {
    using System = QWindowSystemInterface;
    for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
      System::handleKeyEvent<System::SynchronousDelivery>(window->windowHandle(), type, key,
                                                          modifiers, text);
  };
  for (int escapes : {1, 2}) {
    SCOPED_TRACE(escapes);
    press(Qt::Key_F, Qt::AltModifier, "f");
    ASSERT_TRUE(harness::spinUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    // The menu acts for the field that had the keys: it answers no action.
    EXPECT_FALSE(entry(harness::openMenu(window, "File"), "Run").enabled);
    for (int i = 0; i < escapes; ++i) press(Qt::Key_Escape, Qt::NoModifier, "\x1b");
    ASSERT_TRUE(harness::spinUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    // Offscreen, the popup took the activation with it.
    harness::showWindow(window);
    EXPECT_EQ(QApplication::focusWidget(), other);
    if (bar->hasFocus()) press(Qt::Key_Escape, Qt::NoModifier, "\x1b");
    EXPECT_EQ(QApplication::focusWidget(), other);
    other->clear();
    harness::typeText(nullptr, "k");
    EXPECT_EQ(other->text(), "k");
    EXPECT_EQ(edit->text(), "");
  }
}

// A menu opened by keys, however often and after whatever Escape, is drawn
// for the field that had the keys and acts for it, as one opened by the mouse
// does, whether its items are reached by the letters or the arrows; a key
// pressed while the bar still holds the keys acts for that field too.
TEST_F(ShellTest, MenusOpenedByKeysActForTheFieldThatHadTheKeys) {
  auto* field = new ResponderEdit;
  static_cast<QVBoxLayout*>(window->centralWidget()->layout())->addWidget(field);
  field->show();
  window->setInitialFirstResponder(edit);
  std::vector<std::string> ran;
  edit->handleAction("run:", [&](QObject*) { ran.push_back("edit"); });
  field->handleAction("run:", [&](QObject*) { ran.push_back("field"); });
  // Only the initial first responder answers Toggle: drawn on, the menu was
  // validated for it.
  edit->handleAction("toggle:", [](QObject*) {});
  auto more = std::make_shared<Menu>("More");
  more->addItem(MenuItem{"Again", "run:", ""});
  root().submenu("File")->addItem(MenuItem::submenuItem(more));
  QMenuBar* bar = window->menuBar();

  // As the keyboard gives them: Alt held around a letter, each key pressed
  // and released.
  const auto send = [this](QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                           const QString& text) {
    using System = QWindowSystemInterface;
    System::handleKeyEvent<System::SynchronousDelivery>(window->windowHandle(), type, key,
                                                        modifiers, text);
    QApplication::processEvents();
  };
  const auto tap = [&](int key, const QString& text = {},
                       Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    send(QEvent::KeyPress, key, modifiers, text);
    send(QEvent::KeyRelease, key, modifiers, text);
  };
  const auto altF = [&] {
    send(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, {});
    tap(Qt::Key_F, "f", Qt::AltModifier);
    send(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier, {});
  };
  const auto shown = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
  const auto titleOf = [](const QAction* action) {
    return action ? harness::shownText(action->text().section('\t', 0, 0)) : QString();
  };
  // The open menu's entry with the title is drawn enabled.
  const auto drawnOn = [&](const QString& title) {
    QMenu* menu = shown();
    const QList<QAction*> actions = menu ? menu->actions() : QList<QAction*>();
    return std::any_of(actions.begin(), actions.end(), [&](const QAction* action) {
      return titleOf(action) == title && action->isEnabled();
    });
  };
  // File > More > Again: by the letters, or Down to More, Right, Return.
  const auto byLetters = [&] {
    tap(Qt::Key_M, "m");
    tap(Qt::Key_A, "a");
  };
  const auto byArrows = [&] {
    for (int i = 0; i < 8 && shown() && titleOf(shown()->activeAction()) != "More"; ++i)
      tap(Qt::Key_Down);
    tap(Qt::Key_Right);
    ASSERT_EQ(titleOf(shown() ? shown()->activeAction() : nullptr), "Again");
    tap(Qt::Key_Return, "\r");
  };
  // What comes before the menu opens: nothing, or the menu opened and closed
  // with Escape, before or after the arrows gave it the keys.
  enum class Before { nothing, escape, downEscape };
  const struct {
    const char* name;
    Before before;
    bool arrows;
  } paths[] = {{"letters", Before::nothing, false},
               {"arrows", Before::nothing, true},
               {"Escape, letters", Before::escape, false},
               {"Escape, arrows", Before::escape, true},
               {"Down, Escape, letters", Before::downEscape, false},
               {"Down, Escape, arrows", Before::downEscape, true}};
  for (int round : {1, 2}) {
    for (const auto& path : paths) {
      SCOPED_TRACE(testing::Message() << path.name << ", round " << round);
      field->setFocus();
      ASSERT_EQ(QApplication::focusWidget(), field);
      if (path.before != Before::nothing) {
        altF();
        ASSERT_NE(shown(), nullptr);
        if (path.before == Before::downEscape) tap(Qt::Key_Down);
        tap(Qt::Key_Escape, "\x1b");
        ASSERT_EQ(shown(), nullptr);
      }
      altF();
      ASSERT_NE(shown(), nullptr);
      EXPECT_TRUE(drawnOn("Run"));
      EXPECT_FALSE(drawnOn("Toggle"));
      ran.clear();
      path.arrows ? byArrows() : byLetters();
      EXPECT_EQ(shown(), nullptr);
      tap(Qt::Key_R, {}, Qt::ControlModifier);
      EXPECT_EQ(ran, (std::vector<std::string>{"field", "field"}));
      if (bar->hasFocus()) tap(Qt::Key_Escape, "\x1b");
      EXPECT_EQ(QApplication::focusWidget(), field);
    }
  }
}

namespace {

// A view that takes no key itself: it passes each on to its parent at once,
// or, as a web view does with the keys its page did not use, takes it and
// sends a copy to its parent later.
class PassingView : public QWidget {
 public:
  explicit PassingView(bool later) : m_later(later) { setFocusPolicy(Qt::StrongFocus); }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (!m_later) {
      event->ignore();
      return;
    }
    std::shared_ptr<QKeyEvent> copy(event->clone());
    QTimer::singleShot(0, this, [this, copy] {
      if (parentWidget()) QApplication::sendEvent(parentWidget(), copy.get());
    });
  }

 private:
  bool m_later;
};

}  // namespace

// A shortcut acts for the widget that holds the keys, as its item is drawn
// for it, with or without a menu open: a key that widget passes on to its
// parents never reaches the window's initial first responder, and with a menu
// open the key is the menu's widget's, not the application delegate's alone.
TEST_F(ShellTest, AShortcutActsForTheFocusAsItsItemIsDrawnWithOrWithoutAMenuOpen) {
  auto* field = new ResponderEdit;
  auto* passing = new PassingView(false);
  auto* resending = new PassingView(true);
  auto* layout = static_cast<QVBoxLayout*>(window->centralWidget()->layout());
  for (QWidget* widget : {static_cast<QWidget*>(field), static_cast<QWidget*>(passing),
                          static_cast<QWidget*>(resending)}) {
    layout->addWidget(widget);
    widget->show();
  }
  window->setInitialFirstResponder(edit);
  Responder delegate;
  setApplicationDelegate(&delegate);
  std::vector<std::string> ran;
  edit->handleAction("run:", [&](QObject*) { ran.push_back("edit"); });
  field->handleAction("run:", [&](QObject*) { ran.push_back("field"); });
  // The controller's Toggle stands before the delegate's in every window's chain.
  controller->handleAction("toggle:", [&](QObject*) { ran.push_back("controller"); });
  delegate.handleAction("toggle:", [&](QObject*) { ran.push_back("delegate"); });
  QMenuBar* bar = window->menuBar();

  using System = QWindowSystemInterface;
  const auto send = [this](QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                           const QString& text) {
    System::handleKeyEvent<System::SynchronousDelivery>(window->windowHandle(), type, key,
                                                        modifiers, text);
    QApplication::processEvents();
  };
  const auto tap = [&](int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    send(QEvent::KeyPress, key, modifiers, text);
    send(QEvent::KeyRelease, key, modifiers, text);
  };
  const auto shown = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
  const auto drawnOn = [&](const QString& title) {
    QMenu* menu = shown();
    for (QAction* action : menu ? menu->actions() : QList<QAction*>())
      if (harness::shownText(action->text().section('\t', 0, 0)) == title)
        return action->isEnabled();
    return false;
  };
  enum class Open { none, click, letter };
  const struct {
    const char* name;
    QWidget* focus;
    const char* runs;  // what Ctrl+R runs; null: nothing
  } focuses[] = {{"a field that answers", field, "field"},
                 {"a view that passes keys on", passing, nullptr},
                 {"a view that sends them on later", resending, nullptr}};
  for (const auto& f : focuses) {
    for (Open open : {Open::none, Open::click, Open::letter}) {
      SCOPED_TRACE(testing::Message() << f.name << ", menu " << static_cast<int>(open));
      harness::showWindow(window);
      f.focus->setFocus();
      ASSERT_EQ(QApplication::focusWidget(), f.focus);
      if (open == Open::click) {
        harness::click(bar, QRectF(bar->actionGeometry(bar->actions().value(0))).center());
      } else if (open == Open::letter) {
        send(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, {});
        tap(Qt::Key_F, Qt::AltModifier, "f");
        send(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier, {});
      }
      if (open != Open::none) {
        ASSERT_TRUE(harness::spinUntil([&] { return shown() != nullptr; }));
        EXPECT_EQ(drawnOn("Run"), f.runs != nullptr);
        EXPECT_TRUE(drawnOn("Toggle"));
      }
      ran.clear();
      tap(Qt::Key_R, Qt::ControlModifier);
      tap(Qt::Key_T, Qt::ControlModifier);
      harness::spinFor(std::chrono::milliseconds(20));  // the copies sent on later
      std::vector<std::string> want;
      if (f.runs) want.push_back(f.runs);
      want.push_back("controller");
      EXPECT_EQ(ran, want);
      while (QMenu* menu = shown()) menu->close();
      if (bar->hasFocus()) tap(Qt::Key_Escape, Qt::NoModifier, "\x1b");
    }
  }
  EXPECT_EQ(edit->text(), "");
}

// An entry acts for the widget its menu was validated for, even when the
// focus moved while the menu was open.
TEST_F(ShellTest, AnEntryActsForTheWidgetItsMenuWasValidatedFor) {
  auto* field = new ResponderEdit;
  static_cast<QVBoxLayout*>(window->centralWidget()->layout())->addWidget(field);
  field->show();
  std::vector<std::string> ran;
  edit->handleAction("run:", [&](QObject*) { ran.push_back("edit"); });
  field->handleAction("run:", [&](QObject*) { ran.push_back("field"); });
  field->setFocus();
  EXPECT_TRUE(entry(harness::openMenu(window, "File"), "Run").enabled);
  edit->setFocus();
  QAction* run = nullptr;
  for (QAction* action : window->menuBar()->actions().value(0)->menu()->actions())
    if (harness::shownText(action->text().section('\t', 0, 0)) == "Run") run = action;
  ASSERT_NE(run, nullptr);
  run->trigger();
  EXPECT_EQ(ran, std::vector<std::string>{"field"});
}

// A window that becomes key with no widget holding its focus gives it to its
// initial first responder; without a focus widget its chain starts there.
TEST_F(ShellTest, AWindowWithoutFocusStartsAtItsInitialFirstResponder) {
  edit->handleAction("run:", [](QObject*) {});
  // A field before it in the focus chain, which the toolkit would choose.
  auto* before = new QLineEdit;
  static_cast<QVBoxLayout*>(window->centralWidget()->layout())->insertWidget(0, before);
  before->show();
  QWidget::setTabOrder(before, edit);
  edit->clearFocus();
  ASSERT_EQ(window->focusWidget(), nullptr);
  EXPECT_FALSE(validateItem("run:", {}, window).enabled);
  window->setInitialFirstResponder(edit);
  EXPECT_TRUE(validateItem("run:", {}, window).enabled);

  WindowController other;
  harness::showWindow(other.window());
  ASSERT_EQ(QApplication::activeWindow(), other.window());
  harness::showWindow(window);
  EXPECT_EQ(QApplication::focusWidget(), edit);
  harness::typeText(nullptr, "k");
  EXPECT_EQ(edit->text(), "k");
}

// An alert gives the keys back to the window and the field that had them.
TEST_F(ShellTest, AnAlertGivesTheFocusBack) {
  edit->setText("a");
  int answer = 0;
  QTimer::singleShot(0, [] {
    harness::spinUntil([] { return QApplication::activeModalWidget() != nullptr; });
    if (QWidget* box = QApplication::activeModalWidget()) harness::pressKey(box, Qt::Key_Escape);
  });
  answer = presentAlertDialog(Alert{"Message", "Details", AlertStyle::warning, {"OK", "Cancel"}});
  EXPECT_EQ(answer, kAlertFirstButtonReturn + 1);
  harness::spinUntil([&] { return QApplication::activeWindow() == window; });
  EXPECT_EQ(QApplication::activeWindow(), window);
  EXPECT_EQ(QApplication::focusWidget(), edit);
  harness::typeText(nullptr, "b");
  EXPECT_EQ(edit->text(), "ab");
}

TEST_F(ShellTest, ReplacedSubmenuReachesEveryOpenWindow) {
  WindowController other;
  harness::showWindow(other.window());
  auto view = std::make_shared<Menu>("View");
  view->addItem(MenuItem{"Zoom In", "zoomIn:", "+"});
  root().setSubmenu("View", view);
  auto replaced = std::make_shared<Menu>("View");
  replaced->addItem(MenuItem{"Actual Size", "actualSize:", "0"});
  root().setSubmenu("View", replaced);
  for (Window* w : {window, other.window()}) {
    const auto entries = harness::openMenu(w, "View");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, "Actual Size");
  }
  // A change inside a submenu reaches them as well.
  replaced->addItem(MenuItem{"Zoom Out", "zoomOut:", "-"});
  EXPECT_EQ(harness::openMenu(other.window(), "View").size(), 2u);
}

// A menu changed inside is filled again when it shows, and a change of the
// bar's menus renders the bar again: the menus and actions of the last
// filling go, so a long session keeps one set per window.
TEST_F(ShellTest, RenderingAgainKeepsOneSetOfMenus) {
  auto recent = std::make_shared<Menu>("Recent");
  auto nested = std::make_shared<Menu>("Nested");
  nested->addItem(MenuItem{"Inner", "inner:", ""});
  recent->addItem(MenuItem::submenuItem(nested));
  root().setSubmenu("Recent", recent);
  const auto counts = [&] {
    return std::pair(window->menuBar()->findChildren<QMenu*>().size(),
                     window->menuBar()->findChildren<QAction*>().size());
  };
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  const auto before = counts();
  for (int i = 0; i < 20; ++i) {
    recent->addItem(MenuItem{QString::number(i), "open:", ""});
    EXPECT_EQ(harness::openMenu(window, "Recent").size(), 2u + i);
  }
  for (int i = 0; i < 20; ++i) {
    recent->removeItem(1);
    harness::openMenu(window, "Recent/Nested");
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(counts(), before);
  root().setSubmenu("Recent", std::make_shared<Menu>("Recent"));
  root().setSubmenu("Recent", recent);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(counts(), before);
  EXPECT_EQ(harness::openMenu(window, "Recent").size(), 1u);
  EXPECT_EQ(harness::openMenu(window, "Recent/Nested").size(), 1u);
}

TEST_F(ShellTest, WindowReopensAtItsSavedFrame) {
  const QString name = "Test Window Frame";
  UserDefaults::standard().removeValue(Window::frameDefaultsKey(name));
  EXPECT_TRUE(Window::frameDefaultsKey(name).contains("Window"));
  window->setFrameAutosaveName(name);
  window->setGeometry(40, 50, 420, 310);
  harness::spinFor(std::chrono::milliseconds(20));
  controller.reset();

  WindowController again;
  again.window()->resize(200, 200);
  again.setWindowFrameAutosaveName(name);
  EXPECT_EQ(again.window()->geometry(), QRect(40, 50, 420, 310));
  UserDefaults::standard().removeValue(Window::frameDefaultsKey(name));
}

// Frames kept from a screen that is gone, or edited by hand: each reopens
// inside the free area, title bar and borders included, with its size where
// that fits.
TEST_F(ShellTest, SavedFramesOffTheScreensReopenOnOne) {
  const QString name = "Test Window Frame";
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  for (const char* stored : {"40 50 420 310", "-5000 -4000 300 200", "99999 99999 300 200",
                             "-90000 -90000 20000 20000", "0 0 1200 900", "20 -150 300 200"}) {
    SCOPED_TRACE(stored);
    UserDefaults::standard().setValue(Window::frameDefaultsKey(name), QString(stored));
    WindowController again;
    again.setWindowFrameAutosaveName(name);
    const QStringList n = QString(stored).split(' ');
    const QRect frame(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt());
    const QRect got = again.window()->geometry();
    EXPECT_TRUE(area.contains(got.marginsAdded(windowDecoration(again.window()))));
    if (area.contains(frame.marginsAdded(windowDecoration(again.window())))) {
      EXPECT_EQ(got, frame);
    } else if (frame.width() < area.width() / 2) {
      EXPECT_EQ(got.size(), frame.size());
    }
  }
  // Numbers no frame can have are ignored, as other unreadable frames are.
  UserDefaults::standard().setValue(Window::frameDefaultsKey(name), "2147483000 1 2147483000 1");
  WindowController ignored;
  ignored.window()->setGeometry(10, 20, 200, 150);
  ignored.setWindowFrameAutosaveName(name);
  EXPECT_EQ(ignored.window()->geometry(), QRect(10, 20, 200, 150));
  UserDefaults::standard().removeValue(Window::frameDefaultsKey(name));
}

TEST(Localization, StringsByKeyAndTableWithDefault) {
  EXPECT_EQ(localizedString("button.ok", "GUI"), "OK");
  EXPECT_EQ(localizedString("no.such.key", "GUI", "fallback"), "fallback");
  EXPECT_EQ(localizedString("button.ok", "NoSuchTable", "dflt"), "dflt");
}

TEST(Controls, SearchFieldSendsListKeysToItsTargetOnly) {
  QWidget host;
  auto* layout = new QVBoxLayout(&host);
  auto* field = new SearchField;
  auto* list = new TableView;
  layout->addWidget(field);
  layout->addWidget(list);
  struct Rows : TableDataSource {
    std::int64_t numberOfRowsInTableView() override { return 5; }
    QVariant objectValue(const QString&, std::int64_t row) override {
      return QVariant::fromValue(row);
    }
  } rows;
  list->addTableColumn({"n", "n", "n"});
  list->setDataSource(&rows);
  field->setKeyTarget(list);
  harness::showWindow(&host);
  field->setFocus();
  list->selectRowIndexes({1});
  harness::pressKey(field, Qt::Key_Down);
  EXPECT_EQ(list->selectedRowIndexes(), std::vector<std::int64_t>{2});
  harness::typeText(field, "x");
  EXPECT_EQ(field->text(), "x");
}

TEST(Controls, PopUpButtonCallsItsTargetWithTag) {
  PopUpButton button;
  Responder target;
  int chosen = -1;
  target.handleAction("choose:", [&](QObject* sender) {
    chosen = static_cast<PopUpButton*>(sender)->selectedItem()->tag;
  });
  button.addItem({"One", 7, "choose:", &target});
  button.addItem({"Two", 9, "choose:", &target});
  button.chooseItem(1);
  EXPECT_EQ(chosen, 9);
  button.chooseItem(5);  // past the end: nothing
  EXPECT_EQ(chosen, 9);
}

TEST(Controls, TableSortDescriptorsPutTheClickedColumnFirst) {
  struct Source : TableDataSource {
    std::int64_t numberOfRowsInTableView() override { return -1; }
    QVariant objectValue(const QString&, std::int64_t) override { return {}; }
    void sortDescriptorsDidChange() override { ++changes; }
    int changes = 0;
  } source;
  TableView table;
  table.setDataSource(&source);
  EXPECT_EQ(table.numberOfRows(), 0);  // a count of -1 shows no rows
  table.addTableColumn({"a", "A", "a"});
  table.addTableColumn({"b", "B", "b"});
  table.setSortDescriptors({{"a", true}});
  emit table.horizontalHeader()->sectionClicked(1);
  emit table.horizontalHeader()->sectionClicked(1);
  EXPECT_EQ(table.sortDescriptors(), (std::vector<SortDescriptor>{{"b", false}, {"a", true}}));
  EXPECT_EQ(source.changes, 3);
  EXPECT_TRUE(table.alternatingRowColors());
}

TEST(Controls, InactiveSelectionWithoutItsOwnColourTakesThePalettesInactiveHighlight) {
  TableView table;
  table.setInactiveHighlightedBackgroundColor(Qt::red);
  EXPECT_EQ(table.palette().color(QPalette::Inactive, QPalette::Highlight), QColor(Qt::red));
  table.setInactiveHighlightedBackgroundColor(QColor());
  EXPECT_EQ(table.palette().color(QPalette::Inactive, QPalette::Highlight),
            QPalette().color(QPalette::Inactive, QPalette::Highlight));
}
