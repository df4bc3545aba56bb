// editor_bridge.h: the adapters that let the markup engine wrapper and the
// preview read the editor without including an editor header of their own.
//
// StorageTextSource is the wrapper's view of a QVTextStorage: the text as
// UTF-8 (copied once per edit), the edited range, the caret of the view that
// shows it and the undo state; after every processed edit it posts the
// storage's editing notice for the wrapper. EnginePreview answers the
// preview's questions from a ZRNEngine. TextViewGeometry answers the
// preview's and scroll synchronisation's questions from a text view.
// EditorAssistantView is the assistant panes' view of the editor text view;
// once the view is gone it answers empty and does nothing. EngineMarkupServices
// answers the editor text view's heading navigation, label completion and
// print metadata from a wrapper of its own.
// Main thread only, unless said otherwise.
#ifndef APP_EDITOR_BRIDGE_H_
#define APP_EDITOR_BRIDGE_H_

#include <QPointer>
#include <memory>
#include <mutex>
#include <string>

#include "editor/view/markup_services.h"
#include "platform/observation.h"
#include "preview/assistants/assistant_text_view.h"
#include "preview/editor_geometry.h"
#include "preview/engine/text_source.h"
#include "preview/preview_engine.h"

namespace editor {
class QVTextStorage;
class QVTextView;
}  // namespace editor
namespace platform {
class TextView;
}
namespace preview {
class ZRNEngine;
}

namespace app {

class StorageTextSource : public preview::TextSource {
 public:
  explicit StorageTextSource(editor::QVTextStorage& storage);
  ~StorageTextSource() override;

  // The view whose caret is reported (null: the start of the text).
  void setTextView(platform::TextView* view);

  std::shared_ptr<const std::string> utf8Text() const override;
  std::optional<QString> sharedUtf16Text() const override;
  preview::Utf16Range editedRange() const override;
  preview::Utf16Range selectedRange() const override;
  std::uint64_t undoStackHash() const override;
  const void* undoStackPointer() const override;
  bool isDirty() const override;

 private:
  editor::QVTextStorage& m_storage;
  QPointer<platform::TextView> m_view;
  platform::ObservationToken m_didProcess;
  preview::Utf16Range m_edited;
  mutable std::shared_ptr<const std::string> m_snapshot;
};

class EnginePreview : public preview::PreviewEngine {
 public:
  explicit EnginePreview(std::shared_ptr<preview::ZRNEngine> engine);
  QString previewHTML() const override;
  QByteArray previewHTMLUtf8() const override;
  preview::PreviewContent previewContent() const override;
  QString addCSSToHTML(const QString& cssPath, const QString& html) const override;
  std::uint64_t extensions() const override;
  const void* notificationSender() const override;

 private:
  std::shared_ptr<preview::ZRNEngine> m_engine;
};

class TextViewGeometry : public preview::EditorGeometry {
 public:
  explicit TextViewGeometry(platform::TextView* view);
  QString text() const override;
  QRectF rectForRange(qsizetype start, qsizetype length) const override;
  QRectF caretRect() const override;
  QRectF visibleRect() const override;
  double textInsetHeight() const override;
  double documentHeight() const override;
  double zoomFactor() const override;
  double viewportHeight() const override;
  void scrollToY(double y) override;
  bool containsGlobalPoint(const QPoint& point) const override;

 private:
  QPointer<platform::TextView> m_view;
};

class EditorAssistantView : public preview::AssistantTextView {
 public:
  explicit EditorAssistantView(editor::QVTextView* view);
  ~EditorAssistantView() override;

  QWidget* widget() override;
  QString string() const override;
  preview::Utf16Range selectedRange() const override;
  void setSelectedRange(preview::Utf16Range range) override;
  platform::ObservationToken observeSelection(std::function<void()> changed) override;
  void acceptCriticMarkupChange() override;
  void rejectCriticMarkupChange() override;
  void insertText(const QString& text, preview::Utf16Range replacement) override;
  void replaceCharactersInRange(preview::Utf16Range range, const QString& text) override;
  void didChangeText() override;
  void centerRange(preview::Utf16Range range) override;
  void scrollRangeToVisible(preview::Utf16Range range) override;
  // The text view's find indicator over the range.
  void showFindIndicatorForRange(preview::Utf16Range range) override;
  const void* undoStackPointer() const override;
  void collapseUndoStack(const void* entry) override;
  bool optionsAreEnabled(std::uint64_t bits) const override;

 private:
  QPointer<editor::QVTextView> m_view;
};

// The editor's wrapper is made on the first question and kept: it is never
// connected to a text and never observed, so no background run competes for
// its engine and the window's document database is left alone. It reads the
// view's text and undo state when a question needs them, and resolves header
// and footer files and transclusion against the document's file.
class EngineMarkupServices : public editor::MarkupServices {
 public:
  EngineMarkupServices();
  ~EngineMarkupServices() override;

  // The document's file and the folder it lies in (empty: none); any thread.
  void setTransclusionPaths(const QString& filePath, const QString& folderPath);
  // The wrapper, made now when there is none yet.
  preview::ZRNEngine& engine();
  // Whether a question has made the wrapper yet.
  bool hasEngine() const;

  platform::TextRange headerRangeBeforeRange(platform::TextRange range,
                                             editor::QVTextView& view) override;
  platform::TextRange headerRangeAfterRange(platform::TextRange range,
                                            editor::QVTextView& view) override;
  bool extractReferencesForAutocompletionFromString(const QString& text) override;
  QStringList autocompletionReferences() const override;
  std::optional<QString> metadataForKey(const QString& key, const QString& text) override;

 private:
  mutable std::mutex m_lock;  // the paths, and the wrapper's making against them
  std::shared_ptr<preview::ZRNEngine> m_engine;
  QString m_filePath;
  QString m_folderPath;
};

}  // namespace app

#endif  // APP_EDITOR_BRIDGE_H_
