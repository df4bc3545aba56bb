/*
 * Turns a change notification into a call of a method found by name. Both factories build the
 * observer first and then subscribe with a callback that leads to changed(); the stored token
 * keeps the subscription.
 */
#include "appcore/kit/jnw_observer.h"

#include <QMetaMethod>

#include "platform/property_observer.h"
#include "platform/user_defaults.h"

JNWObserver::JNWObserver(const QString& keyPath, QObject* target, const char* selector)
    : m_target(target), m_selector(selector), m_keyPath(keyPath) {}

// The callback holds a raw pointer to this object, so the subscription ends while the members that
// changed() reads still exist.
JNWObserver::~JNWObserver() { m_token.reset(); }

std::unique_ptr<JNWObserver> JNWObserver::observerWithObject(platform::UserDefaults& defaults,
                                                             const QString& keyPath,
                                                             QObject* target,
                                                             const char* selector) {
  std::unique_ptr<JNWObserver> observer(new JNWObserver(keyPath, target, selector));
  observer->m_token = defaults.observe(keyPath, [raw = observer.get()] { raw->changed(); });
  return observer;
}

std::unique_ptr<JNWObserver> JNWObserver::observerWithObject(QObject* object,
                                                             const QString& keyPath,
                                                             QObject* target,
                                                             const char* selector) {
  std::unique_ptr<JNWObserver> observer(new JNWObserver(keyPath, target, selector));
  const QByteArray property = keyPath.toUtf8();
  // Returning the unique_ptr does not move the observer itself, so the captured raw pointer stays
  // valid.
  observer->m_token = platform::observeProperty(object, property.constData(),
                                                [raw = observer.get()] { raw->changed(); });
  return observer;
}

void JNWObserver::changed() {
  QObject* target = m_target.data();
  if (!target) return;
  // The selector is a bare name: "refresh" becomes "refresh()", the signature form that
  // indexOfMethod() looks up.
  const QByteArray signature = QMetaObject::normalizedSignature(m_selector + "()");
  const int index = target->metaObject()->indexOfMethod(signature.constData());
  if (index < 0) return;
  target->metaObject()->method(index).invoke(target, Qt::DirectConnection);
}
