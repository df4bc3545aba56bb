/*
 * Parses the built-in JSON tables into nested hashes and answers lookups from them. The first
 * lookup pays for parsing every table; later ones only read.
 */
#include "platform/localization.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <mutex>

#include "platform/localization_tables_p.h"

namespace platform {
namespace {

using Tables = QHash<QString, QHash<QString, QString>>;

const Tables& tables() {
  // A static local is initialised once even if several threads arrive together, and is const
  // afterwards, so lookups take no lock.
  static const Tables loaded = [] {
    Tables result;
    for (const LocalizationTable& table : localizationTables()) {
      const QJsonObject object = QJsonDocument::fromJson(QByteArray(table.json)).object();
      QHash<QString, QString>& strings = result[QString::fromUtf8(table.name)];
      for (auto it = object.begin(); it != object.end(); ++it) {
        // A value that is not a string is stored as an empty one, and is then returned instead of
        // the default.
        strings.insert(it.key(), it.value().toString());
      }
    }
    return result;
  }();
  return loaded;
}

}  // namespace

QString localizedString(const QString& key, const QString& table, const QString& defaultValue) {
  const Tables& all = tables();
  const auto found = all.constFind(table);
  if (found == all.constEnd()) return defaultValue;
  return found->value(key, defaultValue);
}

}  // namespace platform
