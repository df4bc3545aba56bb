#include "preview/cheat_sheet.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <mutex>

#include "platform/user_defaults.h"
#include "platform/web/web_view.h"
#include "platform/widgets/window_placement.h"

namespace preview {
namespace {

std::function<QString(const QString&, const QString&)>& localizer() {
  static std::function<QString(const QString&, const QString&)> fn;
  return fn;
}

QString frameKey() {
  return QStringLiteral("NSWindow Frame ") + QLatin1StringView(QVCheatSheet::kFrameAutosaveName);
}

// Saves its frame under the autosave name whenever it moves, resizes or closes.
class GuideWindow : public QWidget {
 public:
  GuideWindow() : QWidget(nullptr, Qt::Window) {}

 protected:
  void moveEvent(QMoveEvent* e) override {
    QWidget::moveEvent(e);
    save();
  }
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    save();
  }
  void closeEvent(QCloseEvent* e) override {
    save();
    e->ignore();
    hide();  // the one window stays for the next showing
  }

 private:
  void save() {
    if (isVisible())
      platform::UserDefaults::standard().setValue(frameKey(),
                                                  QString::fromLatin1(saveGeometry().toBase64()));
  }
};

}  // namespace

QUrl QVCheatSheet::guideUrl() { return QUrl(QStringLiteral("qrc:/preview/index.html")); }

void QVCheatSheet::setLocalizer(std::function<QString(const QString&, const QString&)> fn) {
  localizer() = std::move(fn);
}

QVCheatSheet& QVCheatSheet::sharedController() {
  static QVCheatSheet* shared = nullptr;
  static std::once_flag once;
  std::call_once(once, [] { shared = new QVCheatSheet; });  // lives until the process ends
  return *shared;
}

QVCheatSheet::QVCheatSheet() {
  auto* window = new GuideWindow;
  m_window = window;
  // No minimise button; it may share a space with full-screen windows.
  window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
  window->setMinimumSize(550, 400);
  window->resize(550, 625);
  platform::centerWindowOnScreen(window);
  const QByteArray frame =
      QByteArray::fromBase64(platform::UserDefaults::standard().stringValue(frameKey()).toLatin1());
  if (!frame.isEmpty() && window->restoreGeometry(frame)) platform::keepWindowOnScreen(window);
  const auto& lookup = localizer();
  window->setWindowTitle(lookup ? lookup(QStringLiteral("menu.item.zarnithSyntaxGuide"),
                                         QStringLiteral("QVMenuBarStrings"))
                                : QString());
  auto* layout = new QVBoxLayout(window);
  layout->setContentsMargins(0, 0, 0, 0);
  m_webView = new platform::WebView(window);
  layout->addWidget(m_webView);
  m_webView->load(guideUrl());
}

void QVCheatSheet::showCheatSheet() {
  if (!m_window) return;
  m_window->show();
  m_window->raise();
  m_window->activateWindow();
}

}  // namespace preview
