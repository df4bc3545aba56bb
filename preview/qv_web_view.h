// qv_web_view.h: the preview's web view: the page the preview pane drives,
// with page headers and footers made from the user's templates when it prints.
//
// The page's own code never runs (platform/web/web_view.h); it shows images,
// style sheets and fonts of the read-access folder and of the system's script
// libraries, and images from the web whose addresses the document or a file
// it includes wrote (setAddressSources()). Printing
// writes the page to PDF through the print panel's choice and then draws the
// header and footer on every page (the engine prints without hooks for them).
//
// While the page holds the keys, the view answers the Edit menu's Copy (with
// text selected) and Select All for the page, and whatever its window gives
// it to answer for the document (handleAction: the text's Undo, Redo and find
// bar); the editing items it has nothing for reach no responder that acts in
// its place and stay off, their keys with them (a key the page leaves goes on
// to no editor).
// Main thread only.
#ifndef PREVIEW_QV_WEB_VIEW_H_
#define PREVIEW_QV_WEB_VIEW_H_

#include <functional>
#include <optional>

#include "platform/web/web_view.h"
#include "platform/widgets/responder.h"
#include "preview/preview_page.h"

namespace platform {
class UserDefaults;
}

namespace preview {

class QVWebView : public platform::WebView, public PreviewPage, public platform::Responder {
  Q_OBJECT
 public:
  explicit QVWebView(platform::UserDefaults& defaults, QWidget* parent = nullptr);
  ~QVWebView() override;

  QWidget* widget() override { return this; }
  void setEvents(Events events) override;
  void loadHtml(const QString& html, const QUrl& baseUrl) override;
  void setPageScript(const QString& source) override;
  void setReadAccess(const QUrl& folder) override;
  void setAddressSources(std::shared_ptr<const AddressSources> sources) override;
  void evaluateScript(const QString& script, PreviewPage::ScriptCallback done = {}) override;
  void evaluateProgram(const QString& program, PreviewPage::ScriptCallback done = {}) override;
  void addMessageHandler(const QString& name, PreviewPage::MessageHandler handler) override;
  void removeMessageHandler(const QString& name) override;
  void clearWebsiteData() override;

  // The header and footer of a printed page: the templates filled as every
  // printout fills them (preview/engine/header_template.h).
  QString pageHeader(const QString& title, const QString& date,
                     const MetadataLookup& metadata = {}) const;
  QString pageFooter(int page, int pages, const MetadataLookup& metadata = {}) const;

  // Prints the page to the PDF file the panel names, on the paper and in the
  // orientation it chose, with header and footer when NSPrintHeaderAndFooter
  // is on, in margins the page's content keeps clear of (the preview script
  // keeps a heading on the page where the block after it starts).
  // done gets whether it was written (false when cancelled). Nothing is done
  // after the view is gone.
  void print(const PrintPanel& panel, const QString& title, MetadataLookup metadata,
             std::function<void(bool ok)> done) override;

 private:
  void applyResourceRules();

  platform::UserDefaults& m_defaults;
  Events m_events;
  QUrl m_readAccess;
  std::shared_ptr<const AddressSources> m_addresses;
};

}  // namespace preview

#endif  // PREVIEW_QV_WEB_VIEW_H_
