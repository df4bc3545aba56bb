// window.h: windows that remember their frames, and the window and view
// controllers that own their content.
//
// A Window is a top-level QMainWindow whose menu bar renders the main menu
// (menu.h). With a frame autosave name it stores its geometry in the standard
// user defaults under "NSWindow Frame <name>" on every move and resize, and
// takes the stored frame back when the name is set. A name belongs to one
// window at a time, from its naming until it closes: another window asking
// for it meanwhile keeps its own.
//
// The open document windows (those whose controller has a document, tabs
// included) are listed in the main menu's windows menu in the order they were
// first shown, each by its title as the title bar shows it; the item of the
// window whose menu shows is checked, and choosing an item brings its window
// forward. A new window may cascade: it takes the place of the last document
// window shown, moved down and right by cascadeOffset, going to the screen's
// top or left edge where it would leave the screen's free area on either side.
// Every window opens inside its screen's free area (window_placement.h): one
// that was never placed is centred there when it first shows.
//
// Windows can be tabs of one another: the windows of a tab group share one
// frame, only the selected one shows, and each shows a tab bar listing the
// group (hidden while a window is alone). Showing a tab selects it; a tab
// that closes or is destroyed leaves its group and its neighbour takes its
// place. The tabbing identifier names the kind of window a group holds.
// In a window with a tabbing identifier, Ctrl+Tab and Ctrl+Page Down select
// the next tab, Ctrl+Shift+Tab and Ctrl+Page Up the previous one, before any
// widget sees the key. Keys the window system still delivers to a tab just
// replaced (hidden before the new tab's window took the keyboard) go to the
// selected tab's focus widget, so typing right after a new tab lands there.
// A dialog attached to a tab (a question modal to it) goes with its tab: it
// hides while another tab of the group shows and comes back with its own,
// and the tab keys pressed in it select the neighbour tabs as in the tab.
// A tab marked as waiting (setWaiting) shows a warning sign.
//
// A WindowController owns its window (made on the first window() call by
// loadWindow(), then windowDidLoad()) and is the window's responder after the
// widgets; its document() slot, set by the document layer, follows it in the
// chain. A ViewController owns a view made on the first view() call by
// loadView(), then viewDidLoad(); a view controller whose view lies in a
// window is in the chain after that view. Main thread only.
#ifndef PLATFORM_WIDGETS_WINDOW_H_
#define PLATFORM_WIDGETS_WINDOW_H_

#include <QMainWindow>
#include <QPointer>
#include <QVariant>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/widgets/responder.h"

class QKeyEvent;
class QTabBar;
class QToolBar;

namespace platform {

class WindowController;
class ViewController;

class Window : public QMainWindow, public Responder {
  Q_OBJECT
 public:
  explicit Window(QWidget* parent = nullptr);
  ~Window() override;

  WindowController* windowController() const { return m_controller; }
  void setWindowController(WindowController* controller) { m_controller = controller; }

  // The view controller whose view is the central widget (not owned).
  ViewController* contentViewController() const { return m_contentViewController; }
  void setContentViewController(ViewController* controller);

  // Names the frame to remember; restores a stored frame for that name.
  // False, and the name unchanged, when another window has the name.
  bool setFrameAutosaveName(const QString& name);
  QString frameAutosaveName() const { return m_autosaveName; }
  // Whether the last naming of the frame took a stored frame.
  bool frameRestored() const { return m_frameRestored; }
  // The user-defaults key of a frame autosave name.
  static QString frameDefaultsKey(const QString& name);
  // Stores the current frame now (also done on every move and resize).
  void saveFrame();
  // Stores the current frame under another name.
  void saveFrameUsingName(const QString& name);

  // Centres the window on its own screen's available area.
  void center();

  // Moves the window cascadeOffset down and right of the last document
  // window shown (its tab group's visible tab), kept inside the screen's free
  // area with its title bar and borders; false, and the window left in place,
  // when no other document window is open.
  bool cascadeFromLastWindow();
  static constexpr int cascadeOffset = 24;

  // The number naming the window while the process runs (the tag of its
  // windows menu item).
  int windowNumber() const { return m_number; }
  // The window of a number, or null when it is gone.
  static Window* windowWithNumber(int number);
  // Brings the window forward: restored from minimised, its tab selected,
  // raised and made active.
  void makeKeyAndOrderFront();
  // The open document windows in the order they were first shown.
  static std::vector<Window*> documentWindows();

  // The widget that takes the keys whenever the window becomes active with no
  // shown, enabled widget holding its focus (not owned; null for none). The
  // responder chain of a window without a focus widget starts there too.
  void setInitialFirstResponder(QWidget* widget) { m_initialFirstResponder = widget; }
  QWidget* initialFirstResponder() const { return m_initialFirstResponder; }
  // Gives the focus to the initial first responder when no shown, enabled
  // widget of the window holds it.
  void restoreFirstResponder();

  // --- tabs ---
  void setTabbingIdentifier(const QString& identifier) { m_tabbingIdentifier = identifier; }
  QString tabbingIdentifier() const { return m_tabbingIdentifier; }
  // Adds `window` to this window's tab group right after this window (taking
  // it out of any other group); it shows when it is shown or selected.
  void addTabbedWindow(Window* window);
  // The windows of this window's tab group in tab order; empty when alone.
  std::vector<Window*> tabbedWindows() const;
  // The group's visible tab (this window when alone).
  Window* selectedTabWindow() const;
  // Shows this window in its group's frame in place of the selected tab.
  void selectTab();
  // Selects the tab `step` places after the group's selected one, wrapping
  // around; nothing when the window is alone.
  void selectNeighbourTab(int step);
  // The tab bar (null until the window joined a group).
  QTabBar* tabBar() const { return m_tabBar; }
  // Selects the tab under the point of the window (its coordinates) in the
  // tab bar, as a click there does; false when no other tab is there.
  bool selectTabAt(const QPoint& position);
  // The step of a key that selects a neighbour tab: Ctrl+Tab and Ctrl+Page
  // Down one on, Ctrl+Shift+Tab and Ctrl+Page Up one back; 0 for any other.
  static int tabStep(const QKeyEvent& key);
  // Attaches the dialog (not owned), shown modal to this window, to its tab.
  void attachTabDialog(QWidget* dialog);
  // The window the dialog is attached to, or null.
  static Window* attachedTo(const QWidget* dialog);
  // Marks the window's tab as holding something that waits for the user (a
  // question put off until the tab is in front); the tab bar shows it.
  void setWaiting(bool waiting);
  bool isWaiting() const { return m_waiting; }

  struct TabGroup;

 protected:
  bool event(QEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void leaveTabGroup();
  static void updateTabBars(const std::shared_ptr<TabGroup>& group);
  // Shown, or a tab of a group whose visible tab is shown.
  bool isOpen() const;
  bool isDocumentWindow() const;
  // Shows the attached dialogs hidden with the tab, once the tab is in front.
  void showTabDialogsLater();

  QPointer<WindowController> m_controller;
  QPointer<ViewController> m_contentViewController;
  QPointer<QWidget> m_initialFirstResponder;
  QString m_autosaveName;
  bool m_restoring = false;
  bool m_frameRestored = false;
  int m_number = 0;
  std::uint64_t m_firstShown = 0;  // the order of the first showing; 0 before it
  QString m_tabbingIdentifier;
  std::shared_ptr<TabGroup> m_tabGroup;
  QToolBar* m_tabToolBar = nullptr;
  QTabBar* m_tabBar = nullptr;
  bool m_switchingTabs = false;
  bool m_waiting = false;
  std::vector<QPointer<QWidget>> m_tabDialogs;
  std::vector<QPointer<QWidget>> m_hiddenTabDialogs;  // hidden while another tab shows
};

class ViewController : public QObject, public Responder {
  Q_OBJECT
 public:
  explicit ViewController(QObject* parent = nullptr);
  ~ViewController() override;

  // The view, loaded on first use. A view without a parent widget is deleted
  // with the controller; a placed view belongs to its parent.
  QWidget* view();
  bool isViewLoaded() const { return !m_view.isNull(); }
  // Sets the view without loadView/viewDidLoad.
  void setView(QWidget* view);

  QVariant representedObject() const { return m_representedObject; }
  virtual void setRepresentedObject(const QVariant& object) { m_representedObject = object; }

  // The view controller whose view is `widget`, or null.
  static ViewController* forView(const QWidget* widget);

 protected:
  // Makes the view; the default makes a plain QWidget.
  virtual QWidget* loadView();
  virtual void viewDidLoad() {}

 private:
  QPointer<QWidget> m_view;
  QVariant m_representedObject;
};

class WindowController : public QObject, public Responder {
  Q_OBJECT
 public:
  explicit WindowController(QObject* parent = nullptr);
  // Takes a window made by the caller (owned from now on).
  explicit WindowController(Window* window, QObject* parent = nullptr);
  ~WindowController() override;

  Window* window();
  bool isWindowLoaded() const { return m_window != nullptr; }

  // Shows the window, raises it and makes it active.
  void showWindow();
  void close();

  ViewController* contentViewController() const;
  // Places the controller's view as the window's content (not owned).
  void setContentViewController(ViewController* controller);

  // The document, the responder after the window controller (not owned).
  Responder* document() const { return m_document; }
  void setDocument(Responder* document) { m_document = document; }

  bool setWindowFrameAutosaveName(const QString& name);

 protected:
  virtual Window* loadWindow();
  virtual void windowDidLoad() {}

 private:
  std::unique_ptr<Window> m_window;
  Responder* m_document = nullptr;
};

}  // namespace platform

#endif  // PLATFORM_WIDGETS_WINDOW_H_
