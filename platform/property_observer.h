// property_observer.h: observation of a QObject property that has a notify
// signal (a view's published selection, a split item's collapsed state).
//
// The callback runs on the thread that emits the property's notify signal, with
// no argument: it reads the new value itself. The observation ends when the
// token is released or when the object is destroyed; the token never keeps the
// object alive and may outlive it. Release the token on the thread that emits
// the signal, or while no emission is running.
#ifndef PLATFORM_PROPERTY_OBSERVER_H_
#define PLATFORM_PROPERTY_OBSERVER_H_

#include <QObject>
#include <functional>

#include "platform/observation.h"

namespace platform {

// Observes the named property of object. Answers an empty token (and observes
// nothing) when object is null, has no such property or the property has no
// notify signal.
ObservationToken observeProperty(QObject* object, const char* property,
                                 std::function<void()> callback);

}  // namespace platform

#endif  // PLATFORM_PROPERTY_OBSERVER_H_
