// view_controller.h: the content of a document window. The editor (inside
// its info view) sits beside the live preview; around them, in nested split
// views from the outside in, the asset, table of contents, reference and
// change panes, each on the left or the right. The controller owns the
// window's markup engine wrapper, which parses the editor's text for the
// preview and fills the document database the panes list, gives the editor
// the wrapper calls it makes of its own (kept told of the document's file),
// and answers the View menu's actions on panes, preview and zoom. With the
// page holding the keys, Undo and Redo act on the document's text and the
// Find items use the text's find bar, giving it the keys; no other editing
// item reaches the editor from the page.
//
// A new window shows the editor alone unless the visibility keys say
// otherwise; every show, hide, toggle and swap writes its key so that the
// next window opens the same way. The preview sits on the left while
// "QVPreviewOnLeftSide" is on, and every open window follows a change of that
// key at once.
//
// Teardown order: every kind the controller observes is released, the preview
// lets go of the wrapper, the wrapper waits for a run in progress and drops
// queued ones, then the widgets go: no notice or hop reaches a freed pane.
// Main thread only, except baseURL() and setBaseURL().
#ifndef APP_VIEW_CONTROLLER_H_
#define APP_VIEW_CONTROLLER_H_

#include <QUrl>
#include <array>
#include <memory>
#include <mutex>

#include "platform/observation.h"
#include "platform/widgets/window.h"

class JNWSplitViewController;
struct sqlite3;
namespace editor {
class QVTextInfoView;
class QVTextStorage;
class QVTextView;
}  // namespace editor
namespace platform {
class StackView;
class UserDefaults;
}  // namespace platform
namespace preview {
class AssetAssistantTableView;
class CriticAssistantTableView;
class PreviewViewController;
class ReferenceAssistantTableView;
class SyncScroller;
class TOCAssistantOutlineView;
class ZRNEngine;
}  // namespace preview

namespace app {

class EditorAssistantView;
class EngineMarkupServices;
class EnginePreview;
class StorageTextSource;
class TextViewGeometry;

class QVViewController : public platform::ViewController {
  Q_OBJECT
 public:
  // The four assistant panes, in the order in which the window sets them up,
  // observes and releases them.
  enum class Pane { assets = 0, changes = 1, references = 2, toc = 3 };
  static constexpr std::array<Pane, 4> kPanes = {Pane::assets, Pane::changes, Pane::references,
                                                 Pane::toc};

  // Shows `storage` (not owned; it outlives the controller). Without a web
  // engine (`withPreview` false, for tests) the preview pane is a stand-in.
  explicit QVViewController(editor::QVTextStorage& storage, bool withPreview = true,
                            QObject* parent = nullptr);
  ~QVViewController() override;

  editor::QVTextView* textView() const { return m_textView; }
  editor::QVTextInfoView* textInfoView() const { return m_textInfoView; }
  preview::PreviewViewController* previewViewController() const { return m_preview; }
  JNWSplitViewController* mainSplitViewController() const { return m_mainSplit.get(); }
  JNWSplitViewController* outerSplitViewController() const { return m_paneSplits[0].get(); }
  std::shared_ptr<preview::ZRNEngine> zrnEngine() const { return m_engine; }
  // The editor's own wrapper calls (shared with the text view).
  std::shared_ptr<EngineMarkupServices> editorMarkupServices() const { return m_editorServices; }
  // The document database (null before the view is loaded).
  sqlite3* assistantDB() const;
  // The action palette observes the data table while it shows.
  void showActionView();
  void hideActionView();

  preview::AssetAssistantTableView* assetTable() const { return m_assetTable; }
  preview::CriticAssistantTableView* criticTable() const { return m_criticTable; }
  preview::ReferenceAssistantTableView* refTable() const { return m_refTable; }
  preview::TOCAssistantOutlineView* tocOutline() const { return m_tocOutline; }
  // The split view holding the pane, and the pane's stack (search field and list).
  JNWSplitViewController* splitForPane(Pane pane) const;
  platform::StackView* stackForPane(Pane pane) const;

  bool paneIsVisible(Pane pane) const;
  void showPane(Pane pane);
  void hidePane(Pane pane);
  // Hides a visible pane; otherwise hides the visible panes on its side and shows it.
  void togglePane(Pane pane);
  void swapVisibleAssistants();
  void selectLeftAssistant() { selectAssistantOnSide(false); }
  void selectRightAssistant() { selectAssistantOnSide(true); }

  bool previewIsVisible() const;
  bool previewOnLeft() const { return m_previewOnLeft; }
  void togglePreview();
  void swapPreview();
  void showPreview();
  void hidePreview();

  QUrl baseURL() const;
  void setBaseURL(const QUrl& url);
  // The text now matches its file: a preview that follows saves shows it.
  void textMatchesFile();

 protected:
  QWidget* loadView() override;

 private:
  QWidget* mainViewController();
  void buildPanes();
  void linkEditorAndPreview();
  void registerActions();
  void previewToggled();
  void paneToggled(Pane pane);
  void updateSearchQuery();
  void selectAssistantOnSide(bool right);
  void focusEditorIfFocusLost();
  void startObserving(Pane pane);
  void stopObserving(Pane pane);

  editor::QVTextStorage& m_storage;
  bool m_withPreview;
  platform::UserDefaults& m_defaults;
  const std::shared_ptr<EngineMarkupServices> m_editorServices;
  // Outermost first: assets, TOC, references, changes; then editor and preview.
  std::array<std::unique_ptr<JNWSplitViewController>, 4> m_paneSplits;
  std::unique_ptr<JNWSplitViewController> m_mainSplit;
  editor::QVTextInfoView* m_textInfoView = nullptr;
  editor::QVTextView* m_textView = nullptr;
  QWidget* m_previewWidget = nullptr;
  preview::PreviewViewController* m_preview = nullptr;
  preview::AssetAssistantTableView* m_assetTable = nullptr;
  preview::CriticAssistantTableView* m_criticTable = nullptr;
  preview::ReferenceAssistantTableView* m_refTable = nullptr;
  preview::TOCAssistantOutlineView* m_tocOutline = nullptr;
  std::array<platform::StackView*, 4> m_stacks{};
  std::array<bool, 4> m_observingPane{};
  std::shared_ptr<preview::ZRNEngine> m_engine;
  std::shared_ptr<EnginePreview> m_enginePreview;
  std::unique_ptr<StorageTextSource> m_source;
  std::unique_ptr<EditorAssistantView> m_assistantView;
  std::shared_ptr<TextViewGeometry> m_geometry;
  std::unique_ptr<preview::SyncScroller> m_syncScroller;
  // Context of the text view's connections to m_syncScroller: destroyed
  // with it, so the text view's own teardown signals no freed scroller.
  std::unique_ptr<QObject> m_syncScrollerLinks;
  bool m_previewOnLeft = false;
  bool m_observingPreview = false;
  bool m_observingData = false;
  platform::ObservationToken m_sideObserver;
  platform::ObservationToken m_cssObserver;
  mutable std::mutex m_urlLock;
  QUrl m_baseURL;
};

}  // namespace app

#endif  // APP_VIEW_CONTROLLER_H_
