/*
 * Joins the text editor to the preview engine through thin adapters. A change of characters in the
 * storage reaches StorageTextSource, which notes the edited range, drops its UTF-8 copy and posts
 * a notification; listeners can then read text, selection and undo state back through it.
 * EnginePreview hands out the rendered HTML, while the geometry and assistant adapters pass
 * questions and edits on to a text view and fall back to neutral answers without one.
 * EngineMarkupServices serves the other direction: the editor asks an engine, made on first need,
 * about headers, references and metadata.
 */
#include "app/editor_bridge.h"

#include <QScrollBar>

#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/notification_center.h"
#include "platform/text/layout_manager.h"
#include "platform/text/text_view.h"
#include "preview/engine/zrn_engine.h"

namespace app {

namespace {

// The text engine's hash is 0 for an untouched text; the wrapper needs a live
// token, so an empty history answers 1.
std::uint64_t liveUndoStackHash(editor::QVTextStorage& storage) {
  const auto hash = storage.undoStackHash();
  return hash == 0 ? 1 : hash;
}

preview::Utf16Range utf16Range(platform::TextRange range) {
  return {static_cast<std::uint64_t>(range.location), static_cast<std::uint64_t>(range.length)};
}

// An invalid range becomes kNotFoundRange instead of having its numbers cast to signed ones; a
// valid {5, 3} stays {5, 3}.
platform::TextRange textRange(preview::Utf16Range range) {
  if (!range.isValid()) return platform::kNotFoundRange;
  return {static_cast<qsizetype>(range.location), static_cast<qsizetype>(range.length)};
}

// The editor text view as the wrapper reads it for one question.
class ViewTextSource : public preview::TextSource {
 public:
  explicit ViewTextSource(editor::QVTextView& view) : m_view(view) {}
  // Converted anew on each call, as the source lives for one question only. Ranges count UTF-16
  // units, not bytes of this text: "é" is one unit but two bytes.
  std::shared_ptr<const std::string> utf8Text() const override {
    return std::make_shared<const std::string>(m_view.string().toStdString());
  }
  preview::Utf16Range editedRange() const override { return {}; }
  preview::Utf16Range selectedRange() const override { return utf16Range(m_view.selectedRange()); }
  std::uint64_t undoStackHash() const override { return liveUndoStackHash(*m_view.textStorage()); }
  const void* undoStackPointer() const override { return m_view.textStorage()->undoStackPointer(); }
  bool isDirty() const override { return m_view.textStorage()->isDirty(); }

 private:
  editor::QVTextView& m_view;
};

}  // namespace

// The observer captures this object and the storage is kept by reference, so the storage must
// outlive the source.
StorageTextSource::StorageTextSource(editor::QVTextStorage& storage) : m_storage(storage) {
  m_didProcess = storage.addDidProcessEditingObserver([this](platform::TextStorage& s) {
    // A change of attributes alone, such as restyling, leaves the text as it was: the UTF-8 copy
    // stays valid and nobody is notified.
    if ((s.editedMask() & platform::editmask::characters) == 0) return;
    // Reading 500 characters into an empty storage gives range {0, 500} with length and change
    // both 500, so the edited range is cleared. A letter then typed at 10 changes the length by 1
    // and is kept as {10, 1}.
    const auto range = s.editedRange();
    // A change of the whole text (a document read, a revert, a reload) says
    // nothing of where the caret is: the view's selection stands then.
    if (range.location == 0 && range.length == s.length() && s.changeInLength() == s.length())
      m_edited = {};
    else
      m_edited = {static_cast<std::uint64_t>(range.location),
                  static_cast<std::uint64_t>(range.length)};
    // Dropped before the post, so that a listener asking for the text during the notification gets
    // the new one.
    m_snapshot.reset();
    // The sender is the TextSource part of this object, whose address may differ from the whole
    // object's; matching by sender needs a TextSource pointer too.
    platform::NotificationCenter::defaultCenter().post(
        preview::kTextStorageDidProcessEditingNotification,
        static_cast<const preview::TextSource*>(this));
  });
}

StorageTextSource::~StorageTextSource() = default;

void StorageTextSource::setTextView(platform::TextView* view) { m_view = view; }

// The first call after an edit converts the text and later calls share that copy. A caller still
// holding an older copy keeps it unchanged, since an edit only lets go of this object's reference.
std::shared_ptr<const std::string> StorageTextSource::utf8Text() const {
  if (!m_snapshot)
    m_snapshot = std::make_shared<const std::string>(m_storage.string().toStdString());
  return m_snapshot;
}

// Nothing here means that a UTF-8 copy already exists and utf8Text() costs no conversion; it does
// not mean an empty text.
std::optional<QString> StorageTextSource::sharedUtf16Text() const {
  if (m_snapshot) return std::nullopt;
  return m_storage.string();
}

preview::Utf16Range StorageTextSource::editedRange() const { return m_edited; }

preview::Utf16Range StorageTextSource::selectedRange() const {
  if (m_view.isNull()) return {0, 0};
  return utf16Range(m_view->selectedRange());
}

std::uint64_t StorageTextSource::undoStackHash() const { return liveUndoStackHash(m_storage); }

const void* StorageTextSource::undoStackPointer() const { return m_storage.undoStackPointer(); }

bool StorageTextSource::isDirty() const { return m_storage.isDirty(); }

EnginePreview::EnginePreview(std::shared_ptr<preview::ZRNEngine> engine)
    : m_engine(std::move(engine)) {}

QString EnginePreview::previewHTML() const { return m_engine->previewHTML(); }
QByteArray EnginePreview::previewHTMLUtf8() const { return m_engine->previewHTMLUtf8(); }
preview::PreviewContent EnginePreview::previewContent() const { return m_engine->previewContent(); }

// An empty path goes on as a null string, so addCSS sees a single form of "no style sheet".
QString EnginePreview::addCSSToHTML(const QString& cssPath, const QString& html) const {
  return preview::ZRNEngine::addCSS(cssPath.isEmpty() ? QString() : cssPath, html);
}

std::uint64_t EnginePreview::extensions() const { return preview::ZRNEngine::zrnExtensions(); }

const void* EnginePreview::notificationSender() const { return m_engine.get(); }

TextViewGeometry::TextViewGeometry(platform::TextView* view) : m_view(view) {}

QString TextViewGeometry::text() const { return m_view ? m_view->string() : QString(); }

QRectF TextViewGeometry::rectForRange(qsizetype start, qsizetype length) const {
  if (m_view.isNull()) return {};
  return m_view->layoutManager().boundingRectForCharacterRange({start, length});
}

// For a selection the caret is taken at its start: {5, 3} asks for character 5, not 8.
QRectF TextViewGeometry::caretRect() const {
  if (m_view.isNull()) return {};
  return m_view->layoutManager().caretRectForCharacter(m_view->selectedRange().location);
}

QRectF TextViewGeometry::visibleRect() const { return m_view ? m_view->visibleRect() : QRectF(); }

double TextViewGeometry::textInsetHeight() const {
  return m_view ? m_view->textContainerInset().height() : 0;
}

double TextViewGeometry::documentHeight() const {
  return m_view ? m_view->boundsSize().height() : 0;
}

// Without a view the factor is 1.0, not 0, so scaling by it changes nothing and dividing by it
// stays possible.
double TextViewGeometry::zoomFactor() const { return m_view ? m_view->zoom() : 1.0; }

double TextViewGeometry::viewportHeight() const {
  return m_view ? m_view->viewport()->height() : 0;
}

// The x of 0 also asks for the left edge, whatever the sideways scroll was.
void TextViewGeometry::scrollToY(double y) {
  if (m_view) m_view->scrollPoint({0, y});
}

// The point is moved into the view's own coordinates first: with the view's corner at (100, 50) on
// screen, (120, 80) becomes (20, 30). Only the rectangle counts, so a point where another window
// covers the view is still inside.
bool TextViewGeometry::containsGlobalPoint(const QPoint& point) const {
  if (m_view.isNull()) return false;
  return m_view->rect().contains(m_view->mapFromGlobal(point));
}

EditorAssistantView::EditorAssistantView(editor::QVTextView* view) : m_view(view) {}

EditorAssistantView::~EditorAssistantView() = default;

QWidget* EditorAssistantView::widget() { return m_view.data(); }

QString EditorAssistantView::string() const { return m_view ? m_view->string() : QString(); }

preview::Utf16Range EditorAssistantView::selectedRange() const {
  if (m_view.isNull()) return {0, 0};
  return utf16Range(m_view->selectedRange());
}

void EditorAssistantView::setSelectedRange(preview::Utf16Range range) {
  if (m_view) m_view->setSelectedRange(textRange(range));
}

platform::ObservationToken EditorAssistantView::observeSelection(std::function<void()> changed) {
  if (m_view.isNull()) return {};
  // The view is both sender and context, so the connection ends with it.
  auto connection = QObject::connect(m_view.data(), &platform::TextView::selectionChanged,
                                     m_view.data(), std::move(changed));
  // Holds just the connection handle, so it may run after the view is gone: disconnecting an ended
  // connection does nothing.
  return platform::ObservationToken([connection] { QObject::disconnect(connection); });
}

// The action is found by its name at run time; renaming it in the view means changing the string
// here as well.
void EditorAssistantView::acceptCriticMarkupChange() {
  if (m_view) m_view->performAction(QStringLiteral("acceptCriticMarkupChange:"), nullptr);
}

void EditorAssistantView::rejectCriticMarkupChange() {
  if (m_view) m_view->performAction(QStringLiteral("rejectCriticMarkupChange:"), nullptr);
}

void EditorAssistantView::insertText(const QString& text, preview::Utf16Range replacement) {
  if (m_view) m_view->insertText(text, textRange(replacement));
}

// Does not announce the change; didChangeText() is a separate step, as in
// ZRNTextWindow::setWindowText.
void EditorAssistantView::replaceCharactersInRange(preview::Utf16Range range, const QString& text) {
  if (m_view) m_view->replaceCharactersInRange(textRange(range), text);
}

void EditorAssistantView::didChangeText() {
  if (m_view) m_view->didChangeText();
}

void EditorAssistantView::centerRange(preview::Utf16Range range) {
  if (m_view) m_view->centerRange(textRange(range));
}

void EditorAssistantView::scrollRangeToVisible(preview::Utf16Range range) {
  if (m_view) m_view->scrollRangeToVisible(textRange(range));
}

void EditorAssistantView::showFindIndicatorForRange(preview::Utf16Range range) {
  if (m_view) m_view->showFindIndicatorForRange(textRange(range));
}

const void* EditorAssistantView::undoStackPointer() const {
  return m_view ? m_view->textStorage()->undoStackPointer() : nullptr;
}

// The entry travels as an untyped pointer and is cast back unchecked, so it must point to a
// qv_undo_entry.
void EditorAssistantView::collapseUndoStack(const void* entry) {
  if (m_view)
    m_view->textStorage()->collapseUndoStack(static_cast<qv_undo_entry*>(const_cast<void*>(entry)));
}

bool EditorAssistantView::optionsAreEnabled(std::uint64_t bits) const {
  return m_view && m_view->textStorage()->optionsAreEnabled(bits);
}

EngineMarkupServices::EngineMarkupServices() = default;

EngineMarkupServices::~EngineMarkupServices() = default;

// The paths are stored even when there is no engine yet, and engine() applies them when it makes
// one. Both work under the same lock, so a new engine cannot miss paths set at that moment.
void EngineMarkupServices::setTransclusionPaths(const QString& filePath,
                                                const QString& folderPath) {
  std::lock_guard lock(m_lock);
  m_filePath = filePath;
  m_folderPath = folderPath;
  if (m_engine) {
    m_engine->setTransclusionFilePath(filePath);
    m_engine->setTransclusionFolderPath(folderPath);
  }
}

// Takes the lock itself, so the methods below call it without holding m_lock. The lock covers
// making the engine and ends on return; work on the returned engine runs outside it.
preview::ZRNEngine& EngineMarkupServices::engine() {
  std::lock_guard lock(m_lock);
  if (!m_engine) {
    m_engine = std::make_shared<preview::ZRNEngine>();
    m_engine->setTransclusionFilePath(m_filePath);
    m_engine->setTransclusionFolderPath(m_folderPath);
  }
  return *m_engine;
}

bool EngineMarkupServices::hasEngine() const {
  std::lock_guard lock(m_lock);
  return m_engine != nullptr;
}

// The source stands on the stack and reads the view directly, so it is valid for this one call. An
// invalid answer comes back as kNotFoundRange.
platform::TextRange EngineMarkupServices::headerRangeBeforeRange(platform::TextRange range,
                                                                 editor::QVTextView& view) {
  ViewTextSource source(view);
  return textRange(engine().headerRangeBeforeRange(utf16Range(range), &source));
}

platform::TextRange EngineMarkupServices::headerRangeAfterRange(platform::TextRange range,
                                                                editor::QVTextView& view) {
  ViewTextSource source(view);
  return textRange(engine().headerRangeAfterRange(utf16Range(range), &source));
}

bool EngineMarkupServices::extractReferencesForAutocompletionFromString(const QString& text) {
  return engine().extractReferencesForAutocompletionFromString(text);
}

// Reads what the engine holds without making one: with no engine nothing has been extracted, and
// the list is empty.
QStringList EngineMarkupServices::autocompletionReferences() const {
  std::lock_guard lock(m_lock);
  return m_engine ? m_engine->autocompletionReferences() : QStringList();
}

std::optional<QString> EngineMarkupServices::metadataForKey(const QString& key,
                                                            const QString& text) {
  // An empty key or text has no value; no wrapper is made for it.
  if (key.isEmpty() || text.isEmpty()) return std::nullopt;
  QString value = engine().metadataForKey(key, text);
  // Only a null string means the key was not found; an empty but non-null value is returned as a
  // value.
  if (value.isNull()) return std::nullopt;
  return value;
}

}  // namespace app
