// jnw_user_defaults.h: the user's own settings (without the registered
// defaults), filtered by key and exported to a file the user chooses.
//
// The export is an XML property list, whatever the file's extension: texts
// escaped, numbers in the C locale, characters that XML cannot carry replaced
// by U+FFFD. It is written atomically, and only when the save panel is
// confirmed. Main thread only.
#ifndef APPCORE_KIT_JNW_USER_DEFAULTS_H_
#define APPCORE_KIT_JNW_USER_DEFAULTS_H_

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>

class JNWUserDefaults {
 public:
  static QVariantMap applicationDefaults();
  // applicationDefaults() less every key containing one of the parts
  // (case-sensitive).
  static QVariantMap cleanDefaultsMatching(const QStringList& parts);
  // Asks for a text file (the suggested name in the name field) and writes
  // the settings there. The optional completion learns whether a file was
  // written.
  static void saveApplicationDefaults(const QVariantMap& defaults, const QString& fileName,
                                      std::function<void(bool written)> completion = {});
  static void saveApplicationDefaultsToFile(const QString& fileName);
  static void saveApplicationDefaultsToFile(const QString& fileName, const QStringList& filtering,
                                            std::function<void(bool written)> completion = {});

  // The property list of a map, as UTF-8.
  static QByteArray propertyList(const QVariantMap& values);
};

// The folder-dialog helper has no counterpart here: setEnabled() answers
// false and touches nothing.
class DefaultFolderXController {
 public:
  static bool setEnabled(bool enabled);
};

#endif  // APPCORE_KIT_JNW_USER_DEFAULTS_H_
