#include "platform/property_observer.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <memory>

namespace platform {
namespace {

// Receives the notify signal; owned by the observation token.
class PropertyRelay : public QObject {
  Q_OBJECT
 public:
  explicit PropertyRelay(std::function<void()> callback) : m_callback(std::move(callback)) {}
 public slots:
  void fire() { m_callback(); }

 private:
  std::function<void()> m_callback;
};

}  // namespace

ObservationToken observeProperty(QObject* object, const char* property,
                                 std::function<void()> callback) {
  if (!object || !property || !callback) return {};
  const QMetaObject* meta = object->metaObject();
  const int index = meta->indexOfProperty(property);
  if (index < 0) return {};
  const QMetaProperty prop = meta->property(index);
  if (!prop.hasNotifySignal()) return {};

  auto relay = std::make_shared<PropertyRelay>(std::move(callback));
  const QMetaMethod slot = relay->metaObject()->method(relay->metaObject()->indexOfSlot("fire()"));
  // Direct: the callback runs on the emitting thread. Qt drops the connection
  // when either side is destroyed.
  const QMetaObject::Connection connection =
      QObject::connect(object, prop.notifySignal(), relay.get(), slot, Qt::DirectConnection);
  if (!connection) return {};
  // Releasing the token disconnects, then frees the relay with the lambda.
  return ObservationToken([relay, connection] { QObject::disconnect(connection); });
}

}  // namespace platform

#include "property_observer.moc"
