// jnw_custom_text_view.h: the editor's reusable text view: zoom with an
// automatic fit to an ideal line length, margins that centre a column of that
// width, overscroll, typewriter mode, centring of ranges, the line-number
// ruler switches, invisible characters and line-break marks, Command-Return,
// the streaming switch and the validation of its toggles.
//
// Lengths are in the view's bounds (unzoomed) unless named "raw" (screen
// points). Settings come from the user defaults given at construction (the
// standard ones when none); lineLength, typewriterHeight and
// QVEnableOverscrolling are followed while the view lives. Main thread only,
// except viewHeight().
#ifndef EDITOR_VIEW_JNW_CUSTOM_TEXT_VIEW_H_
#define EDITOR_VIEW_JNW_CUSTOM_TEXT_VIEW_H_

#include <atomic>
#include <vector>

#include "platform/observation.h"
#include "platform/text/print_operation.h"
#include "platform/text/text_view.h"
#include "platform/widgets/responder.h"
#include "preview/engine/header_template.h"

namespace platform {
class UserDefaults;
class ScrollView;
}  // namespace platform

namespace editor {

class LineNumbersRulerView;

class JNWCustomTextView : public platform::TextView, public platform::Responder {
  Q_OBJECT

 public:
  explicit JNWCustomTextView(platform::TextStorage* storage = nullptr,
                             platform::UserDefaults* defaults = nullptr, QWidget* parent = nullptr);
  ~JNWCustomTextView() override;

  platform::UserDefaults& userDefaults() const { return *m_defaults; }
  void setDebugLogLevel(int16_t level) { m_debugLogLevel = level; }
  int16_t debugLogLevel() const { return m_debugLogLevel; }

  // --- properties -------------------------------------------------------------
  double zoomFactor() const { return m_zoomFactor; }
  void setZoomFactor(double zoom) { m_zoomFactor = zoom; }
  bool autoZoom() const { return m_autoZoom; }
  void setAutoZoom(bool on) { m_autoZoom = on; }
  bool showLineBreaks() const { return m_showLineBreaks; }
  void setShowLineBreaks(bool on) { m_showLineBreaks = on; }
  bool typewriterMode() const { return m_typewriterMode; }
  void setTypewriterMode(bool on);
  bool streamMarkedPreview() const { return m_streamMarkedPreview; }
  void setStreamMarkedPreview(bool on) { m_streamMarkedPreview = on; }
  const platform::Font& defaultFont() const { return m_defaultFont; }
  void setDefaultFont(const platform::Font& font) { m_defaultFont = font; }
  double idealWidth() const { return m_idealWidth; }
  double overscroll() const { return m_overscroll; }
  double rawHorizontalPadding() const { return m_rawHorizontalPadding; }
  double rawVerticalPadding() const { return m_rawVerticalPadding; }
  bool needsResizing() const { return m_needsResizing; }
  bool overscrollingEnabled() const { return m_enableOverscrolling; }

  // --- geometry and zoom ------------------------------------------------------
  void setTextContainerInset(QSizeF inset) override;
  QPointF textContainerOrigin() const override;
  void setFont(const platform::Font& font) override;
  virtual void setDefaultParagraphStyle(const platform::ParagraphStyle& style);
  const platform::ParagraphStyle& defaultParagraphStyle() const { return m_paragraphStyle; }
  void scrollRangeToVisible(platform::TextRange range) override;
  void changeFrameSize(QSizeF oldSize, QSizeF newSize);
  // The deferred resize; runs from the next layout pass (or now).
  void resize();
  void layoutIfNeeded();
  void sizeTextContainer();
  void adjustHorizontalMargins();
  void calculateIdealWidth();
  void adjustForOverscroll();
  void scaleBy(float factor);
  void setZoomFactorTo(float zoom);
  void setZoomToOptimalForWidth(double width);
  void resetZoomFactor();
  double lineHeight() const;
  void enableOverscrolling();
  void disableOverscrolling();
  // The visible height of the enclosing scroll view (0 without one). Off the
  // main thread: the last height recorded on the main thread, without waiting.
  double viewHeight() const;
  QPointF idealScrollPointForCenteringRange(platform::TextRange range);
  QPointF safeScrollPointForCenteringRange(platform::TextRange range);
  void centerRange(platform::TextRange range);
  void centerTopOfRange(platform::TextRange range) { centerRange({range.location, 0}); }
  void centerBottomOfRange(platform::TextRange range) { centerRange({range.end(), 0}); }

  // --- ruler and marks --------------------------------------------------------
  platform::ScrollView* enclosingScrollView() const;
  LineNumbersRulerView* lineNumbersRuler() const;
  void addRulerViewToEnclosingScrollView();
  void setShowLineNumbers(bool show);
  void setShowParagraphNumbers(bool show);
  bool rulerShowsLineNumbers() const;
  bool rulerShowsParagraphNumbers() const;
  void updateMarkedStream();

  // --- actions ----------------------------------------------------------------
  void zoomIn() { scaleBy(1.1f), m_autoZoom = false; }
  void zoomOut() { scaleBy(1.0f / 1.1f), m_autoZoom = false; }
  void zoomDefault();
  void toggleAutoZoom();
  void toggleTypewriterMode() { setTypewriterMode(!m_typewriterMode); }
  // Flips streaming; turned on, opens the outside previewer's streaming
  // address (setting kStreamingPreviewURLKey) with the program whose
  // desktop-file id is kStreamingPreviewerKey, when both are set.
  void toggleStreamingPreview();
  static constexpr char kStreamingPreviewerKey[] = "QVStreamingPreviewerDesktopId";
  static constexpr char kStreamingPreviewURLKey[] = "QVStreamingPreviewURL";
  void toggleShowLineNumbers();
  void toggleShowParagraphNumbers();
  void toggleShowInvisibles();
  void toggleShowLineBreaks();

  // --- printing ---------------------------------------------------------------
  // The template with "\t" as a tab and %%PAGES, %%PAGE, %%DATE and %%TITLE
  // filled in, in that order.
  static QString stringFromHeaderTemplate(const QString& pattern,
                                          const platform::PrintPageInfo& page);
  // The header and footer templates filled as every printout fills them
  // (preview/engine/header_template.h), "%key" words from printMetadata().
  QString pageHeader(const platform::PrintPageInfo& page);
  QString pageFooter(const platform::PrintPageInfo& page);
  // The document metadata a printout's "%key" words take; none here.
  virtual preview::MetadataLookup printMetadata() { return {}; }
  // Prints the text to a PDF file with the header and footer (when
  // NSPrintHeaderAndFooter is on); false when the file cannot be written.
  bool printToPdf(const QString& path, const QString& title = {});
  // The same on a device that works in points, such as a chosen printer.
  bool printOn(QPagedPaintDevice& device, const QString& title = {});
  // "print:": the print panel, then the printer the user chose; answers
  // whether it printed (false when cancelled).
  bool print();
  // The job's title: the window's title.
  QString printTitle() const;

  // A carriage return of its own shows its line-break mark only when it is
  // a tagged line break and line-break marks are on, even with invisible
  // characters shown.
  void layoutManagerSubstituteGlyphs(platform::LayoutManager& layout, platform::TextRange paragraph,
                                     std::vector<platform::GlyphMark>& marks) override;

  bool validateAction(const QString& action, platform::ItemState& item) const override;
  void keyDown(const platform::KeyEvent& event) override;
  void didChangeText() override;

 protected:
  // Prepares the print job of the text and hands it to `run`.
  virtual bool printText(const QString& title,
                         const std::function<bool(platform::PrintOperation&)>& run);
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  // Validation of this class's own toggles; false when the action is not one.
  bool validateToggle(const QString& action, platform::ItemState& item) const;
  void removeObservers();

 private:
  void configure();
  void addObservers();
  void defaultChanged(const QString& key);
  void registerActions();
  void recordViewHeight();

  platform::UserDefaults* m_defaults;
  std::vector<platform::ObservationToken> m_observers;
  bool m_needsResizing = false;
  double m_idealWidth = 10000;
  double m_rawHorizontalPadding = 0;
  double m_rawVerticalPadding = 0;
  bool m_enableOverscrolling = false;
  double m_overscroll = 0;
  double m_typewriterHeight = 0.5;
  int16_t m_debugLogLevel = 0;
  bool m_isScrolling = false;
  bool m_autoZoom = false;
  bool m_showLineBreaks = false;
  bool m_typewriterMode = false;
  bool m_streamMarkedPreview = false;
  double m_zoomFactor = 1;
  platform::Font m_defaultFont;
  platform::ParagraphStyle m_paragraphStyle;
  mutable std::atomic<double> m_lastViewHeight{0};
};

}  // namespace editor

#endif  // EDITOR_VIEW_JNW_CUSTOM_TEXT_VIEW_H_
