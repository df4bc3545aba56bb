// static_web_view_window.h: one web page in a window of its own.
//
// JNWStaticWKWebViewController owns the web view: it loads its content
// address, zooms the page by script, keeps clicked navigation on the page's
// own host (links elsewhere go to the user's browser: http, https and mailto
// only; anything else is dropped) and posts each message sent to
// "staticWKHandler" as the notification "StaticWebViewCallback" (sender the
// controller, user info the message's map). The page's own scripts do not
// run (platform/web/web_view.h); a local page may show files of its folder.
// JNWStaticWKWebViewWindowController builds the window around it and answers
// "zoomIn:" and "zoomOut:" from the responder chain while magnification is
// allowed.
//
// Main thread only, except prepForShutdown().
#ifndef APPCORE_KIT_STATIC_WEB_VIEW_WINDOW_H_
#define APPCORE_KIT_STATIC_WEB_VIEW_WINDOW_H_

#include <QPointer>
#include <QUrl>

#include "platform/web/web_view.h"
#include "platform/widgets/window.h"

class JNWStaticWKWebViewController : public platform::ViewController {
  Q_OBJECT
 public:
  // Either view may be null; both are kept (owned), not placed.
  JNWStaticWKWebViewController(QWidget* topView = nullptr, QWidget* bottomView = nullptr,
                               QObject* parent = nullptr);
  ~JNWStaticWKWebViewController() override;

  QUrl contentURL() const { return m_contentURL; }
  // Loads a different address (making the view first); the same one again
  // does nothing.
  void setContentURL(const QUrl& url);

  double zoomFactor() const { return m_zoomFactor; }
  void setZoomFactor(double zoom) { m_zoomFactor = zoom; }  // the page is not touched
  // Multiplies the zoom and sets the page's zoom to it.
  void scaleBy(double factor);
  // The script that sets the page's zoom (six decimals, C locale).
  static QString zoomScript(double zoom);
  void setZoomFactorTo(double zoom);

  platform::WebView* webView();
  QWidget* topView() const { return m_topView; }
  QWidget* bottomView() const { return m_bottomView; }

  // Drops the navigation policy and the message handler; any thread.
  void prepForShutdown();

  // The navigation decision: the program's own loads go ahead; anything else
  // only to the content's own host, and a clicked link elsewhere opens in
  // the browser.
  bool shouldAllowNavigation(const QUrl& url, platform::WebView::NavigationType type);

 protected:
  QWidget* loadView() override;

 private:
  QPointer<QWidget> m_topView;
  QPointer<QWidget> m_bottomView;
  QUrl m_contentURL;
  double m_zoomFactor = 1.0;
};

class JNWStaticWKWebViewWindowController : public platform::WindowController {
  Q_OBJECT
 public:
  // A titled, closable, miniaturizable, resizable window with an 850 by 600
  // content at (200, 200), showing url.
  explicit JNWStaticWKWebViewWindowController(const QUrl& url, QObject* parent = nullptr);
  ~JNWStaticWKWebViewWindowController() override;

  QUrl contentURL() const { return m_contentURL; }
  platform::WebView* webView() const;
  JNWStaticWKWebViewController* webViewController() const { return m_content; }

  bool allowsMagnification() const { return m_allowsMagnification; }
  void setAllowsMagnification(bool allows) { m_allowsMagnification = allows; }
  void zoomIn();
  void zoomOut();

  // Deletes the controller (and its window) once the window is closed.
  void setReleasedWhenClosed(bool released);

 protected:
  platform::Window* loadWindow() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QUrl m_contentURL;
  bool m_allowsMagnification = false;
  bool m_releasedWhenClosed = false;
  JNWStaticWKWebViewController* m_content = nullptr;
};

// Makes the announcement poller show its pages in a window of this kind
// ("New Announcement", magnification allowed, released when closed).
void JNWInstallAnnouncementWindow();

#endif  // APPCORE_KIT_STATIC_WEB_VIEW_WINDOW_H_
