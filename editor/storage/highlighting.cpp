// The highlighting pass: parse a range with the storage's markup engine, reset
// it to the theme's base style, then walk the token tree giving every token
// the style slot of its kind, with links and line-break marks; the tree then
// goes to the handle, which finds the blocks around the next change with it.
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "editor/storage/qv_text_storage.h"
#include "editor/storage/qv_text_storage_p.h"
#include "editor/textfile/hashtags.h"
#include "markup/d_string.h"
#include "platform/dispatch.h"
#include "platform/threads.h"
#include "platform/user_defaults.h"
#include "textengine/textengine.h"

namespace editor {

using platform::TextRange;

namespace {

namespace k = kind;

bool isCodeDelimiter(uint16_t type) {
  return type == k::backticks || type == k::fenceMarker ||
         (type >= k::mathParenOpen && type <= k::mathDollarDouble);
}

bool isLineEnd(uint16_t type) { return type >= k::lineBreak && type <= k::lineEnd; }

TextRange tokenRange(const token* t) { return {qsizetype(t->start), qsizetype(t->length)}; }

platform::Color platformColor(color c) {
  return platform::Color::fromBytes(c.red, c.green, c.blue, c.alpha);
}

QString trimmedLinkText(const QString& text) { return text.trimmed(); }

// The index of the first white space in text, or -1. The expression is built
// once: compiling it for every link cost more than the rest of the walk.
qsizetype firstBlank(const QString& text) {
  static const QRegularExpression blank(QStringLiteral("\\s"));
  return text.indexOf(blank);
}

// An empty string with room for a shadow text of at most `length` bytes,
// which is written next.
DString* emptyShadow(std::size_t length) {
  DString* s = d_string_new(nullptr);
  if (s == nullptr || length < s->buffer_size) return s;
  if (auto* room = static_cast<char*>(std::realloc(s->text, length + 1))) {
    s->text = room;
    s->buffer_size = length + 1;
    markup::prepare_for_writing(room, length + 1);
  }
  return s;
}

// Whether a child of t has the kind. A link target holding a pair of its own
// kind is no link: reading it at every level of deeply nested pairs would
// copy the text once per level.
bool hasChildOfKind(const token* t, uint16_t type) {
  for (const token* c = t->child; c != nullptr; c = c->next)
    if (c->type == type) return true;
  return false;
}

// Whether a fenced code block of the chain (at any depth) is left open: a
// closed one ends with a closing fence line of its own after its first line.
bool hasOpenFence(const token* first) {
  std::vector<const token*> chains{first};
  while (!chains.empty()) {
    const token* t = chains.back();
    chains.pop_back();
    for (; t != nullptr; t = t->next) {
      if (t->type != k::codeFenced) {
        if (t->child != nullptr) chains.push_back(t->child);
        continue;
      }
      const token* last = t->child;
      while (last != nullptr && last->next != nullptr) last = last->next;
      if (last == nullptr || last == t->child || last->type != k::lineFenceClosing) return true;
    }
  }
  return false;
}

}  // namespace

void QVTextStorage::setUseSyntaxHighlighting(bool use) {
  if (use == m_useSyntaxHighlighting) return;
  m_useSyntaxHighlighting = use;
  applyHighlighting();
}

void QVTextStorage::applyHighlighting() {
  const TextRange all{0, m_backing.length()};
  if (m_qv == nullptr) return;
  // The processing pass that ends the styling re-uses this highlighting
  // instead of parsing the whole text a second time.
  beginEditing();
  m_editedCharRange = all;
  m_highlightCharRange = all;
  applyHighlightingToCharacterRange(all);
  m_highlightPending = true;
  edited(platform::editmask::attributes, all, 0);
  endEditing();
}

thread_local QVTextStorage::Recording QVTextStorage::t_recording;

TextRange QVTextStorage::applyHighlightingToCharacterRange(TextRange r) {
  if (m_qv == nullptr) return r;
  if (logs(debug_bit::edits))
    logDebug(debug_bit::edits, QStringLiteral("highlight (%1:%2) of %3")
                                   .arg(r.location)
                                   .arg(r.length)
                                   .arg(m_backing.length()));
  if (m_theme == nullptr) {
    logDebug(debug_bit::theme, QStringLiteral("No valid theme for highlighting"));
    return r;
  }
  const auto later = [this](TextRange range) -> TextRange {
    highlightLater(range);
    // Only the edit itself changed; the rest keeps its styles until then.
    if (m_editedCharRange.location == platform::kNotFound) return range;
    const qsizetype n = m_backing.length();
    const qsizetype from = std::clamp<qsizetype>(m_editedCharRange.location, 0, n);
    return {from, std::clamp<qsizetype>(m_editedCharRange.length, 0, n - from)};
  };
  // A replacement of most of the text: the whole text, with the parse of it.
  if (m_useSyntaxHighlighting && m_wholeTextParseSpans && m_wholeTextParseArmed)
    r = {0, m_backing.length()};
  if (m_useSyntaxHighlighting && highlightsLate(r)) return later(r);
  token* root = nullptr;
  if (m_useSyntaxHighlighting) {
    root = takeWholeTextParse(r);
    if (root == nullptr)
      root = zrn_engine_parse_span(m_engine, uint64_t(r.location), uint64_t(r.length));
    // A range that is the whole text has nothing past it to pair with.
    const bool wholeText = r.location == 0 && r.length == m_backing.length();
    if (root != nullptr && m_highlightChecksFences && !wholeText && hasOpenFence(root->child)) {
      // A fence of the range now pairs with one past it: everything after may change.
      token_drop_tree(root);
      r = {0, m_backing.length()};
      if (highlightsLate(r)) return later(r);
      root = zrn_engine_parse_span(m_engine, 0, uint64_t(r.length));
    }
    if (root == nullptr) return r;
  }
  platform::mainSync([&] { styleRange(r, root); });
  if (root != nullptr) {
    qv_set_highlight_tree(m_qv, root->child, uint64_t(r.location));
    root->child = nullptr;
    token_drop_tree(root);
  }
  return r;
}

namespace {

// Texts shorter than this are parsed and walked on the calling thread
// alone: threads cost more than they save.
std::atomic<qsizetype> largeTextChars{qsizetype(1) << 18};

// How often a late highlighting looks whether its parse ended.
constexpr std::chrono::milliseconds kLateCheckInterval{20};

}  // namespace

void QVTextStorage::setLargeTextLength(qsizetype length) { largeTextChars = length; }

bool QVTextStorage::highlightsLate(TextRange r) {
  if (r.length < m_lateTextChars) return false;
  if (m_highlightLate) return true;
  // The whole text's parse started with it, when it ends in time.
  if (m_wholeTextParse.valid() && m_wholeTextParseArmed && r.location == 0 &&
      r.length == m_backing.length())
    return m_wholeTextParse.wait_until(m_wholeTextParseStarted + m_lateWait) !=
           std::future_status::ready;
  // Parsed here, it would hold up the thread that shows the text.
  return true;
}

void QVTextStorage::highlightLater(TextRange r) {
  // New text shows in the base style meanwhile; styled text keeps its styles.
  const TextRange edited = m_editedCharRange;
  if (edited.location != platform::kNotFound && edited.location <= r.location &&
      edited.end() >= r.end())
    platform::mainSync([&] { styleRange(r, nullptr); });
  // The parse started for this text is the one waited for.
  if (m_wholeTextParse.valid() && m_wholeTextParseArmed) {
    m_wholeTextParseArmed = false;
    m_wholeTextParseSpans = false;
    m_wholeTextParseVersion = m_textVersion;
  }
  if (m_highlightLate) return;
  m_highlightLate = true;
  platform::mainAfter(kLateCheckInterval, [alive = std::weak_ptr<Alive>(m_alive)] {
    if (const auto a = alive.lock(); a && a->storage) a->storage->checkLateHighlight();
  });
}

void QVTextStorage::checkLateHighlight() {
  if (!m_highlightLate) return;
  if (!m_useSyntaxHighlighting || m_theme == nullptr || m_qv == nullptr) {
    m_highlightLate = false;
    dropWholeTextParse();
    return;
  }
  const bool ended =
      !m_wholeTextParse.valid() ||
      m_wholeTextParse.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  const bool current = m_wholeTextParse.valid() && m_wholeTextParseVersion == m_textVersion &&
                       m_wholeTextParseFlags == m_engineFlags &&
                       m_wholeTextParseLanguage == m_engineLanguage;
  if (ended && current) {
    // The whole text's highlighting, taking the parse.
    m_highlightLate = false;
    m_wholeTextParseArmed = true;
    applyHighlighting();
    dropArmedWholeTextParse();
    return;
  }
  if (ended) {
    // The text changed meanwhile: it is parsed again, one parse at a time.
    dropWholeTextParse();
    m_wholeTextParse = parseOnAnotherThread(m_backing.string());
    m_wholeTextParseVersion = m_textVersion;
  }
  platform::mainAfter(kLateCheckInterval, [alive = std::weak_ptr<Alive>(m_alive)] {
    if (const auto a = alive.lock(); a && a->storage) a->storage->checkLateHighlight();
  });
}

qsizetype QVTextStorage::largeTextLength() { return largeTextChars; }

void QVTextStorage::prepareText(const QString& text) {
  if (m_theme != nullptr) {
    startWholeTextParse(text);
    return;
  }
  // The theme comes with the window; the parse does not depend on it.
  if (parsingText(text)) return;
  dropWholeTextParse();
  if (!m_useSyntaxHighlighting || text.size() < largeTextChars) return;
  m_wholeTextParseText = text;
  m_wholeTextParse = parseOnAnotherThread(text);
}

bool QVTextStorage::parsingText(const QString& text) {
  if (!m_wholeTextParse.valid()) return false;
  if (m_wholeTextParseLength.valid()) {
    // A file's bytes, taken for the text decoded from them; the tree is
    // checked against the handle's text when it is taken.
    const bool same = m_wholeTextParseLength.get() == text.size();
    m_wholeTextParseLength = {};
    if (same) m_wholeTextParseText = text;
    return same;
  }
  return m_wholeTextParseText.size() == text.size() &&
         (m_wholeTextParseText.constData() == text.constData() || m_wholeTextParseText == text);
}

void QVTextStorage::prepareUtf8Text(const QByteArray& data) {
  dropWholeTextParse();
  // Marks of UTF-16 and UTF-32 texts start with these; UTF-8 text never does.
  const auto first = data.isEmpty() ? 0 : static_cast<unsigned char>(data.front());
  if (!m_useSyntaxHighlighting || data.size() < largeTextChars || first == 0 || first >= 0xFE)
    return;
  auto length = std::make_shared<std::promise<qsizetype>>();
  m_wholeTextParseLength = length->get_future().share();
  m_wholeTextParseStarted = std::chrono::steady_clock::now();
  m_wholeTextParseFlags = m_engineFlags;
  m_wholeTextParseLanguage = m_engineLanguage;
  m_wholeTextParse =
      platform::asyncOrHere([data, length, flags = m_engineFlags, language = m_engineLanguage] {
        // The shadow form of the decoded text: a byte per UTF-16 unit,
        // ASCII as it is. Lead bytes give their units; a sequence that is
        // not UTF-8 gives no text (the decoding reads it otherwise).
        const auto* s = reinterpret_cast<const unsigned char*>(data.constData());
        const unsigned char* const end = s + data.size();
        if (end - s >= 3 && s[0] == 0xEF && s[1] == 0xBB && s[2] == 0xBF) s += 3;
        DString* source = emptyShadow(std::size_t(end - s));
        char piece[1 << 14];
        std::size_t used = 0;
        qsizetype units = 0;
        int continuations = 0;
        bool valid = true;
        for (; s < end && valid; ++s) {
          if (used + 2 > sizeof piece) {
            d_string_append_bytes(source, piece, used);
            used = 0;
          }
          // Eight bytes of ASCII without a carriage return at a time.
          if (continuations == 0 && end - s >= 8 && used + 8 <= sizeof piece) {
            std::uint64_t word;
            std::memcpy(&word, s, 8);
            const std::uint64_t cr = word ^ 0x0D0D0D0D0D0D0D0DULL;
            const bool hasCR = ((cr - 0x0101010101010101ULL) & ~cr & 0x8080808080808080ULL) != 0;
            if ((word & 0x8080808080808080ULL) == 0 && !hasCR) {
              std::memcpy(piece + used, s, 8);
              used += 8;
              units += 8;
              s += 7;
              continue;
            }
          }
          const unsigned c = *s;
          if (continuations > 0) {
            valid = (c & 0xC0) == 0x80;
            --continuations;
          } else if (c == '\r') {
            piece[used++] = '\n';
            ++units;
            if (s + 1 < end && s[1] == '\n') ++s;
          } else if (c < 0x80) {
            piece[used++] = char(c);
            ++units;
          } else if (c >= 0xC2 && c <= 0xF4) {
            continuations = c <= 0xDF ? 1 : c <= 0xEF ? 2 : 3;
            const int count = continuations == 3 ? 2 : 1;  // beyond U+FFFF: a surrogate pair
            for (int k = 0; k < count; ++k) piece[used++] = 'x';
            units += count;
          } else {
            valid = false;
          }
        }
        d_string_append_bytes(source, piece, used);
        valid = valid && continuations == 0;
        length->set_value(valid ? units : -1);
        if (!valid) {
          d_string_free(source, true);
          return WholeTextParse{};
        }
        return parseShadow(source, flags, language);
      });
}

void QVTextStorage::startWholeTextParse(const QString& text) {
  m_wholeTextParseSpans = false;
  // The text prepared already.
  if (parsingText(text)) {
    m_wholeTextParseArmed = true;
    return;
  }
  dropWholeTextParse();
  if (!m_useSyntaxHighlighting || m_theme == nullptr || text.size() < largeTextChars) return;
  m_wholeTextParseText = text;
  m_wholeTextParse = parseOnAnotherThread(text);
  m_wholeTextParseArmed = true;
}

void QVTextStorage::startSpanningParse(TextRange r, const QString& text) {
  const qsizetype n = m_backing.length();
  if (!m_useSyntaxHighlighting || m_theme == nullptr || text.size() < largeTextChars ||
      r.location < 0 || r.length < 0 || r.location > n || r.length > n - r.location)
    return;
  const qsizetype after = n - r.length + text.size();
  if (text.size() < after - text.size()) return;
  const QStringView now(m_backing.string());
  QString left;
  left.reserve(after);
  left.append(now.first(r.location)).append(text).append(now.sliced(r.end()));
  startWholeTextParse(left);
  m_wholeTextParseSpans = m_wholeTextParseArmed;
}

std::future<QVTextStorage::WholeTextParse> QVTextStorage::parseOnAnotherThread(
    const QString& text) {
  m_wholeTextParseStarted = std::chrono::steady_clock::now();
  m_wholeTextParseFlags = m_engineFlags;
  m_wholeTextParseLanguage = m_engineLanguage;
  return platform::asyncOrHere(
      [text = text, flags = m_engineFlags, language = m_engineLanguage]() mutable {
        // The shadow form: one byte per UTF-16 unit, ASCII as it is; made a
        // piece at a time, without a second copy of the whole text.
        DString* source = emptyShadow(std::size_t(text.size()));
        const ushort* units = text.utf16();
        char piece[1 << 14];
        for (qsizetype at = 0; at < text.size(); at += qsizetype(sizeof piece)) {
          const auto count = std::size_t(std::min<qsizetype>(text.size() - at, sizeof piece));
          for (std::size_t i = 0; i < count; ++i) {
            const ushort unit = units[std::size_t(at) + i];
            piece[i] = unit < 0x80 ? char(unit) : 'x';
          }
          d_string_append_bytes(source, piece, count);
        }
        // Let go of the text before the long parse: while it is shared, the
        // next key typed copies the editor's whole text.
        text = QString();
        return parseShadow(source, flags, language);
      });
}

QVTextStorage::WholeTextParse QVTextStorage::parseShadow(DString* source, uint64_t flags,
                                                         uint16_t language) {
  zrn_engine* engine = zrn_engine_from_dstring(source, flags);
  zrn_engine_use_language(engine, language);
  token* root = zrn_engine_parse_span(engine, 0, source->length);
  zrn_engine_dispose(engine, false);
  return WholeTextParse{root, source};
}

token* QVTextStorage::takeWholeTextParse(TextRange r) {
  if (!m_wholeTextParse.valid() || !m_wholeTextParseArmed) return nullptr;
  WholeTextParse parse = m_wholeTextParse.get();
  m_wholeTextParseText = QString();
  m_wholeTextParseArmed = false;
  m_wholeTextParseSpans = false;
  const DString* shadow = qv_shadow_text(m_qv);
  const bool same = parse.root != nullptr && parse.source != nullptr && shadow != nullptr &&
                    r == TextRange{0, qsizetype(shadow->length)} &&
                    parse.source->length == shadow->length &&
                    std::memcmp(parse.source->text, shadow->text, shadow->length) == 0;
  token* root = same ? parse.root : nullptr;
  platform::backgroundAsync([source = parse.source, stale = same ? nullptr : parse.root] {
    d_string_free(source, true);
    if (stale != nullptr) token_drop_tree(stale);
  });
  return root;
}

void QVTextStorage::dropArmedWholeTextParse() {
  if (m_wholeTextParseArmed) dropWholeTextParse();
}

void QVTextStorage::dropWholeTextParse() {
  m_wholeTextParseArmed = false;
  m_wholeTextParseSpans = false;
  m_wholeTextParseLength = {};
  if (!m_wholeTextParse.valid()) return;
  m_wholeTextParseText = QString();
  // A parse still running is waited for off this thread.
  auto parse = std::make_shared<std::future<WholeTextParse>>(std::move(m_wholeTextParse));
  platform::backgroundAsync([parse] {
    const WholeTextParse taken = parse->get();
    d_string_free(taken.source, true);
    if (taken.root != nullptr) token_drop_tree(taken.root);
  });
}

void QVTextStorage::styleRange(TextRange r, token* root) {
  namespace attr = platform::attr;
  const bool on = m_useSyntaxHighlighting;
  beginEditing();
  const platform::Font font = m_defaultFont.value_or(userDefaultFont());
  const QVariant paragraph = QVariant::fromValue(paragraphStyleWithIndent(
      0, theme_text_alignment(m_theme, 0), theme_writing_direction(m_theme, 0)));
  // The edits of the pass are recorded and applied in one sweep: the same
  // result as applying them one by one, without splitting and merging runs
  // at every token.
  platform::AttributeEdits edits(font);
  std::vector<std::optional<platform::AttributeEdits::Sequence>> slotEdits;
  const bool recording = m_backing.length() < qsizetype(UINT32_MAX);
  if (recording) {
    edits.reserve(std::size_t(r.length / 8));  // about one edit per eight characters of markup
    t_recording = {&edits, &slotEdits};
  }
  unstyleAttribute(attr::font, r);
  if (on) {
    unstyleAttribute(attr::lineBreak, r);
    unstyleAttribute(attr::link, r);
  }
  styleAttribute(attr::font, QVariant::fromValue(font), r);
  unstyleAttribute(attr::foregroundColor, r);
  unstyleAttribute(attr::backgroundColor, r);
  if (on) {
    styleAttribute(attr::underlineStyle, 0, r);
    styleAttribute(attr::superscript, 0, r);
  }
  styleAttribute(attr::paragraphStyle, paragraph, r);
  applyTheme(0, r);
  if (on && root != nullptr) {
    m_walk = WalkSettings{font,
                          std::nullopt,
                          defaults().boolValue(QStringLiteral("QVMakeLinksClickable")),
                          defaults().boolValue(QStringLiteral("QVMakeTagsClickable")),
                          defaults().boolValue(QStringLiteral("QVSupportWikiLinks")),
                          defaults().boolValue(QStringLiteral("EXT_TRANSCLUDE"))};
    if (recording && r.length >= largeTextChars) {
      m_walk->systemFont = platform::Font::systemFont(font.pointSize);
      walkChainInParts(root->child, r.length);
    } else {
      applyHighlightingForTokenTree(root->child);
    }
    m_walk.reset();
  }
  t_recording = {};
  m_backing.applyEdits(std::move(edits));
  // Recorded edits tell nothing one by one; all of them lie in the range.
  const qsizetype n = m_backing.length();
  const qsizetype from = std::clamp<qsizetype>(r.location, 0, n);
  const TextRange told{from, std::clamp<qsizetype>(r.length, 0, n - from)};
  if (recording && told.length > 0) edited(platform::editmask::attributes, told, 0);
  endEditing();
}

platform::ParagraphStyle QVTextStorage::paragraphStyleWithIndent(double indent, double firstLine,
                                                                 int alignment,
                                                                 int direction) const {
  platform::ParagraphStyle style = platform::ParagraphStyle::defaultStyle();
  const double lineHeight = theme_line_height(m_theme);
  if (lineHeight != 0) style.lineHeightMultiple = lineHeight;
  style.headIndent = indent;
  style.firstLineHeadIndent = firstLine;
  using A = platform::TextAlignment;
  switch (alignment) {
    case 1:
      style.alignment = A::left;
      break;
    case 2:
      style.alignment = A::right;
      break;
    case 3:
      style.alignment = A::justified;
      break;
    case 4:
      style.alignment = A::center;
      break;
    default:
      style.alignment = A::natural;
      break;
  }
  using W = platform::WritingDirection;
  style.baseWritingDirection = direction == 1   ? W::leftToRight
                               : direction == 2 ? W::rightToLeft
                                                : W::natural;
  return style;
}

// Attribute edits of the styling pass, made on the backing store in one step
// per range (the base class's edits go run by run through setAttributes).
void QVTextStorage::styleAttribute(const QString& key, const QVariant& value, TextRange r) {
  const qsizetype n = m_backing.length();
  r.location = std::clamp<qsizetype>(r.location, 0, n);
  r.length = std::clamp<qsizetype>(r.length, 0, n - r.location);
  if (r.length == 0) return;
  if (t_recording.edits != nullptr) {
    t_recording.edits->addAttribute(key, value, r);
    return;
  }
  m_backing.addAttribute(key, value, r);
  edited(platform::editmask::attributes, r, 0);
}

void QVTextStorage::unstyleAttribute(const QString& key, TextRange r) {
  const qsizetype n = m_backing.length();
  r.location = std::clamp<qsizetype>(r.location, 0, n);
  r.length = std::clamp<qsizetype>(r.length, 0, n - r.location);
  if (r.length == 0) return;
  if (t_recording.edits != nullptr) {
    t_recording.edits->removeAttribute(key, r);
    return;
  }
  m_backing.removeAttribute(key, r);
  edited(platform::editmask::attributes, r, 0);
}

void QVTextStorage::addFontTraits(uint32_t traits, TextRange r) {
  namespace attr = platform::attr;
  if (t_recording.edits != nullptr) {
    const qsizetype n = m_backing.length();
    r.location = std::clamp<qsizetype>(r.location, 0, n);
    r.length = std::clamp<qsizetype>(r.length, 0, n - r.location);
    if (r.length == 0) return;
    t_recording.edits->addFontTraits(traits, r);
    return;
  }
  const platform::Font fallback = m_defaultFont.value_or(userDefaultFont());
  std::vector<std::pair<TextRange, platform::Font>> runs;
  enumerateAttribute(attr::font, r, [&](const QVariant& value, TextRange cut, bool&) {
    const platform::Font f = value.canConvert<platform::Font>() && value.isValid()
                                 ? value.value<platform::Font>()
                                 : fallback;
    runs.emplace_back(cut, f.withTraits(traits));
  });
  for (const auto& [cut, f] : runs) styleAttribute(attr::font, QVariant::fromValue(f), cut);
}

platform::Font QVTextStorage::fontForSlot(int16_t slot) const {
  const platform::Font base = m_walk ? m_walk->font : m_defaultFont.value_or(userDefaultFont());
  const auto s = uint8_t(slot);
  const float size = theme_font_size(m_theme, s);
  const float scale = theme_font_scale(m_theme, s);
  const QString name = QString::fromUtf8(theme_font_name(m_theme, s));
  const double pointSize =
      size != 0 ? size : (scale != 0 ? base.pointSize * scale : base.pointSize);
  if (name == QLatin1String("SF Pro Text"))
    return m_walk && m_walk->systemFont ? platform::Font{m_walk->systemFont->family, pointSize, 0}
                                        : platform::Font::systemFont(pointSize);
  return platform::Font{name.isEmpty() ? base.family : name, pointSize, 0};
}

void QVTextStorage::applyTheme(int16_t slot, TextRange r) {
  namespace attr = platform::attr;
  if (slot != 0 && !m_useSyntaxHighlighting) return;
  if (m_theme == nullptr) {
    logDebug(debug_bit::theme, QStringLiteral("No valid theme to apply"));
    return;
  }
  const auto s = uint8_t(slot);
  if (!theme_style_is_defined(m_theme, s)) return;
  if (r.length <= 0 || r.location < 0 || r.end() > m_backing.length()) return;
  // A slot's edits depend on the slot alone during a pass: they are worked
  // out at its first token and replayed at the others.
  std::optional<platform::AttributeEdits::Sequence>* cached = nullptr;
  if (t_recording.slotEdits != nullptr && t_recording.edits != nullptr) {
    const auto index = std::size_t(uint16_t(slot));
    if (index >= t_recording.slotEdits->size()) t_recording.slotEdits->resize(index + 1);
    cached = &(*t_recording.slotEdits)[index];
    if (cached->has_value()) {
      t_recording.edits->replay(**cached, r);
      return;
    }
    cached->emplace();
    t_recording.edits->beginSequence(&**cached);
  }
  if (theme_font_name(m_theme, s)[0] != '\0' || theme_font_size(m_theme, s) != 0 ||
      theme_font_scale(m_theme, s) != 0)
    styleAttribute(attr::font, QVariant::fromValue(fontForSlot(slot)), r);
  const color background = theme_background_color(m_theme, s);
  if (slot != 0 && background.alpha != 0)
    styleAttribute(attr::backgroundColor, QVariant::fromValue(platformColor(background)), r);
  const color foreground = theme_foreground_color(m_theme, s);
  if (foreground.alpha != 0)
    styleAttribute(attr::foregroundColor, QVariant::fromValue(platformColor(foreground)), r);
  if (theme_bold(m_theme, s)) addFontTraits(platform::fonttrait::bold, r);
  if (theme_italic(m_theme, s)) addFontTraits(platform::fonttrait::italic, r);
  if (const int underline = theme_underline(m_theme, s))
    styleAttribute(attr::underlineStyle, underline, r);
  if (const int superscript = theme_superscript(m_theme, s))
    styleAttribute(attr::superscript, superscript, r);
  const bool plain = theme_left_indent(m_theme, s) == 0 && theme_text_alignment(m_theme, s) == 0 &&
                     theme_left_first_indent(m_theme, s) == 0 &&
                     theme_right_indent(m_theme, s) == 0 && theme_para_space(m_theme, s) == 0 &&
                     theme_para_space_before(m_theme, s) == 0 &&
                     theme_left_first_indent(m_theme, 0) == 0 &&
                     theme_para_space(m_theme, 0) == 0 && theme_para_space_before(m_theme, 0) == 0;
  if (!plain) {
    platform::ParagraphStyle style = paragraphStyleWithIndent(
        theme_left_indent(m_theme, s), theme_left_first_indent(m_theme, s),
        theme_text_alignment(m_theme, s), theme_writing_direction(m_theme, s));
    style.tailIndent = -theme_right_indent(m_theme, s);
    style.paragraphSpacing = theme_para_space(m_theme, s);
    style.paragraphSpacingBefore = theme_para_space_before(m_theme, s);
    styleAttribute(attr::paragraphStyle, QVariant::fromValue(style), r);
  }
  if (cached != nullptr) t_recording.edits->endSequence();
  if (t_recording.edits == nullptr) edited(platform::editmask::attributes, r, 0);
}

void QVTextStorage::addLink(const QString& value, TextRange r) {
  if (r.length <= 0 || r.location < 0 || r.end() > m_backing.length()) return;
  styleAttribute(platform::attr::link, value, r);
}

bool QVTextStorage::stringIsValidURL(const QString& text) {
  QString s = text.trimmed();
  const qsizetype blank = firstBlank(s);
  if (blank >= 0) s.truncate(blank);
  const auto passes = [](const QString& candidate) {
    const QUrl url(candidate, QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme();
    if (scheme.isEmpty()) return false;
    return !url.host().isEmpty() || scheme == QLatin1String("mailto") ||
           scheme == QLatin1String("message");
  };
  if (passes(s)) return true;
  return passes(QString(s).replace(QStringLiteral(":///"), QStringLiteral("://")));
}

// --- the token walk -------------------------------------------------------------

void QVTextStorage::applyHighlightingForTokenTree(token* first) {
  std::vector<WalkStep> pending;
  for (token* t = first; t != nullptr; t = t->next) walkSubtree(t, pending);
}

void QVTextStorage::walkSubtree(token* top, std::vector<WalkStep>& pending) {
  // Iterative, so that deeply nested text cannot exhaust the stack: children
  // before the next sibling, as a recursive walk would go.
  // The next sibling is fetched from memory while the token is walked.
  pending.clear();
  Cover own;
  if (walkToken(top, Cover{}, own) && top->child != nullptr) pending.push_back({top->child, own});
  while (!pending.empty()) {
    const WalkStep step = pending.back();
    pending.pop_back();
    token* t = step.t;
    if (t->next != nullptr) {
      __builtin_prefetch(t->next);
      pending.push_back({t->next, step.cover});
    }
    own = Cover{};
    if (walkToken(t, step.cover, own) && t->child != nullptr) pending.push_back({t->child, own});
  }
}

void QVTextStorage::walkChainInParts(token* first, qsizetype length) {
  // The chain is cut into batches of top-level blocks, about a 64th of the
  // text each, which the threads take in turn: the walk of a block touches
  // its own tokens only. A thread takes a batch by following the chain to
  // its end, so that the chain is followed once, by all of them together.
  const auto threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  const qsizetype batchLength = std::max<qsizetype>(length / 64, 1);
  std::vector<platform::AttributeEdits> edits(std::size_t(length / batchLength + 2),
                                              platform::AttributeEdits(m_walk->font));
  std::mutex lock;
  token* next = first;
  std::size_t batches = 0;
  const auto walkBatches = [&] {
    std::vector<WalkStep> pending;
    for (;;) {
      std::unique_lock hold(lock);
      token* from = next;
      if (from == nullptr) return;
      token* to = from;
      const qsizetype end = qsizetype(from->start) + batchLength;
      // The last batch there is room for takes the rest.
      while (to != nullptr && (qsizetype(to->start) < end || batches + 1 == edits.size()))
        to = to->next;
      next = to;
      platform::AttributeEdits& batch = edits[batches++];
      hold.unlock();
      batch.reserve(std::size_t(batchLength / 8));  // as the whole pass reserves
      // Sequences hold the value numbers of the edits they were recorded in.
      std::vector<std::optional<platform::AttributeEdits::Sequence>> slotEdits;
      t_recording = {&batch, &slotEdits};
      for (token* t = from; t != to; t = t->next) walkSubtree(t, pending);
      t_recording = {};
    }
  };
  // A walk done here, for want of a thread, ends this thread's recording.
  const Recording recording = t_recording;
  std::vector<std::future<void>> walks;
  for (unsigned thread = 0; thread < threads; ++thread)
    walks.push_back(platform::asyncOrHere(walkBatches));
  for (std::future<void>& walk : walks) walk.get();
  t_recording = recording;
  t_recording.edits->append(std::span(edits).first(batches));
}

bool QVTextStorage::walkSwitch(bool WalkSettings::*setting, const char* key) const {
  return m_walk ? *m_walk.*setting : defaults().boolValue(QLatin1String(key));
}

// Styles one token; true when its children are to be walked.
bool QVTextStorage::walkToken(token* t, const Cover& cover, Cover& own) {
  const auto text = [this](qsizetype from, qsizetype length) {
    return m_backing.substring({from, length});
  };
  bool descend = false;
  const auto walkChildren = [&] { descend = true; };
  // The token's own slot over a range of it (nested pairs of one kind take
  // theirs once).
  const auto styleOwn = [&](int16_t slot, TextRange r) {
    if (slot != cover.slot || r.location < cover.start || r.end() > cover.end) applyTheme(slot, r);
    own = {slot, r.location, r.end()};
  };
  const auto closerTakesOpener = [&] {
    if (token* c = t->child) c->tail->type = c->type;
  };
  const auto asReference = [&] {
    closerTakesOpener();
    styleOwn(int16_t(t->type), tokenRange(t));
    walkChildren();
  };
  const auto asImage = [&] {
    asReference();
    token* parens = t->next;
    if (parens == nullptr || parens->type != k::parens) return;
    const TextRange inside{qsizetype(parens->start) + 1, qsizetype(parens->length) - 2};
    if (inside.length > 0 && walkSwitch(&WalkSettings::links, "QVMakeLinksClickable")) {
      const QString raw = text(inside.location, inside.length);
      if (stringIsValidURL(raw)) {
        QString value = trimmedLinkText(raw);
        const qsizetype blank = firstBlank(value);
        if (blank >= 0) value.truncate(blank);
        addLink(value, {inside.location, value.size()});
      }
    }
    parens->type = k::linkParens;
    if (token* open = parens->child) {
      open->type = k::linkParenOpen;
      if (open->partner != nullptr) open->partner->type = k::linkParenClose;
    }
  };

  switch (t->type) {
    case k::root:
      walkChildren();
      return descend;
    case k::codeFenced:
    case k::codeIndented:
    case k::codeSpan:
    case k::math: {
      styleOwn(int16_t(t->type), tokenRange(t));
      token* opener = t->child;
      if (opener == nullptr) return false;
      token* closer = opener->tail;
      if (isCodeDelimiter(opener->type)) {
        applyTheme(int16_t(opener->type), tokenRange(opener));
        if (closer != nullptr) applyTheme(int16_t(closer->type), tokenRange(closer));
      } else if (opener->type == k::lineFenceClosing && opener->child != nullptr) {
        const auto slot = int16_t(opener->child->type);
        applyTheme(slot, tokenRange(opener));
        if (closer != nullptr) applyTheme(slot, tokenRange(closer));
      }
      return descend;
    }
    case k::bulletListTight:
    case k::bulletListLoose:
    case k::orderedListTight:
    case k::orderedListLoose: {
      token* lastItem = t->child != nullptr ? t->child->tail : nullptr;
      token* lastBlock =
          lastItem != nullptr && lastItem->child != nullptr ? lastItem->child->tail : nullptr;
      if (lastBlock != nullptr && lastBlock->type == k::emptyBlock && lastBlock->child != nullptr) {
        uint64_t trailing = 0;
        for (token* e = lastBlock->child->tail; e != nullptr && isLineEnd(e->type); e = e->prev)
          trailing += e->length;
        t->length = trailing < t->length ? t->length - trailing : 0;
      }
      styleOwn(int16_t(t->type), tokenRange(t));
      walkChildren();
      return descend;
    }
    case k::metadata:
      styleOwn(int16_t(t->type), tokenRange(t));
      return descend;
    case k::angles: {
      const TextRange inside{qsizetype(t->start) + 1, qsizetype(t->length) - 2};
      if (inside.length > 0 && !hasChildOfKind(t, k::angles) &&
          walkSwitch(&WalkSettings::links, "QVMakeLinksClickable")) {
        const QString raw = text(inside.location, inside.length);
        if (stringIsValidURL(raw)) addLink(trimmedLinkText(raw), inside);
      }
      asReference();
      return descend;
    }
    case k::abbreviation:
    case k::footnote:
    case k::glossary:
    case k::citation:
    case k::variable:
      asReference();
      return descend;
    case k::brackets: {
      token* opener = t->child;
      token* inner = opener != nullptr ? opener->next : nullptr;
      if (inner != nullptr && inner->type == k::brackets && inner->start == t->start + 1 &&
          inner->length + 2 == t->length && !hasChildOfKind(inner, k::brackets) &&
          walkSwitch(&WalkSettings::wikiLinks, "QVSupportWikiLinks")) {
        const QString name = text(qsizetype(inner->start) + 1, qsizetype(inner->length) - 2);
        if (logs(debug_bit::edits))
          logDebug(debug_bit::edits, QStringLiteral("Wiki Link: '%1'").arg(name));
        addLink(name, tokenRange(t));
      }
      asImage();
      return descend;
    }
    case k::image:
      asImage();
      return descend;
    case k::bracesDouble:
      if (t->length >= 4 && !hasChildOfKind(t, k::bracesDouble) &&
          walkSwitch(&WalkSettings::transclusions, "EXT_TRANSCLUDE")) {
        const QString target = text(qsizetype(t->start) + 2, qsizetype(t->length) - 4);
        if (logs(debug_bit::edits))
          logDebug(debug_bit::edits, QStringLiteral("Link to transcluded file: '%1'").arg(target));
        addLink(target, tokenRange(t));
      }
      styleOwn(int16_t(t->type), tokenRange(t));
      walkChildren();
      return descend;
    case k::hashMark:
      if (walkSwitch(&WalkSettings::tags, "QVMakeTagsClickable")) {
        // From the character before the tag (for the look-behind) to its
        // line's break (which ends any tag): the match is the whole text's.
        const auto start = qsizetype(t->start);
        const qsizetype from = std::max<qsizetype>(start - 1, 0);
        const qsizetype n = m_backing.length();
        qsizetype to = std::min(start, n);
        while (to < n && !platform::ParagraphIndex::isBreak(m_backing.characterAt(to).unicode()))
          ++to;
        to = std::min(to + 1, n);
        if (const auto tag = hashtagAt(text(from, to - from), start - from))
          addLink(text(from + tag->location, tag->length), {from + tag->location, tag->length});
      }
      return descend;
    case k::lineBreak:
      styleAttribute(platform::attr::lineBreak, true, tokenRange(t));
      styleOwn(int16_t(t->type), tokenRange(t));
      return descend;
    default:
      styleOwn(int16_t(t->type), tokenRange(t));
      walkChildren();
      return descend;
  }
}

}  // namespace editor
