#include "platform/user_defaults.h"

#include <fcntl.h>
#include <stdio.h>

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSaveFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/app_environment.h"
#include "platform/dispatch.h"
#include "platform/support_files.h"

namespace platform {
namespace {

QJsonValue toJson(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
      return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float:
      return v.toDouble();
    case QMetaType::QByteArray:
      return QJsonObject{{"$data", QString::fromLatin1(v.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
      return QJsonObject{{"$date", v.toDateTime().toString(Qt::ISODateWithMs)}};
    case QMetaType::QVariantMap: {
      QJsonObject o;
      const QVariantMap map = v.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) o.insert(it.key(), toJson(it.value()));
      return o;
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      QJsonArray a;
      for (const QVariant& item : v.toList()) a.append(toJson(item));
      return a;
    }
    default:
      if (v.canConvert<QString>()) return v.toString();
      return QJsonValue();
  }
}

QVariant fromJson(const QJsonValue& j) {
  switch (j.type()) {
    case QJsonValue::Bool:
      return j.toBool();
    case QJsonValue::Double: {
      const double d = j.toDouble();
      const qint64 i = j.toInteger(0);
      if (double(i) == d) return i;
      return d;
    }
    case QJsonValue::String:
      return j.toString();
    case QJsonValue::Array: {
      QVariantList list;
      for (const QJsonValue& item : j.toArray()) list.append(fromJson(item));
      return list;
    }
    case QJsonValue::Object: {
      const QJsonObject o = j.toObject();
      if (o.size() == 1 && o.contains("$data"))
        return QByteArray::fromBase64(o.value("$data").toString().toLatin1());
      if (o.size() == 1 && o.contains("$date"))
        return QDateTime::fromString(o.value("$date").toString(), Qt::ISODateWithMs);
      // Null members are values the reader lost (see parseSettings).
      QVariantMap map;
      for (auto it = o.begin(); it != o.end(); ++it)
        if (!it.value().isNull()) map.insert(it.key(), fromJson(it.value()));
      return map;
    }
    default:
      return QVariant();
  }
}

// Nesting beyond this is written compactly: indentation would multiply the
// size of a deeply nested file.
constexpr int kMaxIndentedDepth = 8;

int nestingDepth(const QVariant& root) {
  int deepest = 0;
  std::vector<std::pair<QVariant, int>> pending{{root, 0}};
  while (!pending.empty()) {
    auto [v, depth] = std::move(pending.back());
    pending.pop_back();
    deepest = std::max(deepest, depth);
    if (v.typeId() == QMetaType::QVariantMap) {
      for (const QVariant& item : v.toMap()) pending.push_back({item, depth + 1});
    } else if (v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList) {
      for (const QVariant& item : v.toList()) pending.push_back({item, depth + 1});
    }
  }
  return deepest;
}

// The numbers a reader refuses (out of range, as 1e400) at most this many
// times in one file are read as missing; more make the file unreadable.
constexpr int kMaxRefusedNumbers = 64;

constexpr bool isNumberByte(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The settings object of a file's bytes. A number the parser refuses costs
// that value only: it is read as null (and the member dropped), and *lost
// counts it. On failure *message says why.
std::optional<QJsonObject> parseSettings(QByteArray bytes, int* lost, QString* message) {
  *lost = 0;
  for (;;) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError) {
      if (doc.isObject()) return doc.object();
      *message = QStringLiteral("the file does not hold a JSON object");
      return std::nullopt;
    }
    // The parser stops just after the number it refuses.
    qsizetype end = error.offset, start = end;
    while (start > 0 && isNumberByte(bytes[start - 1])) --start;
    if (error.error != QJsonParseError::IllegalNumber || start == end ||
        ++*lost > kMaxRefusedNumbers) {
      *message = error.errorString();
      return std::nullopt;
    }
    bytes.replace(start, end - start, "null");
  }
}

// The first of path + ".bad", ".bad-2", ".bad-3", ... that names nothing (not
// even a dangling link), so no set-aside file replaces an earlier one.
QString asidePath(const QString& path) {
  QString aside = path + ".bad";
  for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
    aside = path + ".bad-" + QString::number(n);
  return aside;
}

// Leading number of a text, as the typed reads take it ("12px" reads 12).
double leadingNumber(const QString& text) {
  const QByteArray bytes = text.trimmed().toUtf8();
  char* end = nullptr;
  const double d = std::strtod(bytes.constData(), &end);
  return end == bytes.constData() ? 0.0 : d;
}

}  // namespace

struct UserDefaults::Private : std::enable_shared_from_this<UserDefaults::Private> {
  QString path;
  mutable std::mutex mutex;
  QVariantMap registered;
  QVariantMap user;
  bool dirty = false;
  bool keepFile = false;  // a damaged file that could not be set aside
  std::atomic<bool> savePending{false};
  std::mutex fileMutex;  // one writer of the file at a time
  ObserverList<QString> observers;

  void load() {
    if (path.isEmpty()) return;
    const QFileInfo file(path);
    if (!file.exists() && !file.isSymLink()) return;
    // Anything but a regular file within the bound (a FIFO, a device, a
    // folder, an unreadable or huge file, a link to nothing) is damaged: never
    // waited on or read without end, nor written through.
    QString message;
    std::optional<QByteArray> bytes;
    if (file.exists())
      bytes = readSupportFileQuietly(path, UserDefaults::kLargestFile, &message);
    else
      message = QStringLiteral("it is a link to a file that does not exist");
    int lost = 0;
    std::optional<QJsonObject> object;
    if (!bytes && message.isEmpty()) return;  // gone meanwhile
    if (bytes) object = parseSettings(*bytes, &lost, &message);
    if (!object) {
      // Keep the damaged file for the user instead of overwriting it with
      // nothing; when it cannot be moved, it is not written at all.
      QString aside;
      if (const int error = setAside(&aside); error == 0) {
        std::fprintf(stderr, "settings: %s is not readable (%s); kept as %s\n", qPrintable(path),
                     qPrintable(message), qPrintable(aside));
      } else {
        keepFile = true;
        std::fprintf(stderr,
                     "settings: %s is not readable (%s) and cannot be moved aside (%s); changes "
                     "to the settings are not saved\n",
                     qPrintable(path), qPrintable(message), std::strerror(error));
      }
      return;
    }
    if (lost > 0) {
      // The next write drops the lost values: keep the file as it was.
      const QString aside = asidePath(path);
      QFile::copy(path, aside);
      std::fprintf(stderr,
                   "settings: %d unreadable number(s) in %s ignored; the file is kept as %s\n",
                   lost, qPrintable(path), qPrintable(aside));
    }
    user = fromJson(*object).toMap();
  }

  // Renames the file to the first free name of asidePath's, never replacing
  // one: 0, or the errno of the failure.
  int setAside(QString* aside) const {
    const QByteArray from = QFile::encodeName(path);
    for (int attempt = 0; attempt < 100; ++attempt) {
      *aside = asidePath(path);
      const QByteArray to = QFile::encodeName(*aside);
      if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
      // A file system without the flag: asidePath found the name free.
      if (errno == EINVAL && ::rename(from.constData(), to.constData()) == 0) return 0;
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  void changed(const QString& key) {
    scheduleSave();
    observers.notify([&key](const QString& k) { return k == key; });
  }

  void scheduleSave() {
    if (path.isEmpty() || savePending.exchange(true)) return;
    // One write for a burst of changes; the state may be gone by then.
    mainAfter(std::chrono::milliseconds(200), [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->save();
    });
  }

  bool save();
};

bool UserDefaults::Private::save() {
  savePending = false;
  if (path.isEmpty()) return true;
  if (keepFile) return false;
  std::lock_guard file_lock(fileMutex);
  QVariantMap snapshot;
  {
    std::lock_guard lock(mutex);
    if (!dirty) return true;
    snapshot = user;
    dirty = false;
  }
  QDir().mkpath(QFileInfo(path).absolutePath());
  QSaveFile file(path);
  const QByteArray bytes =
      QJsonDocument(toJson(snapshot).toObject())
          .toJson(nestingDepth(snapshot) <= kMaxIndentedDepth ? QJsonDocument::Indented
                                                              : QJsonDocument::Compact);
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
    std::fprintf(stderr, "settings: cannot write %s\n", qPrintable(path));
    std::lock_guard lock(mutex);
    dirty = true;
    return false;
  }
  return true;
}

UserDefaults::UserDefaults(const QString& filePath) : d(std::make_shared<Private>()) {
  d->path = filePath;
  d->load();
}

UserDefaults::~UserDefaults() { synchronize(); }

UserDefaults& UserDefaults::standard() {
  static UserDefaults defaults(settingsFilePath());
  return defaults;
}

QString UserDefaults::filePath() const { return d->path; }

void UserDefaults::registerDefaults(const QVariantMap& defaults) {
  std::lock_guard lock(d->mutex);
  d->registered.insert(defaults);
}

QVariant UserDefaults::value(const QString& key) const {
  std::lock_guard lock(d->mutex);
  auto it = d->user.constFind(key);
  if (it != d->user.constEnd()) return it.value();
  return d->registered.value(key);
}

bool UserDefaults::contains(const QString& key) const { return value(key).isValid(); }

bool UserDefaults::boolValue(const QString& key) const {
  const QVariant v = value(key);
  switch (v.typeId()) {
    case QMetaType::Bool:
      return v.toBool();
    case QMetaType::QString: {
      const QString s = v.toString().trimmed();
      if (s.compare("yes", Qt::CaseInsensitive) == 0 || s.compare("true", Qt::CaseInsensitive) == 0)
        return true;
      return leadingNumber(s) != 0.0;
    }
    default:
      return v.canConvert<double>() && v.toDouble() != 0.0;
  }
}

qint64 UserDefaults::integerValue(const QString& key) const {
  const QVariant v = value(key);
  if (v.typeId() == QMetaType::QString) return qint64(leadingNumber(v.toString()));
  if (v.typeId() == QMetaType::Double) return qint64(v.toDouble());
  return v.toLongLong();
}

double UserDefaults::doubleValue(const QString& key) const {
  const QVariant v = value(key);
  if (v.typeId() == QMetaType::QString) return leadingNumber(v.toString());
  return v.toDouble();
}

QString UserDefaults::stringValue(const QString& key) const {
  const QVariant v = value(key);
  switch (v.typeId()) {
    case QMetaType::QString:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
      return v.toString();
    default:
      return QString();
  }
}

QStringList UserDefaults::stringListValue(const QString& key) const {
  const QVariant v = value(key);
  if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList) return {};
  QStringList out;
  for (const QVariant& item : v.toList()) {
    if (item.typeId() != QMetaType::QString) return {};
    out.append(item.toString());
  }
  return out;
}

QVariantList UserDefaults::arrayValue(const QString& key) const {
  const QVariant v = value(key);
  if (v.typeId() != QMetaType::QVariantList && v.typeId() != QMetaType::QStringList) return {};
  return v.toList();
}

QVariantMap UserDefaults::dictionaryValue(const QString& key) const {
  const QVariant v = value(key);
  return v.typeId() == QMetaType::QVariantMap ? v.toMap() : QVariantMap();
}

QByteArray UserDefaults::dataValue(const QString& key) const {
  const QVariant v = value(key);
  return v.typeId() == QMetaType::QByteArray ? v.toByteArray() : QByteArray();
}

void UserDefaults::setValue(const QString& key, const QVariant& value) {
  {
    std::lock_guard lock(d->mutex);
    if (value.isValid())
      d->user.insert(key, value);
    else
      d->user.remove(key);
    d->dirty = true;
  }
  d->changed(key);
}

void UserDefaults::removeValue(const QString& key) { setValue(key, QVariant()); }

QVariantMap UserDefaults::userValues() const {
  std::lock_guard lock(d->mutex);
  return d->user;
}

QVariantMap UserDefaults::registeredValues() const {
  std::lock_guard lock(d->mutex);
  return d->registered;
}

bool UserDefaults::synchronize() { return d->save(); }

ObservationToken UserDefaults::observe(const QString& key, std::function<void()> callback) {
  return d->observers.add(key, std::move(callback));
}

}  // namespace platform
