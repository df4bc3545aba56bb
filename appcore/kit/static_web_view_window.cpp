/*
 * Shows one web page in its own window, zooms it by script and filters where it may navigate. The
 * window controller creates a page controller, gives it the address and passes zoom commands on.
 * The page controller makes its web view on first use and attaches the message handler and
 * navigation filter before a page is loaded. The last function makes the announcement helper open
 * such a window, whose controller deletes itself after closing.
 */
#include "appcore/kit/static_web_view_window.h"

#include <QEvent>
#include <QFileInfo>

#include "appcore/kit/announcement_helper.h"
#include "platform/dispatch.h"
#include "platform/notification_center.h"
#include "platform/widgets/window_placement.h"
#include "platform/widgets/workspace.h"

namespace {

const QString kHandlerName = QStringLiteral("staticWKHandler");

// Links leave the window only for the browser or the mail program.
bool mayHandToBrowser(const QUrl& url) {
  const QString scheme = url.scheme();
  return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                           scheme == QLatin1String("mailto"));
}

}  // namespace

// --- view controller ---------------------------------------------------------

JNWStaticWKWebViewController::JNWStaticWKWebViewController(QWidget* topView, QWidget* bottomView,
                                                           QObject* parent)
    : platform::ViewController(parent), m_topView(topView), m_bottomView(bottomView) {}

// Both are QPointers, so a view already deleted by its parent widget is null here and is not
// deleted twice.
JNWStaticWKWebViewController::~JNWStaticWKWebViewController() {
  delete m_topView.data();
  delete m_bottomView.data();
}

QWidget* JNWStaticWKWebViewController::loadView() {
  // The page's own scripts stay off (see web_view.h): only the zoom script runs.
  auto* web = new platform::WebView;
  web->addMessageHandler(kHandlerName, [this](const QVariant& body) {
    // A message body that cannot be converted to a map is posted with an empty one.
    platform::NotificationCenter::defaultCenter().post(QStringLiteral("StaticWebViewCallback"),
                                                       this, body.toMap());
  });
  web->setNavigationPolicy([this](const QUrl& url, platform::WebView::NavigationType type, bool) {
    return shouldAllowNavigation(url, type);
  });
  m_zoomFactor = 1.0;
  return web;
}

// Asking for the view creates it if needed. The cast relies on loadView returning a
// platform::WebView, so an override must do the same.
platform::WebView* JNWStaticWKWebViewController::webView() {
  return static_cast<platform::WebView*>(view());
}

// Besides deciding, this may open the browser, so it should run once per navigation. Hosts are
// compared exactly: a subdomain counts as another host.
bool JNWStaticWKWebViewController::shouldAllowNavigation(const QUrl& url,
                                                         platform::WebView::NavigationType type) {
  using Type = platform::WebView::NavigationType;
  if (type == Type::other) return true;
  // A page without a host (a local file) keeps no clicked link.
  const QString host = m_contentURL.host();
  const bool sameHost = !host.isEmpty() && url.host() == host;
  // Redirects and the page's own navigations stay on its site and never
  // reach the browser unasked.
  if (type != Type::linkActivated) return sameHost;
  if (sameHost) return true;
  if (mayHandToBrowser(url)) platform::openUrl(url);
  return false;
}

void JNWStaticWKWebViewController::setContentURL(const QUrl& url) {
  if (url == m_contentURL) return;
  // The address is stored before the load because shouldAllowNavigation compares against it. The
  // rules are replaced as a whole, so a local page in /docs/a can read that folder and a later web
  // address drops the permission again.
  m_contentURL = url;
  platform::WebView::ResourceRules rules;
  if (url.isLocalFile()) rules.readableFolders = {QFileInfo(url.toLocalFile()).absolutePath()};
  webView()->setResourceRules(std::move(rules));
  webView()->load(url);
}

QString JNWStaticWKWebViewController::zoomScript(double zoom) {
  // QString::asprintf formats in the C locale, whatever the process's is.
  return QString::asprintf("document.body.style.zoom = '%f'", zoom);
}

void JNWStaticWKWebViewController::scaleBy(double factor) {
  m_zoomFactor *= factor;
  webView()->evaluateScript(zoomScript(m_zoomFactor));
}

// Works through the ratio: going from 1.5 to 3 scales by 2. The current factor must not be 0, and
// the trip through float may change the last digits of the result.
void JNWStaticWKWebViewController::setZoomFactorTo(double zoom) {
  scaleBy(double(float(zoom / m_zoomFactor)));
}

// The work runs on the main thread while the caller waits. The QPointer covers a controller
// deleted before then, and the isViewLoaded test avoids creating a web view just to strip it.
void JNWStaticWKWebViewController::prepForShutdown() {
  QPointer<JNWStaticWKWebViewController> self = this;
  platform::mainSync([self] {
    if (!self || !self->isViewLoaded()) return;
    self->webView()->setNavigationPolicy({});
    self->webView()->removeMessageHandler(kHandlerName);
  });
}

// --- window controller -------------------------------------------------------

JNWStaticWKWebViewWindowController::JNWStaticWKWebViewWindowController(const QUrl& url,
                                                                       QObject* parent)
    : platform::WindowController(parent), m_contentURL(url) {
  platform::Window* w = window();
  m_content = new JNWStaticWKWebViewController(nullptr, nullptr, this);
  m_content->setContentURL(url);
  setContentViewController(m_content);
  w->installEventFilter(this);
  // Zoom commands reach the window controller through the responder chain.
  handleAction(QStringLiteral("zoomIn:"), [this](QObject*) { zoomIn(); });
  handleAction(QStringLiteral("zoomOut:"), [this](QObject*) { zoomOut(); });
}

JNWStaticWKWebViewWindowController::~JNWStaticWKWebViewWindowController() = default;

platform::Window* JNWStaticWKWebViewWindowController::loadWindow() {
  auto* w = new platform::Window;
  w->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                    Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
  platform::placeWindow(w, QRect(200, 200, 850, 600));
  return w;
}

platform::WebView* JNWStaticWKWebViewWindowController::webView() const {
  return m_content ? m_content->webView() : nullptr;
}

void JNWStaticWKWebViewWindowController::zoomIn() {
  if (m_allowsMagnification) m_content->scaleBy(double(1.1f));
}

// This is the inverse of the zoomIn factor, so one step in and one step out return to about the
// starting zoom.
void JNWStaticWKWebViewWindowController::zoomOut() {
  if (m_allowsMagnification) m_content->scaleBy(double(1.0f / 1.1f));
}

void JNWStaticWKWebViewWindowController::setReleasedWhenClosed(bool released) {
  m_releasedWhenClosed = released;
}

bool JNWStaticWKWebViewWindowController::eventFilter(QObject* watched, QEvent* event) {
  // isWindowLoaded comes before window(), which could otherwise create a window here. Deletion is
  // deferred because the window is still handling its close event, and the event is passed on so
  // that closing goes ahead.
  if (m_releasedWhenClosed && event->type() == QEvent::Close && isWindowLoaded() &&
      watched == window())
    deleteLater();
  return platform::WindowController::eventFilter(watched, event);
}

void JNWInstallAnnouncementWindow() {
  JNWAnnouncementHelper::setWindowPresenter([](const QUrl& url) {
    platform::mainSync([url] {
      auto* controller = new JNWStaticWKWebViewWindowController(url);
      platform::Window* w = controller->window();
      w->setMinimumSize(550, 400);
      w->resize(550, 625);
      w->center();
      w->setFrameAutosaveName(QStringLiteral("--Announcement Window Frame"));
      w->setWindowTitle(QStringLiteral("New Announcement"));
      controller->setAllowsMagnification(true);
      // No minimize button; the window may join any desktop's full screen.
      w->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
      // The controller has no parent and no pointer to it is kept, so this setting is what frees
      // it when the window closes.
      controller->setReleasedWhenClosed(true);
      controller->showWindow();
    });
  });
}
