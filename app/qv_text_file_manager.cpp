/*
 * Binds a text view to a file and keeps the two in step, with helpers for conversions, tags,
 * titles and selections. An edit in the view leads to a write on a serial queue, whose result
 * returns to the main thread. A change on disk is read on the same queue and then merged, reloaded
 * or put to the user. m_originalText, the file's last known text, is the baseline both for telling
 * unsaved edits and for merging. The flags for saving, handling a change and unbinding keep these
 * paths from overlapping. Unbinding drains the queue before it lets the view go.
 */
#include "app/qv_text_file_manager.h"

#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "editor/storage/qv_text_storage.h"
#include "editor/textfile/jnw_text_engine.h"
#include "editor/view/qv_text_view.h"
#include "markup/markup.h"
#include "markup/metadata.h"
#include "markup/writers/convert.h"
#include "platform/alert.h"
#include "platform/dispatch.h"
#include "platform/memory_budget.h"
#include "platform/user_defaults.h"
#include "platform/widgets/file_monitor.h"
#include "platform/widgets/file_saving.h"
#include "preview/engine/zrn_engine.h"
#include "textengine/diff/match.h"

namespace app {
namespace {

// The trace messages are this category's debug level; warnings always show.
Q_LOGGING_CATEGORY(lcFiles, "quivera.files", QtWarningMsg)

// "<what> from '<the first 20 bytes of the text>':" and the tags found.
void logTags(const char* what, const std::optional<QString>& text, const QSet<QString>& tags) {
  // Returns before the text is cut and encoded, so a call costs little while the category's debug
  // level is off.
  if (!lcFiles().isDebugEnabled()) return;
  const QByteArray start = text ? text->left(20).toUtf8() : QByteArray();
  qCDebug(lcFiles, "%s from '%.20s':", what, start.constData());
  qCDebug(lcFiles) << tags;
}

// The file, the file's tags and the metadata tags of a reconciliation.
void logTagSides(const QString& path, const QSet<QString>& fileTags,
                 const QSet<QString>& metaTags) {
  qCDebug(lcFiles, "URL: %s", qUtf8Printable(path));
  qCDebug(lcFiles) << "OS:" << fileTags;
  qCDebug(lcFiles) << "ZRN:" << metaTags;
}

// The first unpaired surrogate, or -1: such text has no exact UTF-8 form.
qsizetype unpairedSurrogate(const QString& text) {
  // A proper pair advances the index by two, so its low half is not taken for a lone one. The
  // place returned counts UTF-16 units: an "a" followed by a lone high surrogate gives 1.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      return i;
    }
  }
  return -1;
}

// A range as text, "{location, length}", and back.
QString stringFromRange(platform::TextRange range) {
  return QStringLiteral("{%1, %2}").arg(range.location).arg(range.length);
}

std::optional<platform::TextRange> rangeFromString(const QString& text) {
  // "{12, 3}" gives location 12 and length 3. A minus sign does not match, so both numbers are at
  // least 0, but nothing here holds them within a text: the caller must clamp them.
  static const QRegularExpression form(QStringLiteral("^\\{\\s*(\\d+)\\s*,\\s*(\\d+)\\s*\\}$"));
  const QRegularExpressionMatch match = form.match(text.trimmed());
  if (!match.hasMatch()) return std::nullopt;
  return platform::TextRange{match.captured(1).toLongLong(), match.captured(2).toLongLong()};
}

// A character's place in this string is its five-bit value: "a" is 0, "h" is 7, "6" is 28 and "9"
// is 31. Reordering it changes what decodedDynUTI() reads.
constexpr char kAlphabet[] = "abcdefghkmnpqrstuvwxyz0123456789";

std::optional<QByteArray> exportData(const QString& text, int format) {
  const QByteArray utf8 = text.toUtf8();
  DString* result = zrn_text_export_data(utf8.constData(), 0, format, 0, nullptr);
  if (!result) return std::nullopt;
  // The length comes from the result and not from a terminator, so exported bytes may hold zeros.
  // The copy is made before the result is freed.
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

// writeData is a replaceable function, and each save takes a copy of it. m_alive holds a pointer
// to this object. Queued work keeps a weak reference to it and can so tell whether the manager
// still exists when its turn comes.
QVTextFileManager::QVTextFileManager(platform::UserDefaults* defaults)
    : writeData([](const QString& path, const QByteArray& data, QString* error) {
        return platform::writeFileAtomically(path, data, error).ok;
      }),
      m_defaults(defaults),
      m_alive(std::make_shared<QVTextFileManager*>(this)) {}

QVTextFileManager::~QVTextFileManager() {
  // This comes first: a result that reaches the main thread later fails to lock its weak reference
  // and does not touch the dead object. The queued tasks carry their own copies of path, bytes and
  // write function, so they can end without the manager.
  m_alive.reset();  // results still on their way find nothing
  m_monitor.reset();
  m_fileQueue.reset();  // writes already queued still end
}

bool QVTextFileManager::checkEncodable(const QString& text, bool nulTerminated, QString* error) {
  // `error` is written without a null check, so a caller must pass a string. The position it
  // reports counts UTF-16 units.
  if (qsizetype at = unpairedSurrogate(text); at >= 0) {
    *error = QStringLiteral(
                 "The text holds a character that cannot be written as UTF-8 (an unpaired "
                 "surrogate at position %1).")
                 .arg(at);
    return false;
  }
  // Callers whose format ends its text at a NUL ask for this check. saveTextViewToFile() does not,
  // so a NUL in plain text is written as it is.
  if (nulTerminated) {
    if (qsizetype at = text.indexOf(QChar(0)); at >= 0) {
      *error = QStringLiteral(
                   "The text holds a NUL character at position %1, which this format "
                   "cannot hold.")
                   .arg(at);
      return false;
    }
  }
  return true;
}

platform::UserDefaults& QVTextFileManager::defaults() const {
  return m_defaults ? *m_defaults : platform::UserDefaults::standard();
}

// Reads the characters after the first five as five-bit values, packs them into bytes, high bits
// first, and takes the bytes as UTF-8. An unknown character, nonzero bits left over or bytes that
// are not UTF-8 give no result. For example, "dyn.ah6" decodes to "?": 7 and 28 make the bits
// 00111 11100, which are the byte 0x3F and two zero bits.
std::optional<QString> QVTextFileManager::decodedDynUTI(const QString& identifier) {
  if (identifier.size() < 6 || !identifier.contains(QLatin1String("dyn.a"), Qt::CaseInsensitive))
    return std::nullopt;
  QByteArray bytes;
  std::uint32_t accumulator = 0;
  int pending = 0;
  for (QChar c : identifier.mid(5)) {
    // Zero is excluded because strchr() would find the string's own terminator and give it a value
    // outside the alphabet.
    const char* found = c.unicode() < 128 && c.unicode() != 0
                            ? std::strchr(kAlphabet, static_cast<char>(c.unicode()))
                            : nullptr;
    if (!found) {
      qDebug().noquote() << QStringLiteral("unrecognized encoded character: %1").arg(c);
      return std::nullopt;
    }
    // `pending` is the number of bits held before this character. With at least 3 held, the 5 new
    // ones complete a byte; otherwise they are just counted. At most 7 bits are carried over, so
    // the accumulator stays below 2 to the 12th and cannot overflow.
    accumulator = (accumulator << 5) + static_cast<std::uint32_t>(found - kAlphabet);
    if (pending >= 3) {
      pending -= 3;
      bytes.append(static_cast<char>((accumulator >> pending) & 0xff));
      // Clears the bits just written out. Left in place, they would turn up in the next byte and
      // in the check for leftover bits.
      accumulator &= (1u << pending) - 1;
    } else {
      pending += 5;
    }
  }
  // Zero bits at the end are padding and are accepted, as the last two in "h6" are.
  if (accumulator != 0) {
    qDebug().noquote() << QStringLiteral("%1 leftover bits: %2").arg(pending).arg(accumulator);
    return std::nullopt;
  }
  QString decoded = QString::fromUtf8(bytes);
  // Invalid sequences decode to replacement characters, which encode to other bytes, so the round
  // trip shows them up.
  if (decoded.toUtf8() != bytes) return std::nullopt;
  return decoded;
}

// Maps an identifier to one of the known types or passes it through. A "dyn." name is decoded
// first, and the tests below then run on the decoded text; one that does not decode gives nothing.
std::optional<QString> QVTextFileManager::standardizeUTI(const QString& identifier) {
  QString name = identifier;
  if (name.startsWith(QLatin1String("dyn."))) {
    std::optional<QString> decoded = decodedDynUTI(name);
    if (!decoded) return std::nullopt;
    name = *decoded;
  }
  // OPML is tested before ITMZ, so a name that holds both counts as OPML. All-lower and all-upper
  // spellings match, mixed case does not.
  if (name.contains(QLatin1String("opml")) || name.contains(QLatin1String("OPML")))
    return QString::fromLatin1(kOPMLType);
  if (name.contains(QLatin1String("itmz")) || name.contains(QLatin1String("ITMZ")))
    return QString::fromLatin1(kITMZType);
  // These prefixes are compared with the decoded name as well as with a plain one. A name that
  // matches none of them is returned as it stands.
  for (const char* prefix : {"?0=7", "?0=8", "?0=9", "?0=A"}) {
    if (name.startsWith(QLatin1String(prefix))) return QString::fromLatin1(kTextType);
  }
  return name;
}

std::int64_t QVTextFileManager::largestReadableFile(std::int64_t room) {
  return platform::largestInputFor(room, kTextBytesPerFileByte);
}

std::int64_t QVTextFileManager::largestReadableFile() {
  // Two bounds apply, the memory free now and the text the token space can hold, and the smaller
  // one wins. The token bound is unsigned, so a value too large for the signed result is replaced
  // by the unlimited mark before the comparison instead of turning negative.
  const std::uint64_t tokens = markup::largest_text_for_token_space();
  return std::min(largestReadableFile(platform::availableMemory()),
                  tokens >= std::uint64_t{INT64_MAX} ? platform::kUnlimitedMemory
                                                     : static_cast<std::int64_t>(tokens));
}

std::optional<QString> QVTextFileManager::ZRNTextFromOPMLData(const QByteArray& data) {
  // Bytes that do not decode convert as the empty text.
  const QByteArray utf8 = editor::JNWTextEngine::textFromData(data).value_or(QString()).toUtf8();
  return takeText(zrn_text_from_opml_or_null(utf8.constData()));
}

std::optional<QString> QVTextFileManager::ZRNTextFromITMZData(const QByteArray& data) {
  // Without a path and an error string, a map that is too large is not explained to the caller.
  return ZRNTextFromITMZData(data, QString(), largestReadableFile(), nullptr);
}

std::optional<QString> QVTextFileManager::ZRNTextFromITMZData(const QByteArray& data,
                                                              const QString& path,
                                                              std::int64_t largest,
                                                              QString* error) {
  // The archive belongs to this method and is freed after the conversion. A negative `largest` is
  // passed on as 0, since the cast to unsigned would make it a huge limit.
  DString* archive = preview::ZRNEngine::DStringFromData(data);
  std::uint64_t tooLarge = 0;
  std::optional<QString> text = takeText(zrn_dstring_from_itmz_limited(
      archive, static_cast<std::uint64_t>(std::max<std::int64_t>(largest, 0)), &tooLarge));
  d_string_free(archive, true);
  // The size the map declares is unsigned and may exceed the signed range, so it is capped before
  // it goes into the message.
  if (tooLarge > 0 && error) {
    *error = platform::tooLargeToOpen(path,
                                      static_cast<std::int64_t>(std::min<std::uint64_t>(
                                          tooLarge, std::numeric_limits<std::int64_t>::max())),
                                      largest, std::nullopt, platform::FileSize::mapDeclares);
  }
  return text;
}

std::optional<QByteArray> QVTextFileManager::OPMLDataFromZRNText(const QString& text) {
  return exportData(text, OUTPUT_OPML);
}

std::optional<QByteArray> QVTextFileManager::ITMZDataFromZRNText(const QString& text) {
  return exportData(text, OUTPUT_ITMZ);
}

// Decides whether a path may be read as text before reading it. An extension on the whitelist
// passes at once, ahead of both the MIME test and the blacklist. The comparison is case-sensitive
// and uses the part after the last dot, so "notes.tar.gz" is looked up as "gz".
std::optional<QString> QVTextFileManager::readTextFromFileURL(const QString& path) {
  const QString extension = QFileInfo(path).suffix();
  if (defaults()
          .stringListValue(QStringLiteral("QVTextFileExtensionWhitelist"))
          .contains(extension)) {
    qCDebug(lcFiles) << "File is whitelisted... proceed.";
    return readTextFromFileURL(path, QString::fromLatin1(kTextType));
  }
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(path);
  if (!mime.inherits(QStringLiteral("text/plain"))) {
    qCDebug(lcFiles, "File UTI '%s' does not conform to public.text.", qUtf8Printable(mime.name()));
    return std::nullopt;
  }
  // The test is by inheritance, so listing a type also shuts out the types derived from it.
  if (mimeInheritsAny(mime, defaults().stringListValue(QStringLiteral("textFileUTIBlacklist")))) {
    qCDebug(lcFiles, "File UTI '%s' is blackisted.", qUtf8Printable(mime.name()));
    return std::nullopt;
  }
  return readTextFromFileURL(path, mime.name());
}

// Reads the file without judging its type; the second argument is not used. The read is bounded by
// largestReadableFile(), and nothing comes back when the file cannot be read or its bytes do not
// decode.
std::optional<QString> QVTextFileManager::readTextFromFileURL(const QString& path, const QString&) {
  const bool onMain = platform::isMainThread();
  qCDebug(lcFiles, "Read text from file on disk (%s). main->%d",
          qUtf8Printable(QFileInfo(path).fileName()), onMain ? 1 : 0);
  if (onMain) qCDebug(lcFiles) << "reading file on main thread -- pause to debug";
  std::optional<QString> text;
  if (const std::optional<QByteArray> data =
          platform::readRegularFile(path, nullptr, largestReadableFile())) {
    // A successful read marks the manager as holding plain text, whichever path was read, and
    // saveTextViewToFile() refuses to write under any other mark.
    m_fileType = plainText;
    text = editor::JNWTextEngine::textFromData(*data);
  }
  if (!text) qCDebug(lcFiles) << "Attempting to read non-text file.";
  return text;
}

namespace {

// How much text from each end of a selection onward is kept to find that end again, in UTF-16
// units. A suffix shorter than this means that the end stood near the end of the text.
constexpr qsizetype kSuffixUnits = 25;
// The lines before and after a selection's line that tell whether the text
// around it was rewritten.
constexpr int kLinesAround = 2;
// Beyond the farthest a selection's text is looked for around its old place
// (bytes, so units too).
constexpr qsizetype kMatchReach = 2048;

// UTF-16 units a UTF-8 byte starts: 1 for a one-, two- or three-byte
// sequence, 2 for a four-byte one, 0 for continuation bytes.
int unitsOfByte(unsigned char byte) {
  // "é" (C3 A9) counts 1 and 0, and a four-byte emoji counts 2, 0, 0 and 0, which are their
  // lengths in a QString. Bytes from F8 up start no sequence and count 0.
  if (byte < 0x80 || (byte >= 0xC0 && byte <= 0xEF)) return 1;
  return byte >= 0xF0 && byte <= 0xF7 ? 2 : 0;
}

// The first byte from `from` at which the units counted from there exceed
// `units`; the end of the bytes when none does.
qsizetype byteIndexForUnits(const QByteArray& utf8, qsizetype from, std::uint64_t units) {
  // For "aé" followed by an emoji, 2 units give byte 3, where the emoji starts. 3 units, the
  // middle of its surrogate pair, give byte 3 too, so the result does not fall inside a character.
  std::uint64_t sum = 0;
  for (qsizetype i = from; i < utf8.size(); ++i) {
    sum += unitsOfByte(static_cast<unsigned char>(utf8[i]));
    if (sum > units) return i;
  }
  return utf8.size();
}

qsizetype unitsOfBytes(const QByteArray& utf8, qsizetype from, qsizetype to) {
  // The way back from bytes to units. Both places must lie on character starts for the count to
  // match the QString.
  qsizetype units = 0;
  for (qsizetype i = from; i < to; ++i) units += unitsOfByte(static_cast<unsigned char>(utf8[i]));
  return units;
}

// The byte place of the pattern near `expected`, or -1. A pattern longer
// than the match's limit is cut to its longest prefix of whole characters
// within it; the prefix starts where the pattern does.
qsizetype findSuffix(const QByteArray& utf8, QByteArray pattern, qsizetype expected,
                     const qv_dmp_settings* settings) {
  const qsizetype limit = settings->match_max_bits;
  if (pattern.size() > limit) {
    // Steps back from the limit to a byte that starts a character. With a limit of 32 and
    // three-byte characters, the cut moves from 32 to 30.
    qsizetype cut = limit;
    while (cut > 0 && unitsOfByte(static_cast<unsigned char>(pattern[cut])) == 0) --cut;
    pattern.truncate(cut);
  }
  return static_cast<qsizetype>(qv_match_main(utf8.constData(), std::uint64_t(utf8.size()),
                                              pattern.constData(), std::uint64_t(pattern.size()),
                                              expected, settings));
}

}  // namespace

// Records a selection in three ways: by its offsets, by the text that follows each end, and by its
// line and column with the lines around it. restoreRangeFromStartOffset() picks among them
// according to what has become of the text.
QVTextFileManager::SavedSelection QVTextFileManager::saveRange(const QString& text,
                                                               platform::TextRange range) {
  SavedSelection saved;
  saved.startOffset = std::uint64_t(range.location);
  saved.stopOffset = std::uint64_t(range.end());
  saved.startSuffix = text.mid(range.location, kSuffixUnits);
  saved.stopSuffix = range.length == 0 ? saved.startSuffix : text.mid(range.end(), kSuffixUnits);
  // The line and column below need a place inside the text, while the offsets above are stored as
  // they were given.
  const qsizetype at = std::clamp<qsizetype>(range.location, 0, text.size());
  const QStringView before = QStringView(text).first(at);
  // On the first line lastIndexOf() gives -1, so the line starts at 0.
  const qsizetype lineStart = before.lastIndexOf(QLatin1Char('\n')) + 1;
  saved.startLine = std::uint64_t(before.count(QLatin1Char('\n')));
  saved.startColumn = std::uint64_t(at - lineStart);
  qsizetype from = lineStart, to = lineStart;
  // `from` stands just after a line break, so the search for the line before starts two units
  // back. In "a\nb\nc" it goes from 4 to 2 and then to 0. At 1 the line before is empty and starts
  // at 0; searching from -1 would mean the end of the text.
  for (int n = 0; n < kLinesAround && from > 0; ++n)
    from = from > 1 ? text.lastIndexOf(QLatin1Char('\n'), from - 2) + 1 : 0;
  // Runs one round more than the loop above, since it also takes in the selection's own line. At
  // most five lines are gathered.
  for (int n = 0; n <= kLinesAround && to < text.size(); ++n) {
    const qsizetype newline = text.indexOf(QLatin1Char('\n'), to);
    to = newline < 0 ? text.size() : newline + 1;
  }
  // Blank lines are left out: they occur in nearly any text and would make a rewritten passage
  // look untouched.
  for (const QStringView line : QStringView(text).sliced(from, to - from).split(QLatin1Char('\n')))
    if (!line.trimmed().isEmpty()) saved.linesAround.append(line.toString());
  // Allows the restore to go by line and column. mergeIntoView() takes this back when it has a
  // better clue.
  saved.byLine = true;
  return saved;
}

namespace {

// restoreRangeFromStartOffset within the text given; none where neither
// suffix is found and the selection goes by its line.
std::optional<platform::TextRange> restoreRangeIn(QStringView text,
                                                  const QVTextFileManager::SavedSelection& saved) {
  // The matcher works on bytes and the offsets count UTF-16 units, so everything is turned into
  // byte places here and turned back on return.
  const QByteArray utf8 = text.toUtf8();
  if (utf8.isEmpty()) return platform::TextRange{0, 0};
  const qsizetype size = utf8.size();
  const qsizetype oldStart = byteIndexForUnits(utf8, 0, saved.startOffset);
  // The old length is measured in bytes of the present text. Offsets that are equal or reversed
  // give a length of 0.
  const qsizetype byteLength =
      byteIndexForUnits(
          utf8, oldStart,
          saved.stopOffset > saved.startOffset ? saved.stopOffset - saved.startOffset : 0) -
      oldStart;
  std::unique_ptr<qv_dmp_settings, decltype(&qv_dmp_settings_free)> settings(qv_dmp_settings_new(),
                                                                             qv_dmp_settings_free);
  // Without settings there is no matching: the result is an insertion point at the old start, held
  // within the text.
  if (!settings) return platform::TextRange{qMin(text.size(), qsizetype(saved.startOffset)), 0};
  // For an insertion point one found suffix settles the matter; a selection goes on to look for
  // its other end.
  const qsizetype start = findSuffix(utf8, saved.startSuffix.toUtf8(), oldStart, settings.get());
  if (saved.startOffset == saved.stopOffset && start >= 0)
    return platform::TextRange{unitsOfBytes(utf8, 0, start), 0};
  const QByteArray stopBytes = saved.stopSuffix.toUtf8();
  // A full suffix is looked for where the selection used to end. A shorter one reached to the end
  // of the old text, so it is looked for at the end of this one: a 4-byte suffix in 100 bytes is
  // expected at 96.
  const qsizetype expectedStop = saved.stopSuffix.size() > kSuffixUnits - 1
                                     ? oldStart + byteLength
                                     : qMax(size - stopBytes.size(), qsizetype(0));
  const qsizetype stop = findSuffix(utf8, stopBytes, expectedStop, settings.get());
  // Neither end was found, and the old start is not within the last 25 bytes: the caller goes by
  // the line instead.
  if (start < 0 && stop < 0 && saved.byLine && oldStart + kSuffixUnits <= size) return std::nullopt;
  qsizetype newStart = 0;
  qsizetype newEnd = 0;
  // When one end is missing it is placed from the other by the old length. A start found at 40
  // with a length of 10 gives an end at 50, held within the text.
  if (start >= 0) {
    newStart = start;
    newEnd = stop >= 0 ? stop : qMin(start + byteLength, size);
  } else {
    newEnd = stop >= 0 ? stop : (oldStart + kSuffixUnits > size ? size : oldStart);
    newStart = qMax(newEnd - byteLength, qsizetype(0));
  }
  // The ends are matched independently, so the stop may turn up before the start. Ordering them
  // keeps the length from going negative.
  const qsizetype low = qMin(newStart, newEnd);
  const qsizetype high = qMax(newStart, newEnd);
  return platform::TextRange{unitsOfBytes(utf8, 0, low), unitsOfBytes(utf8, low, high)};
}

// Whether `text` was rewritten around a selection saved by its line: of its
// line and the lines around it at least two are not blank, and none stands
// in the text any more.
bool rewrittenAround(const QString& text, const QVTextFileManager::SavedSelection& saved) {
  // contains() also finds a line inside a longer one, so a line to which words were added at
  // either end still counts as standing. One such line is enough to keep the fuzzy match in use.
  return saved.byLine && saved.linesAround.size() >= 2 &&
         std::none_of(saved.linesAround.begin(), saved.linesAround.end(),
                      [&](const QString& line) { return text.contains(line); });
}

// A saved selection at its line and column in `text`, with its length.
platform::TextRange restoreRangeByLine(const QString& text,
                                       const QVTextFileManager::SavedSelection& saved) {
  qsizetype start = 0;
  for (std::uint64_t line = 0; line < saved.startLine; ++line) {
    start = text.indexOf(QLatin1Char('\n'), start);
    if (start < 0) return {text.size(), 0};
    ++start;
  }
  qsizetype end = text.indexOf(QLatin1Char('\n'), start);
  if (end < 0) end = text.size();
  qsizetype at = start + qsizetype(std::min<std::uint64_t>(saved.startColumn, end - start));
  // The column was measured in another text and may now fall between the halves of a pair.
  if (at > start && at < text.size() && text.at(at).isLowSurrogate()) --at;
  const qsizetype length = qsizetype(
      saved.stopOffset > saved.startOffset
          ? std::min<std::uint64_t>(saved.stopOffset - saved.startOffset, text.size() - at)
          : 0);
  return {at, length};
}

}  // namespace

// Finds a saved selection again in a text that may have changed. A passage rewritten around it
// goes by line and column; otherwise the suffixes are matched within a window around the old
// place, with the line as the fallback.
platform::TextRange QVTextFileManager::restoreRangeFromStartOffset(const QString& text,
                                                                   const SavedSelection& saved) {
  // No text followed either end, so the selection stood at the end of its text and is put at the
  // end of this one.
  if (saved.startSuffix.isEmpty() && saved.stopSuffix.isEmpty()) return {text.size(), 0};
  // The fuzzy match would find a rewritten line near the old place, which
  // is as far from the selection's own line as the rewrite shifted the text.
  if (saved.startOffset + kSuffixUnits <= std::uint64_t(text.size()) &&
      rewrittenAround(text, saved))
    return restoreRangeByLine(text, saved);
  // The match takes nothing further than half its distance (500 bytes) from
  // where it looks: the text around the old place holds all it can find. A
  // selection that ended near the text's end looks there.
  const auto size = std::uint64_t(text.size());
  // The text may have shrunk, so the old offsets are held within it before the window is measured.
  // Offsets 5000 to 5010 in a long text, with a full stop suffix, give a window from 2952 to 7058.
  qsizetype from = qsizetype(std::min(std::min(saved.startOffset, saved.stopOffset), size));
  from = std::max<qsizetype>(from - kMatchReach, 0);
  qsizetype to = text.size();
  if (saved.stopSuffix.size() >= kSuffixUnits)
    to = qsizetype(
        std::min<std::uint64_t>(std::max(saved.startOffset, saved.stopOffset) + kMatchReach, size));
  // The window's edges widen by one unit rather than split a surrogate pair, since half a pair has
  // no exact UTF-8 form and the units counted from the bytes would go wrong.
  if (from > 0 && text.at(from).isLowSurrogate()) --from;
  if (to < text.size() && text.at(to).isLowSurrogate()) ++to;
  // The window is searched as a text of its own, so the offsets are made relative to it; `from`
  // does not exceed either of them, so the unsigned subtraction cannot wrap. The start found gets
  // `from` added back.
  SavedSelection near = saved;
  near.startOffset -= std::uint64_t(from);
  near.stopOffset -= std::uint64_t(from);
  const std::optional<platform::TextRange> found =
      restoreRangeIn(QStringView(text).sliced(from, to - from), near);
  if (!found) return restoreRangeByLine(text, saved);
  return {found->location + from, found->length};
}

// Merges the file's changes with the view's, both measured from the prior file text, and carries
// the selections over. The ends go in as one flat list, two for each selection in order, and the
// merge rewrites them in place.
QVTextFileManager::ViewMerge QVTextFileManager::mergeIntoView(
    const QString& priorFileText, const QString& fileText, const QString& viewText,
    const std::vector<platform::TextRange>& selections) {
  using editor::JNWTextEngine;
  std::vector<qsizetype> ends;
  for (const platform::TextRange& selection : selections) {
    ends.push_back(selection.location);
    ends.push_back(selection.end());
  }
  JNWTextEngine::WindowMerge merge =
      JNWTextEngine::mergeIntoWindow(priorFileText, fileText, viewText, &ends);
  ViewMerge result{merge.outcome, std::move(merge.text), {}};
  // Outcomes other than these two return with no selections, so a caller must look at the outcome
  // before it takes the first one.
  if (result.outcome != JNWTextEngine::MergeOutcome::replaced &&
      result.outcome != JNWTextEngine::MergeOutcome::undecided)
    return result;
  // The merge places the ends; an end it cannot place goes where the text
  // around it went.
  for (std::size_t i = 0; i < selections.size(); ++i) {
    const platform::TextRange old = selections[i];
    qsizetype start = ends[2 * i], end = ends[2 * i + 1];
    // An insertion point has one place, so an end that was not placed follows its start.
    if (end == JNWTextEngine::kUnplaced && old.length == 0) end = start;
    if (start == JNWTextEngine::kUnplaced || end == JNWTextEngine::kUnplaced) {
      SavedSelection saved = saveRange(viewText, old);
      // Looked for near the end that was placed, else near the old place.
      const qsizetype shift = start != JNWTextEngine::kUnplaced ? start - old.location
                              : end != JNWTextEngine::kUnplaced ? end - old.end()
                                                                : 0;
      // With an old selection from 100 to 110 and its start placed at 130, the shift is 30 and the
      // end is looked for near 140. The search may find both ends, but only the one that was not
      // placed is taken from it.
      saved.startOffset = std::uint64_t(std::max<qsizetype>(old.location + shift, 0));
      saved.stopOffset = std::uint64_t(std::max<qsizetype>(old.end() + shift, 0));
      // An end placed by the merge says where the other is, better than
      // the old line.
      saved.byLine = shift == 0;
      const platform::TextRange found = restoreRangeFromStartOffset(result.text, saved);
      if (start == JNWTextEngine::kUnplaced) start = found.location;
      if (end == JNWTextEngine::kUnplaced) end = found.end();
    }
    // The ends are placed separately and may cross; the selection then becomes an insertion point
    // at its start.
    result.selections.push_back({start, std::max(end, start) - start});
  }
  return result;
}

// Builds the question for a change on disk. Its button order is a contract with handleFileText(),
// which reads the answer by position: Reload and Cancel, with Merge in front when the outcome is
// undecided.
platform::Alert QVTextFileManager::fileChangedQuestion(editor::JNWTextEngine::MergeOutcome outcome,
                                                       bool merging) {
  platform::Alert question;
  question.messageText = QStringLiteral("File has changed");
  question.style = platform::AlertStyle::informational;
  question.buttons = {QStringLiteral("Reload"), QStringLiteral("Cancel")};
  if (outcome == editor::JNWTextEngine::MergeOutcome::undecided) {
    question.informativeText = QStringLiteral(
        "The file on disk has been changed by another program. Its changes merge with this "
        "window\u2019s, but the line that holds the insertion point now stands in two places, "
        "each as near as the other to where it was. Merge takes the merged text and puts the "
        "insertion point in one of them; Reload takes the file as it is, and any current edits "
        "will be lost.");
    // Merge takes the first place and moves Reload to the second, for which handleFileText()
    // corrects the answer. The default is the last button, Cancel, so its index becomes 2 instead
    // of 1.
    question.buttons.insert(question.buttons.begin(), QStringLiteral("Merge"));
  } else if (merging) {
    question.informativeText = QStringLiteral(
        "The file on disk has been changed by another program, and the changes could not be "
        "merged successfully. Do you want to reload the file? Any current edits will be lost.");
  } else {
    question.informativeText = QStringLiteral(
        "The file on disk has been changed by another program. Do you want to reload the file? "
        "Any current edits will be lost.");
  }
  // Return keeps the window's text.
  question.defaultButton = int(question.buttons.size()) - 1;
  question.unasked = true;
  return question;
}

// A "title" in the metadata wins; a missing or blank one falls back to the first line. Later lines
// are not tried, so "\nHello" has no title.
std::optional<QString> QVTextFileManager::guessTitleForString(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  const QByteArray utf8 = text->toUtf8();
  if (char* title = zrn_text_meta_lookup_copy(utf8.constData(), "title")) {
    QString value = QString::fromUtf8(title).trimmed();
    // The lookup hands over a C string that the caller has to free, which must come after the copy
    // into the QString.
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
  // Slashes of both kinds would read as path separators, so "a/b" becomes "a-b". Control and
  // format characters are dropped.
  for (QChar c : title) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
      name.append(QLatin1Char('-'));
    else if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
      name.append(c);
  }
  // Trimming comes before the dots are removed, so that a dot behind leading spaces is seen. A
  // title of dots alone ends up empty and gives no name.
  name = name.trimmed();
  while (name.startsWith(QLatin1Char('.'))) name.remove(0, 1);
  // At most 200 characters and 200 bytes, so that an extension still fits
  // the file system's limit; a surrogate pair is never split.
  while (name.size() > 200 || QFile::encodeName(name).size() > 200)
    name.chop(name.size() >= 2 && name.back().isLowSurrogate() ? 2 : 1);
  // Removing dots or cutting the length can leave a space at an end: ". x" has become " x" by now.
  name = name.trimmed();
  if (name.isEmpty()) return std::nullopt;
  return name;
}

namespace {

// The text through its first empty line: a metadata block ends there at the
// latest, and reading it reads no further.
QStringView throughFirstEmptyLine(const QString& text) {
  const auto isBreak = [](QChar c) { return c == QLatin1Char('\n') || c == QLatin1Char('\r'); };
  // The end of the line break at i.
  const auto breakEnd = [&](qsizetype i) {
    // A carriage return with a line feed after it is one break of two units. Counted as two
    // breaks, the end of an ordinary Windows line would look like an empty line.
    return text.at(i) == QLatin1Char('\r') && i + 1 < text.size() &&
                   text.at(i + 1) == QLatin1Char('\n')
               ? i + 2
               : i + 1;
  };
  // In "a\n\nb" the break at 1 is followed by another at 2, so the first three units are returned.
  // A single break at the very start does not end the search, and a line that holds spaces is not
  // empty. The view returned points into `text`, which must outlive it.
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!isBreak(text.at(i))) continue;
    const qsizetype next = breakEnd(i);
    if (next < text.size() && isBreak(text.at(next)))
      return QStringView(text).first(breakEnd(next));
    i = next - 1;
  }
  return text;
}

}  // namespace

namespace {
// The tags of the "tags" metadata of a text.
QSet<QString> metadataTagsOf(const std::optional<QString>& text) {
  QSet<QString> tags;
  if (!text) return tags;
  // The front of the text is encoded, not the whole of it, which keeps the lookup cheap for a long
  // document.
  const QByteArray utf8 = throughFirstEmptyLine(*text).toUtf8();
  char* value = zrn_text_meta_lookup_copy(utf8.constData(), "tags");
  if (!value) return tags;
  const QString found = QString::fromUtf8(value);
  std::free(value);
  for (const QString& tag : preview::ZRNEngine::tagsFromMetadataValue(found)) {
    if (!tag.isEmpty()) tags.insert(tag);
  }
  return tags;
}
}  // namespace

QSet<QString> QVTextFileManager::zrnTagsForString(const std::optional<QString>& text) {
  QSet<QString> tags = metadataTagsOf(text);
  logTags("zrnTags", text, tags);
  return tags;
}

QSet<QString> QVTextFileManager::textTagsForString(const std::optional<QString>& text) {
  return editor::JNWTextEngine::textTagsForString(text);
}

QSet<QString> QVTextFileManager::combinedTagsForString(const std::optional<QString>& text) {
  // The union of the tags found in the text and those in its metadata; a tag present in both
  // appears once.
  QSet<QString> tags = textTagsForString(text).unite(zrnTagsForString(text));
  logTags("combinedTags", text, tags);
  return tags;
}

namespace {
std::optional<QString> textOfView(const editor::QVTextView* view) {
  if (!view) return std::nullopt;
  return view->textStorage()->string();
}
}  // namespace

QSet<QString> QVTextFileManager::zrnTagsForTextView(const editor::QVTextView* view) {
  return zrnTagsForString(textOfView(view));
}

QSet<QString> QVTextFileManager::textTagsForTextView(const editor::QVTextView* view) {
  return textTagsForString(textOfView(view));
}

QSet<QString> QVTextFileManager::combinedTagsForTextView(const editor::QVTextView* view) {
  return combinedTagsForString(textOfView(view));
}

QSet<QString> QVTextFileManager::fileTags() const {
  // The manager has no path while it is unbound, and answers with an empty set then.
  return m_path.isEmpty() ? QSet<QString>() : fileTagsForFile(m_path);
}

std::optional<QSet<QString>> QVTextFileManager::zrnTagsForFile(const QString& path) {
  // A file that cannot be read as text gives nothing, which a caller can tell from the empty set
  // of a file without tags. This overload of the read also applies the whitelist, MIME and
  // blacklist tests.
  std::optional<QString> text = readTextFromFileURL(path);
  if (!text) return std::nullopt;
  return zrnTagsForString(text);
}

std::optional<QSet<QString>> QVTextFileManager::textTagsForFile(const QString& path) {
  std::optional<QString> text = readTextFromFileURL(path);
  if (!text) {
    qCDebug(lcFiles, "Failed to read file: %s", qUtf8Printable(path));
    return std::nullopt;
  }
  return textTagsForString(text);
}

std::optional<QSet<QString>> QVTextFileManager::combinedTagsForFile(const QString& path) {
  std::optional<QString> text = readTextFromFileURL(path);
  if (!text) {
    qCDebug(lcFiles, "Failed to read file: %s", qUtf8Printable(path));
    return std::nullopt;
  }
  return combinedTagsForString(text);
}

// Settles the two sets against each other and returns which side has to be written. After either
// update result both sets are equal; other results leave them as resolveZarnithTags() left them.
// Nothing is stored here.
short QVTextFileManager::resolveMetaTags(QSet<QString>& metaTags, QSet<QString>& fileTags,
                                         platform::UserDefaults* defaults) {
  const short result = editor::JNWTextEngine::resolveZarnithTags(metaTags, fileTags, defaults);
  if (result == editor::JNWTextEngine::kUpdateFileTags) fileTags = metaTags;
  if (result == editor::JNWTextEngine::kUpdateMetadataTags) metaTags = fileTags;
  return result;
}

namespace {

// The text with its "tags" metadata set to the tags (a block is added when it
// has none); the text as it is when it cannot be set.
QString textWithMetaTags(const QString& text, const QSet<QString>& tags) {
  // A set has no fixed order, so the names are sorted: the same tags then give the same line and
  // do not make the text look changed.
  QStringList names(tags.begin(), tags.end());
  names.sort();
  const QByteArray utf8 = text.toUtf8();
  const QByteArray value = names.join(QStringLiteral(", ")).toUtf8();
  char* updated = zrn_text_set_meta(utf8.constData(), "tags", value.constData());
  if (!updated) return text;
  QString result = QString::fromUtf8(updated);
  std::free(updated);
  return result;
}

}  // namespace

// `text` is both input and output. New file tags are written to the file here, while new metadata
// goes into `text`, which the caller has to put where it belongs. The sets in the log are those
// after the decision, so they are equal when an update was chosen.
short QVTextFileManager::reconcileTags(const QString& path, QString& text,
                                       platform::UserDefaults* defaults) {
  QSet<QString> meta = zrnTagsForString(text);
  QSet<QString> file = fileTagsForFile(path);
  const short result = resolveMetaTags(meta, file, defaults);
  switch (result) {
    case editor::JNWTextEngine::kUpdateFileTags:
      qCDebug(lcFiles) << "Change OS tags to match ZRN tags";
      logTagSides(path, file, meta);
      break;
    case editor::JNWTextEngine::kUpdateMetadataTags:
      qCDebug(lcFiles) << "Change ZRN tags to match OS tags";
      logTagSides(path, file, meta);
      break;
    case editor::JNWTextEngine::kCancelled:
      qCDebug(lcFiles) << "User elected not to modify tags";
      logTagSides(path, file, meta);
      break;
    case editor::JNWTextEngine::kSyncOff:
      qCDebug(lcFiles, "URL: %s", qUtf8Printable(path));
      qCDebug(lcFiles) << "Tags not checked";
      qCDebug(lcFiles) << "OS:" << file;
      qCDebug(lcFiles) << "ZRN:" << meta;
      break;
    default:
      break;
  }
  if (result == editor::JNWTextEngine::kUpdateFileTags) {
    QStringList names(file.begin(), file.end());
    names.sort();
    platform::setFileTags(path, names);  // a failure leaves the file as it was
  } else if (result == editor::JNWTextEngine::kUpdateMetadataTags) {
    text = textWithMetaTags(text, meta);
  }
  return result;
}

short QVTextFileManager::ensureMatchingTagsForFile(const QString& path,
                                                   editor::QVTextStorage& storage) {
  // A copy from before the question, against which the storage is compared afterwards. In the
  // update case the metadata takes the file's tags, so reading these again gives the set to put
  // into newer text.
  const QString asked = storage.string();
  QString text = asked;
  const short result = reconcileTags(path, text, &defaults());
  if (result != editor::JNWTextEngine::kUpdateMetadataTags) return result;
  // Keys typed while the question was open stay: the tags go into the text as it is now.
  if (storage.string() != asked) text = textWithMetaTags(storage.string(), fileTagsForFile(path));
  // An unchanged text is not put back, which spares the storage an edit.
  if (text != storage.string()) storage.replaceCharacters({0, storage.length()}, text);
  return result;
}

short QVTextFileManager::ensureMatchingTagsForFile(const QString& path, editor::QVTextView& view) {
  // The storage overload does the work; the view is told of a change just for the one result that
  // can alter its text.
  const short result = ensureMatchingTagsForFile(path, *view.textStorage());
  if (result == editor::JNWTextEngine::kUpdateMetadataTags)
    view.didChangeTextWithoutChangingSelectedRange();
  return result;
}

QSet<QString> QVTextFileManager::fileTagsForFile(const QString& path) {
  const QStringList tags = platform::fileTags(path);
  return QSet<QString>(tags.begin(), tags.end());
}

// --- binding ---------------------------------------------------------------------

platform::SerialQueue& QVTextFileManager::fileQueue() {
  // Made at first use, so a manager that does no file work on it has no queue. Writes and re-reads
  // share it and run in the order they were queued.
  if (!m_fileQueue) m_fileQueue = std::make_unique<platform::SerialQueue>("file Q");
  return *m_fileQueue;
}

void QVTextFileManager::waitForFileQueue() {
  // An empty task that is waited for ends after everything queued before it. The results those
  // tasks posted are then run here, so writeFinished() has been called by the time this returns.
  // Without the second step, a caller would still see a save in progress.
  if (m_fileQueue) m_fileQueue->sync([] {});
  platform::runMainQueue();
}

QString QVTextFileManager::convertStringToWindows(const std::optional<QString>& text) {
  return editor::JNWTextEngine::convertStringToWindowsLineEndings(text);
}

QString QVTextFileManager::convertStringToOldMac(const std::optional<QString>& text) {
  return editor::JNWTextEngine::convertStringToOldMacLineEndings(text);
}

// Lets go of the old binding with a save, then connects the view, watches the file, loads it and
// restores the stored selection. It returns false when there is no view, when the same view still
// holds unsaved text, or when the file cannot be loaded.
bool QVTextFileManager::monitorFileAtURL(const QString& path, editor::QVTextView* view,
                                         bool syncingTags) {
  if (!view) return false;
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (absolute == m_path && view == m_view) return true;
  // Taken before the old binding ends, because that sets m_view to null.
  const bool sameView = view == m_view;
  stopMonitoringFileWithSave(true, false, syncingTags);
  // Text the last file could not take stays in the view rather than be
  // replaced by another file's.
  if (sameView && m_keptText) return false;
  m_path = absolute;
  m_view = view;
  // This object is the context of both connections, so resetting it cuts them together.
  m_viewObserver = std::make_unique<QObject>();
  QObject::connect(view, &platform::TextView::textChanged, m_viewObserver.get(),
                   [this] { textViewDidChange(); });
  // The view is already being destroyed, so nothing is read from it or saved. The binding is just
  // forgotten, and later results find no path to match.
  QObject::connect(view, &QObject::destroyed, m_viewObserver.get(), [this] {
    m_view = nullptr;
    m_monitor.reset();
    m_path.clear();
    m_originalText.reset();
    m_fileType = none;
  });
  m_undoStackPointer = view->textStorage()->undoStackPointer();
  const std::weak_ptr<QVTextFileManager*> alive = m_alive;
  m_monitor = platform::FileMonitor::monitorFile(m_path, [alive](bool) {
    if (const auto self = alive.lock()) (*self)->presentedItemDidChange();
  });
  // A failed load undoes the binding made above and asks for no save.
  if (!loadTextViewFromFileSyncingTags(syncingTags)) {
    stopMonitoringWithSaveIfNeeded(false, false);
    return false;
  }
  if (const auto range =
          rangeFromString(defaults().stringValue(m_path + QStringLiteral("-selectedRange")))) {
    // A file that shrank while unbound: the range is clamped to its text.
    const qsizetype size = view->textStorage()->length();
    // A stored {90, 20} in a text of 100 becomes {90, 10}; in a text of 50 it becomes {50, 0}.
    const qsizetype location = qMin(range->location, size);
    view->setSelectedRange({location, qMin(range->length, size - location)});
  }
  // A listed extension gets the opposite of the general highlighting setting. Without this list,
  // the storage keeps whatever it was set to.
  const QString toggles = QStringLiteral("QVToggleHighlightingFileExtensions");
  if (defaults().value(toggles).isValid()) {
    QStringList labels;
    for (const QVariant& entry : defaults().arrayValue(toggles))
      labels << entry.toMap().value(QStringLiteral("label")).toString();
    const bool use = defaults().boolValue(QStringLiteral("QVUseSyntaxHighlighting"));
    view->textStorage()->setUseSyntaxHighlighting(
        labels.contains(QFileInfo(m_path).suffix()) ? !use : use);
  }
  return true;
}

bool QVTextFileManager::loadTextViewFromFileSyncingTags(bool syncingTags) {
  // The overload with a type skips the whitelist and MIME tests: a file that is being bound is
  // read whatever its kind. The text becomes the baseline for later saves and merges.
  m_originalText = m_path.isEmpty() ? std::nullopt : readTextFromFileURL(m_path, kTextType);
  if (!m_originalText || !m_view) {
    qCDebug(lcFiles) << (m_view ? "QVTextFileManager ERROR: unable to read text from file"
                                : "TextView not set");
    return false;
  }
  editor::QVTextStorage& storage = *m_view->textStorage();
  storage.replaceCharacters({0, storage.length()}, QString());
  storage.replaceCharacters({0, 0}, *m_originalText);
  // Once the text is in, the undo history is dropped so that undo cannot bring back what was there
  // before the load. The pointer is taken after the reset, to compare with the first edit.
  storage.resetUndoStack();
  m_undoStackPointer = storage.undoStackPointer();
  storage.setClean();
  m_view->setEditable(true);
  m_view->setOwningFileURL(QUrl::fromLocalFile(m_path));
  m_view->didChangeTextWithoutChangingSelectedRange();
  // Tags come last because they may change the text. By now the baseline is set and the storage
  // clean, so such a change counts as an edit and can be saved.
  if (syncingTags) ensureMatchingTagsForFile(m_path, *m_view);
  return true;
}

void QVTextFileManager::textViewDidChange() {
  // Typed while the user is asked about another program's version: not
  // written over it before the answer (the next edit saves).
  if (m_handlingChange) return;
  // An edit during a write is noted, and writeFinished() arranges one more save for however many
  // there were.
  if (m_isSaving) {
    m_needsFinalSave = true;
    return;
  }
  if (!m_view) return;
  // The pointer is compared, not followed. With coalescing on, a save happens when it differs from
  // the last one seen; saveWithEdit saves at each change.
  const void* pointer = m_view->textStorage()->undoStackPointer();
  if (saveWithEdit || (saveWithUndoCoalescing && pointer != m_undoStackPointer))
    saveTextViewToFile();
  // m_view is tested again because the save can show an alert, and the view may be gone when that
  // returns.
  m_undoStackPointer = m_view ? m_view->textStorage()->undoStackPointer() : nullptr;
}

// Checks that there is something to write, then queues it. True means that the write was queued,
// not that it succeeded; writeFinished() learns that. False covers a clean text as well as a
// refusal.
bool QVTextFileManager::saveTextViewToFile() {
  qCDebug(lcFiles) << "Save textview to file.";
  if (m_fileType != plainText) {
    qCDebug(lcFiles) << "Unable to save specified file format.";
    return false;
  }
  if (m_isSaving) {
    qCDebug(lcFiles) << "Save already in progress.";
    m_needsFinalSave = true;
    return false;
  }
  if (!m_view || m_path.isEmpty()) return false;
  editor::QVTextStorage& storage = *m_view->textStorage();
  if (!storage.isDirty()) {
    qCDebug(lcFiles) << "TextStorage is clean - no need to save.";
    return false;
  }
  const QString text = storage.string();
  // Edits that were taken back leave the storage dirty with the text the file already has. It is
  // marked clean without a write.
  if (m_originalText && text == *m_originalText) {
    qCDebug(lcFiles) << "TextStorage is clean - no need to save.";
    storage.setClean();
    return false;
  }
  QString error;
  // Done before anything is queued, so a text with an unpaired surrogate leaves the file on disk
  // untouched.
  if (!checkEncodable(text, false, &error)) {
    refuseSave(m_path, error);
    return false;
  }
  // The storage is marked clean only once the write has succeeded, and only
  // when nothing was typed meanwhile.
  m_isSaving = true;
  // writeFinished() compares this with the pointer it finds, to tell whether something was typed
  // during the write.
  m_writtenUndoStackPointer = storage.undoStackPointer();
  QString converted = text;
  // 1 writes Windows line endings, 2 old Mac ones, and other values leave the text alone. The
  // conversion affects the bytes; the unconverted text is what becomes the baseline.
  switch (defaults().integerValue(QStringLiteral("saveTextLineEndings"))) {
    case 1:
      converted = convertStringToWindows(text);
      break;
    case 2:
      converted = convertStringToOldMac(text);
      break;
    default:
      break;
  }
  const QByteArray bytes = converted.toUtf8();
  const std::weak_ptr<QVTextFileManager*> alive = m_alive;
  // The task works on copies, because the user may go on typing or bind another file meanwhile. It
  // touches no member on the queue; the manager is looked up again on the main thread.
  fileQueue().async([alive, write = writeData, path = m_path, text, bytes] {
    // The write carries the file's attributes (its tags) onto the new file.
    qCDebug(lcFiles) << "Read current metadata attributes from file.";
    qCDebug(lcFiles) << "Save text to file on disk.";
    QString failure;
    const bool ok = write(path, bytes, &failure);
    platform::mainAsync([alive, path, text, ok, failure] {
      if (const auto self = alive.lock()) (*self)->writeFinished(path, text, ok, failure);
    });
  });
  return true;
}

// Takes the path as an argument because a failed write can be reported after the manager has moved
// to another file.
void QVTextFileManager::refuseSave(const QString& path, const QString& cause) const {
  platform::Alert alert{QStringLiteral("The file %1 could not be saved.").arg(path),
                        cause,
                        platform::AlertStyle::warning,
                        {QStringLiteral("OK")}};
  // Saves follow the edits on their own: the refusal may come while the user types.
  alert.unasked = true;
  alert.window = m_view ? m_view->window() : nullptr;
  platform::runAlert(alert);
}

void QVTextFileManager::writeFinished(const QString& path, const QString& text, bool ok,
                                      const QString& error) {
  m_isSaving = false;
  if (ok) {
    // The result of a write for an earlier file must not become the baseline of the file bound
    // now.
    if (m_path == path) {
      m_originalText = text;
      if (m_view && m_view->textStorage()->undoStackPointer() == m_writtenUndoStackPointer)
        m_view->textStorage()->setClean();
    }
  } else {
    // The storage stays dirty; a failed write is not retried on its own.
    m_needsFinalSave = false;
    refuseSave(path, error);
  }
  if (m_needsFinalSave) {
    qCDebug(lcFiles) << "Final save needed.";
    m_needsFinalSave = false;
    const std::weak_ptr<QVTextFileManager*> alive = m_alive;
    // The save a second later runs all its checks again, so it does nothing if the binding has
    // ended or the text is clean by then.
    platform::mainAfter(std::chrono::seconds(1), [alive] {
      if (const auto self = alive.lock()) (*self)->saveTextViewToFile();
    });
  }
}

// Ends the binding: the monitor goes first, then the tags and the save, then the wait for the
// queue, and the view is let go last. Text that did not reach the file is left in the view.
void QVTextFileManager::stopMonitoringFileWithSave(bool save, bool disableEditing,
                                                   bool syncingTags) {
  m_monitor.reset();
  m_keptText = false;
  if (save && !m_path.isEmpty() && m_view) {
    // Before the save, so that tags put into the text are written with it.
    if (syncingTags) ensureMatchingTagsForFile(m_path, *m_view);
    saveTextViewToFile();
    // The write ends (or fails) before the view is let go; outside changes
    // read meanwhile are dropped.
    m_unbinding = true;
    // Runs the waiting results on this thread. m_unbinding makes handleFileText() drop outside
    // changes among them, which could otherwise open a question or alter the view halfway through.
    waitForFileQueue();
    m_unbinding = false;
  }
  // Read after the wait, during which the view may have gone. The local copy is still needed once
  // m_view has been cleared.
  editor::QVTextView* view = m_view;
  if (view) {
    editor::QVTextStorage& storage = *view->textStorage();
    // Stored before the storage is emptied, while the selection still belongs to the file's text;
    // monitorFileAtURL() reads it back under the same key.
    if (!m_path.isEmpty())
      defaults().setValue(m_path + QStringLiteral("-selectedRange"),
                          stringFromRange(view->selectedRange()));
    if (view->trackingChanges()) view->toggleChangeTracking();
    // The connection is cut before the storage is emptied. Otherwise the emptying would arrive as
    // an edit, and an empty text could be saved over the file.
    m_viewObserver.reset();
    // Text that is not in the file (unsaved edits, a failed save) stays.
    const bool unsaved =
        storage.length() > 0 && (!m_originalText || storage.string() != *m_originalText);
    // monitorFileAtURL() reads this to avoid loading another file over the text.
    m_keptText = unsaved;
    if (unsaved) {
      qCWarning(lcFiles) << "The view keeps text that is not in" << m_path;
    } else {
      storage.replaceCharacters({0, storage.length()}, QString());
      storage.resetUndoStack();
    }
    if (disableEditing) view->setEditable(false);
    view->setOwningFileURL(QUrl());
  }
  m_originalText.reset();
  m_view = nullptr;
  m_path.clear();
  m_fileType = none;
  m_isSaving = false;
  m_needsFinalSave = false;
  // Told last, when the manager's state is already cleared, so whoever reacts to it finds the
  // manager unbound.
  if (view) view->didChangeText();
}

void QVTextFileManager::presentedItemDidChange() {
  if (m_path.isEmpty()) return;
  qCDebug(lcFiles) << "Active file changed on disk.";
  // Read on "file Q", behind any write of ours, and handled on main.
  const std::weak_ptr<QVTextFileManager*> alive = m_alive;
  // The queue is serial, so the read sees what earlier writes left and not a state from before
  // them. The path is copied and compared again on the main thread, since another file may be
  // bound by then.
  fileQueue().async([alive, path = m_path] {
    std::optional<QString> text;
    if (const std::optional<QByteArray> data =
            platform::readRegularFile(path, nullptr, largestReadableFile()))
      text = editor::JNWTextEngine::textFromData(*data);
    platform::mainAsync([alive, path, text] {
      const auto self = alive.lock();
      if (self && (*self)->m_path == path) (*self)->handleFileText(text);
    });
  });
}

// Decides what a change on disk means for the view. A missing file ends the binding unless the
// view holds edits, an unchanged text needs nothing, and a changed one is merged when that is
// switched on. What cannot be merged without doubt becomes a question.
void QVTextFileManager::handleFileText(const std::optional<QString>& fileText) {
  // One change at a time: one that arrives while the user answers the alert
  // is read again afterwards.
  if (m_unbinding) return;
  if (m_handlingChange) {
    m_changePending = true;
    return;
  }
  m_handlingChange = true;
  // Copied before m_originalText moves on, because the merge needs the text from which both sides
  // started.
  const std::optional<QString> baseline = m_originalText;
  // A lambda, so that its many early returns all come back to the lines that clear
  // m_handlingChange. Left set, that flag would stop saves on edits and hold back all later file
  // changes.
  const auto handle = [&] {
    if (!fileText) {
      // Gone or unreadable, perhaps only while another program saves: text
      // that differs from the file's last text is kept, bound as it is.
      if (m_view && (!baseline || m_view->textStorage()->string() != *baseline)) {
        qCWarning(lcFiles) << "Active file cannot be read; the editor keeps its text.";
        return;
      }
      stopMonitoringWithSaveIfNeeded(false, false);
      qCWarning(lcFiles) << "Insufficient information for merge.";
      qCWarning(lcFiles) << "Missing file text";
      return;
    }
    m_fileType = plainText;
    // The file's new text becomes the baseline even if the user then cancels, so the next change
    // is measured from what is on disk now.
    m_originalText = fileText;
    if (baseline && *fileText == *baseline) {
      qCDebug(lcFiles) << "Active file contents match editor contents.";
      return;
    }
    if (!m_view || !baseline) {
      qCWarning(lcFiles) << "Insufficient information for merge.";
      if (!m_view) qCWarning(lcFiles) << "Missing textview text";
      if (!baseline) qCWarning(lcFiles) << "Missing baseline text";
      return;
    }
    const QString viewText = m_view->textStorage()->string();
    const bool merging = defaults().boolValue(QStringLiteral("mergeFileChanges"));
    using Outcome = editor::JNWTextEngine::MergeOutcome;
    ViewMerge merge;
    const auto take = [&] {
      // Must come first: an unchanged outcome carries no selections, and front() on the empty list
      // would be undefined.
      if (merge.outcome == Outcome::unchanged) {
        qCDebug(lcFiles) << "Merged text matches editor contents.";
        return;
      }
      editor::JNWTextEngine::replaceChangedText(*m_view->textStorage(), merge.text);
      m_view->didChangeTextWithoutChangingSelectedRange();
      m_view->setSelectedRange(merge.selections.front());
      // Edits do not save themselves while a change is being handled, so the merged text is saved
      // explicitly.
      saveTextViewToFile();
    };
    if (merging) {
      qCDebug(lcFiles) << "Attempt automatic merge.";
      merge = mergeIntoView(*baseline, *fileText, viewText, {m_view->selectedRange()});
      if (merge.outcome != Outcome::failed && merge.outcome != Outcome::undecided) {
        qCDebug(lcFiles) << "Automatic merge succeeded.";
        take();
        return;
      }
      if (lcFiles().isDebugEnabled()) {
        qCDebug(lcFiles) << "=====";
        qCDebug(lcFiles) << "Merge failed";
        qCDebug(lcFiles, "original: '%s'\n\n", qUtf8Printable(*baseline));
        qCDebug(lcFiles, "new file: '%s'\n\n", qUtf8Printable(*fileText));
        qCDebug(lcFiles, "text view: '%s'\n\n", qUtf8Printable(viewText));
      }
    }
    platform::Alert question = fileChangedQuestion(merge.outcome, merging);
    question.window = m_view->window();
    int answer = platform::runAlert(question);
    // The alert lets events run, and the view may have been destroyed or unbound meanwhile.
    if (!m_view) return;
    if (merge.outcome == Outcome::undecided) {
      if (answer == platform::kAlertFirstButtonReturn) {
        // Merged again: the view's text may have changed while it asked.
        merge = mergeIntoView(*baseline, *fileText, m_view->textStorage()->string(),
                              {m_view->selectedRange()});
        if (merge.outcome != Outcome::failed) take();
        return;
      }
      // With Merge in front, Reload was the second button. Subtracting one gives it the value it
      // has in the question with two buttons, so a single test below serves both.
      --answer;
    }
    if (answer != platform::kAlertFirstButtonReturn) return;
    // Set again because a write that ended while the question was open may have moved the
    // baseline.
    m_originalText = fileText;
    replaceViewText(*fileText);
    // The view now equals the baseline, so this writes nothing and just marks the storage clean.
    saveTextViewToFile();
  };
  handle();
  m_handlingChange = false;
  // Any number of changes that arrived meanwhile lead to one new read, which sees the file as it
  // is now. This must follow the reset above, or the new result could be held back again.
  if (m_changePending) {
    m_changePending = false;
    presentedItemDidChange();
  }
}

void QVTextFileManager::replaceViewText(const QString& text) {
  // Taken from the old text, before the replacement moves the selection, and looked up in the new
  // text afterwards. The caller must have checked that there is a view.
  saveSelection();
  editor::QVTextStorage& storage = *m_view->textStorage();
  storage.replaceCharacters({0, storage.length()}, text);
  m_view->didChangeTextWithoutChangingSelectedRange();
  restoreSelection();
}

void QVTextFileManager::saveSelection() {
  if (m_view) m_selection = saveRange(m_view->textStorage()->string(), m_view->selectedRange());
}

void QVTextFileManager::restoreSelection() {
  if (m_view)
    m_view->setSelectedRange(
        restoreRangeFromStartOffset(m_view->textStorage()->string(), m_selection));
}

}  // namespace app
