// web_view.h: the web view: a page loaded from an HTML text with a base
// address, scripts evaluated with their result or error text, script message
// handlers, a navigation policy and printing to PDF.
//
// Pages post to the application with
//   window.webkit.messageHandlers.NAME.postMessage(body)
// for each NAME added with addMessageHandler(); the body (numbers, texts,
// booleans, arrays, objects) arrives as a QVariant. Messages posted before the
// page's channel to the application is ready are queued and delivered in order.
//
// Pages of any size load: texts above a threshold go through the view's own
// URL scheme, which needs registerSchemes() before the QApplication is made;
// such a page keeps its base address through a <base> element.
//
// Main thread only, like every widget.
#ifndef PLATFORM_WEB_WEB_VIEW_H_
#define PLATFORM_WEB_WEB_VIEW_H_

#include <QUrl>
#include <QVariant>
#include <QWebEngineView>
#include <functional>
#include <memory>

namespace platform {

class WebView : public QWebEngineView {
  Q_OBJECT
 public:
  // What started a navigation. `other` covers loads started by the program
  // and navigations started by the page's scripts; a link navigation counts as
  // linkActivated when the user clicked or typed in the view just before it.
  enum class NavigationType { other, linkActivated, formSubmitted, backForward, reload, redirect };
  // Answers whether the navigation may go ahead.
  using NavigationPolicy =
      std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)>;
  // result is null for undefined; error is empty on success.
  using ScriptCallback = std::function<void(const QVariant& result, const QString& error)>;
  using MessageHandler = std::function<void(const QVariant& body)>;

  // Registers the view's URL scheme; call once before making the QApplication.
  static void registerSchemes();

  explicit WebView(QWidget* parent = nullptr);
  ~WebView() override;

  // Loads the page; loadFinished(bool) follows.
  void loadHtml(const QString& html, const QUrl& baseUrl);
  // Evaluates the script in the page's main world as a program of its own (so
  // undeclared assignments and declarations become page globals); done gets the
  // value of its last statement, or the text of the exception it raised.
  void evaluateScript(const QString& script, ScriptCallback done = {});
  // Runs a program made by scriptProgram() or functionProgram()
  // (platform/script_string.h), possibly on another thread, as it stands.
  void evaluateProgram(const QString& program, ScriptCallback done = {});

  void addMessageHandler(const QString& name, MessageHandler handler);
  void removeMessageHandler(const QString& name);

  // Without a policy every navigation goes ahead.
  void setNavigationPolicy(NavigationPolicy policy);

  // Prints the page to a PDF file; done gets whether it was written.
  void printToPdf(const QString& filePath, std::function<void(bool ok)> done);

  // Pages that would take more than this as a percent-encoded data address
  // load through the view's scheme (the engine refuses data addresses above 2 MB).
  static constexpr qsizetype kDirectHtmlLimit = 1900 * 1024;

 protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Private;
  std::unique_ptr<Private> d;
};

}  // namespace platform

#endif  // PLATFORM_WEB_WEB_VIEW_H_
