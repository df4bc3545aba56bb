/*
 * Collects the user's settings, optionally drops some by key, and exports them as an XML property
 * list. Both saveApplicationDefaultsToFile() overloads gather a map and pass it to
 * saveApplicationDefaults(), which runs the save panel and calls propertyList() only once the
 * panel is confirmed. The serializer appends to one string, with writeMap() and writeValue()
 * calling each other for nested values.
 */
#include "appcore/kit/jnw_user_defaults.h"

#include <QDateTime>
#include <QSaveFile>
#include <QTimeZone>
#include <algorithm>

#include "platform/user_defaults.h"
#include "platform/widgets/panels.h"

namespace {

// XML 1.0 carries tab, line feed, carriage return and U+0020 upward, without
// surrogates (a lone one cannot be encoded) and U+FFFE/U+FFFF.
QString escaped(const QString& text) {
  QString out;
  out.reserve(text.size());
  const auto units = text.constData();
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = units[i];
    // A valid pair, such as D83D DE00 for U+1F600, is copied whole and ++i steps over its low
    // half. A surrogate that fails this test reaches the U+FFFD branch below.
    if (c.isHighSurrogate() && i + 1 < text.size() && units[i + 1].isLowSurrogate()) {
      out += c;
      out += units[++i];
      continue;
    }
    const char16_t u = c.unicode();
    if (u == '&') {
      out += QLatin1String("&amp;");
    } else if (u == '<') {
      out += QLatin1String("&lt;");
    } else if (u == '>') {
      out += QLatin1String("&gt;");
    } else if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || c.isSurrogate() ||
               u == 0xFFFE || u == 0xFFFF) {
      out += QChar(0xFFFD);
    } else {
      out += c;
    }
  }
  return out;
}

void writeValue(QString& out, const QVariant& value, int depth);

void indent(QString& out, int depth) { out += QString(depth, '\t'); }

// QVariantMap iterates in ascending key order, so equal maps give the same text.
void writeMap(QString& out, const QVariantMap& map, int depth) {
  indent(out, depth);
  out += QLatin1String("<dict>\n");
  for (auto it = map.begin(); it != map.end(); ++it) {
    indent(out, depth + 1);
    out += QLatin1String("<key>") + escaped(it.key()) + QLatin1String("</key>\n");
    writeValue(out, it.value(), depth + 1);
  }
  indent(out, depth);
  out += QLatin1String("</dict>\n");
}

void writeValue(QString& out, const QVariant& value, int depth) {
  const auto element = [&](const char* tag, const QString& text) {
    indent(out, depth);
    // One arg() call with both arguments substitutes in a single pass, so a text that itself
    // contains "%1" is written as it stands.
    out += QStringLiteral("<%1>%2</%1>\n").arg(QLatin1String(tag), text);
  };
  switch (value.typeId()) {
    case QMetaType::Bool:
      indent(out, depth);
      out += value.toBool() ? QLatin1String("<true/>\n") : QLatin1String("<false/>\n");
      return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
      element("integer", QString::number(value.toLongLong()));
      return;
    // Kept apart from the signed cases because values above 9223372036854775807 do not fit
    // toLongLong().
    case QMetaType::ULongLong:
      element("integer", QString::number(value.toULongLong()));
      return;
    case QMetaType::Float:
      // Seven significant digits write 0.1f as 0.1; widened to double, the shortest form would be
      // 0.10000000149011612.
      element("real", QString::number(value.toFloat(), 'g', 7));
      return;
    case QMetaType::Double:
      element("real", QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest));
      return;
    case QMetaType::QByteArray:
      element("data", QString::fromLatin1(value.toByteArray().toBase64()));
      return;
    case QMetaType::QDateTime:
      // Converting to UTC first makes the text end in "Z", so it does not depend on the local time
      // zone.
      element("date", value.toDateTime().toUTC().toString(Qt::ISODate));
      return;
    case QMetaType::QVariantMap:
      writeMap(out, value.toMap(), depth);
      return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      indent(out, depth);
      out += QLatin1String("<array>\n");
      for (const QVariant& item : value.toList()) writeValue(out, item, depth + 1);
      indent(out, depth);
      out += QLatin1String("</array>\n");
      return;
    }
    // Strings and types without a case of their own end here; one that has no conversion to text
    // gives an empty element.
    default:
      element("string", escaped(value.toString()));
  }
}

}  // namespace

QVariantMap JNWUserDefaults::applicationDefaults() {
  return platform::UserDefaults::standard().userValues();
}

QVariantMap JNWUserDefaults::cleanDefaultsMatching(const QStringList& parts) {
  QVariantMap values = applicationDefaults();
  // erase() already returns the next entry, so the loop advances only through this assignment. The
  // key reference points into the map and is used only before the entry is erased. With no parts
  // nothing is dropped, while an empty part is contained in every key and drops them all.
  for (auto it = values.begin(); it != values.end();) {
    const QString& key = it.key();
    const bool drop = std::any_of(parts.begin(), parts.end(),
                                  [&](const QString& part) { return key.contains(part); });
    it = drop ? values.erase(it) : std::next(it);
  }
  return values;
}

QByteArray JNWUserDefaults::propertyList(const QVariantMap& values) {
  QString out =
      QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n");
  writeMap(out, values, 0);
  out += QLatin1String("</plist>\n");
  return out.toUtf8();
}

void JNWUserDefaults::saveApplicationDefaults(const QVariantMap& defaults, const QString& fileName,
                                              std::function<void(bool)> completion) {
  platform::SavePanel panel;
  panel.request.nameFieldValue = fileName;
  panel.request.allowedExtensions = {QStringLiteral("txt")};
  // The map and the completion are captured by value, so the callback does not lean on the
  // caller's objects. After a cancel, written stays false and the completion is still called.
  panel.beginWithCompletion(nullptr, [defaults, completion](int response, const QString& path) {
    bool written = false;
    if (response == platform::kModalResponseOK) {
      QSaveFile file(path);
      // QSaveFile writes to a temporary file that replaces the chosen one only in commit(). The
      // chain stops at the first failure, so a failed write is never committed and an existing
      // file keeps its contents.
      written = file.open(QIODevice::WriteOnly) && file.write(propertyList(defaults)) >= 0 &&
                file.commit();
      if (!written) qWarning("Error writing preferences to %s", qPrintable(path));
    }
    if (completion) completion(written);
  });
}

void JNWUserDefaults::saveApplicationDefaultsToFile(const QString& fileName) {
  saveApplicationDefaults(applicationDefaults(), fileName);
}

void JNWUserDefaults::saveApplicationDefaultsToFile(const QString& fileName,
                                                    const QStringList& filtering,
                                                    std::function<void(bool)> completion) {
  saveApplicationDefaults(cleanDefaultsMatching(filtering), fileName, std::move(completion));
}

bool DefaultFolderXController::setEnabled(bool enabled) {
  (void)enabled;
  return false;
}
