#include "app/qv_text_file_manager.h"

#include <QDebug>
#include <QFileInfo>
#include <QMimeDatabase>
#include <cstdlib>

#include "editor/storage/qv_text_storage.h"
#include "editor/textfile/jnw_text_engine.h"
#include "markup/metadata.h"
#include "markup/writers/convert.h"
#include "platform/user_defaults.h"
#include "platform/widgets/file_saving.h"
#include "preview/engine/zrn_engine.h"

namespace app {
namespace {

constexpr char kAlphabet[] = "abcdefghkmnpqrstuvwxyz0123456789";

std::optional<QByteArray> exportData(const QString& text, int format) {
  const QByteArray utf8 = text.toUtf8();
  DString* result = zrn_text_export_data(utf8.constData(), 0, format, 0, nullptr);
  if (!result) return std::nullopt;
  QByteArray data(result->text, static_cast<qsizetype>(result->length));
  d_string_free(result, true);
  return data;
}

// The text of a conversion's result, which is freed; nothing for no result.
std::optional<QString> takeText(DString* result) {
  if (!result) return std::nullopt;
  QString text = QString::fromUtf8(result->text, static_cast<qsizetype>(result->length));
  d_string_free(result, true);
  return text;
}

// Whether the MIME type of the file says text, or a type conforms to one listed.
bool mimeInheritsAny(const QMimeType& mime, const QStringList& types) {
  for (const QString& type : types) {
    if (mime.inherits(type)) return true;
  }
  return false;
}

}  // namespace

QVTextFileManager::QVTextFileManager(platform::UserDefaults* defaults) : m_defaults(defaults) {}

platform::UserDefaults& QVTextFileManager::defaults() const {
  return m_defaults ? *m_defaults : platform::UserDefaults::standard();
}

std::optional<QString> QVTextFileManager::decodedDynUTI(const QString& identifier) {
  if (identifier.size() < 6 || !identifier.contains(QLatin1String("dyn.a"), Qt::CaseInsensitive))
    return std::nullopt;
  QByteArray bytes;
  std::uint32_t accumulator = 0;
  int pending = 0;
  for (QChar c : identifier.mid(5)) {
    const char* found = c.unicode() < 128 && c.unicode() != 0
                            ? std::strchr(kAlphabet, static_cast<char>(c.unicode()))
                            : nullptr;
    if (!found) {
      qDebug().noquote() << QStringLiteral("unrecognized encoded character: %1").arg(c);
      return std::nullopt;
    }
    accumulator = (accumulator << 5) + static_cast<std::uint32_t>(found - kAlphabet);
    if (pending >= 3) {
      pending -= 3;
      bytes.append(static_cast<char>((accumulator >> pending) & 0xff));
      accumulator &= (1u << pending) - 1;
    } else {
      pending += 5;
    }
  }
  if (accumulator != 0) {
    qDebug().noquote() << QStringLiteral("%1 leftover bits: %2").arg(pending).arg(accumulator);
    return std::nullopt;
  }
  QString decoded = QString::fromUtf8(bytes);
  if (decoded.toUtf8() != bytes) return std::nullopt;
  return decoded;
}

std::optional<QString> QVTextFileManager::standardizeUTI(const QString& identifier) {
  QString name = identifier;
  if (name.startsWith(QLatin1String("dyn."))) {
    std::optional<QString> decoded = decodedDynUTI(name);
    if (!decoded) return std::nullopt;
    name = *decoded;
  }
  if (name.contains(QLatin1String("opml")) || name.contains(QLatin1String("OPML")))
    return QString::fromLatin1(kOPMLType);
  if (name.contains(QLatin1String("itmz")) || name.contains(QLatin1String("ITMZ")))
    return QString::fromLatin1(kITMZType);
  for (const char* prefix : {"?0=7", "?0=8", "?0=9", "?0=A"}) {
    if (name.startsWith(QLatin1String(prefix))) return QString::fromLatin1(kTextType);
  }
  return name;
}

std::optional<QString> QVTextFileManager::ZRNTextFromOPMLData(const QByteArray& data) {
  // Bytes that do not decode convert as the empty text.
  const QByteArray utf8 = editor::JNWTextEngine::textFromData(data).value_or(QString()).toUtf8();
  return takeText(zrn_text_from_opml(utf8.constData()));
}

std::optional<QString> QVTextFileManager::ZRNTextFromITMZData(const QByteArray& data) {
  DString* archive = preview::ZRNEngine::DStringFromData(data);
  std::optional<QString> text = takeText(zrn_dstring_from_itmz(archive));
  d_string_free(archive, true);
  return text;
}

std::optional<QByteArray> QVTextFileManager::OPMLDataFromZRNText(const QString& text) {
  return exportData(text, OUTPUT_OPML);
}

std::optional<QByteArray> QVTextFileManager::ITMZDataFromZRNText(const QString& text) {
  return exportData(text, OUTPUT_ITMZ);
}

std::optional<QString> QVTextFileManager::readTextFromFileURL(const QString& path) {
  const QString extension = QFileInfo(path).suffix();
  if (defaults()
          .stringListValue(QStringLiteral("QVTextFileExtensionWhitelist"))
          .contains(extension))
    return readTextFromFileURL(path, QString::fromLatin1(kTextType));
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
  if (!mime.inherits(QStringLiteral("text/plain"))) return std::nullopt;
  if (mimeInheritsAny(mime, defaults().stringListValue(QStringLiteral("textFileUTIBlacklist"))))
    return std::nullopt;
  return readTextFromFileURL(path, mime.name());
}

std::optional<QString> QVTextFileManager::readTextFromFileURL(const QString& path, const QString&) {
  std::optional<QByteArray> data = platform::readRegularFile(path, nullptr);
  if (!data) return std::nullopt;
  m_fileType = plainText;
  return editor::JNWTextEngine::textFromData(*data);
}

std::optional<QString> QVTextFileManager::guessTitleForString(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  const QByteArray utf8 = text->toUtf8();
  if (char* title = zrn_text_meta_lookup_copy(utf8.constData(), "title")) {
    QString value = QString::fromUtf8(title).trimmed();
    std::free(title);
    if (!value.isEmpty()) return value;
  }
  qsizetype end = text->indexOf(QLatin1Char('\n'));
  QString line = text->left(end < 0 ? text->size() : end).trimmed();
  if (line.isEmpty()) return std::nullopt;
  return line;
}

std::optional<QString> QVTextFileManager::fileNameForTitle(const QString& title) {
  QString name;
  for (QChar c : title) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
      name.append(QLatin1Char('-'));
    else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
      name.append(c);
  }
  name = name.trimmed();
  while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
  name = name.left(200).trimmed();
  if (name.isEmpty()) return std::nullopt;
  return name;
}

QSet<QString> QVTextFileManager::zrnTagsForString(const std::optional<QString>& text) {
  QSet<QString> tags;
  if (!text) return tags;
  const QByteArray utf8 = text->toUtf8();
  char* value = zrn_text_meta_lookup_copy(utf8.constData(), "tags");
  if (!value) return tags;
  for (const QString& part : QString::fromUtf8(value).split(QLatin1Char(','))) {
    QString tag = part.trimmed().normalized(QString::NormalizationForm_C);
    if (!tag.isEmpty()) tags.insert(tag);
  }
  std::free(value);
  return tags;
}

QSet<QString> QVTextFileManager::textTagsForString(const std::optional<QString>& text) {
  return editor::JNWTextEngine::textTagsForString(text);
}

QSet<QString> QVTextFileManager::combinedTagsForString(const std::optional<QString>& text) {
  return textTagsForString(text).unite(zrnTagsForString(text));
}

std::optional<QSet<QString>> QVTextFileManager::zrnTagsForFile(const QString& path) {
  std::optional<QString> text = readTextFromFileURL(path);
  if (!text) return std::nullopt;
  return zrnTagsForString(text);
}

std::optional<QSet<QString>> QVTextFileManager::textTagsForFile(const QString& path) {
  std::optional<QString> text = readTextFromFileURL(path);
  if (!text) return std::nullopt;
  return textTagsForString(text);
}

std::optional<QSet<QString>> QVTextFileManager::combinedTagsForFile(const QString& path) {
  std::optional<QString> text = readTextFromFileURL(path);
  if (!text) return std::nullopt;
  return combinedTagsForString(text);
}

short QVTextFileManager::resolveMetaTags(QSet<QString>& metaTags, QSet<QString>& fileTags,
                                         platform::UserDefaults* defaults) {
  const short result = editor::JNWTextEngine::resolveZarnithTags(metaTags, fileTags, defaults);
  if (result == editor::JNWTextEngine::kUpdateFileTags) fileTags = metaTags;
  if (result == editor::JNWTextEngine::kUpdateMetadataTags) metaTags = fileTags;
  return result;
}

short QVTextFileManager::reconcileTags(const QString& path, QString& text,
                                       platform::UserDefaults* defaults) {
  QSet<QString> meta = zrnTagsForString(text);
  QSet<QString> file = fileTagsForFile(path);
  const short result = resolveMetaTags(meta, file, defaults);
  if (result == editor::JNWTextEngine::kUpdateFileTags) {
    QStringList names(file.begin(), file.end());
    names.sort();
    platform::setFileTags(path, names);  // a failure leaves the file as it was
  } else if (result == editor::JNWTextEngine::kUpdateMetadataTags) {
    QStringList names(meta.begin(), meta.end());
    names.sort();
    const QByteArray utf8 = text.toUtf8();
    const QByteArray value = names.join(QStringLiteral(", ")).toUtf8();
    if (char* updated = zrn_text_set_meta(utf8.constData(), "tags", value.constData())) {
      text = QString::fromUtf8(updated);
      std::free(updated);
    }
  }
  return result;
}

short QVTextFileManager::ensureMatchingTagsForFile(const QString& path,
                                                   editor::QVTextStorage& storage) {
  QString text = storage.string();
  const short result = reconcileTags(path, text, &defaults());
  if (result == editor::JNWTextEngine::kUpdateMetadataTags && text != storage.string())
    storage.replaceCharacters({0, storage.length()}, text);
  return result;
}

QSet<QString> QVTextFileManager::fileTagsForFile(const QString& path) {
  const QStringList tags = platform::fileTags(path);
  return QSet<QString>(tags.begin(), tags.end());
}

}  // namespace app
