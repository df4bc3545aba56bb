// user_defaults.h: the application's settings: a registration domain of
// defaults set in code at start-up, and the user's own values, kept in a file.
//
// A read answers the user's value when there is one, else the registered
// default, else nothing: typed reads of a key that no one has set or registered
// answer off, zero or the empty value. A later registration replaces an earlier
// one on equal keys. Only the user's values are stored.
//
// Observation: observe(key, fn) calls fn each time the key is set or removed,
// also when the new value equals the old one, on the thread that made the
// change, until the returned token is released (see observation.h).
//
// Thread safety: every operation may be called from any thread.
//
// The file is a JSON object of the user's values. Data values are stored as
// {"$data": base64} and dates as {"$date": ISO 8601 text}. Changes reach the file
// through synchronize(), which the main queue runs shortly after each change
// and the destructor runs last. An unreadable file (damaged, or no regular
// file: a FIFO, a device, a folder, or one larger than kLargestFile) is
// renamed aside rather than overwritten, each time under a name of its own
// (".bad", ".bad-2", ...), with one line on standard error; should it not
// move, the settings of the run are not written.
// A number the reader refuses (out of range, as 1e400) loses only that value,
// and a copy of the file as it was is kept aside the same way. Files nested
// deeply are written without indentation.
#ifndef PLATFORM_USER_DEFAULTS_H_
#define PLATFORM_USER_DEFAULTS_H_

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>

#include "platform/observation.h"

namespace platform {

class UserDefaults {
 public:
  // The largest settings file read: one holds kilobytes.
  static constexpr qint64 kLargestFile = qint64{16} << 20;

  // Settings kept in the file at filePath (read now when it exists). An empty
  // path keeps them in memory only.
  explicit UserDefaults(const QString& filePath);
  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The application's settings, in the settings file under the user's XDG
  // config folder (see app_environment.h). Made on first use.
  static UserDefaults& standard();

  QString filePath() const;

  // Adds the values to the registration domain; a later registration wins.
  void registerDefaults(const QVariantMap& defaults);

  // The user's value, else the registered one, else an invalid QVariant.
  QVariant value(const QString& key) const;
  bool contains(const QString& key) const;

  // Typed reads. Booleans read numbers as non-zero and texts as "YES", "true" or
  // a non-zero number; numbers read texts by their leading number.
  bool boolValue(const QString& key) const;
  qint64 integerValue(const QString& key) const;
  double doubleValue(const QString& key) const;
  QString stringValue(const QString& key) const;          // numbers as text too
  QStringList stringListValue(const QString& key) const;  // empty unless all texts
  QVariantList arrayValue(const QString& key) const;
  QVariantMap dictionaryValue(const QString& key) const;
  QByteArray dataValue(const QString& key) const;

  // Sets the user's value; an invalid QVariant removes it.
  void setValue(const QString& key, const QVariant& value);
  void removeValue(const QString& key);

  // The user's values without the registered defaults.
  QVariantMap userValues() const;
  QVariantMap registeredValues() const;

  // Writes the user's values to the file when they changed since the last
  // write; false when writing failed.
  bool synchronize();

  ObservationToken observe(const QString& key, std::function<void()> callback);

 private:
  struct Private;
  std::shared_ptr<Private> d;
};

}  // namespace platform

#endif  // PLATFORM_USER_DEFAULTS_H_
