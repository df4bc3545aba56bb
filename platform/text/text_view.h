// text_view.h: a view of a text storage: lines, selections and several carets,
// zoom by scaling, keys mapped to standard actions, mouse selection,
// input-method composition, clipboard, drop and completion hooks.
//
// Each view has its own layout manager and text container over a storage that
// several views may share; edits made in one view reach the others through
// the storage. Every change of the text goes through the storage
// (replaceCharacters of the view, which subclasses may extend), composition
// included: marked text is real text in the storage, replaced as the input
// method updates it.
//
// Coordinates: the view's bounds are the text's own units (before zoom), with
// the text container placed at textContainerOrigin(); the viewport shows them
// scaled by zoom() and scrolled vertically.
//
// Notifications: the Qt signals below. A change of the text or of the
// selection is also posted on the default NotificationCenter, with the view as
// sender, under the names below, for observers that watch by name. Main
// thread only.
#ifndef PLATFORM_TEXT_TEXT_VIEW_H_
#define PLATFORM_TEXT_TEXT_VIEW_H_

#include <QAbstractScrollArea>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

#include "platform/key_event.h"
#include "platform/observation.h"
#include "platform/text/layout_manager.h"
#include "platform/text/text_container.h"
#include "platform/text/text_storage.h"

class QListWidget;
class QMenu;
class QMimeData;

namespace platform {

class Pasteboard;

inline const QString kTextDidChangeNotification = QStringLiteral("TextDidChangeNotification");
inline const QString kTextViewSelectionDidChangeNotification =
    QStringLiteral("TextViewDidChangeSelectionNotification");

// The standard actions that keys are mapped to.
enum class TextAction {
  moveLeft,
  moveRight,
  moveUp,
  moveDown,
  moveWordLeft,
  moveWordRight,
  moveToBeginningOfLine,
  moveToEndOfLine,
  moveToBeginningOfParagraph,
  moveToEndOfParagraph,
  moveToBeginningOfDocument,
  moveToEndOfDocument,
  pageUp,
  pageDown,
  deleteBackward,
  deleteForward,
  deleteWordBackward,
  deleteWordForward,
  deleteToBeginningOfLine,
  insertNewline,
  insertTab,
  insertBacktab,
  selectAll,
  selectWord,
  selectParagraph,
  cancelOperation,
  complete,
  copy,
  cut,
  paste,
};

struct StandardAction {
  TextAction action;
  bool extendSelection = false;  // the movement extends the selection
  friend bool operator==(const StandardAction&, const StandardAction&) = default;
};

// The standard action of a key event, when it has one. The editing keys are
// the desktop's, as Qt's platform theme binds them (QKeySequence's standard
// keys): arrows, Ctrl+Left and Ctrl+Right by word, Home and End to the line's
// ends and with Ctrl to the document's, the page keys, Ctrl+Backspace and
// Ctrl+Delete by word, Shift selecting; Shift+Delete, Ctrl+Insert and
// Shift+Insert cut, copy and paste. Where the desktop binds none: Ctrl+Up and
// Ctrl+Down by paragraph, Backspace, Return, Tab, back-tab, Escape
// (Alt+Escape completes) and Command-A/C/X/V. Command with a key that types a
// character is never a desktop editing key here: such keys belong to the menus
// and the text engine's key bindings.
std::optional<StandardAction> standardActionForKeyEvent(const KeyEvent& event);

// Completion movements reported to insertCompletion.
namespace textmovement {
inline constexpr int other = 0;
inline constexpr int returnKey = 16;
inline constexpr int tab = 17;
inline constexpr int backtab = 18;
inline constexpr int left = 19;
inline constexpr int right = 20;
inline constexpr int up = 21;
inline constexpr int down = 22;
inline constexpr int cancel = 23;
}  // namespace textmovement

class TextView : public QAbstractScrollArea, public LayoutManagerDelegate {
  Q_OBJECT

 public:
  // A view over storage (not owned), or over a storage of its own when null.
  explicit TextView(TextStorage* storage = nullptr, QWidget* parent = nullptr);
  ~TextView() override;

  TextStorage* textStorage() const { return m_storage; }
  // Shows another storage (the view's own when null).
  void setTextStorage(TextStorage* storage);
  LayoutManager& layoutManager() { return *m_layoutManager; }
  // Replaces the layout manager (the view takes it); its storage becomes the view's.
  void setLayoutManager(std::unique_ptr<LayoutManager> layoutManager);
  TextContainer& textContainer() { return *m_container; }
  // The storage's text (a view always has a storage). Hold no copy across
  // edits: a shared copy makes the next edit copy the whole text.
  const QString& string() const { return m_storage->string(); }
  // Reads of the storage that leave its whole string alone (see TextStorage).
  qsizetype textLength() const { return m_storage->length(); }
  QChar characterAt(qsizetype index) const { return m_storage->characterAt(index); }

  // --- appearance -------------------------------------------------------------
  Font font() const { return m_font; }
  virtual void setFont(const Font& font);
  QColor backgroundColor() const { return m_backgroundColor; }
  virtual void setBackgroundColor(const QColor& color);
  QColor textColor() const { return m_textColor; }
  virtual void setTextColor(const QColor& color);
  QColor selectionColor() const { return m_selectionColor; }
  void setSelectionColor(const QColor& color);
  // The colour of selected text; invalid (the default) keeps the text's own.
  QColor selectedTextColor() const { return m_selectedTextColor; }
  void setSelectedTextColor(const QColor& color);
  // The selection background a new view has.
  static QColor defaultSelectionColor() { return QColor(181, 213, 255); }
  QColor insertionPointColor() const { return m_insertionPointColor; }
  void setInsertionPointColor(const QColor& color);
  Attributes typingAttributes() const;

  // --- geometry ---------------------------------------------------------------
  QSizeF textContainerInset() const { return m_inset; }
  virtual void setTextContainerInset(QSizeF inset);
  // Where the container's top-left lies in the bounds; subclasses may place it.
  virtual QPointF textContainerOrigin() const;
  void invalidateTextContainerOrigin();
  // The view's size in its own units: the viewport's width over zoom and the
  // height of the text (at least the visible height).
  QSizeF boundsSize();
  QRectF visibleRect() const;
  double zoom() const { return m_zoom; }
  // Multiplies the zoom by factor (> 0).
  virtual void scaleUnitSquare(double factor);
  void setZoom(double zoom);
  // Scrolls so that the point of the bounds is at the viewport's top.
  void scrollPoint(QPointF point);
  virtual void scrollRangeToVisible(TextRange range);
  // Lays out the text from above the range's bottom to below it, again while
  // the range moves (estimated heights before it giving way to real ones);
  // the range's rectangle in the container then.
  QRectF layoutAroundRange(TextRange range, double above, double below);
  // Flashes range: a yellow box over its text that fades out within about a
  // second. An edit of the text ends it; a range past the end shows nothing.
  void showFindIndicatorForRange(TextRange range);
  // The range being flashed, kNotFoundRange when none.
  TextRange findIndicatorRange() const { return m_findIndicator; }
  QPointF viewportToBounds(QPointF point) const;
  QPointF boundsToViewport(QPointF point) const;
  // Lays out the visible text, keeping the caret's line (or the top line) still.
  void layoutViewport();

  // --- selection --------------------------------------------------------------
  // Selections are sorted, do not overlap, and there is always at least one.
  const std::vector<TextRange>& selectedRanges() const { return m_selections; }
  TextRange selectedRange() const { return m_selections.front(); }
  void setSelectedRange(TextRange range);
  virtual void setSelectedRanges(std::vector<TextRange> ranges);
  // The caret rectangles of the empty selections, in bounds coordinates.
  std::vector<QRectF> caretRects();

  // --- editing ----------------------------------------------------------------
  bool isEditable() const { return m_editable; }
  void setEditable(bool editable) { m_editable = editable; }
  // Asks before a change of ranges; false refuses it.
  virtual bool shouldChangeTextInRanges(const std::vector<TextRange>& ranges,
                                        const QStringList& strings);
  // One replacement through the storage.
  virtual void replaceCharacters(TextRange range, const QString& text);
  // Replaces each range (sorted, not overlapping) by the string at the same
  // index as one change: asks shouldChangeTextInRanges, then replaces from the
  // last range back inside one editing bracket. The caller sets the selection
  // and sends didChangeText. False when refused or the lists differ in size.
  bool replaceCharactersInRanges(const std::vector<TextRange>& ranges, const QStringList& strings);
  // Typed text: replaces replacementRange, or the marked text, or every selection.
  virtual void insertText(const QString& text, TextRange replacementRange = kNotFoundRange);
  // Reports a change made through this view.
  virtual void didChangeText();
  virtual void keyDown(const KeyEvent& event);
  // Whether the enclosing scroll view offers its find bar for this view, and
  // whether the bar selects matches as its search text is typed.
  bool usesFindBar() const { return m_usesFindBar; }
  void setUsesFindBar(bool uses) { m_usesFindBar = uses; }
  bool isIncrementalSearchingEnabled() const { return m_incrementalSearching; }
  void setIncrementalSearchingEnabled(bool enabled) { m_incrementalSearching = enabled; }
  // Maps a key to its standard action, or inserts what it types.
  void interpretKeyEvent(const KeyEvent& event);
  virtual void doCommand(TextAction action, bool extendSelection = false);

  // --- composition ------------------------------------------------------------
  bool hasMarkedText() const { return !m_marked.isNotFound(); }
  TextRange markedRange() const { return m_marked; }
  // Puts text in place of replacementRange (or the marked text, or the
  // selection) as marked text; selected is the selection within it.
  virtual void setMarkedText(const QString& text, TextRange selected,
                             TextRange replacementRange = kNotFoundRange);
  virtual void unmarkText();

  // --- clipboard, drop ---------------------------------------------------------
  virtual void copy();
  virtual void cut();
  virtual void paste();
  virtual void pasteAsPlainText();
  // Pastes what board holds at the selection, as one edit: paste() takes the
  // general pasteboard, a middle click the primary selection.
  virtual void pasteFromPasteboard(Pasteboard& board);
  // The primary selection: a selection the user makes is placed there, and a
  // middle click pastes it at the click. Pasteboard::primarySelection()
  // unless given another; null: neither happens.
  Pasteboard* primarySelection() const { return m_primarySelection; }
  void setPrimarySelection(Pasteboard* board) { m_primarySelection = board; }
  // The end of a drop at the view's selection; true when it took the data.
  virtual bool concludeDragOperation(const QMimeData& data);

  // --- completion -------------------------------------------------------------
  // The range that a completion replaces, given the partial word before the caret.
  virtual TextRange completionRangeForPartialWordRange(TextRange range);
  // Candidates; *index is the one to select first: the first unless changed
  // (-1: none).
  virtual QStringList completionsForPartialWordRange(TextRange range, int* index);
  // A chosen candidate: movement is a textmovement code; final when confirmed.
  virtual void insertCompletion(const QString& word, TextRange range, int movement, bool isFinal);
  // Opens the completion list at the caret.
  virtual void complete();
  bool isCompleting() const;
  // The range of the word before the caret.
  TextRange rangeForUserCompletion() const;

  // --- text checking ----------------------------------------------------------
  // Continuous spelling underlines the misspelt words of the lines drawn (the
  // marks live outside the storage; the word being typed is left alone).
  // Correction, quote and dash substitution act when a word or quote is
  // typed. Grammar, link and data detection and text replacement are kept
  // as switches only.
  struct CheckingSwitches {
    bool continuousSpelling = false;
    bool spellingCorrection = false;
    bool grammar = false;
    bool quoteSubstitution = false;
    bool dashSubstitution = false;
    bool linkDetection = false;
    bool dataDetection = false;
    bool textReplacement = false;
  };
  const CheckingSwitches& checkingSwitches() const { return m_checking; }
  void setCheckingSwitches(const CheckingSwitches& switches);
  // The misspelt word at index and its guesses; kNotFoundRange when the word
  // there is spelt right (or spelling is unavailable).
  TextRange misspelledWordAt(qsizetype index, QStringList* guesses = nullptr) const;
  // Misspelt words of range, as the marks show them.
  std::vector<TextRange> misspelledRanges(TextRange range);
  // Puts the spelling guesses for the word at the viewport point at the top
  // of menu; each replaces the word. False when there is no misspelt word.
  bool addSpellingGuesses(QMenu& menu, QPoint viewportPoint);

  // One replacement proposed by text checking.
  struct TextCheckingResult {
    TextRange range;
    QString replacement;
  };

  // --- text units -------------------------------------------------------------
  TextRange wordRangeAt(qsizetype index) const;
  TextRange paragraphRangeAt(qsizetype index) const;
  qsizetype previousCharacterBoundary(qsizetype index) const;
  qsizetype nextCharacterBoundary(qsizetype index) const;

  // --- links ---
  // A click on a character that carries a link (attr::link) goes to the
  // handler, which answers whether it took the link; otherwise a link that
  // is a URL, or a string holding one, opens in the user's default
  // application. Answers whether the link was handled.
  using LinkClickHandler = std::function<bool(const QVariant& link, qsizetype index)>;
  void setLinkClickHandler(LinkClickHandler handler) { m_linkClickHandler = std::move(handler); }
  bool clickedOnLink(const QVariant& link, qsizetype index);

 signals:
  void textChanged();
  void selectionChanged();
  void frameChanged();

 protected:
  // Draws the text of dirty (bounds coordinates): background, selections,
  // glyphs, marked text, carets. Subclasses may draw more around it.
  virtual void drawRect(QPainter& painter, const QRectF& dirty);
  virtual void drawInsertionPoint(QPainter& painter, const QRectF& rect);
  // Applies the replacements that text checking found in examined, as one
  // change.
  virtual void handleTextCheckingResults(TextRange examined,
                                         const std::vector<TextCheckingResult>& results);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool event(QEvent* event) override;

 private:
  enum class Granularity { character, word, paragraph };
  void attachLayoutManager();
  void drawSpellingMarks(QPainter& painter, TextRange range, QPointF origin);
  void drawFindIndicator(QPainter& painter, TextRange range, QPointF origin, const QRectF& dirty);
  double findIndicatorOpacity() const;
  void updateFindIndicatorArea();
  void hideFindIndicator();
  void checkTypedText(const QString& typed);
  void layoutInvalidated(const LayoutInvalidation& invalidation);
  void adjustSelectionsForEdit(TextRange edited, qsizetype delta);
  void updateScrollBars();
  // The text's height in the bounds (estimates where not laid out), and the
  // scroll range that a height gives.
  double contentHeight();
  int scrollMaximumFor(double height) const;
  void updateSelectionArea(const std::vector<TextRange>& ranges);
  void updateBoundsRect(const QRectF& rect);
  void updateContainerSize();
  void postNotification(const QString& name);
  void noteSelectionChanged();
  // Places the non-empty selections, one per line, in the primary selection.
  void placeSelectionInPrimary();
  qsizetype insertionIndexForViewportPoint(QPointF point);
  // The character under the point when it carries a link, else -1.
  qsizetype linkIndexForViewportPoint(QPointF point);
  // The line at the top of the view, and how far it has moved since (text
  // above it laid out, also inside its own huge paragraph).
  struct ShownLine {
    qsizetype index;  // its first character
    double top;
  };
  ShownLine shownLine();
  double movedSince(const ShownLine& shown);
  void moveSelections(TextAction action, bool extend);
  qsizetype destinationFor(TextAction action, qsizetype from, double* goalX);
  void deleteSelections(TextAction action);
  void replaceRanges(std::vector<TextRange> ranges, const QString& text);
  void selectWithGranularity(qsizetype anchor, qsizetype index, Granularity granularity, bool add);
  void finishCompletion(int movement, bool isFinal);
  // Where a completion list of that size goes in an area (the viewport):
  // below the caret, or above it when it does not fit below and there is
  // more room above; inside the area horizontally.
  static QRect completionListFrame(QRect caret, QSize list, QSize area);

  TextStorage* m_storage = nullptr;
  std::unique_ptr<BasicTextStorage> m_ownStorage;
  std::unique_ptr<LayoutManager> m_layoutManager;
  std::unique_ptr<TextContainer> m_container;
  std::uint64_t m_adjustedGeneration = 0;  // the last character change the selections followed

  Font m_font;
  QColor m_backgroundColor = Qt::white;
  QColor m_textColor = Qt::black;
  QColor m_selectionColor = defaultSelectionColor();
  QColor m_selectedTextColor;
  QColor m_insertionPointColor = Qt::black;
  QSizeF m_inset{0, 0};
  double m_zoom = 1;
  double m_documentHeight = 0;

  std::vector<TextRange> m_selections{TextRange{0, 0}};
  qsizetype m_anchor = 0;  // the fixed end when extending the first selection
  std::optional<double> m_goalX;
  TextRange m_marked = kNotFoundRange;
  bool m_editable = true;
  bool m_usesFindBar = false;
  bool m_incrementalSearching = false;

  // Mouse tracking.
  Granularity m_dragGranularity = Granularity::character;
  qsizetype m_dragAnchor = 0;
  TextRange m_dragAnchorRange;
  bool m_dragging = false;
  qsizetype m_pressedLink = -1;  // a plain click began on this link character
  LinkClickHandler m_linkClickHandler;
  bool m_dragAdds = false;
  std::vector<TextRange> m_dragBase;  // selections kept when a drag adds one
  QElapsedTimer m_lastDoubleClick;
  QPointF m_lastDoubleClickPos;

  // Carets blink.
  QTimer m_blink;
  bool m_caretOn = true;

  // The find indicator's range and the frames of its fade.
  TextRange m_findIndicator = kNotFoundRange;
  QElapsedTimer m_findIndicatorClock;
  QTimer m_findIndicatorFrames;

  // Completion.
  QListWidget* m_completionList = nullptr;
  TextRange m_completionRange = kNotFoundRange;
  QString m_completionOriginal;
  qsizetype m_dropIndex = -1;
  Pasteboard* m_primarySelection = nullptr;
  bool m_inEdit = false;  // an edit made by this view is running
  bool m_scrollBarsPending = false;

  // Text checking: misspelt ranges by line text, bounded.
  CheckingSwitches m_checking;
  QHash<QString, std::vector<TextRange>> m_misspelledByLine;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_TEXT_VIEW_H_
