// The text-engine options and markup extension flags composed from the user
// defaults, and the observation that applies later changes of those defaults.
#include <array>
#include <utility>

#include "editor/storage/qv_text_storage.h"
#include "editor/storage/qv_text_storage_p.h"
#include "markup/extension_keys.h"
#include "platform/dispatch.h"
#include "platform/user_defaults.h"
#include "textengine/textengine.h"

namespace editor {

namespace {

// Ties a user default to its engine option. quiveraOptions uses the pairs to compose all options,
// userDefaultChanged to switch a single one.
struct keyed_bit {
  const char* key;
  uint64_t bit;
};

// A key added here must also go into kObservedKeys, or later changes of that default will not
// reach the handle.
constexpr keyed_bit kOptionKeys[] = {
    {"SMART_PAIRS", SMART_PAIRS},
    {"SMART_PERIOD", SMART_PERIOD},
    {"SMART_TABS", SMART_TABS},
    {"SMART_ENTER_LIST", SMART_ENTER_LIST},
    {"SMART_ENTER_LIST_2X", SMART_ENTER_LIST_2X},
    {"SMART_ENTER_LIST_SAME", SMART_ENTER_LIST_SAME},
    {"SMART_ENTER_BLOCKQUOTE", SMART_ENTER_BLOCKQUOTE},
    {"SMART_ENTER_INDENT", SMART_ENTER_INDENT},
    {"SMART_ENTER_HEADER_TC", SMART_ENTER_HEADER_TC},
    {"SMART_ENTER_HEADER_HASH", SMART_ENTER_HEADER_HASH},
    {"SMART_ENTER_TABLE", SMART_ENTER_TABLE},
    {"SMART_EXPANSION", SMART_EXPANSION},
    {"REQUIRE_DELIMITER", REQUIRE_DELIMITER},
    {"PRESERVE_DELIMITER", PRESERVE_DELIMITER},
    {"SMART_HISTORY_UNDO", SMART_HISTORY_UNDO},
    {"SMART_INTERNAL_COMPLETE", SMART_INTERNAL_COMPLETE},
    {"SMART_EXTERNAL_COMPLETE", SMART_EXTERNAL_COMPLETE},
    {"SMART_DEBUG", SMART_DEBUG},
    {"SMART_ENTER_LINEBREAK", SMART_ENTER_LINEBREAK},
    {"SMART_ZRN_TAB_LIST", SMART_ZRN_TAB_LIST},
    {"SMART_ZRN_MINUS_BULLET", SMART_ZRN_MINUS_BULLET},
    {"SMART_ZRN_PLUS_BULLET", SMART_ZRN_PLUS_BULLET},
    {"SMART_ZRN_STRONG_UNDER", SMART_ZRN_STRONG_UNDER},
    {"SMART_ZRN_EMPH_UNDER", SMART_ZRN_EMPH_UNDER},
};

// Always on: counts, placeholders, undo, shadow text, commands.
constexpr uint64_t kAlwaysOn =
    KEEP_COUNTS | SMART_TAB_PLACEHOLDER | RECORD_UNDO | SHADOW_TEXT | ENABLE_COMMANDS;
// Pins the five combined flags to their expected value, so that renumbering one of them in the
// text engine stops the build here.
static_assert(kAlwaysOn == 0x2444001);
// Any of these turns the Return continuation on.
constexpr uint64_t kEnterContinuations =
    SMART_ENTER_LIST | SMART_ENTER_BLOCKQUOTE | SMART_ENTER_INDENT | SMART_ENTER_TABLE;
// The same check for the four continuation flags.
static_assert(kEnterContinuations == 0x2320);
// Either of these needs the general Return handling and the header handling switched on as well;
// see quiveraOptions.
constexpr uint64_t kHeaderOptions = SMART_ENTER_HEADER_TC | SMART_ENTER_HEADER_HASH;

// The observed keys, in registration order.
const char* const kObservedKeys[] = {"EXT_COMPATIBILITY",
                                     "EXT_SMART",
                                     "EXT_NO_LABELS",
                                     "EXT_NOTES",
                                     "EXT_RANDOM_FOOT",
                                     "EXT_RANDOM_LABELS",
                                     "EXT_SNIPPET",
                                     "EXT_COMPLETE",
                                     "EXT_TRANSCLUDE",
                                     "EXT_CRITIC",
                                     "EXT_CRITIC_ACCEPT",
                                     "EXT_CRITIC_REJECT",
                                     "SMART_PAIRS",
                                     "SMART_PERIOD",
                                     "SMART_TABS",
                                     "SMART_ENTER_HEADER_HASH",
                                     "SMART_ENTER_HEADER_TC",
                                     "SMART_ENTER_LIST",
                                     "SMART_ENTER_LIST_2X",
                                     "SMART_ENTER_LIST_SAME",
                                     "SMART_ENTER_BLOCKQUOTE",
                                     "SMART_ENTER_INDENT",
                                     "SMART_ENTER_TABLE",
                                     "SMART_ENTER_LINEBREAK",
                                     "SMART_ZRN_EMPH_UNDER",
                                     "SMART_ZRN_STRONG_UNDER",
                                     "SMART_ZRN_MINUS_BULLET",
                                     "SMART_ZRN_PLUS_BULLET",
                                     "SMART_HISTORY_UNDO",
                                     "SMART_EXTERNAL_COMPLETE",
                                     "SMART_INTERNAL_COMPLETE",
                                     "SMART_EXPANSION",
                                     "REQUIRE_DELIMITER",
                                     "PRESERVE_DELIMITER",
                                     "SMART_DEBUG",
                                     "SMART_ZRN_TAB_LIST",
                                     "smartPairCharacters",
                                     "markupInsertStamp",
                                     "markupComment",
                                     "markupDateFormat",
                                     "markupInsertDateStamp",
                                     "zrnTabsEqual",
                                     "zrnListMarker",
                                     "zrnLanguage",
                                     "useElasticTabstops",
                                     "QVElasticTabstopMinWidth",
                                     "undoCoalescing",
                                     "defaultTextAlignment",
                                     "defaultWritingDirection",
                                     "defaultLineSpacing",
                                     "defaultFontName",
                                     "defaultFontSize",
                                     "defaultHorizontalPadding",
                                     "defaultVerticalPadding",
                                     "QVMakeLinksClickable",
                                     "QVMakeTagsClickable",
                                     "QVSupportWikiLinks"};
// Adding or removing a key means changing this count too, which catches an entry lost by accident.
static_assert(std::size(kObservedKeys) == 57);

// Compares whole keys, case included; a prefix does not match.
bool isOneOf(const QString& key, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (key == QLatin1String(k)) return true;
  return false;
}

}  // namespace

// Composes the complete option set from four sources: the constant flags, this storage's own
// members, the handle's current state and the user defaults. It changes nothing itself and also
// works before a handle exists.
uint64_t QVTextStorage::quiveraOptions() const {
  uint64_t options = kAlwaysOn;
  if (m_requireDelimiter) options |= REQUIRE_DELIMITER;
  if (m_useUndoHistoryMode) options |= SMART_HISTORY_UNDO;
  // Change tracking has no key in kOptionKeys; its state lives in the handle. Without carrying it
  // over, applying a freshly composed set would lose it.
  if (m_qv != nullptr && qv_options_are_enabled(m_qv, TRACK_CHANGES)) options |= TRACK_CHANGES;
  // Collected apart from options so that the tests below look at bits set by the user defaults
  // alone.
  uint64_t keyed = 0;
  for (const keyed_bit& k : kOptionKeys)
    if (defaults().boolValue(QLatin1String(k.key))) keyed |= k.bit;
  options |= keyed;
  if ((keyed & kEnterContinuations) != 0) options |= SMART_ENTER;
  // With SMART_ENTER_HEADER_TC as the one default set, the result gains SMART_ENTER and
  // SMART_ENTER_HEADER besides its own bit. A list default brings in SMART_ENTER without the
  // header flag.
  if ((keyed & kHeaderOptions) != 0) options |= SMART_ENTER | SMART_ENTER_HEADER;
  return options;
}

uint64_t QVTextStorage::zrnExtensions() const {
  // extensionsFromSettings decides which keys to ask for; the callback merely looks up each one as
  // a boolean.
  return markup::extensionsFromSettings(
      [this](const char* key) { return defaults().boolValue(QLatin1String(key)); });
}

// The handle gets the new flags and language at once, but the storage's own markup engine is
// replaced later, on the main thread. Until then highlighting still runs with the old engine and
// m_engineFlags.
void QVTextStorage::setZRNExtensionsUsing(uint64_t flags) {
  qv_set_markup_extensions(m_qv, flags);
  qv_set_markup_language(m_qv, int16_t(defaults().integerValue(QStringLiteral("zrnLanguage"))));
  // The rebuild reaches the storage only while it lives: the queued work holds
  // the lifetime record, not the storage.
  std::shared_ptr<Alive> alive = m_alive;
  platform::backgroundAsync([alive, flags] {
    // Waits for whoever holds the engine lock, on a background thread so that the main thread is
    // not held up. The rebuild is queued only after the lock was obtained.
    std::lock_guard lock(alive->engineLock);
    platform::mainAsync([alive, flags] {
      // The storage may have gone while the work was queued; a null pointer in the lifetime record
      // means there is nothing left to rebuild.
      if (alive->storage != nullptr) alive->storage->rebuildEngine(flags);
    });
  });
}

// Replaces the markup engine and restyles the text. The steps depend on their order: the new
// engine, its flags and its language must all be in place before applyHighlighting parses with
// them.
void QVTextStorage::rebuildEngine(uint64_t flags) {
  // A whole-text parse under way was started with the old flags and language, so its tree must not
  // be used for the new highlighting.
  dropWholeTextParse();
  // Passing false leaves the source text alone, as in parseShadow, where the source is still used
  // after its engine is gone. The new engine is built on the handle's shadow text.
  zrn_engine_dispose(m_engine, false);
  m_engine = zrn_engine_from_dstring(qv_shadow_text(m_qv), flags);
  // Parses on other threads are started with these two recorded values, and checkLateHighlight
  // compares them to tell whether a finished parse still fits.
  m_engineFlags = flags;
  m_engineLanguage = uint16_t(defaults().integerValue(QStringLiteral("zrnLanguage")));
  zrn_engine_use_language(m_engine, m_engineLanguage);
  applyHighlighting();
}

// Registers one callback for each key. Calling it twice without stopping would register a second
// set, and each change would then be handled twice.
void QVTextStorage::observeUserDefaults() {
  for (const char* key : kObservedKeys) {
    const QString name = QLatin1String(key);
    // name is captured by value because the callback outlives the loop. It also holds a bare this,
    // so m_observers has to be emptied before the storage goes away.
    m_observers.push_back(defaults().observe(name, [this, name] { userDefaultChanged(name); }));
  }
}

void QVTextStorage::stopObservingUserDefaults() { m_observers.clear(); }

// Sorts a changed key into one of three groups: markup settings, which need a new engine; keys of
// kOptionKeys, which switch one bit; and the rest, each with its own action. A key that fits none
// of them is ignored.
void QVTextStorage::userDefaultChanged(const QString& key) {
  if (key.isEmpty()) return;
  // These settings shape the parse itself, so switching an option bit on the handle would not be
  // enough.
  if (key.startsWith(QLatin1String("EXT_")) || key == QLatin1String("zrnLanguage")) {
    setZRNExtensionsFromDefaults();
    return;
  }
  for (const keyed_bit& k : kOptionKeys) {
    // The first exact match ends the search, and the current value of the default decides whether
    // the bit goes on or off.
    if (key != QLatin1String(k.key)) continue;
    if (defaults().boolValue(key))
      qv_enable_options(m_qv, k.bit);
    else
      qv_disable_options(m_qv, k.bit);
    return;
  }
  if (key == QLatin1String("zrnListMarker")) {
    // One number stands for two exclusive options: 1 selects the plus bullet, 2 the minus bullet,
    // and other values turn both off.
    const qint64 marker = defaults().integerValue(key);
    const bool plus = marker == 1;
    const bool minus = marker == 2;
    plus ? qv_enable_options(m_qv, SMART_ZRN_PLUS_BULLET)
         : qv_disable_options(m_qv, SMART_ZRN_PLUS_BULLET);
    minus ? qv_enable_options(m_qv, SMART_ZRN_MINUS_BULLET)
          : qv_disable_options(m_qv, SMART_ZRN_MINUS_BULLET);
    // The choice is written back to the two boolean defaults because quiveraOptions reads those
    // and not zrnListMarker. Both keys are observed too, but their handling sets the same bits
    // again and writes no default, so it cannot loop.
    defaults().setValue(QStringLiteral("SMART_ZRN_PLUS_BULLET"), plus);
    defaults().setValue(QStringLiteral("SMART_ZRN_MINUS_BULLET"), minus);
  } else if (key == QLatin1String("smartPairCharacters")) {
    assignSmartPairs();
  } else if (isOneOf(key, {"markupInsertStamp", "markupComment", "markupDateFormat",
                           "markupInsertDateStamp"})) {
    assignCriticMarkupComment();
  } else if (isOneOf(key, {"useElasticTabstops", "QVElasticTabstopMinWidth"})) {
    // Both values are read again whichever key changed. The highlighting comes last, because the
    // tab stops are realigned at the end of an editing pass and must see the new switch and width.
    setUseElasticTabstops(defaults().boolValue(QStringLiteral("useElasticTabstops")));
    setElasticTabStopMinWidth(defaults().doubleValue(QStringLiteral("QVElasticTabstopMinWidth")));
    applyHighlighting();
  } else if (key == QLatin1String("undoCoalescing")) {
    setUndoCoalesceLevel(int16_t(defaults().integerValue(key)));
  } else if (isOneOf(key, {"defaultTextAlignment", "defaultWritingDirection", "defaultLineSpacing",
                           "defaultFontName", "defaultFontSize", "defaultHorizontalPadding",
                           "defaultVerticalPadding"})) {
    // Alignment, direction, spacing, font and padding share one reload, so a change to one of them
    // reads the whole group again.
    loadDefaultsFromPreferences();
  } else if (isOneOf(key, {"QVMakeLinksClickable", "QVMakeTagsClickable", "QVSupportWikiLinks"})) {
    // Links are put in as attributes while the tokens are walked. A new pass clears the old ones
    // and reads these settings again, so clickable text appears or vanishes without an edit.
    applyHighlighting();
  }
}

}  // namespace editor
