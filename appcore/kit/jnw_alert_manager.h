// jnw_alert_manager.h: modal alerts that run on the main thread whatever
// thread asks (see platform/alert.h); the answer is the pressed button's
// response code, 1000 for the first.
#ifndef APPCORE_KIT_JNW_ALERT_MANAGER_H_
#define APPCORE_KIT_JNW_ALERT_MANAGER_H_

#include <QString>

class JNWAlertManager {
 public:
  // A warning with the title as headline, the message below and one "OK".
  static void alertWithMessage(const QString& message, const QString& title);
  // An informational alert with the buttons defaultText (else "OK"),
  // alternateText (else "Cancel") and otherText when given.
  static int responseFromAlertWithMessage(const QString& message, const QString& title,
                                          const QString& defaultText = {},
                                          const QString& alternateText = {},
                                          const QString& otherText = {});
};

#endif  // APPCORE_KIT_JNW_ALERT_MANAGER_H_
