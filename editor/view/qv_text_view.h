// qv_text_view.h: the editor text view on the shared QVTextStorage: key
// bindings first, Tab and Shift-Tab by line prefix, typing at several carets,
// label, transclusion and wiki-link completion, heading navigation, the
// Format and View menu commands with their validation, and one undo step for
// a change of several ranges. Main thread only.
#ifndef EDITOR_VIEW_QV_TEXT_VIEW_H_
#define EDITOR_VIEW_QV_TEXT_VIEW_H_

#include <QMenu>
#include <QPointer>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "editor/storage/view_hooks.h"
#include "editor/view/jnw_custom_text_view.h"
#include "editor/view/markup_services.h"

struct qv_undo_entry;

namespace editor {

class QVTextStorage;

class QVTextView : public JNWCustomTextView, public ThemedTextView {
  Q_OBJECT

 public:
  // A view over storage (not owned; a storage of its own when null).
  explicit QVTextView(QVTextStorage* storage = nullptr, platform::UserDefaults* defaults = nullptr,
                      QWidget* parent = nullptr);
  ~QVTextView() override;

  QVTextStorage* textStorage() const { return m_customTextStorage; }
  // Shows another storage (the view's own when null).
  void setCustomTextStorage(QVTextStorage* storage);
  // Reads the view's storage again after its layout manager got another one.
  void refreshCustomTextStorage();
  // The wrapper calls of heading navigation, label completion and print
  // metadata; the view keeps what it is given (shared with the giver) for
  // its life. Without (or with null) the view's stand-in answers.
  void setMarkupServices(std::shared_ptr<MarkupServices> services) {
    m_services = std::move(services);
  }
  MarkupServices& markupServices();

  bool trackingChanges() const { return m_trackingChanges; }
  void setTrackingChanges(bool on);
  QUrl owningFileURL() const { return m_owningFileURL; }
  void setOwningFileURL(const QUrl& url) { m_owningFileURL = url; }
  static std::optional<QString> parentFolderOfPath(const std::optional<QString>& path,
                                                   const std::optional<QString>& other);

  // --- editing ----------------------------------------------------------------
  bool shouldChangeTextInRanges(const std::vector<platform::TextRange>& ranges,
                                const QStringList& strings) override;
  void replaceCharacters(platform::TextRange range, const QString& text) override;
  void replaceCharactersInRange(platform::TextRange range, const QString& text) {
    replaceCharacters(range, text);
  }
  void insertText(const QString& text,
                  platform::TextRange replacementRange = platform::kNotFoundRange) override;
  void multipleInsertText(const QString& text);
  void didChangeText() override;
  void didChangeTextWithoutChangingSelectedRange() { JNWCustomTextView::didChangeText(); }
  void updateSelectedRange();
  // --- paste and drop ---------------------------------------------------------
  // target relative to the file origin: "./" beside it, "../" per level above.
  static std::optional<QString> relativePathTo(const std::optional<QString>& target,
                                               const std::optional<QString>& origin);
  // Inserts a URL as markup: a titled link, the selection as link text, or
  // the bare (or bracketed) address; false when it inserted nothing.
  bool insertURL(const QUrl& url, const QString& title = {});
  // A URL from a pasteboard or drop: a link, or for a file an image link, an
  // HTML link, a transclusion or wiki link, or its path.
  void insertURLFromPasteboard(const QUrl& url, const QString& title = {});
  bool didInsertStringAsURL(const QString& text);
  // The selection (the whole text when it is empty) as plain text; copy is
  // the same. The rich form writes HTML with the highlighting beside it.
  void copyAsPlainText();
  void copyAsRichText();
  void copy() override;
  void pasteFromPasteboard(platform::Pasteboard& board) override;
  bool concludeDragOperation(const QMimeData& data) override;
  bool pendingMultiRangeChange() const { return m_pendingChanges > 0; }

  // --- keys and completion ----------------------------------------------------
  void keyDown(const platform::KeyEvent& event) override;
  void doCommand(platform::TextAction action, bool extendSelection = false) override;
  void cancelOperation();
  void selectPreviousHeader();
  void selectNextHeader();
  platform::TextRange rangeOfTextForRange(platform::TextRange range, const QString& opener,
                                          const QString& closer, bool excludingFootnotes) const;
  platform::TextRange rangeOfLabelForRange(platform::TextRange range,
                                           bool excludingFootnotes) const {
    return rangeOfTextForRange(range, QStringLiteral("["), QStringLiteral("]"), excludingFootnotes);
  }
  platform::TextRange rangeOfTransclusionForRange(platform::TextRange range) const {
    return rangeOfTextForRange(range, QStringLiteral("{{"), QStringLiteral("}}"), false);
  }
  bool rangeIsInsideLabel(platform::TextRange range, bool excludingFootnotes) const {
    return !rangeOfLabelForRange(range, excludingFootnotes).isNotFound();
  }
  bool rangeIsInsideTransclusion(platform::TextRange range) const {
    return !rangeOfTransclusionForRange(range).isNotFound();
  }
  bool rangeIsInsideWikiLink(platform::TextRange range) const;
  platform::TextRange fixLabelCompletionRange(platform::TextRange range) const;
  platform::TextRange fixTransclusionCompletionRange(platform::TextRange range) const;
  bool locationInNonWhiteSpace(qsizetype location) const;
  bool performingCompletion() const { return m_performingCompletion; }

  platform::TextRange completionRangeForPartialWordRange(platform::TextRange range) override;
  QStringList completionsForPartialWordRange(platform::TextRange range, int* index) override;
  void insertCompletion(const QString& word, platform::TextRange range, int movement,
                        bool isFinal) override;

  // --- commands ---------------------------------------------------------------
  void toggleChangeTracking();
  void selectTextAlignment(const QString& title);
  static std::uint64_t textAlignmentFromTitle(const QString& title);
  void exportRangeToHTML();
  void exportRangeToLaTeX();
  static QString stringFromPasteboard();
  static void stringToPasteboard(const QString& text);
  static void attributedStringToPasteboard(const platform::AttributedString& text);
  void setBackgroundColor(const QColor& color) override;
  void setTextColor(const QColor& color) override;
  void setLineNumberColor(const QColor& color) override;
  void setDefaultParagraphStyle(const platform::ParagraphStyle& style) override {
    JNWCustomTextView::setDefaultParagraphStyle(style);
  }
  // The context menu: the text actions without a font submenu.
  QMenu* menu();

  // --- printing ---------------------------------------------------------------
  // Fills each "%key" (not after another "%") with the document's metadata
  // value of key, or nothing; each key is looked up once per print job.
  QString applyMetadata(const QString& text);
  // The metadata of the view's text as it is now, through its markup
  // services; each key is asked once. The lookup holds no view.
  preview::MetadataLookup printMetadata() override;

  bool validateAction(const QString& action, platform::ItemState& item) const override;
  bool performAction(const QString& action, QObject* sender) override;

  // --- text checking ----------------------------------------------------------
  // Sets the eight text-checking switches from their defaults ("checkSpelling",
  // "correctSpelling", "checkGrammar", "smartQuotes", "smartDashes",
  // "smartLinks", "dataDetectors", "quiveraReplacement").
  void overrideOSDefaults();
  void observeUserDefaults();
  void stopObservingUserDefaults();

 protected:
  // Typesets the text with the print theme (QVPrintThemePath) in a view of its
  // own and prints that.
  bool printText(const QString& title,
                 const std::function<bool(platform::PrintOperation&)>& run) override;
  // The lines of the text's headings (a setext heading's underline with it),
  // in order.
  std::vector<platform::TextRange> headingLineRanges();
  // A correction before the caret keeps the caret after the same text.
  void handleTextCheckingResults(platform::TextRange examined,
                                 const std::vector<TextCheckingResult>& results) override;

 private:
  void registerCommands();
  void sendShiftLeft() { performAction(QStringLiteral("shiftLeft:"), this); }
  void sendShiftRight() { performAction(QStringLiteral("shiftRight:"), this); }
  void attachStorage(QVTextStorage* storage);
  void afterChange(bool announce);
  // The paste and drop rules over data of MIME types; false: nothing taken.
  bool insertMimeContent(const std::function<QByteArray(const QString&)>& data,
                         const QStringList& types, bool isDrop);
  void replaceSelection(const QString& text);
  void openCompletionInLabelOrTransclusion();

  std::unique_ptr<QVTextStorage> m_ownStorage;
  QVTextStorage* m_customTextStorage = nullptr;
  TextMarkupServices m_standIn;
  std::shared_ptr<MarkupServices> m_services;
  bool m_performingCompletion = false;
  bool m_trackingChanges = false;
  QUrl m_owningFileURL;
  std::uint64_t m_pendingChanges = 0;
  qv_undo_entry* m_undoStackPointer = nullptr;
  // A replacement outside typing since the last didChangeText: the text
  // engine only shifted its remembered selection, so the view's one stands.
  bool m_literalChange = false;
  QPointer<QMenu> m_menu;
  preview::MetadataLookup m_printMetadata;  // during a print job
  std::vector<platform::ObservationToken> m_checkingObservers;
};

}  // namespace editor

#endif  // EDITOR_VIEW_QV_TEXT_VIEW_H_
