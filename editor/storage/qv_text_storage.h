// qv_text_storage.h: the text storage of every editor view. The characters
// live in the text engine's handle (UTF-8, with typing filters, undo and
// statistics); the storage mirrors them in an attributed backing store that the
// text system reads, re-parses the blocks around each change with its own
// markup engine and paints them with the theme's styles.
//
// Ranges taken and given by the methods are UTF-16 ranges of the text unless
// a name says "byte"; byte ranges are ranges of the handle's UTF-8 text.
//
// The edit path: replaceCharacters() (or a text-engine command) changes the
// handle's text, updateBackingStore() copies the changed bytes into the
// backing store and reports the change, and processEditing() re-highlights the
// pending blocks, realigns elastic tab stops and tells the layout managers.
// Edits from the keyboard, a paste or a cut run with isTyping set (and
// limitFeatures while text is being composed); commands run with both clear.
//
// Main thread only, except the engine rebuild after a dialect change, which
// hops through the background queue and is safe against the storage's
// destruction.
#ifndef EDITOR_STORAGE_QV_TEXT_STORAGE_H_
#define EDITOR_STORAGE_QV_TEXT_STORAGE_H_

#include <QString>
#include <QStringList>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/observation.h"
#include "platform/text/attribute_edits.h"
#include "platform/text/attributed_string.h"
#include "platform/text/storage_colors.h"
#include "platform/text/text_storage.h"
#include "platform/text/text_values.h"

struct _Quivera;
struct zrn_engine;
struct theme;
struct token;
struct DString;
struct range;
struct qv_undo_entry;

namespace platform {
class TextView;
class UserDefaults;
struct KeyEvent;
}  // namespace platform

namespace editor {

class QVTextStorage : public platform::TextStorage, public platform::StorageColors {
 public:
  using TextRange = platform::TextRange;

  // A storage with an empty text, set up from the user defaults (the standard
  // ones when none are given; they must outlive the storage).
  explicit QVTextStorage(platform::UserDefaults* defaults = nullptr);
  ~QVTextStorage() override;

  // --- primitives -------------------------------------------------------------
  const QString& string() const override { return m_backing.string(); }
  qsizetype length() const override { return m_backing.length(); }
  QChar characterAt(qsizetype index) const override { return m_backing.characterAt(index); }
  QStringView characters(TextRange range) const override { return m_backing.view(range); }
  // At or past the end: the invalid-position attributes with range (index, 1).
  platform::Attributes attributesAt(qsizetype index, TextRange* effectiveRange) const override;
  using platform::TextStorage::attributesAt;
  void enumerateAttributes(
      TextRange range,
      const std::function<void(const platform::Attributes&, TextRange, bool&)>& fn) const override;
  void enumerateAttribute(
      const QString& key, TextRange range,
      const std::function<void(const QVariant&, TextRange, bool&)>& fn) const override {
    m_backing.enumerateAttribute(key, range, fn);
  }
  void replaceCharacters(TextRange range, const QString& text) override;
  // On an empty storage or past the end the attributes become those of
  // positions past the end.
  void setAttributes(const platform::Attributes& attributes, TextRange range) override;
  void processEditing() override;

  // --- edit path --------------------------------------------------------------
  void replaceCharactersInRange(TextRange range, const QString& text) {
    replaceCharacters(range, text);
  }
  // The same text at every range, with the typing filters as set.
  void replaceCharactersInRanges(const std::vector<TextRange>& ranges, const QString& text);
  // Replaces the whole text as replaceCharacters does, then clears the undo
  // history (so the replacement records no step). utf8, when not null, is
  // the text's UTF-8 form, taken instead of encoding the text again.
  void loadText(const QString& text, const QByteArray& utf8 = QByteArray());
  // Copies the handle's last change into the backing store and reports it.
  void updateBackingStore();
  void setDebugLogLevel(int16_t level);
  int16_t debugLogLevel() const { return m_debugLogLevel; }

  // --- themes -----------------------------------------------------------------
  void loadDefaultsFromString(const std::optional<QString>& json);
  void loadDefaultsFromFilePath(const QString& path);
  void loadDefaultsFromPreferences();
  void loadThemeFromString(const std::optional<QString>& json);
  void loadThemeFromFilePath(const QString& path);
  void applyThemeToTextView(platform::TextView& view);
  const theme* currentTheme() const { return m_theme; }
  const theme* defaultsTheme() const { return m_defaults; }

  // --- highlighting -----------------------------------------------------------
  bool useSyntaxHighlighting() const { return m_useSyntaxHighlighting; }
  void setUseSyntaxHighlighting(bool use);
  void toggleSyntaxHighlighting() { setUseSyntaxHighlighting(!m_useSyntaxHighlighting); }
  void applyHighlighting();
  // Answers the range styled: the whole text when a range whose fences had to
  // be checked no longer pairs them within itself.
  TextRange applyHighlightingToCharacterRange(TextRange range);
  void applyTheme(int16_t slot, TextRange range);
  // Walks a token chain, styling each token; the walk rewrites some kinds.
  void applyHighlightingForTokenTree(token* first);
  void addFontTraits(uint32_t traits, TextRange range);
  platform::ParagraphStyle paragraphStyleWithIndent(double indent, double firstLine, int alignment,
                                                    int writingDirection) const;
  platform::ParagraphStyle paragraphStyleWithIndent(double indent, int alignment,
                                                    int writingDirection) const {
    return paragraphStyleWithIndent(indent, indent, alignment, writingDirection);
  }
  static bool stringIsValidURL(const QString& text);
  // Starts parsing a large text that is to replace the whole text next, on
  // another thread, while the caller sets up the rest (a window); any other
  // replacement drops it.
  void prepareText(const QString& text);
  // The same for the text of a UTF-8 file, before it is decoded: its
  // byte-order mark dropped and its line breaks read as line feeds, as
  // JNWTextEngine::textFromData reads it. prepareText with the text decoded
  // from it keeps this parse when their lengths agree.
  void prepareUtf8Text(const QByteArray& data);
  // Texts at least this long (by default 256 Ki characters) are parsed and
  // walked with the help of other threads; the attributes are the same.
  static void setLargeTextLength(qsizetype length);
  static qsizetype largeTextLength();
  // Ranges at least `length` long wait at most `wait` (from the start of
  // their parse) for their highlighting: past it the text shows as it is
  // (new text plain) and is highlighted when its parse, on another thread,
  // ends. By default nothing is late.
  void setLateHighlighting(qsizetype length, std::chrono::milliseconds wait) {
    m_lateTextChars = length;
    m_lateWait = wait;
  }
  // Whether the text waits for its highlighting.
  bool isHighlightingLate() const { return m_highlightLate; }

  // --- options from the user defaults -----------------------------------------
  uint64_t quiveraOptions() const;
  uint64_t zrnExtensions() const;
  void setZRNExtensionsUsing(uint64_t flags);
  void setZRNExtensionsFromDefaults() { setZRNExtensionsUsing(zrnExtensions()); }

  // --- completion, pairs, stamps, key bindings, conversions -------------------
  QStringList fuzzyCompletionsForString(const QString& prefix, bool matchingEmpty);
  QStringList fuzzyCustomCompletionsForString(const QString& prefix, bool matchingEmpty);
  void assignSmartPairs(const QString& pairs);
  void assignSmartPairs();
  void assignCriticMarkupComment();
  // The stamp template the defaults make: comment, then " - " and the date
  // format (the format alone without a comment); empty when stamps are off.
  QString criticMarkupStamp() const;
  void addTrigger(const QString& trigger, const QString& expansion);
  bool handleKeyBinding(const platform::KeyEvent& event, TextRange range);
  range byteRangeFromCharacterRange(TextRange range, const QString& text);
  TextRange characterRangeFromByteRange(range bytes, const QString& text);
  TextRange characterRangeFromByteRange(range bytes, const platform::AttributedString& text);
  range byte_range_from_NSRange(TextRange range);
  TextRange NSRange_from_byte_range(range bytes);
  std::vector<range> byte_ranges_from_NSRanges(const std::vector<TextRange>& ranges);
  TextRange lastSelectedRange();
  std::vector<TextRange> lastSelectedRanges();
  // Makes range the selection that lastSelectedRange answers and that later
  // literal replacements shift; a range outside the text is ignored.
  void setLastSelectedRange(TextRange range);

  // --- commands on the selections ---------------------------------------------
  void lowerCase(const std::vector<TextRange>& ranges);
  void sentenceCase(const std::vector<TextRange>& ranges);
  void titleCase(const std::vector<TextRange>& ranges);
  void upperCase(const std::vector<TextRange>& ranges);
  void applyCriticMarkupAddition(const std::vector<TextRange>& ranges);
  void applyCriticMarkupComment(const std::vector<TextRange>& ranges);
  void applyCriticMarkupDeletion(const std::vector<TextRange>& ranges);
  void applyCriticMarkupHighlight(const std::vector<TextRange>& ranges);
  void applyCriticMarkupSubstitution(const std::vector<TextRange>& ranges);
  void shiftLeft(const std::vector<TextRange>& ranges);
  void shiftRight(const std::vector<TextRange>& ranges);
  void shiftUp(const std::vector<TextRange>& ranges);
  void shiftDown(const std::vector<TextRange>& ranges);
  void addEmphasis(const std::vector<TextRange>& ranges);
  void addStrong(const std::vector<TextRange>& ranges);
  void makeLink(const std::vector<TextRange>& ranges);

  // --- commands on one range --------------------------------------------------
  void cleanupFull(TextRange range);
  void cleanupHTMLEntities(TextRange range);
  void cleanupLists(TextRange range);
  void cleanupMetadata(TextRange range);
  void cleanupParagraphs(TextRange range);
  void cleanupSmartTypography(TextRange range);
  void cleanupTables(TextRange range);
  void toggleListType(TextRange range);
  void convertListIndentToSpace(TextRange range);
  void convertListIndentToTab(TextRange range);
  void convertRangeToATX(TextRange range);
  void convertRangeToBlockquote(TextRange range);
  void convertRangeToBulletedList(TextRange range);
  void convertRangeToEnumeratedList(TextRange range);
  void convertRangeToFencedBlock(TextRange range);
  void convertRangeToPlainText(TextRange range);
  void decreaseATXLevel(TextRange range);
  void increaseATXLevel(TextRange range);
  void acceptCriticMarkupChange(TextRange range);
  void rejectCriticMarkupChange(TextRange range);

  // --- paste as ---------------------------------------------------------------
  void pasteStringAsBlockquote(const QString& text, TextRange range);
  void pasteStringAsBulletedList(const QString& text, TextRange range);
  void pasteStringAsEnumeratedList(const QString& text, TextRange range);
  void pasteStringAsTable(const QString& text, TextRange range);
  void pasteStringAsTableRows(const QString& text, TextRange range);

  // --- selection movement (read the result with lastSelectedRange) ------------
  void increaseSelection(TextRange range);
  void decreaseSelection(TextRange range);
  void selectNextParagraph(TextRange range);
  void selectPreviousParagraph(TextRange range);
  void selectNextCriticMarkupChange(TextRange range);
  void selectPreviousCriticMarkupChange(TextRange range);

  // --- export (the caller frees the DString; an empty range: the whole text) --
  DString* zrnExportRangetoHTML(TextRange range);
  DString* zrnExportRangetoLaTeX(TextRange range);

  // --- completion words and expansions ----------------------------------------
  void addCompletionWord(const QString& word);
  void addCustomCompletionWord(const QString& word);
  void eraseCustomCompletionDictionary();
  void addCompletionWordList(const QString& list);
  void addCompletionWordsFromText(const QString& text);
  void replaceCompletionWordList(const QString& list);
  void replaceCompletionWordsFromText(const QString& text);
  void loadExpansionFromString(const QString& json);
  void loadExpansionFromFile(const QString& path);

  // --- markup settings for range export and highlighting ----------------------
  void setZRNExtensions(uint64_t flags);
  void setZRNLanguage(int16_t language);

  // --- statistics -------------------------------------------------------------
  uint64_t byteLength() const;
  uint64_t charLength() const;
  uint64_t charCount() const;
  uint64_t wordCount() const;
  uint64_t lineCount() const;
  uint64_t paraCount() const;

  // --- undo -------------------------------------------------------------------
  bool canUndo(uint64_t tagMask = 0);
  bool canRedo(uint64_t tagMask = 0);
  bool undo();
  bool redo();
  void setUndoCoalesceLevel(int16_t level);
  void resetUndoStack();
  qv_undo_entry* undoStackPointer();
  void collapseUndoStack(qv_undo_entry* entry);
  uint64_t undoStackHash();
  bool isDirty() const;
  void setClean();

  // --- options ----------------------------------------------------------------
  void disableOptions(uint64_t bits);
  void enableOptions(uint64_t bits);
  bool optionsAreEnabled(uint64_t bits) const;
  uint64_t getOptions() const;
  void setOptions(uint64_t bits);
  void toggleOptions(uint64_t bits);

  // --- change count relay -----------------------------------------------------
  // Passes the change type to the document that shows this text (first layout
  // manager, its container, view, window, controller, document); nothing when
  // a link is missing.
  void updateChangeCount(uint64_t changeType);

  // --- properties -------------------------------------------------------------
  const std::optional<platform::Font>& defaultFont() const { return m_defaultFont; }
  void setDefaultFont(std::optional<platform::Font> font) { m_defaultFont = std::move(font); }
  platform::Color backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(platform::Color c) override { m_backgroundColor = c; }
  platform::Color foregroundColor() const { return m_foregroundColor; }
  void setForegroundColor(platform::Color c) override { m_foregroundColor = c; }
  bool useElasticTabstops() const { return m_useElasticTabstops; }
  void setUseElasticTabstops(bool use) { m_useElasticTabstops = use; }
  double zoomFactor() const { return m_zoomFactor; }
  void setZoomFactor(double zoom) { m_zoomFactor = zoom; }
  double elasticTabStopMinWidth() const { return m_elasticTabStopMinWidth; }
  void setElasticTabStopMinWidth(double width) { m_elasticTabStopMinWidth = width; }
  uint64_t textAlignment() const { return m_textAlignment; }
  void setTextAlignment(uint64_t alignment);
  uint64_t writingDirection() const { return m_writingDirection; }
  void setWritingDirection(uint64_t direction);
  bool isTyping() const { return m_isTyping; }
  void setIsTyping(bool typing) { m_isTyping = typing; }
  bool limitFeatures() const { return m_limitFeatures; }
  void setLimitFeatures(bool limit) { m_limitFeatures = limit; }
  const platform::ParagraphStyle& defaultParaStyle() const { return m_defaultParaStyle; }
  void setDefaultParaStyle(const platform::ParagraphStyle& s) { m_defaultParaStyle = s; }

  // The handle, for the editor's own helpers; owned by the storage.
  _Quivera* handle() const { return m_qv; }
  const platform::AttributedString& backingStore() const { return m_backing; }

 private:
  struct Alive;

  TextRange characterRangeFromByteRange(
      range bytes, qsizetype textLength,
      const std::function<QStringView(qsizetype, qsizetype)>& read);

  void replaceCharacters(TextRange range, const QString& text, const QByteArray& utf8);
  platform::UserDefaults& defaults() const { return *m_defaultsStore; }
  void observeUserDefaults();
  void stopObservingUserDefaults();
  void userDefaultChanged(const QString& key);
  void rebuildEngine(uint64_t flags);
  template <class Command>
  void runOnSelections(const std::vector<TextRange>& ranges, Command command);
  template <class Command>
  void runOnRange(TextRange range, Command command, bool keepSelection);
  template <class Command>
  void pasteAs(const QString& text, TextRange range, Command command);
  // Mirrors one change of the handle: old bytes replaced, new bytes inserted.
  void mirrorChange(range replaced, range inserted);
  void styleRange(TextRange range, token* root);
  // A large text that is to replace the whole text is parsed on another
  // thread while the handle and the storage take it; the processing pass
  // takes the tree when its source is the handle's shadow text and the range
  // the whole text, and parses itself otherwise.
  struct WholeTextParse {
    token* root = nullptr;
    DString* source = nullptr;  // the shadow form of the text parsed
  };
  void startWholeTextParse(const QString& text);
  // The parse of the text left by a replacement of range with text, when
  // that text is large and the replacement makes at least half of it.
  void startSpanningParse(TextRange range, const QString& text);
  bool parsingText(const QString& text);
  // Starts the parse; notes when, and the engine's flags and language.
  std::future<WholeTextParse> parseOnAnotherThread(const QString& text);
  static WholeTextParse parseShadow(DString* source, uint64_t flags, uint16_t language);
  token* takeWholeTextParse(TextRange range);
  void dropWholeTextParse();
  // Drops the parse started for the replacement being made, not one only
  // prepared for a later one.
  void dropArmedWholeTextParse();
  // Late highlighting: whether a range is highlighted later, and the check
  // of its parse on the main queue.
  bool highlightsLate(TextRange range);
  void highlightLater(TextRange range);
  void checkLateHighlight();
  // The slot last applied over a whole range, which tokens inside it take
  // again at no cost: applying a slot twice gives what applying it once does.
  struct Cover {
    int16_t slot = -1;
    qsizetype start = 0;
    qsizetype end = 0;
  };
  struct WalkStep {
    token* t;
    Cover cover;  // of the token's parent, for the token and its siblings
  };
  // Styles one token; true when its children are to be walked under `own`.
  bool walkToken(token* t, const Cover& cover, Cover& own);
  void styleAttribute(const QString& key, const QVariant& value, TextRange range);
  void unstyleAttribute(const QString& key, TextRange range);
  void addLink(const QString& value, TextRange range);
  platform::Font fontForSlot(int16_t slot) const;
  platform::Font userDefaultFont() const;
  void logDebug(int bit, const QString& message) const;
  // Whether messages of the bit are logged: formatting them costs even when not.
  bool logs(int bit) const { return (m_debugLogLevel & bit) != 0; }

  platform::UserDefaults* m_defaultsStore;
  platform::AttributedString m_backing;
  // The styling pass recording on the calling thread: its attribute edits,
  // applied in one sweep at its end, and each theme slot's edits, made once
  // and replayed. Threads walking parts of one tree record their own.
  struct Recording {
    platform::AttributeEdits* edits = nullptr;
    std::vector<std::optional<platform::AttributeEdits::Sequence>>* slotEdits = nullptr;
  };
  static thread_local Recording t_recording;
  // While a pass walks a tree: what the walk reads from the defaults, read
  // once on the main thread.
  struct WalkSettings {
    platform::Font font;
    // For threads that may not ask for it: the system font, whose family
    // stands for "SF Pro Text".
    std::optional<platform::Font> systemFont;
    bool links = false;
    bool tags = false;
    bool wikiLinks = false;
    bool transclusions = false;
  };
  std::optional<WalkSettings> m_walk;
  // Walks a token and its descendants; pending is the walk's stack, which
  // the caller keeps from one subtree to the next.
  void walkSubtree(token* top, std::vector<WalkStep>& pending);
  // Walks the chain on several threads, each batch of its siblings recording
  // its own edits, appended to the calling thread's in order.
  void walkChainInParts(token* first, qsizetype length);
  bool walkSwitch(bool WalkSettings::*setting, const char* key) const;
  _Quivera* m_qv = nullptr;
  zrn_engine* m_engine = nullptr;
  uint64_t m_engineFlags = 0;  // what m_engine was built with
  uint16_t m_engineLanguage = 0;
  std::future<WholeTextParse> m_wholeTextParse;
  std::chrono::steady_clock::time_point m_wholeTextParseStarted;
  uint64_t m_wholeTextParseVersion = 0;  // m_textVersion of the text being parsed
  uint64_t m_wholeTextParseFlags = 0;    // m_engineFlags and m_engineLanguage it used
  uint16_t m_wholeTextParseLanguage = 0;
  uint64_t m_textVersion = 0;  // counts the changes of the text
  // The text replaceCharacters gives the handle, while its change is mirrored.
  struct Inserting {
    const QString* text = nullptr;
    const QByteArray* utf8 = nullptr;
  };
  Inserting m_inserting;
  bool m_highlightLate = false;  // the text waits for m_wholeTextParse
  qsizetype m_lateTextChars = std::numeric_limits<qsizetype>::max();
  std::chrono::milliseconds m_lateWait{0};
  bool m_wholeTextParseArmed = false;  // for the replacement being made
  // The armed parse is of the text a replacement of part of it leaves: the
  // processing pass highlights the whole text with it.
  bool m_wholeTextParseSpans = false;
  QString m_wholeTextParseText;  // the text being parsed
  // For a parse of a file's bytes, not yet taken for a text: the length in
  // UTF-16 units of the text they hold (-1: not UTF-8).
  std::shared_future<qsizetype> m_wholeTextParseLength;
  std::shared_ptr<Alive> m_alive;  // the engine lock; outlived by queued rebuilds
  TextRange m_editedCharRange = platform::kNotFoundRange;
  TextRange m_highlightCharRange = platform::kNotFoundRange;
  bool m_highlightPending = false;       // the pending range was styled just now
  bool m_highlightChecksFences = false;  // the pending range holds "```"
  platform::Attributes m_invalidAttrs;
  bool m_useUndoHistoryMode = false;
  bool m_requireDelimiter = false;
  int16_t m_debugLogLevel = 0;
  bool m_useSyntaxHighlighting = false;
  bool m_isTyping = false;
  bool m_limitFeatures = false;
  TextRange m_cacheCharacterRange{0, 0};
  TextRange m_cacheByteRange{0, 0};

  theme* m_theme = nullptr;
  theme* m_defaults = nullptr;
  std::optional<QString> m_rawTheme;
  uint64_t m_textAlignment = 0;
  uint64_t m_writingDirection = 0;
  bool m_useCustomTextAlignment = false;
  bool m_useCustomWritingDirection = false;

  std::optional<platform::Font> m_defaultFont;
  platform::Color m_backgroundColor = platform::Color::white();
  platform::Color m_foregroundColor = platform::Color::black();
  bool m_useElasticTabstops = false;
  double m_zoomFactor = 1.0;
  double m_elasticTabStopMinWidth = 0;
  platform::ParagraphStyle m_defaultParaStyle;

  std::vector<platform::ObservationToken> m_observers;
};

}  // namespace editor

#endif  // EDITOR_STORAGE_QV_TEXT_STORAGE_H_
