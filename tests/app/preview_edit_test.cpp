// The Edit menu with the keys in the preview, in a real document window on
// the web engine (offscreen, unsanitized): Select All and Copy act on the
// page however they are chosen (the mouse, the keys, a menu opened by its
// letter and closed with Escape), and the editing items the page cannot do
// are off.
#include <gtest/gtest.h>
#include <qpa/qwindowsysteminterface.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyCombination>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPrinter>
#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/document_window.h"
#include "app/menus.h"
#include "app/view_controller.h"
#include "editor/view/qv_text_view.h"
#include "platform/key_event.h"
#include "platform/text/find_bar.h"
#include "platform/text/ruler_view.h"
#include "platform/text/scroll_view.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/print_panel.h"
#include "platform/widgets/responder.h"
#include "preview/preview_view_controller.h"
#include "preview/qv_web_view.h"
#include "tests/app/app_fixture.h"
#include "tests/platform/text/window_keys.h"
#include "tests/platform/widgets/harness.h"
#include "tests/preview/pdf_test_util.h"

namespace {

using app_test::defaults;
using text_test::pressWindowKey;

const QByteArray kSource = "# Heading\n\nBody words.\n";

class PreviewEditTest : public app_test::AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    defaults().setValue("QVShowPreview", true);
    window = openWindow("preview-edit.md", kSource);
    ASSERT_NE(window, nullptr);
    preview::PreviewViewController* pane = window->viewController()->previewViewController();
    ASSERT_NE(pane, nullptr);
    view = dynamic_cast<preview::QVWebView*>(pane->webView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(harness::spinUntil([&] {
      return eval("document.body.innerText").toString().contains("Body words") &&
             !pane->isUpdating();
    }));
    view->setFocus();
    ASSERT_TRUE(harness::spinUntil([&] { return pageHasKeys(); }));
    QApplication::clipboard()->clear();
  }

  QVariant eval(const QString& script) {
    bool done = false;
    QVariant out;
    view->evaluateScript(script, [&](const QVariant& result, const QString&) {
      out = result;
      done = true;
    });
    EXPECT_TRUE(harness::spinUntil([&] { return done; })) << script.toStdString();
    return out;
  }
  bool pageHasKeys() const {
    QWidget* focus = QApplication::focusWidget();
    return focus && (focus == view || view->isAncestorOf(focus));
  }
  void clearPageSelection() {
    eval("getSelection().removeAllRanges(); 1");
    ASSERT_TRUE(harness::spinUntil([&] { return !view->hasSelection(); }));
    QApplication::clipboard()->clear();
  }
  // The clipboard holds the page's text: its words without the source's marks.
  bool clipboardHoldsThePage() {
    return harness::spinUntil([] {
      const QString text = QApplication::clipboard()->text();
      return text.contains("Heading") && text.contains("Body words.") && !text.contains("#");
    });
  }
  // The letter a menu title marks with "&", or null.
  static QChar mnemonicOf(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
      if (text[i] != '&') continue;
      if (text[i + 1] != '&') return text[i + 1];
      ++i;
    }
    return {};
  }
  // Presses the menus' letters along the path of titles from the menu bar,
  // Alt with the first; the menu shown last (null when the last letter chose
  // an item).
  QMenu* pressMenuLetters(const QStringList& titles) {
    QMenu* open = nullptr;
    for (const QString& title : titles) {
      QAction* entry = nullptr;
      const QList<QAction*> entries = open ? open->actions() : window->menuBar()->actions();
      for (QAction* action : entries)
        if (harness::shownText(action->text().section('\t', 0, 0)) == title) entry = action;
      EXPECT_NE(entry, nullptr) << title.toStdString();
      const QChar letter = entry ? mnemonicOf(entry->text()) : QChar();
      EXPECT_FALSE(letter.isNull()) << title.toStdString();
      if (letter.isNull()) return nullptr;
      pressWindowKey(view, letter.toUpper().unicode(), open ? Qt::NoModifier : Qt::AltModifier,
                     letter.toLower());
      open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    }
    return open;
  }
  static harness::MenuEntry entry(const std::vector<harness::MenuEntry>& entries,
                                  const QString& title) {
    for (const harness::MenuEntry& e : entries)
      if (e.title == title) return e;
    ADD_FAILURE() << "no entry " << title.toStdString();
    return {};
  }

  app::ZRNTextWindow* window = nullptr;
  preview::QVWebView* view = nullptr;
};

// The page answers Select All and, with text selected, Copy; the editing
// items it has nothing for are off, as is the rest of the Selection submenu.
TEST_F(PreviewEditTest, OnlyWhatThePageCanDoIsOn) {
  const auto edit = harness::openMenu(window, "Edit");
  for (const char* title : {"Undo", "Redo", "Cut", "Copy", "Paste", "Delete"})
    EXPECT_FALSE(entry(edit, title).enabled) << title;
  for (const harness::MenuEntry& e : harness::openMenu(window, "Edit/Selection")) {
    if (e.separator) continue;
    EXPECT_EQ(e.enabled, e.title == "Select All") << e.title.toStdString();
  }
  ASSERT_TRUE(harness::chooseMenuItem(window, "Edit/Selection", "Select All"));
  ASSERT_TRUE(harness::spinUntil([&] { return view->hasSelection(); }));
  const auto selected = harness::openMenu(window, "Edit");
  EXPECT_TRUE(entry(selected, "Copy").enabled);
  for (const char* title : {"Cut", "Paste", "Delete"})
    EXPECT_FALSE(entry(selected, title).enabled) << title;
}

// Edit and its Selection submenu opened by their letters draw their items
// as the mouse opens them: the page's Select All on, the editor's items off.
TEST_F(PreviewEditTest, MenusOpenedByLettersAnswerAsByTheMouse) {
  const auto byMouse = [&](const QString& path) {
    std::vector<std::pair<QString, bool>> shown;
    for (const harness::MenuEntry& e : harness::openMenu(window, path))
      if (!e.separator && !e.submenu) shown.emplace_back(e.title, e.enabled);
    return shown;
  };
  const auto drawn = [](QMenu* menu) {
    std::vector<std::pair<QString, bool>> shown;
    if (!menu) return shown;
    for (QAction* action : menu->actions())
      if (!action->isSeparator() && !action->menu())
        shown.emplace_back(harness::shownText(action->text().section('\t', 0, 0)),
                           action->isEnabled());
    return shown;
  };
  const auto edit = byMouse("Edit");
  const auto selection = byMouse("Edit/Selection");
  ASSERT_TRUE(std::find(selection.begin(), selection.end(),
                        std::pair{QString("Select All"), true}) != selection.end());
  ASSERT_TRUE(pageHasKeys());

  EXPECT_EQ(drawn(pressMenuLetters({"Edit"})), edit);
  QMenuBar* bar = window->menuBar();
  pressWindowKey(bar, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  pressWindowKey(bar, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  ASSERT_TRUE(harness::spinUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  harness::showWindow(window);
  ASSERT_TRUE(pageHasKeys());

  EXPECT_EQ(drawn(pressMenuLetters({"Edit", "Selection"})), selection);
  QMenu* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  while (open) {
    open->close();
    open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
}

// Chosen with the mouse, by their keys, by the menus' letters, or after a
// menu opened by its letter was closed with Escape: Select All and Copy put the page's text on the
// clipboard, and the editor's text and selection stay as they were.
TEST_F(PreviewEditTest, SelectAllAndCopyActOnThePageHoweverChosen) {
  editor::QVTextView* editor = window->viewController()->textView();
  const auto before = editor->selectedRange();

  ASSERT_TRUE(harness::chooseMenuItem(window, "Edit/Selection", "Select All"));
  ASSERT_TRUE(harness::spinUntil([&] { return view->hasSelection(); }));
  ASSERT_TRUE(harness::chooseMenuItem(window, "Edit", "Copy"));
  EXPECT_TRUE(clipboardHoldsThePage()) << QApplication::clipboard()->text().toStdString();

  clearPageSelection();
  pressWindowKey(view, Qt::Key_A, Qt::ControlModifier, "a");
  ASSERT_TRUE(harness::spinUntil([&] { return view->hasSelection(); }));
  pressWindowKey(view, Qt::Key_C, Qt::ControlModifier, "c");
  EXPECT_TRUE(clipboardHoldsThePage()) << QApplication::clipboard()->text().toStdString();

  // Edit ▸ Selection ▸ Select All by the menus' letters, Alt+E first.
  clearPageSelection();
  EXPECT_EQ(pressMenuLetters({"Edit", "Selection", "Select All"}), nullptr);
  ASSERT_TRUE(harness::spinUntil([&] { return view->hasSelection(); }));
  harness::showWindow(window);
  ASSERT_TRUE(pageHasKeys());
  pressWindowKey(view, Qt::Key_C, Qt::ControlModifier, "c");
  EXPECT_TRUE(clipboardHoldsThePage()) << QApplication::clipboard()->text().toStdString();

  // Alt+E opens Edit and gives the menu bar the keys; Escape closes it.
  for (int escapes : {1, 2}) {
    SCOPED_TRACE(escapes);
    clearPageSelection();
    QMenuBar* bar = window->menuBar();
    pressWindowKey(view, Qt::Key_E, Qt::AltModifier, "e");
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(harness::shownText(menu->title()), "Edit");
    for (int i = 0; i < escapes; ++i) pressWindowKey(bar, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    ASSERT_TRUE(harness::spinUntil([] { return QApplication::activePopupWidget() == nullptr; }));
    // Offscreen, the popup took the activation with it: the window becomes
    // key again, as on a desktop.
    harness::showWindow(window);
    EXPECT_TRUE(pageHasKeys());
    if (bar->hasFocus()) pressWindowKey(bar, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    ASSERT_TRUE(pageHasKeys());
    pressWindowKey(view, Qt::Key_A, Qt::ControlModifier, "a");
    ASSERT_TRUE(harness::spinUntil([&] { return view->hasSelection(); }));
    pressWindowKey(view, Qt::Key_C, Qt::ControlModifier, "c");
    EXPECT_TRUE(clipboardHoldsThePage()) << QApplication::clipboard()->text().toStdString();
  }

  EXPECT_EQ(window->windowText(), QString::fromUtf8(kSource));
  EXPECT_EQ(editor->selectedRange(), before);
}

// Edit opened by Alt+E, closed with Escape and opened again, its Selection
// submenu reached by the arrows: drawn for the page, Select All selects the
// page, and Ctrl+C then copies the page, round after round.
TEST_F(PreviewEditTest, EditOpenedAgainAfterEscapeActsOnThePage) {
  editor::QVTextView* editor = window->viewController()->textView();
  const auto before = editor->selectedRange();
  QMenuBar* bar = window->menuBar();
  // As the keyboard gives them: Alt held around the letter.
  const auto send = [&](QEvent::Type type, int key, Qt::KeyboardModifiers modifiers,
                        const QString& text) {
    using System = QWindowSystemInterface;
    System::handleKeyEvent<System::SynchronousDelivery>(window->windowHandle(), type, key,
                                                        modifiers, text);
    QApplication::processEvents();
  };
  const auto tap = [&](int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                       const QString& text = {}) {
    send(QEvent::KeyPress, key, modifiers, text);
    send(QEvent::KeyRelease, key, modifiers, text);
  };
  const auto altE = [&] {
    send(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier, {});
    tap(Qt::Key_E, Qt::AltModifier, "e");
    send(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier, {});
  };
  const auto shown = [] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); };
  const auto titleOf = [](const QAction* action) {
    return action ? harness::shownText(action->text().section('\t', 0, 0)) : QString();
  };
  for (int round : {1, 2}) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(pageHasKeys());
    clearPageSelection();
    altE();
    ASSERT_NE(shown(), nullptr);
    tap(Qt::Key_Escape, Qt::NoModifier, "\x1b");
    ASSERT_TRUE(harness::spinUntil([&] { return shown() == nullptr; }));
    altE();
    QMenu* edit = shown();
    ASSERT_NE(edit, nullptr);
    for (QAction* action : edit->actions()) {
      const QString title = titleOf(action);
      if (title == "Cut" || title == "Copy" || title == "Paste")
        EXPECT_FALSE(action->isEnabled()) << title.toStdString();
    }
    for (int i = 0; i < 20 && shown() && titleOf(shown()->activeAction()) != "Selection"; ++i)
      tap(Qt::Key_Down);
    tap(Qt::Key_Right);
    ASSERT_EQ(titleOf(shown() ? shown()->activeAction() : nullptr), "Select All");
    tap(Qt::Key_Return, Qt::NoModifier, "\r");
    ASSERT_TRUE(harness::spinUntil([&] { return view->hasSelection(); }));
    tap(Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(clipboardHoldsThePage()) << QApplication::clipboard()->text().toStdString();
    if (bar->hasFocus()) tap(Qt::Key_Escape, Qt::NoModifier, "\x1b");
    EXPECT_TRUE(pageHasKeys());
  }
  EXPECT_EQ(editor->selectedRange(), before);
  EXPECT_EQ(window->windowText(), QString::fromUtf8(kSource));
}

// A shortcut of an Edit or Format item as a US keyboard types it.
struct Shortcut {
  QString path;  // the menu that draws the item
  QString title;
  QString action;
  int key;
  Qt::KeyboardModifiers modifiers;
  QString text;
};

std::vector<Shortcut> shortcutsOf(const platform::Menu& menu, const QString& path) {
  std::vector<Shortcut> found;
  for (const platform::MenuItem& item : menu.items()) {
    if (item.submenu) {
      const std::vector<Shortcut> inner = shortcutsOf(*item.submenu, path + '/' + item.title);
      found.insert(found.end(), inner.begin(), inner.end());
      continue;
    }
    if (item.keyEquivalent.isEmpty() || item.action.isEmpty()) continue;
    const QChar c = item.keyEquivalent.at(0);
    const QKeyCombination combination = platform::keyCombination(c.unicode(), item.keyModifiers);
    Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
    if (QStringLiteral("{|}").contains(c)) modifiers |= Qt::ShiftModifier;
    QString text;
    if (c.isLetter())
      text = modifiers & Qt::ShiftModifier ? c.toUpper() : c.toLower();
    else if (c.isPrint())
      text = c;
    found.push_back({path, item.title, item.action, combination.key(), modifiers, text});
  }
  return found;
}

// Every shortcut of the Edit and Format menus pressed with the page holding
// the keys, with no menu open and with Edit or Format opened by its letter or
// a click: each acts as its item is drawn for the page (Select All and
// Preferences alone are on), none reaches the editor, and Copy copies the
// page's selection.
TEST_F(PreviewEditTest, EditAndFormatShortcutsActAsDrawnForThePage) {
  editor::QVTextView* editor = window->viewController()->textView();
  editor->setSelectedRange({11, 4});  // "Body"
  view->setFocus();
  ASSERT_TRUE(harness::spinUntil([&] { return pageHasKeys(); }));
  const platform::TextRange before = editor->selectedRange();
  std::vector<Shortcut> shortcuts;
  for (const char* key : {"menu.Edit", "menu.Format"}) {
    const std::shared_ptr<platform::Menu> menu = app::topLevelMenu(QString::fromLatin1(key));
    ASSERT_NE(menu, nullptr) << key;
    const std::vector<Shortcut> found = shortcutsOf(*menu, menu->title());
    shortcuts.insert(shortcuts.end(), found.begin(), found.end());
  }
  ASSERT_GT(shortcuts.size(), 30u);
  // Drawn for the page, before any key: a hidden item as its shown twin.
  std::map<QString, bool> drawnOn;
  for (const Shortcut& s : shortcuts)
    drawnOn[s.action] = entry(harness::openMenu(window, s.path), s.title).enabled;
  for (const char* on : {"selectAll:", "openPreferences:"}) EXPECT_TRUE(drawnOn[on]) << on;
  for (const char* off : {"paste:", "copy:", "cut:", "addStrong:", "addEmphasis:", "makeLink:"})
    EXPECT_FALSE(drawnOn[off]) << off;

  struct Fired {
    QString action;
    platform::Responder* target;
  };
  std::vector<Fired> fired;
  const platform::ActionWatcher previous =
      platform::setActionWatcher([&](const QString& action, QObject*, platform::Responder* target) {
        fired.push_back({action, target});
        // Preferences has no window of its own here; the find items give
        // the find bar the keys, as the test of finding from the page shows.
        return action == "openPreferences:" || action == "performFindPanelAction:";
      });
  const auto* editorResponder = static_cast<platform::Responder*>(editor);
  QMenuBar* bar = window->menuBar();
  const auto openByClick = [&](const QString& title) -> QMenu* {
    for (QAction* action : bar->actions())
      if (harness::shownText(action->text()) == title)
        harness::click(bar, QRectF(bar->actionGeometry(action)).center());
    harness::spinUntil([] { return QApplication::activePopupWidget() != nullptr; });
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  };
  const auto closeMenus = [&] {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    if (bar->hasFocus()) pressWindowKey(bar, Qt::Key_Escape, Qt::NoModifier, "\x1b");
    harness::showWindow(window);
  };
  const QString edit = app::topLevelMenu(QStringLiteral("menu.Edit"))->title();
  const QString format = app::topLevelMenu(QStringLiteral("menu.Format"))->title();
  const struct {
    const char* name;
    std::function<QMenu*()> open;  // null: no menu
  } modes[] = {
      {"no menu", nullptr},
      {"Edit by its letter", [&] { return pressMenuLetters({edit}); }},
      {"Format by its letter", [&] { return pressMenuLetters({format}); }},
      {"Edit by a click", [&] { return openByClick(edit); }},
      {"Format by a click", [&] { return openByClick(format); }},
  };
  for (const auto& mode : modes) {
    SCOPED_TRACE(mode.name);
    QApplication::clipboard()->setText("on the clipboard");
    for (const Shortcut& s : shortcuts) {
      const std::string name =
          (s.path + '/' + s.title + ' ' +
           QKeySequence(QKeyCombination(s.modifiers, Qt::Key(s.key))).toString())
              .toStdString();
      SCOPED_TRACE(name);
      if (mode.open) {
        QMenu* menu = mode.open();
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
          const QString title = harness::shownText(action->text().section('\t', 0, 0));
          for (const char* off : {"Cut", "Copy", "Paste", "Bold", "Italic"})
            if (title == off) EXPECT_FALSE(action->isEnabled()) << off;
        }
      }
      fired.clear();
      pressWindowKey(window, s.key, s.modifiers, s.text);
      eval("1");  // the page has seen the key and given back what it left
      harness::spinFor(std::chrono::milliseconds(50));
      for (const Fired& f : fired) {
        EXPECT_EQ(f.action, s.action);
        EXPECT_NE(f.target, editorResponder) << f.action.toStdString();
      }
      EXPECT_EQ(fired.size(), drawnOn[s.action] ? 1u : 0u);
      closeMenus();
      if (!harness::spinUntil([&] { return pageHasKeys(); })) {
        ADD_FAILURE() << "the keys left the page";
        view->setFocus();
        ASSERT_TRUE(harness::spinUntil([&] { return pageHasKeys(); }));
      }
      if (view->hasSelection()) {
        eval("getSelection().removeAllRanges(); 1");
        ASSERT_TRUE(harness::spinUntil([&] { return !view->hasSelection(); }));
      }
    }
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "on the clipboard");

    // With the page's text selected, Copy copies it.
    eval("getSelection().selectAllChildren(document.body); 1");
    ASSERT_TRUE(harness::spinUntil([&] { return view->hasSelection(); }));
    ASSERT_TRUE(harness::spinUntil([&] { return pageHasKeys(); }));
    if (mode.open) ASSERT_NE(mode.open(), nullptr);
    pressWindowKey(window, Qt::Key_C, Qt::ControlModifier, "c");
    EXPECT_TRUE(clipboardHoldsThePage()) << QApplication::clipboard()->text().toStdString();
    closeMenus();
    clearPageSelection();
  }
  platform::setActionWatcher(previous);
  EXPECT_EQ(window->windowText(), QString::fromUtf8(kSource));
  EXPECT_EQ(editor->selectedRange(), before);
}

// With the page holding the keys, Undo and Redo act on the document's text,
// drawn as from the editor, and the keys stay on the page; the Find items,
// by their keys or the menu, use the text's find bar and give it the keys,
// whose letters then search the text. The items that replace stay off.
TEST_F(PreviewEditTest, UndoAndFindFromThePageActOnTheText) {
  editor::QVTextView* editor = window->viewController()->textView();
  auto* scroll = qobject_cast<platform::ScrollView*>(editor->parentWidget());
  ASSERT_NE(scroll, nullptr);
  platform::FindBar* bar = scroll->findBar();
  const QString edited = QStringLiteral("# Heading\n\nX words.\n");
  const auto toThePage = [&] {
    view->setFocus();
    ASSERT_TRUE(harness::spinUntil([&] { return pageHasKeys(); }));
  };
  const auto typeInto = [&](QWidget* target, const QString& text) {
    for (const QChar c : text)
      pressWindowKey(target, c.toUpper().unicode(),
                     c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
  };
  const auto enabled = [&](const QString& path, const QString& title) {
    return entry(harness::openMenu(window, path), title).enabled;
  };

  // A word typed over in the editor, one step to undo.
  editor->setFocus();
  ASSERT_TRUE(harness::spinUntil([&] { return editor->hasFocus(); }));
  editor->setSelectedRange({11, 4});
  typeInto(editor, QStringLiteral("X"));
  ASSERT_EQ(window->windowText().toStdString(), edited.toStdString());
  toThePage();
  EXPECT_TRUE(enabled("Edit", "Undo"));
  EXPECT_FALSE(enabled("Edit", "Redo"));
  pressWindowKey(view, Qt::Key_Z, Qt::ControlModifier, "z");
  EXPECT_EQ(window->windowText().toStdString(), kSource.toStdString());
  EXPECT_TRUE(pageHasKeys());
  EXPECT_TRUE(enabled("Edit", "Redo"));
  pressWindowKey(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier, "Z");
  EXPECT_EQ(window->windowText().toStdString(), edited.toStdString());
  ASSERT_TRUE(harness::chooseMenuItem(window, "Edit", "Undo"));
  EXPECT_EQ(window->windowText().toStdString(), kSource.toStdString());
  harness::showWindow(window);
  EXPECT_TRUE(pageHasKeys());

  // Ctrl+F: the find bar takes the keys and its letters search the text.
  ASSERT_FALSE(scroll->isFindBarVisible());
  editor->setSelectedRange({0, 0});
  pressWindowKey(view, Qt::Key_F, Qt::ControlModifier, "f");
  ASSERT_TRUE(scroll->isFindBarVisible());
  EXPECT_FALSE(bar->isReplaceVisible());
  ASSERT_EQ(QApplication::focusWidget(), bar->findField());
  typeInto(window, QStringLiteral("wo"));
  EXPECT_EQ(bar->findString(), QStringLiteral("wo"));
  EXPECT_EQ(editor->selectedRange(), (platform::TextRange{16, 2}));
  EXPECT_EQ(window->windowText().toStdString(), kSource.toStdString());

  // Find Next and Previous, by their keys and from the menu, select the
  // matches of "o" in the text and give the bar the keys.
  bar->setFindString(QStringLiteral("o"));
  const struct {
    const char* name;
    std::function<void()> choose;
    platform::TextRange selected;
  } steps[] = {
      {"Ctrl+G", [&] { pressWindowKey(view, Qt::Key_G, Qt::ControlModifier, "g"); }, {17, 1}},
      {"Ctrl+Shift+G",
       [&] { pressWindowKey(view, Qt::Key_G, Qt::ControlModifier | Qt::ShiftModifier, "G"); },
       {12, 1}},
      {"Find Next",
       [&] { ASSERT_TRUE(harness::chooseMenuItem(window, "Edit/Find", "Find Next")); },
       {17, 1}},
      {"Find Previous",
       [&] { ASSERT_TRUE(harness::chooseMenuItem(window, "Edit/Find", "Find Previous")); },
       {12, 1}},
  };
  editor->setSelectedRange({13, 0});
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    toThePage();
    for (const char* title : {"Find…", "Find and Replace…", "Find Next", "Find Previous"})
      EXPECT_TRUE(enabled("Edit/Find", title)) << title;
    for (const char* title : {"Replace", "Replace and Find", "Replace All"})
      EXPECT_FALSE(enabled("Edit/Find", title)) << title;
    step.choose();
    harness::showWindow(window);
    EXPECT_EQ(editor->selectedRange(), step.selected);
    EXPECT_TRUE(scroll->isFindBarVisible());
    EXPECT_EQ(QApplication::focusWidget(), bar->findField());
  }

  // Escape closes the bar; Find and Replace from the page opens it with the
  // replace field, by its key and by the menu.
  pressWindowKey(window, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  ASSERT_FALSE(scroll->isFindBarVisible());
  toThePage();
  pressWindowKey(view, Qt::Key_F, Qt::ControlModifier | Qt::AltModifier, "f");
  ASSERT_TRUE(scroll->isFindBarVisible());
  EXPECT_TRUE(bar->isReplaceVisible());
  EXPECT_EQ(QApplication::focusWidget(), bar->findField());
  toThePage();
  ASSERT_TRUE(harness::chooseMenuItem(window, "Edit/Find", "Find…"));
  harness::showWindow(window);
  EXPECT_FALSE(bar->isReplaceVisible());
  EXPECT_EQ(QApplication::focusWidget(), bar->findField());
  typeInto(window, QStringLiteral("x"));
  EXPECT_EQ(bar->findString(), QStringLiteral("x"));

  EXPECT_EQ(window->windowText().toStdString(), kSource.toStdString());
}

// The page copied and pasted over the editor's text gives the page's text:
// its paragraphs, and nothing of the marker the preview keeps at the caret.
TEST_F(PreviewEditTest, PageCopiedIntoTheEditorPastesItsText) {
  ASSERT_TRUE(harness::chooseMenuItem(window, "Edit/Selection", "Select All"));
  ASSERT_TRUE(harness::spinUntil([&] { return view->hasSelection(); }));
  ASSERT_TRUE(harness::chooseMenuItem(window, "Edit", "Copy"));
  ASSERT_TRUE(clipboardHoldsThePage());

  editor::QVTextView* editor = window->viewController()->textView();
  editor->setFocus();
  ASSERT_TRUE(harness::spinUntil([&] { return editor->hasFocus(); }));
  editor->setSelectedRange({0, editor->textLength()});
  ASSERT_TRUE(harness::chooseMenuItem(window, "Edit", "Paste"));
  EXPECT_EQ(window->windowText().toStdString(), "Heading\n\nBody words.");
}

}  // namespace

// The paper and orientation chosen for a print of either kind, the text or
// the preview, are where the next print's panel starts, and make its pages.
TEST_F(PreviewEditTest, PrintsOfEitherKindStartOnThePaperChosenLast) {
  auto* text = window->viewController()->textView();
  const QString folder = app_test::home().path();
  struct Paper {
    QPageSize::PageSizeId size;
    QPageLayout::Orientation orientation;
  };
  const struct {
    const char* action;
    std::optional<Paper> choice;  // none: the panel is left as it starts
    Paper shown;                  // where the panel starts
    QSizeF points;                // the printed page
  } prints[] = {
      {"QVPrintText:",
       Paper{QPageSize::A5, QPageLayout::Landscape},
       {QPageSize::A4, QPageLayout::Portrait},
       {595.28, 419.53}},
      {"QVPrintPreview:", std::nullopt, {QPageSize::A5, QPageLayout::Landscape}, {595.28, 419.53}},
      {"QVPrintPreview:",
       Paper{QPageSize::Letter, QPageLayout::Portrait},
       {QPageSize::A5, QPageLayout::Landscape},
       {612, 792}},
      {"QVPrintText:", std::nullopt, {QPageSize::Letter, QPageLayout::Portrait}, {612, 792}},
  };
  int n = 0;
  for (const auto& print : prints) {
    const QString pdf = folder + QStringLiteral("/print-%1.pdf").arg(++n);
    SCOPED_TRACE(pdf.toStdString());
    std::optional<Paper> shown;
    const platform::PrintPanelRunner previous =
        platform::setPrintPanelRunner([&](QPrinter& printer, QWidget*) {
          shown = Paper{printer.pageLayout().pageSize().id(), printer.pageLayout().orientation()};
          printer.setOutputFormat(QPrinter::PdfFormat);
          printer.setOutputFileName(pdf);
          if (print.choice) {
            printer.setPageSize(QPageSize(print.choice->size));
            printer.setPageOrientation(print.choice->orientation);
          }
          return true;
        });
    ASSERT_TRUE(platform::sendAction(print.action, nullptr, text));
    platform::setPrintPanelRunner(previous);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->size, print.shown.size);
    EXPECT_EQ(shown->orientation, print.shown.orientation);
    QList<QSizeF> sizes;
    EXPECT_TRUE(harness::spinUntil([&] {
      sizes = pdf_test::pageSizesOf(pdf);
      return !sizes.isEmpty();
    }));
    for (const QSizeF& size : sizes) {
      EXPECT_NEAR(size.width(), print.points.width(), 1);
      EXPECT_NEAR(size.height(), print.points.height(), 1);
    }
  }
}
