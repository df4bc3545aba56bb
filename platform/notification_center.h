// notification_center.h: named notifications with a sender and user info,
// delivered to observers on the posting thread.
//
// An observer names the notification it wants (empty: every name) and the
// sender it wants (null: any sender). Observers run in the order they were
// added. Thread safety and the end of an observation are those of
// observation.h: once its token is released, an observer is never called
// again, also when the release happens during a delivery.
#ifndef PLATFORM_NOTIFICATION_CENTER_H_
#define PLATFORM_NOTIFICATION_CENTER_H_

#include <QString>
#include <QVariantMap>
#include <functional>

#include "platform/observation.h"

namespace platform {

struct Notification {
  QString name;
  const void* sender = nullptr;  // identity only; never dereferenced by the centre
  QVariantMap userInfo;
};

class NotificationCenter {
 public:
  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre.
  static NotificationCenter& defaultCenter();

  ObservationToken addObserver(const QString& name, const void* sender,
                               std::function<void(const Notification&)> callback);

  void post(const Notification& notification) const;
  void post(const QString& name, const void* sender, const QVariantMap& userInfo = {}) const;

 private:
  struct Filter {
    QString name;
    const void* sender;
  };
  ObserverList<Filter, const Notification&> m_observers;
};

}  // namespace platform

#endif  // PLATFORM_NOTIFICATION_CENTER_H_
