// view_controller.h: the content of a document window: the editor beside the
// live preview in one split view, the markup engine wrapper that parses the
// editor's text for the preview, and the actions on them (toggle, swap and
// lock the preview, its zoom, the editor's formatting commands).
//
// A new window shows the editor alone unless "QVShowPreview" is on; the
// preview sits on the left while "QVPreviewOnLeftSide" is on, and every open
// window follows a change of that key at once.
//
// Teardown order: the preview lets go of the wrapper, the wrapper waits for a
// run in progress and drops queued ones, then the widgets go: no notice or hop
// reaches a freed pane. Main thread only.
#ifndef APP_VIEW_CONTROLLER_H_
#define APP_VIEW_CONTROLLER_H_

#include <QUrl>
#include <memory>
#include <mutex>

#include "platform/observation.h"
#include "platform/widgets/window.h"

class JNWSplitViewController;
namespace editor {
class QVTextStorage;
}
namespace platform {
class TextView;
class UserDefaults;
}  // namespace platform
namespace preview {
class PreviewViewController;
class ZRNEngine;
}  // namespace preview

namespace app {

class StorageTextSource;
class TextViewGeometry;

class QVViewController : public platform::ViewController {
  Q_OBJECT
 public:
  // Shows `storage` (not owned; it outlives the controller). Without a web
  // engine (`withPreview` false, for tests) the preview pane is a stand-in.
  explicit QVViewController(editor::QVTextStorage& storage, bool withPreview = true,
                            QObject* parent = nullptr);
  ~QVViewController() override;

  platform::TextView* textView() const { return m_textView; }
  preview::PreviewViewController* previewViewController() const { return m_preview; }
  JNWSplitViewController* mainSplitViewController() const { return m_mainSplit.get(); }
  std::shared_ptr<preview::ZRNEngine> zrnEngine() const { return m_engine; }

  bool previewIsVisible() const;
  bool previewOnLeft() const { return m_previewOnLeft; }
  void togglePreview();
  void swapPreview();
  void showPreview();
  void hidePreview();

  QUrl baseURL() const;
  void setBaseURL(const QUrl& url);

 protected:
  QWidget* loadView() override;

 private:
  void linkEditorAndPreview();
  void registerEditorActions();
  void previewToggled();
  editor::QVTextStorage& m_storage;
  bool m_withPreview;
  platform::UserDefaults& m_defaults;
  std::unique_ptr<JNWSplitViewController> m_mainSplit;
  platform::TextView* m_textView = nullptr;
  QWidget* m_previewWidget = nullptr;
  preview::PreviewViewController* m_preview = nullptr;
  std::shared_ptr<preview::ZRNEngine> m_engine;
  std::unique_ptr<StorageTextSource> m_source;
  std::shared_ptr<TextViewGeometry> m_geometry;
  bool m_previewOnLeft = false;
  bool m_observingPreview = false;
  platform::ObservationToken m_sideObserver;
  platform::ObservationToken m_cssObserver;
  mutable std::mutex m_urlLock;
  QUrl m_baseURL;
};

}  // namespace app

#endif  // APP_VIEW_CONTROLLER_H_
