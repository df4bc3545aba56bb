/*
 * Builds the syntax guide window on first request and hands out that same one from then on. The
 * title lookup sits in a function-local slot and is read once, while the window is being built, so
 * setLocalizer has to run before the first sharedController call to have an effect on the title.
 */
#include "preview/cheat_sheet.h"

#include <QKeySequence>
#include <QShortcut>
#include <mutex>

#include "appcore/kit/static_web_view_window.h"

namespace preview {
namespace {

std::function<QString(const QString&, const QString&)>& localizer() {
  static std::function<QString(const QString&, const QString&)> fn;
  return fn;
}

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

QVCheatSheet::QVCheatSheet() : m_cheatWC(new JNWStaticWKWebViewWindowController(guideUrl())) {
  platform::Window* window = m_cheatWC->window();
  window->setMinimumSize(550, 400);
  // The default size and position are set before the autosave name, so nothing here overrides a
  // frame restored under that name.
  window->resize(550, 625);
  window->center();
  m_cheatWC->setWindowFrameAutosaveName(QString::fromLatin1(kFrameAutosaveName));
  const auto& lookup = localizer();
  window->setWindowTitle(lookup ? lookup(QStringLiteral("menu.item.zarnithSyntaxGuide"),
                                         QStringLiteral("QVMenuBarStrings"))
                                : QString());
  m_cheatWC->setAllowsMagnification(true);
  // No minimise button; the full-screen auxiliary behaviour has no
  // counterpart here.
  window->setWindowFlag(Qt::WindowMinimizeButtonHint, false);
  // A page to read and put away: Escape closes it as Close does.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), window);
  // The key acts while this window is the active one. The window is the shortcut's parent and
  // deletes it.
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, window, &QWidget::close);
}

platform::Window* QVCheatSheet::window() const { return m_cheatWC->window(); }

platform::WebView* QVCheatSheet::webView() const { return m_cheatWC->webView(); }

void QVCheatSheet::showCheatSheet() { m_cheatWC->showWindow(); }

}  // namespace preview
