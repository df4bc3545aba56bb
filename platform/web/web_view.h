// web_view.h: the web view: a page loaded from an HTML text with a base
// address, scripts evaluated with their result or error text, script message
// handlers, a navigation policy and printing to PDF.
//
// The page is not trusted: none of its own code runs. Its scripts, event
// handler attributes and javascript: addresses are off; the program's scripts
// (evaluateScript(), the page script, the message handlers) run in a script
// world of their own, which shares the page's document but nothing else. The
// page requests nothing but images, style sheets and fonts, as the resource
// rules allow; frames (srcdoc documents too), forms, plugins and new windows
// are refused, and a
// navigation the page starts without the user reaches the policy as
// pageStarted.
//
// The program's scripts post to the application with
//   window.webkit.messageHandlers.NAME.postMessage(body)
// for each NAME added with addMessageHandler(); the body (numbers, texts,
// booleans, arrays, objects) arrives as a QVariant. Messages posted before the
// page's channel to the application is ready are queued and delivered in order.
//
// Pages of any size load: texts above a threshold, and pages without a base
// address (whose data: address could use no local file), go through the view's
// own URL scheme, which needs registerSchemes() before the QApplication is
// made; such a page keeps its base address through a <base> element.
//
// Its context menu offers only what acts on a page shown this way: following
// and copying a link, copying an image or its address, copying the selection
// and selecting all (contextMenuActions()). Going back or forward, reloading,
// saving, the page's source and new windows have nothing to act on, and the
// page is not for editing.
//
// From the end of its page process until a page has loaded again, the view
// is disabled: it takes no focus, which the engine would give it when it
// starts the next process.
//
// Main thread only, like every widget.
#ifndef PLATFORM_WEB_WEB_VIEW_H_
#define PLATFORM_WEB_WEB_VIEW_H_

#include <QMarginsF>
#include <QPageLayout>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <functional>
#include <memory>

namespace platform {

class WebView : public QWebEngineView {
  Q_OBJECT
 public:
  // What started a navigation. `other` is a load of the program's own; a link
  // navigation counts as linkActivated when the user clicked or typed in the
  // view just before it, and as pageStarted otherwise, like any other
  // navigation of the page's (a refresh element, for one). Forms never submit
  // and frames never load: the policy is not asked for them.
  enum class NavigationType { other, linkActivated, backForward, reload, redirect, pageStarted };
  // Answers whether the navigation may go ahead.
  using NavigationPolicy =
      std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)>;
  // result is null for undefined; error is empty on success.
  using ScriptCallback = std::function<void(const QVariant& result, const QString& error)>;
  using MessageHandler = std::function<void(const QVariant& body)>;

  // Registers the view's URL scheme; call once before making the QApplication.
  static void registerSchemes();
  // Before the QApplication is made: web views paint into their window's
  // backing store like any other widget, unless QT_QUICK_BACKEND chooses.
  // Otherwise a window that holds one is composed whole at every repaint of
  // any of its widgets: the backing store is copied (5.7 MB at 1500 x 950),
  // uploaded and drawn with the web view's texture, and the whole window
  // presented, where a key in the editor would flush a few lines; freed
  // between small blocks, those copies also grew the heap while typing.
  static void paintIntoWindow();

  explicit WebView(QWidget* parent = nullptr);
  ~WebView() override;

  // What the page may request besides the page itself: images, style sheets
  // and fonts only, from data: and qrc: addresses, from local files inside
  // the folders named here, and from the web as the flags say.
  struct ResourceRules {
    QStringList readableFolders;  // local paths
    bool remoteImages = true;
    bool remoteStylesAndFonts = true;
    // When set, a web address the flags allow must pass it too. It is called
    // on the engine's network thread while the rules are in force, so it must
    // be safe to call from any thread.
    std::function<bool(const QUrl& url)> webAddressCheck;
    // Web requests go past the engine's HTTP cache to the server. (Clearing
    // that cache instead resets the engine's network when it ends, which cuts
    // off the page shown by then: none of its requests leaves any more.)
    bool bypassHttpCache = false;
  };

  // Loads the page; loadFinished(bool) follows.
  void loadHtml(const QString& html, const QUrl& baseUrl);
  // The program's script that runs in the program's world of every page from
  // now on, before the page's document is parsed; empty for none.
  void setPageScript(const QString& source);
  void setResourceRules(ResourceRules rules);
  // Whether the page may request the resource of the engine's type
  // (QWebEngineUrlRequestInfo::ResourceType) at the address under the rules.
  static bool mayRequest(int resourceType, const QUrl& url, const ResourceRules& rules);
  // Evaluates the script in the program's world as a program of its own (so
  // undeclared assignments and declarations become globals of that world);
  // done gets the value of its last statement, or the text of the exception it
  // raised.
  void evaluateScript(const QString& script, ScriptCallback done = {});
  // Runs a program made by scriptProgram() or functionProgram()
  // (platform/script_string.h), possibly on another thread, as it stands.
  void evaluateProgram(const QString& program, ScriptCallback done = {});

  void addMessageHandler(const QString& name, MessageHandler handler);
  void removeMessageHandler(const QString& name);

  // Without a policy every navigation goes ahead.
  void setNavigationPolicy(NavigationPolicy policy);

  // The items of the context menu for the place of the page's last context
  // menu request, in menu order; none before the first. Each item of the
  // menu shown holds its action as its data.
  QList<QWebEnginePage::WebAction> contextMenuActions() const;
  // Performs one of those items as the user's choice: a followed link is the
  // user's link navigation.
  void performContextMenuAction(QWebEnginePage::WebAction action);

  // Prints the page to a PDF file on pages of the layout's paper, orientation
  // and margins (A4 portrait with margins of 15 points unless given); done
  // gets whether it was written.
  void printToPdf(const QString& filePath, std::function<void(bool ok)> done,
                  const QPageLayout& layout = QPageLayout(QPageSize(QPageSize::A4),
                                                          QPageLayout::Portrait,
                                                          QMarginsF(15, 15, 15, 15),
                                                          QPageLayout::Point));

  // Pages that would take more than this as a percent-encoded data address
  // load through the view's scheme (the engine refuses data addresses above 2 MB).
  static constexpr qsizetype kDirectHtmlLimit = 1900 * 1024;

 signals:
  // loadFinished() without the ends of the navigations the view refused.
  void pageLoadFinished(bool ok);

 protected:
  bool event(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace platform

#endif  // PLATFORM_WEB_WEB_VIEW_H_
