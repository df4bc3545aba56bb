/*
 * Finds which object answers a named action and validates or performs it there. responderChain()
 * gathers the candidates into a list, and targetForAction(), validateItem() and sendAction() each
 * walk that list until a responder's validateAction() returns true. The application delegate and
 * the action watcher are shared by the whole process.
 */
#include "platform/widgets/responder.h"

#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <utility>

#include "platform/widgets/window.h"

namespace platform {
namespace {

Responder* gApplicationDelegate = nullptr;

ActionWatcher& actionWatcher() {
  static ActionWatcher watcher;
  return watcher;
}

}  // namespace

Responder::~Responder() = default;

void Responder::handleAction(const QString& action, Perform perform, Validate validate) {
  m_actions[action] = Entry{std::move(perform), std::move(validate)};
}

void Responder::removeActionHandler(const QString& action) { m_actions.erase(action); }

bool Responder::respondsToAction(const QString& action) const {
  // Goes through the virtual method, so actions answered by an override count too. The validator
  // does run, and its result is dropped: a disabled action is still responded to.
  ItemState probe;
  return validateAction(action, probe);
}

bool Responder::validateAction(const QString& action, ItemState& item) const {
  const auto it = m_actions.find(action);
  if (it == m_actions.end()) return false;
  // Set before the validator, which therefore only has to act to disable the item. An override
  // that returns true must set this itself, as items arrive disabled.
  item.enabled = true;
  if (it->second.validate) it->second.validate(item);
  return true;
}

bool Responder::performAction(const QString& action, QObject* sender) {
  const auto it = m_actions.find(action);
  if (it == m_actions.end()) return false;
  // Calling a copy keeps the function alive if the handler is replaced or removed while it runs.
  const Perform perform = it->second.perform;  // the action may replace its own entry
  if (perform) perform(sender);
  return true;
}

void setApplicationDelegate(Responder* delegate) { gApplicationDelegate = delegate; }
Responder* applicationDelegate() { return gApplicationDelegate; }

std::vector<Responder*> responderChain(QWidget* from) {
  std::vector<Responder*> chain;
  auto visit = [&chain](Responder* responder) {
    // Each responder once, following its next responders; a cycle ends here.
    while (responder && std::find(chain.begin(), chain.end(), responder) == chain.end()) {
      // Next responders follow directly: A naming B and B naming A gives A, B, and the walk stops
      // there.
      chain.push_back(responder);
      responder = responder->nextResponder();
    }
  };
  if (!from) {
    QWidget* active = QApplication::activeWindow();
    from = active ? (active->focusWidget() ? active->focusWidget() : active) : nullptr;
  }
  // A window without a focus widget answers as its initial first responder.
  if (auto* start = qobject_cast<Window*>(from);
      start && start->initialFirstResponder() &&
      start->isAncestorOf(start->initialFirstResponder()))
    from = start->initialFirstResponder();
  Window* window = nullptr;
  for (QWidget* widget = from; widget; widget = widget->parentWidget()) {
    // Responder is no QObject, so qobject_cast cannot find it; dynamic_cast crosses from the
    // widget to its other base.
    visit(dynamic_cast<Responder*>(widget));
    visit(ViewController::forView(widget));
    if (!window) window = qobject_cast<Window*>(widget);
    // Stops at the first top-level widget, so a dialog's chain does not run on into its parent
    // window.
    if (widget->isWindow()) break;
  }
  if (window && window->windowController()) {
    visit(window->windowController());
    visit(window->windowController()->document());
  }
  // Added even when there is no active window, so the delegate's actions work then too.
  visit(gApplicationDelegate);
  return chain;
}

Responder* targetForAction(const QString& action, QWidget* from) {
  for (Responder* responder : responderChain(from)) {
    if (responder->respondsToAction(action)) return responder;
  }
  return nullptr;
}

ItemState validateItem(const QString& action, const QString& title, QWidget* from, int tag) {
  ItemState item;
  item.title = title;
  item.tag = tag;
  for (Responder* responder : responderChain(from)) {
    // Each responder gets a fresh copy, so changes made by one that then declines do not reach the
    // next.
    ItemState state = item;
    if (responder->validateAction(action, state)) return state;
  }
  item.enabled = false;
  return item;
}

bool sendAction(const QString& action, QObject* sender, QWidget* from) {
  for (Responder* responder : responderChain(from)) {
    ItemState state;
    if (!responder->validateAction(action, state)) continue;
    // The first responder that has the action decides: when it disables the action, later ones are
    // not tried.
    if (!state.enabled) return false;
    // The watcher sees only actions that passed validation; when it answers false, the action is
    // performed as usual.
    if (actionWatcher() && actionWatcher()(action, sender, responder)) return true;
    return responder->performAction(action, sender);
  }
  return false;
}

ActionWatcher setActionWatcher(ActionWatcher watcher) {
  return std::exchange(actionWatcher(), std::move(watcher));
}

}  // namespace platform
