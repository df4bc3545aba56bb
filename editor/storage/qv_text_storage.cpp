/*
 * Keeps an attributed UTF-16 copy of the text in step with the UTF-8 text held by the engine
 * handle. A change is made in the handle first, whose filters and commands may alter what was
 * asked; the handle is then asked which bytes it replaced and inserted, and mirrorChange carries
 * that difference into the copy. The mirroring notes which blocks need styling before it closes
 * its edit, and processEditing picks those notes up, styles, and clears them. Typing, commands,
 * pastes, undo and redo share this path, so a handle change has to be mirrored once, before the
 * next one overwrites its record. Selection moves and statistics stop at the handle.
 */
#include "editor/storage/qv_text_storage.h"

#include <QDebug>
#include <QStringDecoder>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "editor/storage/elastic_tabstops.h"
#include "editor/storage/qv_text_storage_p.h"
#include "editor/storage/view_hooks.h"
#include "platform/dispatch.h"
#include "platform/support_files.h"
#include "platform/text/layout_manager.h"
#include "platform/text/text_container.h"
#include "platform/text/text_view.h"
#include "platform/user_defaults.h"
#include "platform/widgets/pasteboard.h"
#include "textengine/textengine.h"

namespace editor {

using platform::kNotFound;
using platform::kNotFoundRange;
using platform::TextRange;

namespace {

// Marks two things in the handle's answers: a replaced range with this location means there is no
// change to mirror, and a highlight range with this length runs to the end of the text.
constexpr uint64_t kNoByte = UINT64_MAX;
// The filters that only typed text runs: pairs, period, Tab, Enter, placeholders.
constexpr uint64_t kTypingFilters =
    SMART_PAIRS | SMART_PERIOD | SMART_TABS | SMART_ENTER | SMART_TAB_PLACEHOLDER;
// Five flags, five bits (0x4000, 0x10, 0x8, 0x4, 0x2). Renumbering a flag in the engine's header
// stops the build here instead of silently changing which filters are masked.
static_assert(kTypingFilters == 0x401E);

// Clipboard text for the "%clipboard" placeholder and the scripts.
bool storage_clipboard_text(char** text, uint64_t* length) {
  // The buffer comes from malloc and is not freed here: on true it belongs to the caller. On false
  // neither out-parameter is written.
  const QString s = platform::Pasteboard::general().string();
  // Null means no text on the pasteboard; an empty but non-null string goes on and yields a buffer
  // holding just the terminator, with length 0.
  if (s.isNull()) return false;
  const QByteArray utf8 = s.toUtf8();
  auto* copy = static_cast<char*>(std::malloc(size_t(utf8.size()) + 1));
  if (copy == nullptr) return false;
  // One byte more than size() is copied because QByteArray keeps a terminating zero after its
  // data.
  std::memcpy(copy, utf8.constData(), size_t(utf8.size()) + 1);
  *text = copy;
  *length = uint64_t(utf8.size());
  return true;
}

// Inserted bytes as text; empty when they are not valid UTF-8.
QString decodeInserted(const char* bytes, uint64_t length) {
  if (bytes == nullptr || length == 0) return {};
  // Stateless makes a sequence cut off at the end count as an error; otherwise the decoder would
  // hold it back for a next call that never comes.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a proxy that does its work when converted to QString. Declaring s as auto
  // would let hasError() be asked before anything was decoded.
  QString s = decoder.decode(QByteArrayView(bytes, qsizetype(length)));
  return decoder.hasError() ? QString() : s;
}

}  // namespace

// --- construction -------------------------------------------------------------

QVTextStorage::QVTextStorage(platform::UserDefaults* defaultsStore)
    : m_defaultsStore(defaultsStore != nullptr ? defaultsStore
                                               : &platform::UserDefaults::standard()),
      m_alive(std::make_shared<Alive>()) {
  // Queued engine rebuilds reach the storage through this shared block rather than through a plain
  // pointer, so the destructor can cut them off.
  m_alive->storage = this;
  m_elasticTabStopMinWidth = defaults().doubleValue(QStringLiteral("QVElasticTabstopMinWidth"));
  m_invalidAttrs.insert(platform::attr::foregroundColor,
                        QVariant::fromValue(platform::Color::textColor()));
  setUseSyntaxHighlighting(defaults().boolValue(QStringLiteral("QVUseSyntaxHighlighting")));
  m_useUndoHistoryMode = defaults().boolValue(QStringLiteral("SMART_HISTORY_UNDO"));
  m_requireDelimiter = defaults().boolValue(QStringLiteral("REQUIRE_DELIMITER"));
  // The engine below is built over this handle's shadow text, and the setters further down pass
  // values to the handle, so it has to exist before them.
  m_qv = qv_new("", 0, quiveraOptions());
  const uint64_t extensions = zrnExtensions();
  const auto language = uint16_t(defaults().integerValue(QStringLiteral("zrnLanguage")));
  m_engine = zrn_engine_from_dstring(qv_shadow_text(m_qv), extensions);
  zrn_engine_use_language(m_engine, language);
  // Recorded next to the engine they were built with; a parse on another thread notes these values
  // when it starts.
  m_engineFlags = extensions;
  m_engineLanguage = language;
  // The handle gets the same dialect as the engine, since it exports ranges and finds the blocks
  // to highlight by its own markup settings.
  qv_set_markup_extensions(m_qv, extensions);
  qv_set_markup_language(m_qv, int16_t(language));
  setDebugLogLevel(int16_t(defaults().integerValue(QStringLiteral("QVDebugLevel"))));
  assignSmartPairs();
  setUndoCoalesceLevel(int16_t(defaults().integerValue(QStringLiteral("undoCoalescing"))));
  loadDefaultsFromPreferences();
  assignCriticMarkupComment();
  setUseElasticTabstops(defaults().boolValue(QStringLiteral("useElasticTabstops")));
  qv_set_clipboard_callback(m_qv, storage_clipboard_text);
  // Observing starts last, so that a change of the defaults meets a storage whose handle, engine
  // and themes are already set up.
  observeUserDefaults();
}

QVTextStorage::~QVTextStorage() {
  {
    // A rebuild still in the queue shares ownership of m_alive and may outlive the storage.
    // Clearing the pointer under the engine lock keeps it from being cleared in the middle of such
    // work; the inner scope releases the lock before the teardown.
    std::lock_guard lock(m_alive->engineLock);
    m_alive->storage = nullptr;
  }
  if (m_qv != nullptr) stopObservingUserDefaults();
  // A parse may still be running or hold a finished tree, so it is dropped while the storage's
  // members are intact.
  dropWholeTextParse();
  // The engine was built over the shadow text that belongs to the handle, so it goes before the
  // handle does.
  zrn_engine_dispose(m_engine, false);
  qv_free(m_qv);
  theme_free(m_theme);
  theme_free(m_defaults);
}

void QVTextStorage::logDebug(int bit, const QString& message) const {
  if ((m_debugLogLevel & bit) != 0) qInfo().noquote() << message;
}

// The handle logs by its own copy of the level, so both are set together; this needs m_qv to be
// created already.
void QVTextStorage::setDebugLogLevel(int16_t level) {
  m_debugLogLevel = level;
  qv_set_debug_level(m_qv, level);
}

// --- primitives ---------------------------------------------------------------

platform::Attributes QVTextStorage::attributesAt(qsizetype index, TextRange* effective) const {
  // A negative index gets the fallback attributes too. Its effective range is one position long,
  // never empty, so a caller that steps by effective ranges still advances.
  if (index >= 0 && index < m_backing.length()) return m_backing.attributesAt(index, effective);
  if (effective != nullptr) *effective = {index, 1};
  return m_invalidAttrs;
}

void QVTextStorage::enumerateAttributes(
    TextRange range,
    const std::function<void(const platform::Attributes&, TextRange, bool&)>& fn) const {
  m_backing.enumerateAttributes(range, fn);
}

void QVTextStorage::setAttributes(const platform::Attributes& attributes, TextRange range) {
  // A range that is only partly outside counts as outside as a whole: with 10 characters, {8, 5}
  // ends at 13 and styles no text, only the fallback attributes. {10, 0} ends at 10 and passes on
  // to the backing store.
  if (m_backing.length() == 0 || range.location < 0 || range.length < 0 ||
      range.end() > m_backing.length()) {
    m_invalidAttrs = attributes;
    return;
  }
  beginEditing();
  m_backing.setAttributes(attributes, range);
  // Reported as attributes only, with no change in length. No highlight range is noted, so
  // processEditing stops early for such an edit.
  edited(platform::editmask::attributes, range, 0);
  endEditing();
}

void QVTextStorage::replaceCharacters(TextRange range, const QString& text) {
  if (m_qv == nullptr) return;
  replaceCharacters(range, text, text.toUtf8());
}

void QVTextStorage::loadText(const QString& text, const QByteArray& utf8) {
  if (m_qv == nullptr) return;
  // Bytes that cannot be the text's, by their UTF-16 length, are not taken.
  const bool given = !utf8.isNull() && qv_utf16_length(utf8.constData(), uint64_t(utf8.size())) ==
                                           uint64_t(text.size());
  // Remembered so that a storage with undo recording already off does not come out of a load with
  // it on.
  const bool recording = qv_options_are_enabled(m_qv, RECORD_UNDO);
  if (recording) qv_disable_options(m_qv, RECORD_UNDO);
  // Calls the overload that takes the bytes, so that a caller's UTF-8 form is used without
  // encoding the text again.
  replaceCharacters({0, m_backing.length()}, text, given ? utf8 : text.toUtf8());
  if (recording) qv_enable_options(m_qv, RECORD_UNDO);
  // Steps recorded earlier describe the text just replaced and could not be applied to the new
  // one.
  resetUndoStack();
}

void QVTextStorage::replaceCharacters(TextRange range, const QString& text,
                                      const QByteArray& utf8) {
  if (logs(debug_bit::edits))
    logDebug(debug_bit::edits, QStringLiteral("Replace (%1:%2) with '%3'")
                                   .arg(range.location)
                                   .arg(range.length)
                                   .arg(text));
  // Converted against the text as it stands, so this comes before the handle is changed.
  const ::range bytes = byte_range_from_NSRange(range);
  // The handle refuses a location past the end without clearing its last
  // change; stopping here keeps that change from being mirrored twice.
  if (bytes.location == UINT64_MAX) return;
  // The whole option word is saved, not just the bits touched below. With the five filters on
  // (0x401E), a replacement outside typing runs with them off and KEEP_SELECTION on; typing with
  // limitFeatures set only loses the filters.
  const qv_options saved = qv_get_options(m_qv);
  qv_options options = saved;
  if (!m_isTyping)
    options = (options & ~kTypingFilters) | KEEP_SELECTION;
  else if (m_limitFeatures)
    options &= ~kTypingFilters;
  // Text replacing the whole text, with no typing filters and no outer edit
  // to change it before it is processed, is parsed while it is set up. So is
  // the text that a replacement of most of it leaves: that text is then
  // highlighted whole, in one pass, as if it had been set whole.
  if (!m_isTyping && !isEditing() && !isProcessingEditing()) {
    // Started before the handle takes the text, so that the parse runs alongside the replacement
    // and the mirroring.
    if (range.location == 0 && range.length == m_backing.length())
      startWholeTextParse(text);
    else
      startSpanningParse(range, text);
  }
  if (options != saved) qv_set_options(m_qv, options);
  qv_replace(m_qv, bytes.location, bytes.length, utf8.constData(), kNoByte);
  // Put back before the mirroring, so that whatever runs when the edit is processed sees the
  // lasting options and not the ones borrowed for this replacement.
  if (options != saved) qv_set_options(m_qv, saved);
  // Points at this call's arguments and lets mirrorChange reuse the QString instead of decoding
  // the handle's bytes. It is cleared right after the mirroring because the pointers mean nothing
  // once the call returns.
  m_inserting = {&text, &utf8};
  updateBackingStore();
  m_inserting = {};
  dropArmedWholeTextParse();  // a refused change, or one left to an outer edit
}

// Makes one edit per range in the handle but reports them as a single change that spans from the
// first difference to the last. For "a x b x c" with both x replaced by "yy", the common start is
// 2 bytes and the common end 2, so {2, 5} is replaced by {2, 7}.
void QVTextStorage::replaceCharactersInRanges(const std::vector<TextRange>& ranges,
                                              const QString& text) {
  if (m_qv == nullptr) return;
  const std::vector<::range> bytes = byte_ranges_from_NSRanges(ranges);
  // The handle records only the last of the several edits as its change, so
  // the change is measured here: the text before, against the text after.
  const DString* current = qv_text(m_qv);
  // A copy, since the edit below changes the handle's text and the comparison needs the old bytes.
  const std::string before(current->text, current->length);
  qv_set_selections(m_qv, bytes.data(), bytes.size());
  qv_replace_in_selections(m_qv, text.toUtf8().constData(), kNoByte);
  const DString* after = qv_text(m_qv);
  const std::string_view now(after->text, after->length);
  const size_t shorter = std::min(before.size(), now.size());
  // Bytes are compared, so the match can end inside a character: "é" (C3 A9) against "è" (C3 A8)
  // gives a prefix of 1, which is moved back to 0 further down.
  size_t prefix =
      size_t(std::mismatch(before.begin(), before.begin() + qsizetype(shorter), now.begin()).first -
             before.begin());
  size_t suffix = 0;
  // Bounded by what the prefix left over, so the two never overlap. From "aa" to "aaa" the prefix
  // is 2 and the suffix stays 0, which reads as one byte inserted at 2.
  while (suffix < shorter - prefix &&
         before[before.size() - 1 - suffix] == now[now.size() - 1 - suffix])
    ++suffix;
  // Both ends on character boundaries.
  const auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  while (prefix > 0 && prefix < before.size() && continuation(before[prefix])) --prefix;
  while (suffix > 0 && continuation(before[before.size() - suffix])) --suffix;
  // The text came out the same, so no edit is opened and the document's change count stays as it
  // is.
  if (prefix == before.size() && prefix == now.size()) return;
  mirrorChange({prefix, before.size() - suffix - prefix}, {prefix, now.size() - suffix - prefix});
}

// Call it once after a handle operation: the handle keeps its last change on record, and a second
// call would apply that change to the backing store again.
void QVTextStorage::updateBackingStore() {
  if (m_qv == nullptr) return;
  const ::range replaced = qv_replaced_range(m_qv);
  if (replaced.location == kNoByte) return;
  mirrorChange(replaced, qv_new_range(m_qv));
}

// Runs when the handle already holds the new text and the backing store still the old one. So
// replaced is measured in the old text and inserted in the new. The fields that processEditing
// reads are all filled in before the edit is opened and closed.
void QVTextStorage::mirrorChange(::range replaced, ::range inserted) {
  // The text being inserted, when the handle took it as it is (and it reads
  // back the same from UTF-8); otherwise the bytes the handle inserted.
  const DString* now = qv_text(m_qv);
  // Filters can make the handle insert something other than what it was given, such as a closing
  // partner to a typed bracket; then length or bytes differ and the text is read back. The length
  // test subtracts, after the location is checked, so that it cannot wrap around. A lone surrogate
  // also forces reading back, as UTF-8 cannot carry it.
  QString insertedText;
  if (m_inserting.utf8 != nullptr && inserted.length == uint64_t(m_inserting.utf8->size()) &&
      inserted.location <= now->length && now->length - inserted.location >= inserted.length &&
      std::memcmp(now->text + inserted.location, m_inserting.utf8->constData(), inserted.length) ==
          0 &&
      QStringView(*m_inserting.text).isValidUtf16()) {
    insertedText = *m_inserting.text;
  } else {
    // Filled with an allocated copy that is freed below. Should it stay null, decodeInserted gives
    // an empty string and free does nothing.
    char* copy = nullptr;
    uint64_t copyLength = 0;
    qv_text_in_range(m_qv, inserted.location, inserted.length, &copy, &copyLength);
    insertedText = decodeInserted(copy, copyLength);
    std::free(copy);
  }
  // Must be worked out before the backing store changes, as these bytes exist only in the old
  // text. In "éab" the byte range {2, 1} is the character range {1, 1}, because "é" takes two
  // bytes.
  const TextRange replacedChars = characterRangeFromByteRange(replaced, m_backing);
  // Lets a parse running on another thread be matched with the text it was started for.
  ++m_textVersion;
  const auto insertedLength = qsizetype(insertedText.size());
  // The start is the same before and after the edit; the length is that of the new text.
  m_editedCharRange = {replacedChars.location, insertedLength};
  // The blocks around the edit; a fence among them is checked after parsing
  // them (it may pair with another one past them).
  const ::range highlight =
      qv_highlight_blocks_for_edit(m_qv, uint64_t(replacedChars.location),
                                   uint64_t(replacedChars.length), uint64_t(insertedLength));
  // A length of -1 stands for "to the end of the text" and is resolved in processEditing, once the
  // new length is in place.
  m_highlightCharRange = {qsizetype(highlight.location),
                          highlight.length == kNoByte ? -1 : qsizetype(highlight.length)};
  // Three is the length of the shortest fence, so a shorter range needs no search; an open-ended
  // range already reaches the end and is not checked.
  m_highlightChecksFences = highlight.length != kNoByte && highlight.length >= 3 &&
                            qv_range_has_fence(m_qv, highlight.location, highlight.length);
  // Forgets any earlier styling of a pending range, since the new text has yet to be styled.
  m_highlightPending = false;
  // The tree no longer matches the text; free it off the main thread.
  if (token* stale = qv_take_highlight_tree(m_qv))
    platform::backgroundAsync([stale] { token_drop_chain(stale); });
  beginEditing();
  if (logs(debug_bit::edits))
    logDebug(debug_bit::edits, QStringLiteral("before range: (%1:%2)")
                                   .arg(replacedChars.location)
                                   .arg(replacedChars.length));
  if (logs(debug_bit::edits))
    logDebug(debug_bit::edits, QStringLiteral("str length: %1u").arg(m_backing.length()));
  m_backing.replaceCharacters(replacedChars, insertedText);
  // The range is given in the new text together with the growth: replacing 2 characters by 5
  // reports a length of 5 and a change of +3.
  edited(platform::editmask::characters, {replacedChars.location, insertedLength},
         insertedLength - replacedChars.length);
  endEditing();
  updateChangeCount(change_type::done);
}

// Styles the blocks noted by mirrorChange. Styling comes first and may widen the range, then
// attributes are fixed, tab stops aligned and layout managers told, all over the range that
// styling answered.
void QVTextStorage::processEditing() {
  platform::TextStorage::processEditing();
  // Nothing is noted for edits that change attributes only, so they end here and do not set off
  // another highlighting.
  if (m_highlightCharRange.location == kNotFound) return;
  const qsizetype n = m_backing.length();
  TextRange r = m_highlightCharRange;
  // The noted range is fitted to the current text: with 100 characters, {40, -1} becomes {40, 60}.
  // Comparing with n - location avoids adding two lengths that could overflow.
  r.location = std::clamp<qsizetype>(r.location, 0, n);
  if (r.length < 0 || r.length > n - r.location) r.length = n - r.location;
  if (!m_highlightPending) r = applyHighlightingToCharacterRange(r);
  fixAttributes(r);
  if (m_useElasticTabstops)
    QVElasticTabstops::alignTabStops(*this, r, m_writingDirection, m_elasticTabStopMinWidth);
  if (m_editedCharRange.location != kNotFound) {
    // The range told runs from the start of the edit to the end of the styled range: an edit at 50
    // with {40, 30} styled gives {50, 20}. The lower bound of 0 covers a styled range that ends
    // before the edit.
    const qsizetype start = std::min(m_editedCharRange.location, n);
    const TextRange told{start, std::max<qsizetype>(r.end() - start, 0)};
    // Loops over a copy of the list, so a manager added or removed during the calls does not
    // disturb the iteration.
    for (platform::LayoutManager* lm : std::vector(layoutManagers()))
      lm->processEditingForTextStorage(*this, platform::editmask::attributes, told, 0, told);
  }
  // Emptied here so that the next pass does not style the same blocks again unless a new change
  // notes them.
  m_editedCharRange = kNotFoundRange;
  m_highlightCharRange = kNotFoundRange;
  m_highlightPending = false;
  m_highlightChecksFences = false;
  dropArmedWholeTextParse();  // not taken: highlighting off, or another range
}

// --- change count relay -------------------------------------------------------

void QVTextStorage::updateChangeCount(uint64_t changeType) {
  if (layoutManagers().empty()) return;
  platform::TextContainer* container = layoutManagers().front()->textContainer();
  platform::TextView* view = container != nullptr ? container->textView() : nullptr;
  if (view == nullptr) return;
  // A window of some other class, or no window, gives null here, and the links after it stay null,
  // so nothing is called.
  auto* window = dynamic_cast<DocumentWindow*>(view->window());
  DocumentWindowController* controller = window != nullptr ? window->windowController() : nullptr;
  ChangeCountDocument* document = controller != nullptr ? controller->document() : nullptr;
  if (document != nullptr) document->updateChangeCount(changeType);
}

// --- commands -------------------------------------------------------------------

template <class Command>
void QVTextStorage::runOnSelections(const std::vector<TextRange>& ranges, Command command) {
  // Selection commands take no ranges of their own; they work on the selections stored in the
  // handle, which therefore have to be set first.
  const std::vector<::range> bytes = byte_ranges_from_NSRanges(ranges);
  qv_set_selections(m_qv, bytes.data(), bytes.size());
  command(m_qv);
  updateBackingStore();
}

// Runs a command on one range, then mirrors its change. With keepSelection the command gets a
// pointer to the local range and may rewrite it; the rewritten value is not read here. Engine
// functions without that parameter are wrapped in a lambda that drops it.
template <class Command>
void QVTextStorage::runOnRange(TextRange range, Command command, bool keepSelection) {
  ::range bytes = byte_range_from_NSRange(range);
  command(m_qv, bytes.location, bytes.length, keepSelection ? &bytes : nullptr);
  updateBackingStore();
}

template <class Command>
void QVTextStorage::pasteAs(const QString& text, TextRange range, Command command) {
  const ::range bytes = byte_range_from_NSRange(range);
  // Created and freed by this method, so the command may use the string only during its call.
  DString* s = d_string_new(text.toUtf8().constData());
  command(m_qv, bytes.location, bytes.length, s);
  updateBackingStore();
  d_string_free(s, true);
}

// Expands to one public method per engine function, all with the same body. A new selection
// command needs its declaration in the class and one line below.
#define QV_SELECTION_COMMAND(method, call)                           \
  void QVTextStorage::method(const std::vector<TextRange>& ranges) { \
    runOnSelections(ranges, call);                                   \
  }
QV_SELECTION_COMMAND(lowerCase, qv_lower_case)
QV_SELECTION_COMMAND(sentenceCase, qv_sentence_case)
QV_SELECTION_COMMAND(titleCase, qv_title_case)
QV_SELECTION_COMMAND(upperCase, qv_upper_case)
QV_SELECTION_COMMAND(applyCriticMarkupAddition, qv_apply_critic_addition)
QV_SELECTION_COMMAND(applyCriticMarkupComment, qv_apply_critic_comment)
QV_SELECTION_COMMAND(applyCriticMarkupDeletion, qv_apply_critic_deletion)
QV_SELECTION_COMMAND(applyCriticMarkupHighlight, qv_apply_critic_highlight)
QV_SELECTION_COMMAND(applyCriticMarkupSubstitution, qv_apply_critic_substitution)
QV_SELECTION_COMMAND(shiftLeft, qv_shift_left)
QV_SELECTION_COMMAND(shiftRight, qv_shift_right)
QV_SELECTION_COMMAND(shiftUp, qv_shift_up)
QV_SELECTION_COMMAND(shiftDown, qv_shift_down)
QV_SELECTION_COMMAND(addEmphasis, qv_add_emphasis)
QV_SELECTION_COMMAND(addStrong, qv_add_strong)
QV_SELECTION_COMMAND(makeLink, qv_make_link)
#undef QV_SELECTION_COMMAND

// Commands that keep the range selected take the selection out-parameter.
#define QV_KEEPING_COMMAND(method, call) \
  void QVTextStorage::method(TextRange range) { runOnRange(range, call, true); }
QV_KEEPING_COMMAND(cleanupFull, qv_cleanup_full)
QV_KEEPING_COMMAND(cleanupHTMLEntities, qv_cleanup_html_entities)
QV_KEEPING_COMMAND(cleanupLists, qv_cleanup_lists)
QV_KEEPING_COMMAND(cleanupMetadata, qv_cleanup_metadata)
QV_KEEPING_COMMAND(cleanupParagraphs, qv_cleanup_paragraphs)
QV_KEEPING_COMMAND(cleanupSmartTypography, qv_cleanup_smart_typography)
QV_KEEPING_COMMAND(cleanupTables, qv_cleanup_tables)
QV_KEEPING_COMMAND(toggleListType, qv_toggle_list_type)
QV_KEEPING_COMMAND(convertListIndentToSpace, qv_list_indent_to_space)
QV_KEEPING_COMMAND(convertListIndentToTab, qv_list_indent_to_tab)
#undef QV_KEEPING_COMMAND

#define QV_RANGE_COMMAND(method, call)                                  \
  void QVTextStorage::method(TextRange range) {                         \
    runOnRange(                                                         \
        range,                                                          \
        [](_Quivera* h, uint64_t location, uint64_t length, ::range*) { \
          call(h, location, length);                                    \
        },                                                              \
        false);                                                         \
  }
QV_RANGE_COMMAND(convertRangeToATX, qv_convert_to_atx)
QV_RANGE_COMMAND(convertRangeToBlockquote, qv_convert_to_blockquote)
QV_RANGE_COMMAND(convertRangeToBulletedList, qv_convert_to_bulleted_list)
QV_RANGE_COMMAND(convertRangeToEnumeratedList, qv_convert_to_enumerated_list)
QV_RANGE_COMMAND(convertRangeToFencedBlock, qv_convert_to_fenced_block)
QV_RANGE_COMMAND(convertRangeToPlainText, qv_convert_to_plain_text)
QV_RANGE_COMMAND(decreaseATXLevel, qv_decrease_atx_level)
QV_RANGE_COMMAND(increaseATXLevel, qv_increase_atx_level)
QV_RANGE_COMMAND(acceptCriticMarkupChange, qv_accept_critic_change)
QV_RANGE_COMMAND(rejectCriticMarkupChange, qv_reject_critic_change)
#undef QV_RANGE_COMMAND

void QVTextStorage::pasteStringAsBlockquote(const QString& text, TextRange range) {
  pasteAs(text, range, qv_paste_as_blockquote);
}
void QVTextStorage::pasteStringAsBulletedList(const QString& text, TextRange range) {
  pasteAs(text, range, qv_paste_as_bulleted_list);
}
void QVTextStorage::pasteStringAsEnumeratedList(const QString& text, TextRange range) {
  pasteAs(text, range, qv_paste_as_enumerated_list);
}
void QVTextStorage::pasteStringAsTable(const QString& text, TextRange range) {
  pasteAs(text, range, qv_paste_as_table);
}
void QVTextStorage::pasteStringAsTableRows(const QString& text, TextRange range) {
  pasteAs(text, range, qv_paste_as_table_rows);
}

namespace {
// Sets the handle's selection, then lets the engine move it. The text does not change, so nothing
// is mirrored; mirroring here would apply the previous change a second time.
template <class Move>
void moveSelection(QVTextStorage& storage, TextRange range, Move move) {
  const ::range bytes = storage.byte_range_from_NSRange(range);
  qv_select_range(storage.handle(), bytes.location, bytes.length);
  move(storage.handle());
}
}  // namespace

void QVTextStorage::increaseSelection(TextRange r) {
  moveSelection(*this, r, qv_increase_selection);
}
void QVTextStorage::decreaseSelection(TextRange r) {
  moveSelection(*this, r, qv_decrease_selection);
}
void QVTextStorage::selectNextParagraph(TextRange r) {
  moveSelection(*this, r, qv_select_next_paragraph);
}
void QVTextStorage::selectPreviousParagraph(TextRange r) {
  moveSelection(*this, r, qv_select_previous_paragraph);
}
void QVTextStorage::selectNextCriticMarkupChange(TextRange r) {
  const ::range bytes = byte_range_from_NSRange(r);
  // Searches from the range passed in, without making it the handle's selection first as
  // moveSelection does.
  qv_select_next_critic_change(m_qv, bytes.location, bytes.length);
}
void QVTextStorage::selectPreviousCriticMarkupChange(TextRange r) {
  const ::range bytes = byte_range_from_NSRange(r);
  // Only the start of the range counts when searching backwards; its length is not used.
  qv_select_previous_critic_change(m_qv, bytes.location);
}

DString* QVTextStorage::zrnExportRangetoHTML(TextRange r) {
  const ::range bytes = byte_range_from_NSRange(r);
  return qv_export_range_to_html(m_qv, bytes.location, bytes.length);
}
DString* QVTextStorage::zrnExportRangetoLaTeX(TextRange r) {
  const ::range bytes = byte_range_from_NSRange(r);
  return qv_export_range_to_latex(m_qv, bytes.location, bytes.length);
}

// --- completion words and expansions ------------------------------------------

void QVTextStorage::addCompletionWord(const QString& w) {
  // The encoded bytes are a temporary that lives until the end of this statement, so the pointer
  // is good for the call and no longer. The other word and expansion methods below work the same
  // way.
  qv_add_completion_word(m_qv, w.toUtf8().constData());
}
void QVTextStorage::addCustomCompletionWord(const QString& w) {
  qv_add_custom_completion_word(m_qv, w.toUtf8().constData());
}
void QVTextStorage::eraseCustomCompletionDictionary() { qv_erase_custom_completions(m_qv); }
void QVTextStorage::addCompletionWordList(const QString& l) {
  qv_add_completion_word_list(m_qv, l.toUtf8().constData());
}
void QVTextStorage::addCompletionWordsFromText(const QString& t) {
  qv_add_completion_words_from_text(m_qv, t.toUtf8().constData());
}
void QVTextStorage::replaceCompletionWordList(const QString& l) {
  qv_replace_completion_word_list(m_qv, l.toUtf8().constData());
}
void QVTextStorage::replaceCompletionWordsFromText(const QString& t) {
  qv_replace_completion_words_from_text(m_qv, t.toUtf8().constData());
}
void QVTextStorage::loadExpansionFromString(const QString& json) {
  qv_load_expansions(m_qv, json.toUtf8().constData());
}
void QVTextStorage::loadExpansionFromFile(const QString& path) {
  // A file that yields no contents leaves the expansions already loaded in place.
  if (const std::optional<QByteArray> json = platform::readSupportFile(
          path, static_cast<std::int64_t>(kExpansionsFileLimit), "expansions"))
    qv_load_expansions(m_qv, json->constData());
}

// Changes the handle's dialect only; m_engine and the flags and language recorded for it are not
// touched here.
void QVTextStorage::setZRNExtensions(uint64_t flags) { qv_set_markup_extensions(m_qv, flags); }
void QVTextStorage::setZRNLanguage(int16_t language) { qv_set_markup_language(m_qv, language); }

// --- statistics ---------------------------------------------------------------

uint64_t QVTextStorage::byteLength() const { return uint64_t(qv_byte_length(m_qv)); }
uint64_t QVTextStorage::charLength() const { return uint64_t(qv_char_length(m_qv)); }
uint64_t QVTextStorage::charCount() const { return uint64_t(qv_char_count(m_qv)); }
uint64_t QVTextStorage::wordCount() const { return uint64_t(qv_word_count(m_qv)); }
uint64_t QVTextStorage::lineCount() const { return uint64_t(qv_line_count(m_qv)); }
uint64_t QVTextStorage::paraCount() const { return uint64_t(qv_para_count(m_qv)); }

// --- undo -----------------------------------------------------------------------

bool QVTextStorage::canUndo(uint64_t mask) { return qv_can_undo(m_qv, mask); }
bool QVTextStorage::canRedo(uint64_t mask) { return qv_can_redo(m_qv, mask); }

bool QVTextStorage::undo() {
  // A refused undo returns before the mirroring, because the handle's record may still hold an
  // earlier change that the backing store already has. redo() follows the same order.
  if (!qv_undo(m_qv)) return false;
  updateBackingStore();
  updateChangeCount(change_type::undone);
  return true;
}

bool QVTextStorage::redo() {
  if (!qv_redo(m_qv)) return false;
  updateBackingStore();
  updateChangeCount(change_type::redone);
  return true;
}

void QVTextStorage::setUndoCoalesceLevel(int16_t level) { qv_set_undo_coalesce_level(m_qv, level); }
void QVTextStorage::resetUndoStack() { qv_reset_undo_stack(m_qv); }
qv_undo_entry* QVTextStorage::undoStackPointer() { return qv_undo_stack_pointer(m_qv); }
void QVTextStorage::collapseUndoStack(qv_undo_entry* entry) { qv_collapse_undo_stack(m_qv, entry); }
uint64_t QVTextStorage::undoStackHash() { return qv_undo_stack_hash(m_qv); }
bool QVTextStorage::isDirty() const { return qv_is_dirty(m_qv); }
void QVTextStorage::setClean() { qv_set_clean(m_qv); }

// --- options --------------------------------------------------------------------

void QVTextStorage::disableOptions(uint64_t bits) { qv_disable_options(m_qv, bits); }
void QVTextStorage::enableOptions(uint64_t bits) { qv_enable_options(m_qv, bits); }
bool QVTextStorage::optionsAreEnabled(uint64_t bits) const {
  return qv_options_are_enabled(m_qv, bits);
}
uint64_t QVTextStorage::getOptions() const { return qv_get_options(m_qv); }
void QVTextStorage::setOptions(uint64_t bits) { qv_set_options(m_qv, bits); }
void QVTextStorage::toggleOptions(uint64_t bits) { qv_toggle_options(m_qv, bits); }

// --- elastic tab stops entry point --------------------------------------------

namespace {
// One aligner serves every storage. It is a plain pointer without a lock, in keeping with use from
// the main thread.
QVElasticTabstops::Aligner g_aligner = nullptr;
}

void QVElasticTabstops::alignTabStops(QVTextStorage& storage, TextRange range,
                                      uint64_t writingDirection, double minCellWidth) {
  // Until an aligner is set, or after it is set to null, alignment does nothing, even in a storage
  // with elastic tab stops switched on.
  if (g_aligner != nullptr) g_aligner(storage, range, writingDirection, minCellWidth);
}

void QVElasticTabstops::setAligner(Aligner aligner) { g_aligner = aligner; }

}  // namespace editor
