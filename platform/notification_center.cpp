/*
 * Delivers notifications through an ObserverList, which does the locking and keeps the order; this
 * code supplies the filter and the matching test.
 */
#include "platform/notification_center.h"

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter() {
  static NotificationCenter center;
  return center;
}

// The caller must keep the token, since destroying it ends the observation.
ObservationToken NotificationCenter::addObserver(
    const QString& name, const void* sender, std::function<void(const Notification&)> callback) {
  return m_observers.add(Filter{name, sender}, std::move(callback));
}

void NotificationCenter::post(const Notification& n) const {
  // The test runs under the list's mutex, but callbacks run after it is released, so they may post
  // or add observers themselves.
  m_observers.notify(
      [&n](const Filter& f) {
        return (f.name.isEmpty() || f.name == n.name) && (!f.sender || f.sender == n.sender);
      },
      n);
}

void NotificationCenter::post(const QString& name, const void* sender,
                              const QVariantMap& userInfo) const {
  post(Notification{name, sender, userInfo});
}

}  // namespace platform
