#include "platform/script_string.h"

#include <QChar>
#include <algorithm>

namespace platform {

namespace {

// The characters of a literal, without its quotes. Runs of characters that
// need no escape are copied whole: scripts carry page bodies of many kilobytes.
void appendEscaped(QString& out, QStringView text) {
  static constexpr char16_t kHex[] = u"0123456789abcdef";
  const qsizetype size = text.size();
  qsizetype run = 0;  // start of the characters not yet copied
  for (qsizetype i = 0; i < size; ++i) {
    const char16_t c = text[i].unicode();
    bool escape = c < 0x20 || c == u'"' || c == u'\\' || c == 0x2028 || c == 0x2029;
    if (QChar::isHighSurrogate(c)) {
      if (i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode()))
        ++i;  // a pair passes as it is
      else
        escape = true;
    } else if (QChar::isLowSurrogate(c)) {
      escape = true;  // a low surrogate that follows no high one
    }
    if (!escape) continue;
    out.append(text.sliced(run, i - run));
    run = i + 1;
    switch (c) {
      case u'"':
        out += u"\\\"";
        break;
      case u'\\':
        out += u"\\\\";
        break;
      case u'\n':
        out += u"\\n";
        break;
      case u'\r':
        out += u"\\r";
        break;
      case u'\t':
        out += u"\\t";
        break;
      default: {
        const char16_t escaped[] = {
            u'\\', u'u', kHex[c >> 12], kHex[(c >> 8) & 0xf], kHex[(c >> 4) & 0xf], kHex[c & 0xf]};
        out.append(reinterpret_cast<const QChar*>(escaped), 6);
      }
    }
  }
  out.append(text.sliced(run));
}

}  // namespace

void appendScriptString(QString& out, QStringView text) {
  out.reserve(out.size() + text.size() + text.size() / 16 + 16);
  out += u'"';
  appendEscaped(out, text);
  out += u'"';
}

// Slices end where a character starts, so that each decodes as it would
// within the whole text (a sequence cut short there is cut short in the whole
// text too).
void appendScriptString(QString& out, QByteArrayView utf8) {
  constexpr qsizetype kSlice = 1 << 16;
  out.reserve(out.size() + utf8.size() + utf8.size() / 16 + 16);
  out += u'"';
  QString slice;
  for (qsizetype at = 0; at < utf8.size();) {
    qsizetype end = std::min(utf8.size(), at + kSlice);
    for (int back = 0; back < 3 && end < utf8.size() && end > at + 1 &&
                       (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80;
         ++back)
      --end;
    slice = QString::fromUtf8(utf8.sliced(at, end - at));
    appendEscaped(out, slice);
    at = end;
  }
  out += u'"';
}

QString scriptString(QStringView text) {
  QString out;
  appendScriptString(out, text);
  return out;
}

namespace {

// The end of both programs: the value r as the answer, unless it cannot cross
// to the application, or the text of what was thrown.
constexpr char16_t kAnswerTail[] =
    uR"JS();
    if (typeof r === 'function' || typeof r === 'symbol' || (typeof Node !== 'undefined' && r instanceof Node))
      return { error: 'the result is of an unsupported type' };
    return { value: r === undefined ? null : r };
  } catch (e) {
    return { error: String(e) };
  }
})())JS";

}  // namespace

QString scriptProgram(QStringView script) {
  static constexpr char16_t kHead[] =
      uR"JS((function () {
  try {
    var r = (0, eval)()JS";
  QString out;
  out.reserve(script.size() + script.size() / 16 + 512);
  out += kHead;
  appendScriptString(out, script);
  out += kAnswerTail;
  return out;
}

void beginFunctionProgram(QString& out) {
  out +=
      uR"JS((function () {
  try {
    var r = (function () {
)JS";
}

void endFunctionProgram(QString& out) {
  out += u"\n})(";
  out += kAnswerTail;
}

QString functionProgram(QStringView body) {
  QString out;
  out.reserve(body.size() + 512);
  beginFunctionProgram(out);
  out += body;
  endFunctionProgram(out);
  return out;
}

}  // namespace platform
