/*
 * Shows modal alerts through platform::runAlert, either a one-button warning or a question with
 * two or three buttons whose response code goes back to the caller.
 */
#include "appcore/kit/jnw_alert_manager.h"

#include "platform/alert.h"

void JNWAlertManager::alertWithMessage(const QString& message, const QString& title) {
  platform::runAlert({title, message, platform::AlertStyle::warning, {QStringLiteral("OK")}});
}

int JNWAlertManager::responseFromAlertWithMessage(const QString& message, const QString& title,
                                                  const QString& defaultText,
                                                  const QString& alternateText,
                                                  const QString& otherText) {
  // isNull() rather than isEmpty() picks the default, so an empty but non-null text is used as the
  // button's label.
  QStringList buttons{defaultText.isNull() ? QStringLiteral("OK") : defaultText,
                      alternateText.isNull() ? QStringLiteral("Cancel") : alternateText};
  if (!otherText.isNull()) buttons << otherText;
  return platform::runAlert({title, message, platform::AlertStyle::informational, buttons});
}
