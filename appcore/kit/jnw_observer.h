// jnw_observer.h: an object that calls a method of a target, by name and
// without arguments, whenever a user-defaults key or an object's property
// changes.
//
// The target is held weakly: a target that has gone is not called, and a
// target without the method (a slot or invokable taking no argument) is
// skipped. The call runs on the thread that made the change. Releasing the
// observer ends the calls; it may outlive what it observes.
#ifndef APPCORE_KIT_JNW_OBSERVER_H_
#define APPCORE_KIT_JNW_OBSERVER_H_

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "platform/observation.h"

namespace platform {
class UserDefaults;
}

class JNWObserver {
 public:
  // Observes the defaults key.
  static std::unique_ptr<JNWObserver> observerWithObject(platform::UserDefaults& defaults,
                                                         const QString& keyPath, QObject* target,
                                                         const char* selector);
  // Observes the object's property (one with a notify signal); the object is
  // held weakly.
  static std::unique_ptr<JNWObserver> observerWithObject(QObject* object, const QString& keyPath,
                                                         QObject* target, const char* selector);
  JNWObserver(const JNWObserver&) = delete;
  JNWObserver& operator=(const JNWObserver&) = delete;
  ~JNWObserver();

  QObject* target() const { return m_target.data(); }
  void setTarget(QObject* target) { m_target = target; }
  QByteArray selector() const { return m_selector; }
  void setSelector(const char* selector) { m_selector = selector; }
  QString keyPath() const { return m_keyPath; }

 private:
  JNWObserver(const QString& keyPath, QObject* target, const char* selector);
  void changed();

  QPointer<QObject> m_target;
  QByteArray m_selector;
  QString m_keyPath;
  platform::ObservationToken m_token;
};

#endif  // APPCORE_KIT_JNW_OBSERVER_H_
