#include "platform/web/web_view.h"

#include <QBuffer>
#include <QChildEvent>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>
#include <QMap>
#include <QMenu>
#include <QPageLayout>
#include <QPageSize>
#include <QPointer>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QUuid>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <mutex>

#include "platform/app_environment.h"
#include "platform/script_string.h"

namespace platform {
namespace {

const QByteArray kScheme = "app-page";
const QString kBridgeName = QStringLiteral("bridge");
const QString kBridgeScriptName = QStringLiteral("message handlers");
const QString kPageScriptName = QStringLiteral("page script");
const QString kFrameGuardName = QStringLiteral("frame guard");
// The program's scripts run here; the page's own world runs nothing.
constexpr auto kProgramWorld = QWebEngineScript::ApplicationWorld;

// Frames with a srcdoc document load no address, so neither the navigation
// policy nor the request filter sees them, and the engine's preload scanner
// requests the images of such a document before any script of it could run.
// The page's frames lose their srcdoc when they enter the document, before
// the frame's load starts (a mutation record is delivered before the engine
// begins it); a frame that still gets a document stops at once.
constexpr char kFrameGuardScript[] = R"JS(
(function () {
  if (window !== window.top) { window.stop(); return; }
  function clear(frame) { if (frame.hasAttribute('srcdoc')) frame.removeAttribute('srcdoc'); }
  function sweep(node) {
    if (node.nodeType !== 1) return;
    if (node.localName === 'iframe') clear(node);
    node.querySelectorAll('iframe[srcdoc]').forEach(clear);
  }
  new MutationObserver(function (records) {
    records.forEach(function (r) {
      if (r.type === 'attributes') { if (r.target.localName === 'iframe') clear(r.target); }
      else r.addedNodes.forEach(sweep);
    });
  }).observe(document, {childList: true, subtree: true, attributes: true,
                        attributeFilter: ['srcdoc']});
})();
)JS";

// Large pages, by the path of their address, until their view drops them.
class PageStore {
 public:
  static PageStore& shared() {
    static PageStore store;
    return store;
  }
  void put(const QString& id, QByteArray html) {
    std::lock_guard lock(m_mutex);
    m_pages[id] = std::move(html);
  }
  QByteArray get(const QString& id) {
    std::lock_guard lock(m_mutex);
    return m_pages.value(id);
  }
  void drop(const QString& id) {
    std::lock_guard lock(m_mutex);
    m_pages.remove(id);
  }

 private:
  std::mutex m_mutex;
  QMap<QString, QByteArray> m_pages;
};

class PageSchemeHandler : public QWebEngineUrlSchemeHandler {
 public:
  using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
  void requestStarted(QWebEngineUrlRequestJob* job) override {
    const QString id = job->requestUrl().path().mid(1);
    const QByteArray html = PageStore::shared().get(id);
    if (html.isNull()) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer(job);  // freed with the job
    buffer->setData(html);
    job->reply("text/html;charset=utf-8", buffer);
  }
};

void installSchemeHandler(QWebEngineProfile* profile) {
  if (profile->urlSchemeHandler(kScheme)) return;
  profile->installUrlSchemeHandler(kScheme, new PageSchemeHandler(profile));
}

// The page's channel script and the message handler stubs in front of it.
QString bridgeScript(const QStringList& names) {
  static const QString channelSource = [] {
    QFile file(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    if (!file.open(QIODevice::ReadOnly)) {
      systemLog("web view: the channel script is missing");
      return QString();
    }
    return QString::fromUtf8(file.readAll());
  }();
  const QString nameList =
      QString::fromUtf8(QJsonDocument::fromVariant(names).toJson(QJsonDocument::Compact));
  return channelSource + QStringLiteral(R"JS(
;(function () {
  if (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.__add) return;
  var queue = [];
  var bridge = null;
  function send(name, body) {
    if (body === undefined) body = null;
    if (bridge) bridge.postMessage(name, body); else queue.push([name, body]);
  }
  var handlers = {};
  Object.defineProperty(handlers, '__add', { enumerable: false, value: function (name) {
    handlers[name] = { postMessage: function (body) { send(name, body); } };
  }});
  Object.defineProperty(handlers, '__remove', { enumerable: false, value: function (name) {
    delete handlers[name];
  }});
  window.webkit = window.webkit || {};
  window.webkit.messageHandlers = handlers;
  %1.forEach(function (name) { handlers.__add(name); });
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.%2;
    var pending = queue;
    queue = [];
    pending.forEach(function (m) { bridge.postMessage(m[0], m[1]); });
  });
})();
)JS")
                             .arg(nameList, kBridgeName);
}

QString withBaseElement(const QString& html, const QUrl& baseUrl) {
  if (!baseUrl.isValid()) return html;
  const QString base = QStringLiteral("<base href=\"%1\">")
                           .arg(QString::fromUtf8(baseUrl.toEncoded()).toHtmlEscaped());
  static const QRegularExpression head(QStringLiteral("<head(\\s[^>]*)?>"),
                                       QRegularExpression::CaseInsensitiveOption);
  const QRegularExpressionMatch m = head.match(html);
  if (!m.hasMatch()) return base + html;
  QString out = html;
  out.insert(m.capturedEnd(), base);
  return out;
}

// The size of the text as a percent-encoded address, at most: every byte other
// than a letter, a digit or "-._~" may take three.
qsizetype percentEncodedSize(const QByteArray& bytes) {
  qsizetype size = bytes.size();
  for (const char c : bytes) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (!plain) size += 2;
  }
  return size;
}

WebView::NavigationType navigationType(QWebEnginePage::NavigationType type) {
  switch (type) {
    case QWebEnginePage::NavigationTypeTyped:  // load() and setHtml(): the program's
      return WebView::NavigationType::other;
    case QWebEnginePage::NavigationTypeLinkClicked:
      return WebView::NavigationType::linkActivated;
    case QWebEnginePage::NavigationTypeBackForward:
      return WebView::NavigationType::backForward;
    case QWebEnginePage::NavigationTypeReload:
      return WebView::NavigationType::reload;
    case QWebEnginePage::NavigationTypeRedirect:
      return WebView::NavigationType::redirect;
    default:
      return WebView::NavigationType::pageStarted;
  }
}

// Whether the file lies inside one of the folders (symbolic links resolved).
bool insideFolders(const QString& path, const QStringList& folders) {
  const QString file = QFileInfo(path).canonicalFilePath();
  if (file.isEmpty()) return false;
  for (const QString& folder : folders) {
    QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty()) continue;
    if (!root.endsWith(u'/')) root += u'/';
    if (file.startsWith(root)) return true;
  }
  return false;
}

// Holds every request of the page to the view's resource rules.
class RequestFilter : public QWebEngineUrlRequestInterceptor {
 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void setRules(WebView::ResourceRules rules) {
    std::lock_guard lock(m_mutex);
    m_rules = std::move(rules);
  }
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    // Main-frame loads are the navigation policy's to decide.
    if (info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame) return;
    // A copy (its parts are shared): the checks run without holding the lock.
    WebView::ResourceRules rules;
    {
      std::lock_guard lock(m_mutex);
      rules = m_rules;
    }
    if (!WebView::mayRequest(info.resourceType(), info.requestUrl(), rules)) {
      info.block(true);
      return;
    }
    // The cache reads this header as "never answer from the cache".
    const QString scheme = info.requestUrl().scheme().toLower();
    if (rules.bypassHttpCache &&
        (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
      info.setHttpHeader("Cache-Control", "no-cache");
  }

 private:
  std::mutex m_mutex;
  WebView::ResourceRules m_rules;
};

}  // namespace

// Receives the page's messages through the channel.
class MessageBridge : public QObject {
  Q_OBJECT
 public:
  std::function<void(const QString&, const QVariant&)> deliver;
 public slots:
  void postMessage(const QString& name, const QVariant& body) {
    if (deliver) deliver(name, body);
  }
};

class WebPage : public QWebEnginePage {
 public:
  using QWebEnginePage::QWebEnginePage;
  WebView::NavigationPolicy policy;
  std::function<bool()> userJustActed;
  QString programPage;  // the address of the large page the program is loading
  QUrl userLink;        // the link the user chose to follow from the context menu
  QList<QUrl> refused;  // main-frame navigations refused, until their load ends

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    const bool accepted = decide(url, type, isMainFrame);
    if (!accepted && isMainFrame) {
      if (refused.size() > 16) refused.removeFirst();
      refused.append(url);
    }
    return accepted;
  }

 private:
  bool decide(const QUrl& url, NavigationType type, bool isMainFrame) {
    // Frames, forms and script addresses of the page never load.
    if (!isMainFrame || type == NavigationTypeFormSubmitted) return false;
    if (url.scheme() == QLatin1String("javascript")) return false;
    // The view's own large-page loads are the program's, and only the one it started.
    if (url.scheme() == QString::fromLatin1(kScheme))
      return type == NavigationTypeTyped && url.toString() == programPage;
    // A link followed from the context menu is the user's, whatever type the
    // engine gives its load and however late it starts: never the program's.
    if (!userLink.isEmpty() && url == userLink) {
      userLink.clear();
      return policy ? policy(url, WebView::NavigationType::linkActivated, isMainFrame) : true;
    }
    WebView::NavigationType kind = navigationType(type);
    // The engine reports a navigation the page started as a link click too:
    // without a click or key of the user just before, it is the page's own.
    if (kind == WebView::NavigationType::linkActivated && !(userJustActed && userJustActed()))
      kind = WebView::NavigationType::pageStarted;
    return policy ? policy(url, kind, isMainFrame) : true;
  }
};

// How long after a click or key press a link navigation counts as the user's.
constexpr qint64 kUserActionWindowMs = 1000;

struct WebView::Private {
  WebPage* page = nullptr;  // owned by the view
  QWebChannel* channel = nullptr;
  MessageBridge* bridge = nullptr;
  QMap<QString, MessageHandler> handlers;
  RequestFilter* filter = nullptr;
  QString storedPage;            // id in the page store of the page shown, if any
  QElapsedTimer lastUserAction;  // invalid until the user clicks or types in the view

  QString pageScript;

  // The channel and handler script, then the page script: the page script
  // may post at once.
  void updateProgramScripts() {
    QWebEngineScriptCollection& scripts = page->scripts();
    for (const QString& name : {kBridgeScriptName, kFrameGuardName, kPageScriptName})
      for (const QWebEngineScript& s : scripts.find(name)) scripts.remove(s);
    const auto add = [&](const QString& name, const QString& source, bool subFrames = false) {
      QWebEngineScript script;
      script.setName(name);
      script.setInjectionPoint(QWebEngineScript::DocumentCreation);
      script.setWorldId(kProgramWorld);
      script.setRunsOnSubFrames(subFrames);
      script.setSourceCode(source);
      scripts.insert(script);
    };
    add(kBridgeScriptName, bridgeScript(handlers.keys()));
    add(kFrameGuardName, QString::fromLatin1(kFrameGuardScript), true);
    if (!pageScript.isEmpty()) add(kPageScriptName, pageScript);
  }

  // Adds or removes (operation "__add" or "__remove") a handler in the page shown.
  void applyToShownPage(const char* operation, const QString& name) {
    QString literal;
    appendScriptString(literal, name);
    page->runJavaScript(QStringLiteral("(function (h) { if (h && h.%1) h.%1(%2); })"
                                       "(window.webkit && window.webkit.messageHandlers);")
                            .arg(QLatin1String(operation), literal),
                        kProgramWorld);
  }
};

void WebView::registerSchemes() {
  if (QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme) return;
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                  QWebEngineUrlScheme::LocalAccessAllowed);
  QWebEngineUrlScheme::registerScheme(scheme);
}

void WebView::paintIntoWindow() {
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

// The engine keeps its default switches. A shown view is neither throttled nor
// backgrounded, and a post reaches its handler well within a frame; what a
// replaced page body costs is the engine's own parsing, layout, painting and
// heap work (its allocators hand freed pages back and fault them in again),
// which no switch of this engine version changes.
WebView::WebView(QWidget* parent) : QWebEngineView(parent), d(std::make_unique<Private>()) {
  d->page = new WebPage(this);
  QWebEngineSettings* settings = d->page->settings();
  // Off for the page's own world only: the program's world still runs.
  settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
  settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
  settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
  settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
  settings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
  settings->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
  // Local pages reach local files and web images; the request filter holds
  // both to the resource rules.
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
  settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);
  d->filter = new RequestFilter(this);
  d->page->setUrlRequestInterceptor(d->filter);
  installSchemeHandler(d->page->profile());

  d->bridge = new MessageBridge;
  d->bridge->setParent(this);
  d->bridge->deliver = [this](const QString& name, const QVariant& body) {
    auto it = d->handlers.constFind(name);
    if (it != d->handlers.constEnd() && it.value()) it.value()(body);
  };
  d->channel = new QWebChannel(this);
  d->channel->registerObject(kBridgeName, d->bridge);
  d->page->setWebChannel(d->channel, kProgramWorld);
  d->updateProgramScripts();
  setPage(d->page);
  d->page->userJustActed = [p = d.get()] {
    return p->lastUserAction.isValid() && p->lastUserAction.elapsed() < kUserActionWindowMs;
  };
  // After its page process ended, the engine focuses the view (and activates
  // its window) when it starts the next process for a load; when no process
  // can start it tries again at every load. Without a process the view has no
  // page widget, and the keys typed into it go nowhere: from the end of a
  // process until a page has loaded again, the view is disabled and never
  // takes the focus.
  connect(d->page, &QWebEnginePage::renderProcessTerminated, this, [this] { setEnabled(false); });
  connect(d->page, &QWebEnginePage::loadStarted, this, [this] {
    if (QWidget* proxy = focusProxy()) proxy->installEventFilter(this);
  });
  // A refused navigation starts and stops a load of its address.
  connect(d->page, &QWebEnginePage::loadingChanged, this,
          [this](const QWebEngineLoadingInfo& info) {
            switch (info.status()) {
              case QWebEngineLoadingInfo::LoadStartedStatus:
                break;
              case QWebEngineLoadingInfo::LoadSucceededStatus:
                setEnabled(true);
                emit pageLoadFinished(true);
                break;
              default:
                if (!d->page->refused.removeOne(info.url())) emit pageLoadFinished(false);
                break;
            }
          });
}

bool WebView::event(QEvent* event) {
  // The engine renders into child widgets, made and replaced as pages load.
  if (event->type() == QEvent::ChildAdded)
    if (QObject* child = static_cast<QChildEvent*>(event)->child(); child && child->isWidgetType())
      child->installEventFilter(this);
  return QWebEngineView::event(event);
}

QList<QWebEnginePage::WebAction> WebView::contextMenuActions() const {
  using Page = QWebEnginePage;
  using Request = QWebEngineContextMenuRequest;
  QList<Page::WebAction> actions;
  const Request* request = lastContextMenuRequest();
  if (!request) return actions;
  if (const QUrl link = request->linkUrl(); link.isValid() && !link.isEmpty()) {
    // A script address never loads.
    if (link.scheme() != QLatin1String("javascript")) actions << Page::OpenLinkInThisWindow;
    actions << Page::CopyLinkToClipboard;
  }
  if (request->mediaType() == Request::MediaTypeImage && request->mediaUrl().isValid()) {
    // An image that did not load has nothing to copy but its address.
    if (!(request->mediaFlags() & Request::MediaInError)) actions << Page::CopyImageToClipboard;
    actions << Page::CopyImageUrlToClipboard;
  }
  if (!request->selectedText().isEmpty()) actions << Page::Copy;
  actions << Page::SelectAll;
  return actions;
}

void WebView::performContextMenuAction(QWebEnginePage::WebAction action) {
  d->lastUserAction.start();
  d->page->userLink.clear();
  if (action == QWebEnginePage::OpenLinkInThisWindow)
    if (const QWebEngineContextMenuRequest* request = lastContextMenuRequest())
      d->page->userLink = request->linkUrl();
  d->page->triggerAction(action);
}

void WebView::contextMenuEvent(QContextMenuEvent* event) {
  const QList<QWebEnginePage::WebAction> actions = contextMenuActions();
  if (actions.isEmpty()) return;
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // Links, then images, then the page's text, each group apart.
  const auto group = [](QWebEnginePage::WebAction action) {
    if (action <= QWebEnginePage::SelectAll) return 2;
    return action == QWebEnginePage::OpenLinkInThisWindow ||
                   action == QWebEnginePage::CopyLinkToClipboard
               ? 0
               : 1;
  };
  for (qsizetype i = 0; i < actions.size(); ++i) {
    const QWebEnginePage::WebAction action = actions[i];
    if (i > 0 && group(actions[i - 1]) != group(action)) menu->addSeparator();
    // The engine's title says where the link opens; the policy decides that.
    QAction* item = menu->addAction(action == QWebEnginePage::OpenLinkInThisWindow
                                        ? QStringLiteral("Open link")
                                        : d->page->action(action)->text());
    item->setData(static_cast<int>(action));
    connect(item, &QAction::triggered, this, [this, action] { performContextMenuAction(action); });
  }
  menu->popup(event->globalPos());
}

bool WebView::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::KeyPress:
    case QEvent::TouchEnd:
      d->lastUserAction.start();
      break;
    default:
      break;
  }
  return QWebEngineView::eventFilter(watched, event);
}

WebView::~WebView() {
  if (!d->storedPage.isEmpty()) PageStore::shared().drop(d->storedPage);
  // The page goes before the channel and bridge it uses.
  setPage(nullptr);
  delete d->page;
}

void WebView::loadHtml(const QString& html, const QUrl& baseUrl) {
  d->page->userLink.clear();  // a link of the page shown before
  if (!d->storedPage.isEmpty()) {
    PageStore::shared().drop(d->storedPage);
    d->storedPage.clear();
  }
  // Without a base address the page would be a data: address, whose opaque
  // origin may not use local files (style sheets and fonts the rules allow):
  // it loads through the view's scheme, as a large page does.
  if (baseUrl.isValid() && percentEncodedSize(html.toUtf8()) <= kDirectHtmlLimit) {
    d->page->setHtml(html, baseUrl);
    return;
  }
  d->storedPage = QUuid::createUuid().toString(QUuid::WithoutBraces);
  PageStore::shared().put(d->storedPage, withBaseElement(html, baseUrl).toUtf8());
  const QUrl address(QStringLiteral("%1:/%2").arg(QString::fromLatin1(kScheme), d->storedPage));
  d->page->programPage = address.toString();
  d->page->load(address);
}

void WebView::setPageScript(const QString& source) {
  d->pageScript = source;
  d->updateProgramScripts();
}

void WebView::setResourceRules(ResourceRules rules) { d->filter->setRules(std::move(rules)); }

bool WebView::mayRequest(int resourceType, const QUrl& url, const ResourceRules& rules) {
  using Info = QWebEngineUrlRequestInfo;
  const bool image = resourceType == Info::ResourceTypeImage;
  if (!image && resourceType != Info::ResourceTypeStylesheet &&
      resourceType != Info::ResourceTypeFontResource)
    return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("data") || scheme == QLatin1String("qrc")) return true;
  if (scheme == QLatin1String("file"))
    return url.isLocalFile() && insideFolders(url.toLocalFile(), rules.readableFolders);
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
    return (image ? rules.remoteImages : rules.remoteStylesAndFonts) &&
           (!rules.webAddressCheck || rules.webAddressCheck(url));
  return false;
}

void WebView::evaluateScript(const QString& script, ScriptCallback done) {
  evaluateProgram(scriptProgram(script), std::move(done));
}

void WebView::evaluateProgram(const QString& program, ScriptCallback done) {
  d->page->runJavaScript(program, kProgramWorld, [done = std::move(done)](const QVariant& answer) {
    if (!done) return;
    const QVariantMap map = answer.toMap();
    if (map.contains(QStringLiteral("error")))
      done(QVariant(), map.value(QStringLiteral("error")).toString());
    else if (map.contains(QStringLiteral("value")))
      done(map.value(QStringLiteral("value")), QString());
    else
      done(QVariant(), QStringLiteral("the script could not run"));
  });
}

void WebView::addMessageHandler(const QString& name, MessageHandler handler) {
  const bool added = !d->handlers.contains(name);
  d->handlers.insert(name, std::move(handler));
  if (!added) return;
  d->updateProgramScripts();
  d->applyToShownPage("__add", name);  // the page already shown gets it at once
}

void WebView::removeMessageHandler(const QString& name) {
  if (!d->handlers.remove(name)) return;
  d->updateProgramScripts();
  d->applyToShownPage("__remove", name);
}

void WebView::setNavigationPolicy(NavigationPolicy policy) { d->page->policy = std::move(policy); }

void WebView::printToPdf(const QString& filePath, std::function<void(bool)> done,
                         const QPageLayout& layout) {
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection =
      connect(d->page, &QWebEnginePage::pdfPrintingFinished, this,
              [connection, filePath, done = std::move(done)](const QString& path, bool ok) {
                if (path != filePath) return;
                QObject::disconnect(*connection);
                if (done) done(ok);
              });
  d->page->printToPdf(filePath, layout);
}

}  // namespace platform

#include "web_view.moc"
