// layout_manager.h: lays the text of a storage out into the lines of one text
// container, paragraph by paragraph, on QTextLayout.
//
// Layout is lazy. Every paragraph has a height: an estimate from its length
// until it is laid out, its real height afterwards. Only what a view shows
// (or a query asks about) is laid out; laid-out paragraphs are kept in a
// bounded cache. A huge paragraph is cut into pieces at fixed places (the
// first blanks after each multiple of a piece length, never before a link,
// whatever was asked first) and each piece is laid out on its own as a paragraph without a
// break, only when shown or asked about; the others keep estimated heights.
// A piece's last line ends at its cut. Each layout manager has its own
// container, so views of one storage may have different widths.
//
// Hooks (LayoutManagerDelegate, or virtual functions for subclasses):
// - control characters: the action for each control character;
// - glyph marks: characters shown as another glyph (invisible characters, line
//   breaks), proposed from showsInvisibleCharacters and line-break marks and
//   open to change; the mark is drawn in place of the character, which keeps
//   its own width and line breaking;
// - line fragments: each line's rectangle, used rectangle and baseline;
// - no line broken by word before a character: such a line ends at an
//   earlier place to break, or where it has none, anywhere;
// - the extra line fragment (the empty line after a final break);
// - background drawing.
//
// Coordinates are those of the container: x from its left edge, y from the top
// of the text. Main thread only. The layout manager does not own its storage,
// container or delegate.
#ifndef PLATFORM_TEXT_LAYOUT_MANAGER_H_
#define PLATFORM_TEXT_LAYOUT_MANAGER_H_

#include <QFont>
#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextLayout>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/text/text_container.h"
#include "platform/text/text_values.h"

class QPaintDevice;

namespace platform {

class LayoutManager;
class TextStorage;

// What a control character does in the line (bit values).
enum class ControlCharacterAction : unsigned {
  zeroAdvancement = 1,  // takes no room
  whitespace = 2,       // takes the room of a space
  horizontalTab = 4,
  lineBreak = 8,  // ends the line, not the paragraph
  paragraphBreak = 16,
  containerBreak = 32,
};

// One character drawn as another glyph.
struct GlyphMark {
  qsizetype index = 0;  // character index in the text
  char16_t mark = 0;    // the character whose glyph is drawn
  friend bool operator==(const GlyphMark&, const GlyphMark&) = default;
};

// One laid-out line.
struct LineFragment {
  QRectF rect;               // the whole line: container's width less padding, line's height
  QRectF usedRect;           // the part the glyphs use
  double baselineOffset;     // from rect's top to the baseline
  TextRange characterRange;  // the line's characters (the paragraph's break in its last line)
};

class LayoutManagerDelegate {
 public:
  virtual ~LayoutManagerDelegate() = default;
  virtual ControlCharacterAction layoutManagerActionForControlCharacter(
      LayoutManager&, qsizetype /*index*/, ControlCharacterAction proposed) {
    return proposed;
  }
  // Marks for the characters of one paragraph (its break included): the
  // proposed marks may be changed, removed or added to.
  virtual void layoutManagerSubstituteGlyphs(LayoutManager&, TextRange /*paragraph*/,
                                             std::vector<GlyphMark>& /*marks*/) {}
  // May change a line's used rectangle and baseline; the line rectangle's
  // height follows the used one.
  virtual void layoutManagerAdjustLineFragment(LayoutManager&, LineFragment& /*line*/) {}
  // Whether a line may break by word before the character at index.
  virtual bool layoutManagerShouldBreakLineByWordBeforeCharacter(LayoutManager&,
                                                                 qsizetype /*index*/,
                                                                 bool proposed) {
    return proposed;
  }
};

// How a view sees an edit: paragraphs from firstParagraph on were relaid or
// re-estimated; oldTop is where the first one began; heightChanged says
// whether anything below moved.
struct LayoutInvalidation {
  qsizetype firstParagraph = 0;
  qsizetype lastParagraph = 0;  // in the new text
  double top = 0;
  double bottom = 0;  // of the last one, after the change (estimates where not laid out)
  bool heightChanged = false;
};

class LayoutManager {
 public:
  LayoutManager();
  virtual ~LayoutManager();
  LayoutManager(const LayoutManager&) = delete;
  LayoutManager& operator=(const LayoutManager&) = delete;

  // --- connections ------------------------------------------------------------
  TextStorage* textStorage() const { return m_storage; }
  // Called by the storage (addLayoutManager / removeLayoutManager).
  void setTextStorage(TextStorage* storage);
  // Hands this layout manager to another storage (removes it from the old one).
  void replaceTextStorage(TextStorage* storage);
  TextContainer* textContainer() const { return m_container; }
  void setTextContainer(TextContainer* container);
  LayoutManagerDelegate* delegate() const { return m_delegate; }
  void setDelegate(LayoutManagerDelegate* delegate) { m_delegate = delegate; }
  // Called after each edit that changes what lies where.
  void setInvalidationHandler(std::function<void(const LayoutInvalidation&)> handler) {
    m_invalidationHandler = std::move(handler);
  }
  // The device whose font metrics the layout uses (none: the screen's).
  void setPaintDevice(QPaintDevice* device);
  QPaintDevice* paintDevice() const { return m_paintDevice; }

  // --- options ----------------------------------------------------------------
  bool showsInvisibleCharacters() const { return m_showsInvisibles; }
  // Any call relays the glyphs out (also one that keeps the value).
  void setShowsInvisibleCharacters(bool show);
  bool showsLineBreakMarks() const { return m_showsLineBreakMarks; }
  // Marks the breaks that carry attr::lineBreak.
  void setShowsLineBreakMarks(bool show);
  // The font for text without a font attribute and for estimates.
  QFont defaultFont() const { return m_defaultFont; }
  void setDefaultFont(const Font& font);
  // Attributes of the empty last line (the typing attributes of a view).
  void setExtraLineFragmentAttributes(const Attributes& attributes);
  // Default line height (ascent + descent + leading) of a font, rounded up.
  double defaultLineHeightForFont(const Font& font) const;
  double defaultLineHeightForFont(const QFont& font) const;

  // --- the storage's edits ----------------------------------------------------
  // Told by the storage at the end of each edit (and by subclasses of the
  // storage for attribute changes they make while processing).
  virtual void processEditingForTextStorage(TextStorage& storage, unsigned mask, TextRange range,
                                            qsizetype changeInLength, TextRange invalidatedRange);
  // What the last edit told the invalidation handler (firstParagraph is -1
  // when it told nothing).
  const LayoutInvalidation& lastInvalidation() const { return m_lastInvalidation; }
  // Drops the layout of the characters of range (kept estimates: their heights).
  void invalidateLayoutForCharacterRange(TextRange range);
  // Drops all layout (for a new width, font or mark setting).
  void invalidateAllLayout();
  // Called by a storage that is being destroyed.
  void storageWillGoAway(TextStorage* storage);

  // --- layout -----------------------------------------------------------------
  // Lays out every paragraph meeting rect.
  void ensureLayoutForRect(const QRectF& rect);
  void ensureLayoutForCharacterRange(TextRange range);
  // The height of all text (estimates where not laid out) and the container's width.
  QRectF usedRect();
  qsizetype paragraphCount() {
    syncParagraphs();
    return qsizetype(m_heights.size());
  }
  qsizetype laidOutParagraphCount() const { return qsizetype(m_layouts.size()); }
  bool isParagraphLaidOut(qsizetype paragraph) const { return m_layouts.count(paragraph) != 0; }
  // Characters handed to QTextLayout so far (what the layout cost).
  qsizetype charactersLaidOut() const { return m_charactersLaidOut; }
  double paragraphTop(qsizetype paragraph);
  double paragraphHeight(qsizetype paragraph) const;
  qsizetype paragraphAtY(double y);
  qsizetype paragraphForCharacter(qsizetype index) const;

  // --- geometry ---------------------------------------------------------------
  // The lines meeting range, laying them out (an empty range: every line of
  // its paragraph, of a huge one every line of the piece holding it).
  std::vector<LineFragment> lineFragmentsForCharacterRange(TextRange range);
  LineFragment lineFragmentForCharacter(qsizetype index);
  // The smallest rectangle around the glyphs of range (a caret-wide one for an
  // empty range).
  QRectF boundingRectForCharacterRange(TextRange range);
  // One rectangle per line for range, as a selection is painted: a line that
  // the range runs past is filled to the right edge.
  std::vector<QRectF> selectionRectsForCharacterRange(TextRange range);
  // The caret's rectangle before the character at index (1 wide).
  QRectF caretRectForCharacter(qsizetype index);
  // The character nearest point; fraction (when given) is how far across the
  // character's glyph the point lies, from 0 to 1.
  qsizetype characterIndexForPoint(QPointF point, double* fraction = nullptr);
  // The characters whose lines meet rect.
  TextRange characterRangeForRect(const QRectF& rect);
  // The empty last line: a null rectangle when the text does not end with a break.
  QRectF extraLineFragmentRect();
  QRectF extraLineFragmentUsedRect();
  // The glyph marks of the paragraphs meeting range (laying them out).
  std::vector<GlyphMark> glyphMarksForCharacterRange(TextRange range);

  // --- drawing ----------------------------------------------------------------
  // Background colours of range (and whatever subclasses add), with the
  // container's origin at origin.
  virtual void drawBackgroundForCharacterRange(QPainter& painter, TextRange range, QPointF origin);
  // The glyphs and marks of range.
  virtual void drawGlyphsForCharacterRange(QPainter& painter, TextRange range, QPointF origin);
  // The same with every glyph and mark in one colour (selected text).
  void drawGlyphsForCharacterRange(QPainter& painter, TextRange range, QPointF origin,
                                   const QColor& foreground);

 protected:
  // Hooks for subclasses; the defaults ask the delegate.
  virtual ControlCharacterAction actionForControlCharacter(qsizetype index,
                                                           ControlCharacterAction proposed);
  virtual void substituteGlyphs(TextRange paragraph, std::vector<GlyphMark>& marks);
  virtual void adjustLineFragment(LineFragment& line);
  virtual bool shouldBreakLineByWordBeforeCharacter(qsizetype index);
  // The extra line fragment's rectangles; the default keeps them.
  virtual void adjustExtraLineFragment(QRectF& rect, QRectF& usedRect);

 private:
  struct Line {
    QRectF rect;  // from its piece's top
    QRectF used;
    double baseline;
    qsizetype start;   // in the piece
    qsizetype length;  // without the break
    qsizetype qtLine;  // index in the QTextLayout
  };
  // The laid-out lines of one piece.
  struct PieceLayout {
    PieceLayout();
    ~PieceLayout();
    std::unique_ptr<QTextLayout> layout;
    std::vector<Line> lines;
    std::vector<GlyphMark> marks;
    std::vector<std::pair<qsizetype, QTextCharFormat>> markFormats;  // per mark
    // What shouldBreakLineByWordBeforeCharacter answered, by index in the
    // piece: the same answers give the same lines.
    std::vector<std::pair<qsizetype, bool>> breakAnswers;
    double height = 0;
    std::uint64_t lastUse = 0;
  };
  // A stretch of a paragraph laid out on its own: the whole paragraph, or one
  // piece of a huge one.
  struct Piece {
    qsizetype start = 0;   // in the paragraph
    qsizetype length = 0;  // its characters, the paragraph's break left out
    double height = 0;     // its real height once laid out, an estimate before
    std::unique_ptr<PieceLayout> laidOut;
  };
  struct ParagraphLayout {
    std::vector<Piece> pieces;  // in order; one unless the paragraph is huge
    ParagraphStyle style;
    QFont font;
    bool rightToLeft = false;
    qsizetype contentsLength = 0;
    std::uint64_t lastUse = 0;
    bool isSplit() const { return pieces.size() > 1; }
    double height() const;
  };

  // One laid-out piece placed in the container.
  struct PlacedPiece {
    PieceLayout* layout;
    double top;          // of the piece
    qsizetype location;  // of its first character
    TextRange paragraph;
    bool last;  // the paragraph's last piece: its last line holds the break
    // Whether line i is the paragraph's last one.
    bool isLastLine(std::size_t i) const { return last && i + 1 == layout->lines.size(); }
    // The characters of line i, the paragraph's break with its last line.
    TextRange characters(std::size_t i) const;
  };
  // Where a character lies: its piece, its index there and its line.
  struct Located {
    PlacedPiece piece;
    qsizetype local;
    std::size_t line;
  };
  Located locate(qsizetype index);
  static std::size_t lineIndexFor(const PieceLayout& pl, qsizetype local);
  // The first line that ends at or after local (the last line when none does):
  // where a walk over the lines meeting a range may start.
  static std::size_t firstLineReaching(const PieceLayout& pl, qsizetype local);
  // The line at y from the piece's top (the last one below its lines).
  static std::size_t lineAtY(const PieceLayout& pl, double y);
  // The paragraph's pieces (an ordinary paragraph's one laid out).
  ParagraphLayout& layoutParagraph(qsizetype paragraph);
  // Piece `piece` of the paragraph, laid out.
  PlacedPiece layoutPiece(qsizetype paragraph, std::size_t piece);
  // The piece holding local index (a cut starts the piece after it), and the
  // one at y from the paragraph's top.
  static std::size_t pieceAt(const ParagraphLayout& pl, qsizetype local);
  static std::size_t pieceAtY(const ParagraphLayout& pl, double y);
  static double pieceTop(const ParagraphLayout& pl, std::size_t piece);
  // Calls visit with each piece of the paragraphs that range meets, laid out
  // (an empty range: every piece of its paragraph).
  void forEachPiece(TextRange range, const std::function<void(const PlacedPiece&)>& visit);
  // Where a paragraph's contents are cut into pieces (none for an ordinary
  // one): after the first blanks past each multiple of the piece length that
  // no link goes on from. Depends on the characters and their links alone.
  std::vector<qsizetype> pieceCuts(TextRange contents) const;
  // The cut after the multiple `at` of the piece length: contents.length or
  // more when none falls inside. Looks at [at, at + the reach] alone.
  qsizetype pieceCutAfter(TextRange contents, qsizetype at) const;
  double estimateParagraphHeight(TextRange contents, double perLine) const;
  // Whether building the piece now would give laidOut again (same text
  // shown, fonts, formats, style and marks); the first form checks what all
  // the paragraph's pieces share (its length, style and font).
  bool looksAsLaidOut(qsizetype paragraph, const ParagraphLayout& pl);
  bool looksAsLaidOut(qsizetype paragraph, std::size_t piece, const PieceLayout& laidOut);
  // Drops the laid-out pieces meeting local range [from, to] of a huge
  // paragraph (keeping their heights); with `changed` only those that would
  // be laid out otherwise now.
  void dropPieces(qsizetype paragraph, ParagraphLayout& pl, qsizetype from, qsizetype to,
                  bool changed);
  // After new attributes over local range [from, to] of a huge paragraph
  // whose style and font stayed: new pieces where links moved its cuts (the
  // others kept as carryPieces keeps them), then the pieces that look
  // different dropped. Answers whether the paragraph's height changed.
  bool restylePieces(qsizetype paragraph, std::unique_ptr<ParagraphLayout>& pl, qsizetype from,
                     qsizetype to);
  // After an edit inside a huge paragraph: its pieces before the edit keep
  // their layouts, and the others the heights of the pieces they replace.
  void carryPieces(ParagraphLayout& fresh, ParagraphLayout& old, qsizetype editStart,
                   qsizetype editEnd, qsizetype delta);
  void evictPieces(const PieceLayout* keep);
  std::unique_ptr<ParagraphLayout> buildParagraph(qsizetype paragraph);
  std::unique_ptr<PieceLayout> buildPiece(qsizetype paragraph, const ParagraphLayout& pl,
                                          std::size_t piece);
  // The phases of buildParagraph.
  struct ParagraphSpan {
    TextRange range;            // with the break
    qsizetype contentsEnd = 0;  // where the break starts
    qsizetype contents = 0;     // length without the break
    bool isExtra = false;       // the empty last paragraph after a final break
  };
  ParagraphSpan paragraphSpan(qsizetype paragraph) const;
  QString shownCharacters(const ParagraphSpan& span);
  std::vector<GlyphMark> glyphMarks(const ParagraphSpan& span);
  Attributes paragraphAttributes(const ParagraphSpan& span) const;
  QList<QTextLayout::FormatRange> characterFormats(const ParagraphSpan& span,
                                                   PieceLayout& result) const;
  // The piece's span: its characters, and the break for the last one.
  ParagraphSpan pieceSpan(qsizetype paragraph, const ParagraphLayout& pl, std::size_t piece) const;
  // Lays out every line of the piece; sets its height.
  void layOutLines(qsizetype paragraph, const ParagraphSpan& span, const ParagraphLayout& pl,
                   std::size_t piece, PieceLayout& result);
  double estimateHeight(qsizetype length) const;
  double estimateHeight(qsizetype length, double perLine) const;
  double estimatedCharsPerLine() const;
  // The first and last paragraphs holding characters of range.
  std::pair<qsizetype, qsizetype> paragraphsMeeting(TextRange range) const;
  void setHeight(qsizetype paragraph, double height);
  void rebuildHeights();
  void notifyAllInvalid();
  void ensureBlockPrefix();
  void evictLayouts(qsizetype keepFrom, qsizetype keepTo);
  void syncParagraphs();
  double lineWidthLimit() const;
  QFont fontFor(const Attributes& attributes) const;
  QTextCharFormat formatFor(const Attributes& attributes) const;

  TextStorage* m_storage = nullptr;
  TextContainer* m_container = nullptr;
  std::unique_ptr<TextContainer> m_ownContainer;
  LayoutManagerDelegate* m_delegate = nullptr;
  QPaintDevice* m_paintDevice = nullptr;
  std::function<void(const LayoutInvalidation&)> m_invalidationHandler;
  LayoutInvalidation m_lastInvalidation{-1};

  bool m_showsInvisibles = false;
  bool m_showsLineBreakMarks = false;
  QFont m_defaultFont;
  mutable std::vector<std::pair<Font, QFont>> m_fontCache;
  Attributes m_extraAttributes;
  double m_estimateCharWidth = 7;
  double m_estimateLineHeight = 16;

  // Heights of all paragraphs, and their sums by blocks for finding a y.
  std::vector<float> m_heights;
  std::vector<double> m_blockSums;
  std::vector<double> m_blockPrefix;
  std::size_t m_prefixValid = 0;
  std::uint64_t m_paragraphGeneration = 0;
  bool m_heightsStale = true;
  double m_laidOutWidth = -1;

  std::map<qsizetype, std::unique_ptr<ParagraphLayout>> m_layouts;
  std::uint64_t m_useClock = 0;
  qsizetype m_charactersLaidOut = 0;
};

}  // namespace platform

#endif  // PLATFORM_TEXT_LAYOUT_MANAGER_H_
