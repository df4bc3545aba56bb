// responder.h: actions by name, sent along the responder chain and validated
// before a menu shows or a shortcut fires.
//
// An action is a string ("showLog:", "zoomIn:"). A Responder answers the
// actions it registered with handleAction(). The chain of a window runs:
//   focus widget (the window's initial first responder when the window has
//   none) -> its ancestors -> the window's WindowController
//   -> the window controller's document (a Responder slot) -> the application
//   delegate (setApplicationDelegate).
// Any QObject on that path that also derives from Responder takes part; each
// responder may name an extra next responder (setNextResponder), visited once:
// the walk never visits a responder twice, so a cycle of next responders ends.
//
// The first responder that has the action is its target. Validation asks the
// target for the item's state (enabled, checked, title); an action that no
// responder has is disabled. Main thread only.
#ifndef PLATFORM_WIDGETS_RESPONDER_H_
#define PLATFORM_WIDGETS_RESPONDER_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <vector>

class QWidget;

namespace platform {

// The state of a menu item or control as validation leaves it.
struct ItemState {
  bool enabled = false;
  bool checked = false;
  QString title;  // the item's title; validation may replace it
  int tag = 0;
};

class Responder {
 public:
  using Perform = std::function<void(QObject* sender)>;
  // Adjusts the state of an item whose action this responder has; enabled is
  // true on entry.
  using Validate = std::function<void(ItemState& item)>;

  virtual ~Responder();

  // Registers (or replaces) an action.
  void handleAction(const QString& action, Perform perform, Validate validate = {});
  void removeActionHandler(const QString& action);
  bool respondsToAction(const QString& action) const;

  // Sets the item's state for an action of this responder; false when it has
  // none. Subclasses may override to answer actions dynamically.
  virtual bool validateAction(const QString& action, ItemState& item) const;
  // Performs an action of this responder; false when it has none.
  virtual bool performAction(const QString& action, QObject* sender);

  // An extra responder visited after this one (before the ancestors of a
  // widget); not owned, may be null.
  void setNextResponder(Responder* next) { m_next = next; }
  Responder* nextResponder() const { return m_next; }

 private:
  struct Entry {
    Perform perform;
    Validate validate;
  };
  std::map<QString, Entry> m_actions;
  Responder* m_next = nullptr;
};

// The application delegate, the chain's last responder (not owned; null clears).
void setApplicationDelegate(Responder* delegate);
Responder* applicationDelegate();

// The responders of the chain that starts at `from` (the focus widget of the
// active window when null), in order, each once.
std::vector<Responder*> responderChain(QWidget* from = nullptr);

// The first responder of the chain that has the action, or null.
Responder* targetForAction(const QString& action, QWidget* from = nullptr);

// The state of an item with the action and title after validation along the
// chain: disabled when no responder has the action.
ItemState validateItem(const QString& action, const QString& title = {}, QWidget* from = nullptr,
                       int tag = 0);

// Validates and, when enabled, performs the action; answers whether it ran.
bool sendAction(const QString& action, QObject* sender = nullptr, QWidget* from = nullptr);

// Sees each action sendAction is about to perform, with its sender and the
// responder that answers it (for tests that follow a key or a menu entry to
// its action); answering true stops it there, as if it ran. Returns the
// previous one; null for none.
using ActionWatcher =
    std::function<bool(const QString& action, QObject* sender, Responder* target)>;
ActionWatcher setActionWatcher(ActionWatcher watcher);

}  // namespace platform

#endif  // PLATFORM_WIDGETS_RESPONDER_H_
