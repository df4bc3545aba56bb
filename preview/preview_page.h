// preview_page.h: the web page the preview pane drives. QVWebView is the real
// one; tests use a fake. Main thread only.
#ifndef PREVIEW_PREVIEW_PAGE_H_
#define PREVIEW_PREVIEW_PAGE_H_

#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "preview/engine/address_sources.h"
#include "preview/engine/header_template.h"

class QWidget;

namespace preview {

// Where a printout goes (a PDF file) and on what paper.
struct PrintTarget {
  // A file path alone prints on A4 portrait.
  PrintTarget(QString path, QPageSize paper = QPageSize(QPageSize::A4),
              QPageLayout::Orientation orientation = QPageLayout::Portrait)
      : path(std::move(path)), paper(std::move(paper)), orientation(orientation) {}

  QString path;
  QPageSize paper;
  QPageLayout::Orientation orientation;
};

// Asks where and on what paper to print; nothing when the user cancels.
using PrintPanel = std::function<std::optional<PrintTarget>()>;

class PreviewPage {
 public:
  // result is null for undefined; error is empty on success.
  using ScriptCallback = std::function<void(const QVariant& result, const QString& error)>;
  using MessageHandler = std::function<void(const QVariant& body)>;

  // What the page reports; set by its owner.
  struct Events {
    std::function<void(bool ok)> loadFinished;
    // The page's content process ended; the page shows nothing until a load.
    std::function<void()> processEnded;
    // Whether a navigation may go ahead; byProgram is true for the program's
    // own loads, false for a link the user followed. Navigations the page
    // starts on its own never load and are not asked about.
    std::function<bool(const QUrl& url, bool byProgram)> navigationPolicy;
  };

  virtual ~PreviewPage() = default;
  virtual QWidget* widget() = 0;
  virtual void setEvents(Events events) = 0;
  virtual void loadHtml(const QString& html, const QUrl& baseUrl) = 0;
  // The program's script for the pages loaded from now on: it runs before
  // each page's document, in the program's own script world, where the
  // evaluated scripts and the message handlers live too.
  virtual void setPageScript(const QString& source) = 0;
  // The folder whose files (and those of its subfolders) the page may show;
  // empty for none.
  virtual void setReadAccess(const QUrl& folder) = 0;
  // The web addresses the page may request from now on: those within the
  // texts (address_sources.h); any when null.
  virtual void setAddressSources(std::shared_ptr<const AddressSources> sources) = 0;
  virtual void evaluateScript(const QString& script, ScriptCallback done = {}) = 0;
  // A program made by platform::scriptProgram() or functionProgram(), as it stands.
  virtual void evaluateProgram(const QString& program, ScriptCallback done = {}) = 0;
  virtual void addMessageHandler(const QString& name, MessageHandler handler) = 0;
  virtual void removeMessageHandler(const QString& name) = 0;
  // Empties the cookies and visited links of the page's profile; the page
  // keeps no cached responses to empty.
  virtual void clearWebsiteData() = 0;
  // Prints the page where the panel says, the header's and footer's title
  // `title` and their "%key" words filled from metadata; done gets whether it
  // was printed.
  virtual void print(const PrintPanel& panel, const QString& title, MetadataLookup metadata,
                     std::function<void(bool ok)> done) = 0;
};

}  // namespace preview

#endif  // PREVIEW_PREVIEW_PAGE_H_
