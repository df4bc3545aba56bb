/*
 * Adapts the platform web view to the page interface that the preview pane drives. Loads, scripts
 * and message handlers go straight to the base view, while page events come back through the
 * callbacks in m_events. The read-access folder and the address set are kept as members, and a
 * change to either builds the resource rules anew. Printing runs in two stages: the engine writes
 * a PDF, then a completion stamps header and footer on it and reports the result.
 */
#include "preview/qv_web_view.h"

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "platform/user_defaults.h"
#include "preview/engine/header_template.h"
#include "preview/page_scripts.h"
#include "preview/pdf_stamp.h"

namespace preview {
QVWebView::QVWebView(platform::UserDefaults& defaults, QWidget* parent)
    : platform::WebView(parent), m_defaults(defaults) {
  // An empty URL is not a local file, so until the pane names a folder only the script library
  // folders are readable.
  setReadAccess(QUrl());
  connect(this, &platform::WebView::pageLoadFinished, this, [this](bool ok) {
    if (m_events.loadFinished) m_events.loadFinished(ok);
  });
  connect(page(), &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus, int) {
            // m_events is read when the signal fires, so callbacks set or replaced after
            // construction still take effect.
            if (m_events.processEnded) m_events.processEnded();
          });
  // The program's loads and the user's links go to the pane; whatever the
  // page starts itself goes nowhere.
  setNavigationPolicy([this](const QUrl& url, NavigationType type, bool) {
    // Reloads, form posts and back or forward moves stop here, before the pane is asked.
    if (type != NavigationType::other && type != NavigationType::linkActivated) return false;
    // With no policy callback set, the program's own loads pass and clicked links are refused.
    if (!m_events.navigationPolicy) return type == NavigationType::other;
    return m_events.navigationPolicy(url, type == NavigationType::other);
  });
  handleAction("selectAll:",
               [this](QObject*) { page()->triggerAction(QWebEnginePage::SelectAll); });
  handleAction(
      "copy:", [this](QObject*) { page()->triggerAction(QWebEnginePage::Copy); },
      [this](platform::ItemState& item) { item.enabled = hasSelection(); });
}

QVWebView::~QVWebView() = default;

void QVWebView::setEvents(Events events) { m_events = std::move(events); }

// The qualified call matters here and in the forwarders below: an unqualified one would pick this
// override again and recurse without end.
void QVWebView::loadHtml(const QString& html, const QUrl& baseUrl) {
  platform::WebView::loadHtml(html, baseUrl);
}

void QVWebView::setPageScript(const QString& source) { platform::WebView::setPageScript(source); }

void QVWebView::setReadAccess(const QUrl& folder) {
  m_readAccess = folder;
  applyResourceRules();
}

void QVWebView::setAddressSources(std::shared_ptr<const AddressSources> sources) {
  // Compares pointers, not contents: handing over the same set again costs nothing, while a new
  // object with equal addresses still replaces the rules.
  if (sources == m_addresses) return;
  m_addresses = std::move(sources);
  applyResourceRules();
}

// Builds the whole rule set from the members each time, so setReadAccess() and setAddressSources()
// may be called in either order.
void QVWebView::applyResourceRules() {
  ResourceRules rules;
  // KaTeX's fonts folder links to the system's fonts.
  rules.readableFolders = {QString::fromLatin1(kKaTeXFolder),
                           QString::fromLatin1(kKaTeXFolder) + QStringLiteral("/fonts"),
                           QString::fromLatin1(kHighlightFolder)};
  if (m_readAccess.isLocalFile()) rules.readableFolders.append(m_readAccess.toLocalFile());
  rules.remoteImages = true;
  rules.remoteStylesAndFonts = false;
  rules.bypassHttpCache = true;  // what clearWebsiteData() would clear
  // Without an address set no check is installed. The lambda shares ownership of the set, so it
  // stays valid after m_addresses moves on to another.
  if (m_addresses)
    rules.webAddressCheck = [sources = m_addresses](const QUrl& url) {
      return sources->contains(url);
    };
  setResourceRules(std::move(rules));
}

void QVWebView::evaluateScript(const QString& script, PreviewPage::ScriptCallback done) {
  platform::WebView::evaluateScript(script, std::move(done));
}

void QVWebView::evaluateProgram(const QString& program, PreviewPage::ScriptCallback done) {
  platform::WebView::evaluateProgram(program, std::move(done));
}

void QVWebView::addMessageHandler(const QString& name, PreviewPage::MessageHandler handler) {
  platform::WebView::addMessageHandler(name, std::move(handler));
}

void QVWebView::removeMessageHandler(const QString& name) {
  platform::WebView::removeMessageHandler(name);
}

void QVWebView::clearWebsiteData() {
  // The HTTP cache is never used (applyResourceRules()): clearing it would
  // cut the page that loads next off the network.
  QWebEngineProfile* profile = page()->profile();
  profile->cookieStore()->deleteAllCookies();
  profile->clearAllVisitedLinks();
}

QString QVWebView::pageHeader(const QString& title, const QString& date,
                              const MetadataLookup& metadata) const {
  return fillPageTemplate(m_defaults.stringValue(QStringLiteral("QV_PRINT_HEADER_TEMPLATE")), title,
                          date, 0, 0, metadata);
}

QString QVWebView::pageFooter(int page, int pages, const MetadataLookup& metadata) const {
  return fillPageTemplate(m_defaults.stringValue(QStringLiteral("QV_PRINT_FOOTER_TEMPLATE")),
                          QString(), QString(), page, pages, metadata);
}

void QVWebView::print(const PrintPanel& panel, const QString& title, MetadataLookup metadata,
                      std::function<void(bool)> done) {
  // A missing panel counts as a cancelled one: done gets false and no file is touched.
  const std::optional<PrintTarget> target = panel ? panel() : std::nullopt;
  if (!target) {
    if (done) done(false);
    return;
  }
  // The settings, date and templates are read now and copied into the completion, so a change made
  // while the engine writes cannot alter this printout.
  const bool withHeaderAndFooter = m_defaults.boolValue(QStringLiteral("NSPrintHeaderAndFooter"));
  const QString date = QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat);
  const QString headerTemplate = m_defaults.stringValue(QStringLiteral("QV_PRINT_HEADER_TEMPLATE"));
  const QString footerTemplate = m_defaults.stringValue(QStringLiteral("QV_PRINT_FOOTER_TEMPLATE"));
  // The web engine makes a new file readable by its owner alone: a file made
  // here first gets the permissions every other file the user saves gets.
  const QString& path = target->path;
  bool created = false;
  // A file that already exists is left as it is, and created stays false for it.
  if (!QFileInfo::exists(path)) {
    QFile file(path);
    created = file.open(QIODevice::WriteOnly);
  }
  auto printed = [this, guard = QPointer<QVWebView>(this), path, withHeaderAndFooter, title, date,
                  headerTemplate, footerTemplate, created, metadata = std::move(metadata),
                  done = std::move(done)](bool ok) {
    // Comes before the guard test so that an empty or partial file goes even when the view is
    // gone. A file that was there before the print is not deleted.
    if (!ok && created) QFile::remove(path);
    if (!guard) return;
    // Stamping has to wait for the finished PDF, since the page count is known only then. Its
    // result replaces ok, so done reports success only if both stages worked.
    if (ok && withHeaderAndFooter) {
      ok = stampPdfPages(path, [&](int page, int pages) {
        return PageStamp{fillPageTemplate(headerTemplate, title, date, page, pages, metadata),
                         fillPageTemplate(footerTemplate, title, date, page, pages, metadata)};
      });
    }
    if (done) done(ok);
  };
  // The paper the panel chose; the header and footer get bands of their own,
  // without them the page keeps narrow margins.
  const QPageLayout layout(target->paper, target->orientation,
                           withHeaderAndFooter ? stampedPageMargins() : QMarginsF(15, 15, 15, 15),
                           QPageLayout::Point);
  printToPdf(path, std::move(printed), layout);
}

}  // namespace preview
