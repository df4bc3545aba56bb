/*
 * Builds an HTML document by walking the text's attribute runs and wrapping each run's escaped
 * characters in the tags its attributes call for. The helpers return plain strings, and an empty
 * style or link target means that its tag is left out. The pasteboard writer puts this HTML beside
 * the unformatted string.
 */
#include "platform/text/rich_text.h"

#include <QUrl>

#include "platform/text/text_values.h"
#include "platform/widgets/pasteboard.h"

namespace platform {
namespace {

QString cssColor(const Color& c) {
  // The hex form has no alpha, so only opaque colours use it. An alpha of 128 takes the rgba form
  // and is written as 0.502.
  const QColor q = c.toQColor();
  if (q.alpha() == 255) return q.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(q.red())
      .arg(q.green())
      .arg(q.blue())
      .arg(QString::number(q.alphaF(), 'g', 3));
}

QString escaped(QStringView text) { return text.toString().toHtmlEscaped(); }

QString runStyle(const Attributes& attributes) {
  QStringList css;
  if (const std::optional<Font> font = fontAttribute(attributes)) {
    // The family that will actually draw: a missing one has fallen back.
    const QString family = font->toQFont().family();
    // The name stands between apostrophes in the CSS, so one inside it would end the value early;
    // a space takes its place.
    css << QStringLiteral("font-family: '%1'").arg(QString(family).replace(u'\'', u' '));
    css << QStringLiteral("font-size: %1pt").arg(QString::number(font->pointSize, 'g', 4));
    if (font->traits & fonttrait::bold) css << QStringLiteral("font-weight: bold");
    if (font->traits & fonttrait::italic) css << QStringLiteral("font-style: italic");
  }
  if (const std::optional<Color> c = colorAttribute(attributes, attr::foregroundColor))
    css << QStringLiteral("color: ") + cssColor(*c);
  if (const std::optional<Color> c = colorAttribute(attributes, attr::backgroundColor))
    css << QStringLiteral("background-color: ") + cssColor(*c);
  // Any nonzero style becomes the same plain underline.
  if (attributes.value(attr::underlineStyle).toInt() != 0)
    css << QStringLiteral("text-decoration: underline");
  return css.join(QStringLiteral("; "));
}

// A QUrl is written percent-encoded, other values as their string. A run with no link attribute
// gives an empty string, which the caller takes as no link.
QString linkTarget(const QVariant& value) {
  if (value.metaType() == QMetaType::fromType<QUrl>())
    return value.toUrl().toString(QUrl::FullyEncoded);
  return value.toString();
}

// The run's characters, with breaks as <br>.
void appendText(QString& html, QStringView text) {
  // start marks the first character not yet written, so text between breaks is escaped in one
  // piece.
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c != u'\n' && c != u'\r' && c != u'\u2028' && c != u'\u2029') continue;
    html += escaped(text.mid(start, i - start));
    html += QStringLiteral("<br>");
    // The pair counts as one break: in "a\r\nb" the line feed at 2 is skipped and start becomes 3,
    // giving a<br>b.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
    start = i + 1;
  }
  html += escaped(text.mid(start));
}

}  // namespace

QString htmlFromAttributedString(const AttributedString& text) {
  QString html = QStringLiteral(
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"></head>"
      "<body><div style=\"white-space: pre-wrap\">");
  const QString& chars = text.string();
  text.enumerateAttributes({0, text.length()}, [&](const Attributes& a, TextRange r, bool&) {
    // Opening tags are appended and closing tags prepended, so they nest: a, span, sup closes as
    // sup, span, a.
    QString open, close;
    const QString link = linkTarget(a.value(attr::link));
    if (!link.isEmpty()) {
      open += QStringLiteral("<a href=\"%1\">").arg(link.toHtmlEscaped());
      close.prepend(QStringLiteral("</a>"));
    }
    const QString style = runStyle(a);
    if (!style.isEmpty()) {
      // The style sits in a double-quoted attribute, so a quote or ampersand in a family name has
      // to be escaped here.
      open += QStringLiteral("<span style=\"%1\">").arg(style.toHtmlEscaped());
      close.prepend(QStringLiteral("</span>"));
    }
    const int superscript = a.value(attr::superscript).toInt();
    if (superscript != 0) {
      const QString tag = superscript > 0 ? QStringLiteral("sup") : QStringLiteral("sub");
      open += u'<' + tag + u'>';
      close.prepend(QStringLiteral("</") + tag + u'>');
    }
    html += open;
    appendText(html, QStringView(chars).mid(r.location, r.length));
    html += close;
  });
  html += QStringLiteral("</div></body></html>");
  return html;
}

void writeAttributedString(Pasteboard& pasteboard, const AttributedString& text) {
  pasteboard.clearContents();
  pasteboard.setString(text.string());
  // The bytes must be UTF-8, the charset that the document's head declares.
  pasteboard.setData(htmlFromAttributedString(text).toUtf8(), kHTMLType);
}

}  // namespace platform
