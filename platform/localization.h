// localization.h: localised strings by key and table.
//
// Tables are the JSON files of resources/strings/ (an object of key to text),
// built into the program; "GUI" is resources/strings/GUI.json. A key that the
// table lacks, or a table that does not exist, answers the default. Thread-safe.
#ifndef PLATFORM_LOCALIZATION_H_
#define PLATFORM_LOCALIZATION_H_

#include <QString>

namespace platform {

QString localizedString(const QString& key, const QString& table, const QString& defaultValue = {});

}  // namespace platform

#endif  // PLATFORM_LOCALIZATION_H_
