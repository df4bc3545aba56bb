#include "editor/textfile/jnw_text_engine.h"

#include <unicode/ucnv.h>
#include <unicode/ucsdet.h>

#include <QDebug>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "editor/storage/qv_text_storage.h"
#include "editor/textfile/hashtags.h"
#include "platform/alert.h"
#include "platform/file_tags.h"
#include "platform/fresh_memory.h"
#include "platform/user_defaults.h"
#include "textengine/textengine.h"

namespace editor {

namespace {

// The steps of one whole merge (about a second at worst): enough for thousands
// of changes spread over a large file. A file rewritten wholesale, or long
// paragraphs changed on both sides, would otherwise keep the window waiting
// for minutes; past them the merge fails and the user is asked, as for
// changes that do not fit.
constexpr std::int64_t kMergeSteps = std::int64_t(1) << 27;

// Offsets in UTF-16 units of `text` as bytes of it (`toBytes`), or the
// reverse, all in one reading of the text: each is taken on from the one
// before it in order. Offsets that are `skip` stay so.
void convertOffsets(const char* text, std::vector<std::uint64_t>& offsets, bool toBytes,
                    std::uint64_t skip) {
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < offsets.size(); ++i)
    if (offsets[i] != skip) order.push_back(i);
  std::sort(order.begin(), order.end(),
            [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });
  std::uint64_t units = 0, bytes = 0;
  for (const std::size_t i : order) {
    // Inside a surrogate pair the units reached fall short of the offset:
    // the next goes on from them.
    const std::uint64_t step =
        toBytes ? qv_utf8_prefix_for_utf16(text + bytes, offsets[i] - units) : offsets[i] - bytes;
    units += qv_utf16_length(text + bytes, step);
    bytes += step;
    offsets[i] = toBytes ? bytes : units;
  }
}

platform::UserDefaults& defaultsOr(platform::UserDefaults* defaults) {
  return defaults != nullptr ? *defaults : platform::UserDefaults::standard();
}

// The data decoded with an ICU converter, or nothing when a byte sequence is
// invalid in that encoding.
std::optional<QString> decodeStrictly(const QByteArray& data, const char* encoding) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open(encoding, &status),
                                                               ucnv_close);
  if (U_FAILURE(status)) return std::nullopt;
  ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::nullopt;
  QString out;
  out.resize(data.size() * 2 + 2);
  status = U_ZERO_ERROR;
  const int32_t length =
      ucnv_toUChars(converter.get(), reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                    data.constData(), int32_t(data.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(length);
  return out;
}

// The charset detector's best guess, when it has one.
std::optional<QByteArray> detectedEncoding(const QByteArray& data) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCharsetDetector, decltype(&ucsdet_close)> detector(ucsdet_open(&status),
                                                                      ucsdet_close);
  if (U_FAILURE(status)) return std::nullopt;
  ucsdet_setText(detector.get(), data.constData(), int32_t(data.size()), &status);
  const UCharsetMatch* match = ucsdet_detect(detector.get(), &status);
  if (U_FAILURE(status) || match == nullptr) return std::nullopt;
  const char* name = ucsdet_getName(match, &status);
  if (U_FAILURE(status) || name == nullptr) return std::nullopt;
  return QByteArray(name);
}

// Well-formed UTF-8 (shortest forms, no surrogates, nothing past U+10FFFF)
// as UTF-16 in one pass, or nothing: the sequences the strict converter
// accepts, with the same result, without its per-character cost.
std::optional<QString> decodeUtf8(const QByteArray& data) {
  const auto* s = reinterpret_cast<const unsigned char*>(data.constData());
  const unsigned char* const end = s + data.size();
  // Each sequence gives the units counted for it, and nothing is written for
  // a sequence found invalid: the units counted hold the text.
  QString out(qsizetype(qv_utf16_length(data.constData(), uint64_t(data.size()))),
              Qt::Uninitialized);
  platform::prepareForWriting(out.data(), std::size_t(out.size()) * sizeof(QChar));
  auto* o = reinterpret_cast<char16_t*>(out.data());
  const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (s < end) {
    while (end - s >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s, 8);
      if (word & 0x8080808080808080ULL) break;
      for (int k = 0; k < 8; ++k) o[k] = s[k];
      s += 8;
      o += 8;
    }
    if (s == end) break;
    const unsigned c = *s;
    if (c < 0x80) {
      *o++ = static_cast<char16_t>(c);
      ++s;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (end - s < 2 || !continuation(s[1])) return std::nullopt;
      *o++ = static_cast<char16_t>(((c & 0x1F) << 6) | (s[1] & 0x3F));
      s += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (end - s < 3) return std::nullopt;
      const unsigned low = c == 0xE0 ? 0xA0 : 0x80;
      const unsigned high = c == 0xED ? 0x9F : 0xBF;
      if (s[1] < low || s[1] > high || !continuation(s[2])) return std::nullopt;
      *o++ = static_cast<char16_t>(((c & 0x0F) << 12) | ((s[1] & 0x3F) << 6) | (s[2] & 0x3F));
      s += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (end - s < 4) return std::nullopt;
      const unsigned low = c == 0xF0 ? 0x90 : 0x80;
      const unsigned high = c == 0xF4 ? 0x8F : 0xBF;
      if (s[1] < low || s[1] > high || !continuation(s[2]) || !continuation(s[3]))
        return std::nullopt;
      const char32_t u =
          ((c & 0x07) << 18) | ((s[1] & 0x3F) << 12) | ((s[2] & 0x3F) << 6) | (s[3] & 0x3F);
      *o++ = static_cast<char16_t>(0xD7C0 + (u >> 10));
      *o++ = static_cast<char16_t>(0xDC00 | (u & 0x3FF));
      s += 4;
    } else {
      return std::nullopt;
    }
  }
  out.truncate(o - reinterpret_cast<char16_t*>(out.data()));
  return out;
}

std::optional<QString> decode(const QByteArray& data, const char* encoding) {
  if (std::strcmp(encoding, "UTF-8") == 0) return decodeUtf8(data);
  return decodeStrictly(data, encoding);
}

struct byte_order_mark {
  QByteArray bytes;
  const char* encoding;
};

std::optional<QString> decodeWithMark(const QByteArray& data) {
  // UTF-32 little-endian before UTF-16 little-endian: its mark starts alike.
  static const byte_order_mark marks[] = {
      {QByteArray("\xEF\xBB\xBF", 3), "UTF-8"},
      {QByteArray("\x00\x00\xFE\xFF", 4), "UTF-32BE"},
      {QByteArray("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
      {QByteArray("\xFE\xFF", 2), "UTF-16BE"},
      {QByteArray("\xFF\xFE", 2), "UTF-16LE"},
  };
  for (const auto& mark : marks)
    if (data.startsWith(mark.bytes)) return decode(data.mid(mark.bytes.size()), mark.encoding);
  return std::nullopt;
}

bool hasMark(const QByteArray& data) {
  return data.startsWith("\xEF\xBB\xBF") || data.startsWith("\xFE\xFF") ||
         data.startsWith("\xFF\xFE") || data.startsWith(QByteArray("\x00\x00\xFE\xFF", 4));
}

// "\r\n" and then every other "\r" as "\n", in one pass in place.
QString withLineFeeds(QString text) {
  qsizetype from = text.indexOf(QLatin1Char('\r'));
  if (from < 0) return text;
  QChar* d = text.data();
  const qsizetype size = text.size();
  qsizetype to = from;
  for (; from < size; ++from) {
    if (d[from] == QLatin1Char('\r')) {
      d[to++] = QLatin1Char('\n');
      if (from + 1 < size && d[from + 1] == QLatin1Char('\n')) ++from;
    } else {
      d[to++] = d[from];
    }
  }
  text.truncate(to);
  return text;
}

struct char_free {
  void operator()(char* p) const noexcept { std::free(p); }
};

}  // namespace

std::optional<QString> JNWTextEngine::textFromData(const QByteArray& data, QByteArray* utf8) {
  if (utf8 != nullptr) *utf8 = QByteArray();
  std::optional<QString> text;
  bool asUtf8 = false;
  if (hasMark(data)) {
    text = decodeWithMark(data);
    if (!text) return std::nullopt;
  } else {
    const bool wide = !data.isEmpty() && data.at(0) == '\0';
    text = decode(data, wide ? "UTF-16BE" : "UTF-8");
    asUtf8 = text && !wide;
    if (!text) {
      if (const auto encoding = detectedEncoding(data)) {
        // The detector named an encoding: its answer stands, even when empty.
        text = decode(data, encoding->constData());
        if (!text) return std::nullopt;
      }
    }
    if (!text) {
      static const char* const fallbacks[] = {"UTF-32",     "UTF-16",     "UTF-8",    "US-ASCII",
                                              "ISO-8859-1", "ISO-8859-2", "macintosh"};
      for (const char* encoding : fallbacks)
        if ((text = decode(data, encoding))) break;
    }
    if (!text) {
      qWarning().noquote() << "Unable to read data into string";
      return std::nullopt;
    }
  }
  // The text engine keeps NUL-terminated text: all that follows a U+0000 would
  // be gone from the view and from the next save. Only zero bytes decode to it.
  if (std::memchr(data.constData(), 0, size_t(data.size())) != nullptr &&
      text->contains(QChar(u'\0'))) {
    qWarning().noquote() << "Unable to read data into string";
    return std::nullopt;
  }
  if (utf8 != nullptr && asUtf8 &&
      std::memchr(data.constData(), '\r', size_t(data.size())) == nullptr)
    *utf8 = data;
  return withLineFeeds(std::move(*text));
}

QString JNWTextEngine::convertStringToWindowsLineEndings(const std::optional<QString>& text) {
  if (!text) return QString(QLatin1String(""));
  return QString(*text).replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
}

QString JNWTextEngine::convertStringToOldMacLineEndings(const std::optional<QString>& text) {
  if (!text) return QString(QLatin1String(""));
  return QString(*text).replace(QLatin1Char('\n'), QLatin1Char('\r'));
}

std::optional<QString> JNWTextEngine::mergeOriginalString(const QString& original,
                                                          const QString& newText,
                                                          const QString& altText, bool* success,
                                                          std::vector<qsizetype>* positions) {
  bool ok = true;
  std::optional<QString> merged = altText;
  if (newText != altText) {
    const QByteArray o = original.toUtf8();
    const QByteArray n = newText.toUtf8();
    const QByteArray a = altText.toUtf8();
    // The positions as bytes of the UTF-8 texts, and back.
    std::vector<std::uint64_t> bytes;
    if (positions != nullptr) {
      for (const qsizetype at : *positions)
        bytes.push_back(at < 0 ? QV_DIFF_UNPLACED : std::uint64_t(at));
      convertOffsets(a.constData(), bytes, true, QV_DIFF_UNPLACED);
    }
    std::unique_ptr<char, char_free> out(qv_diff_merge_positions(
        o.constData(), std::uint64_t(o.size()), a.constData(), std::uint64_t(a.size()),
        n.constData(), std::uint64_t(n.size()), kMergeSteps, bytes.data(), bytes.size()));
    ok = out != nullptr;
    if (ok) {
      merged = QString::fromUtf8(out.get());
      std::vector<std::uint64_t> units = bytes;
      for (std::uint64_t& at : units)
        if (at == QV_DIFF_UNDECIDED) at = QV_DIFF_UNPLACED;
      convertOffsets(out.get(), units, false, QV_DIFF_UNPLACED);
      for (std::size_t i = 0; i < bytes.size(); ++i)
        (*positions)[i] = bytes[i] == QV_DIFF_UNPLACED    ? kUnplaced
                          : bytes[i] == QV_DIFF_UNDECIDED ? kUndecided
                                                          : qsizetype(units[i]);
    }
  }
  if (success != nullptr) *success = ok;
  return merged;
}

JNWTextEngine::WindowMerge JNWTextEngine::mergeIntoWindow(const QString& priorFileText,
                                                          const QString& fileText,
                                                          const QString& windowText,
                                                          std::vector<qsizetype>* positions) {
  if (fileText == windowText) return {MergeOutcome::unchanged, {}};
  if (windowText == priorFileText) {
    // Nothing of the window's own to keep: the file's text, whatever the
    // size; the merge only places the positions, within steps in proportion
    // to the texts. Nothing is asked: a position it cannot place, or that
    // stands between two copies, goes where the text around it went.
    if (positions != nullptr && !positions->empty()) {
      bool placed = false;
      mergeOriginalString(priorFileText, fileText, windowText, &placed, positions);
      if (!placed) std::fill(positions->begin(), positions->end(), kUnplaced);
      std::replace(positions->begin(), positions->end(), kUndecided, kUnplaced);
    }
    return {MergeOutcome::replaced, fileText};
  }
  bool ok = false;
  std::optional<QString> merged =
      mergeOriginalString(priorFileText, fileText, windowText, &ok, positions);
  if (!ok || !merged) return {MergeOutcome::failed, {}};
  if (*merged == windowText) return {MergeOutcome::unchanged, {}};
  if (positions != nullptr &&
      std::find(positions->begin(), positions->end(), kUndecided) != positions->end()) {
    // Nothing tells which of two copies of its line a caret is in: the
    // writer is asked before the text is taken.
    std::replace(positions->begin(), positions->end(), kUndecided, kUnplaced);
    return {MergeOutcome::undecided, std::move(*merged)};
  }
  return {MergeOutcome::replaced, std::move(*merged)};
}

bool JNWTextEngine::mergeFileText(const QString& fileText, QVTextStorage& storage,
                                  const QString& priorFileText, platform::UserDefaults* defaults,
                                  std::vector<qsizetype>* positions) {
  if (fileText == priorFileText) return false;
  if (!defaultsOr(defaults).boolValue(QStringLiteral("mergeFileChanges"))) {
    qWarning().noquote() << "ADD ALERT METHOD";
    return false;
  }
  WindowMerge merge = mergeIntoWindow(priorFileText, fileText, storage.string(), positions);
  if (merge.outcome == MergeOutcome::failed || merge.outcome == MergeOutcome::undecided) {
    qWarning().noquote() << "Error merging text";
    qWarning().noquote() << "ADD ALERT METHOD";
    return false;
  }
  if (merge.outcome == MergeOutcome::unchanged) return false;
  replaceChangedText(storage, merge.text);
  return true;
}

JNWTextEngine::SameEnds JNWTextEngine::sameEnds(QStringView old, QStringView text) {
  qsizetype start = 0;
  const qsizetype shorter = std::min(old.size(), text.size());
  while (start < shorter && old[start] == text[start]) ++start;
  qsizetype end = 0;
  while (end < shorter - start && old[old.size() - 1 - end] == text[text.size() - 1 - end]) ++end;
  // Not inside a surrogate pair.
  if (start > 0 && old[start - 1].isHighSurrogate()) --start;
  if (end > 0 && old[old.size() - end].isLowSurrogate()) --end;
  return {start, end};
}

void JNWTextEngine::replaceChangedText(QVTextStorage& storage, const QString& text) {
  const QString old = storage.string();
  const auto [start, end] = sameEnds(old, text);
  storage.replaceCharacters({start, old.size() - end - start},
                            text.mid(start, text.size() - end - start));
}

QSet<QString> JNWTextEngine::textTagsForString(const std::optional<QString>& text) {
  QSet<QString> tags;
  if (!text) return tags;
  for (const HashtagSpan& span : hashtagSpans(*text))
    tags.insert(
        text->mid(span.location + 1, span.length - 1).normalized(QString::NormalizationForm_C));
  return tags;
}

QSet<QString> JNWTextEngine::textTagsForTextStorage(const QVTextStorage& storage) {
  return textTagsForString(storage.string());
}

QSet<QString> JNWTextEngine::fileTagsForFile(const QString& path) {
  const QStringList tags = platform::fileTags(path);
  return QSet<QString>(tags.begin(), tags.end());
}

short JNWTextEngine::resolveZarnithTags(const QSet<QString>& metadataTags,
                                        const QSet<QString>& fileTags,
                                        platform::UserDefaults* defaults) {
  if (!defaultsOr(defaults).boolValue(QStringLiteral("syncTags"))) return kSyncOff;
  if ((metadataTags.isEmpty() && fileTags.isEmpty()) || metadataTags == fileTags)
    return kNothingToDo;
  platform::Alert alert;
  alert.messageText = QStringLiteral("Tags out of sync");
  alert.informativeText =
      QStringLiteral(
          "The tags specified in the metadata differ from those set in file tags.\n\n"
          "Metadata: <%1>\n\nOS: <%2>")
          .arg(QStringList(metadataTags.begin(), metadataTags.end()).join(QStringLiteral(", ")),
               QStringList(fileTags.begin(), fileTags.end()).join(QStringLiteral(", ")));
  alert.style = platform::AlertStyle::informational;
  alert.buttons = {QStringLiteral("Update file tags"), QStringLiteral("Update metadata tags"),
                   QStringLiteral("Cancel")};
  // Asked when a file is read or let go, not at the user's request.
  alert.unasked = true;
  switch (platform::runAlert(alert)) {
    case platform::kAlertFirstButtonReturn:
      return kUpdateFileTags;
    case platform::kAlertSecondButtonReturn:
      return kUpdateMetadataTags;
    default:
      return kCancelled;
  }
}

}  // namespace editor
