#include "app/document_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QUrl>
#include <algorithm>
#include <vector>

#include "app/action_palette.h"
#include "app/resource_manager.h"
#include "app/view_controller.h"
#include "app/zrn_text_document.h"
#include "appcore/kit/sqlite_document_view_controller.h"
#include "appcore/kit/view_themer.h"
#include "editor/storage/qv_text_storage.h"
#include "editor/view/qv_text_view.h"
#include "platform/app_environment.h"
#include "platform/support_files.h"
#include "platform/user_defaults.h"
#include "platform/widgets/document.h"
#include "preview/engine/zrn_engine.h"
#include "preview/preview_view_controller.h"
#include "textengine/theme.h"

namespace app {

namespace {
platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// Stores a file's own choice under key, or forgets it when it is the default.
void rememberChoice(const QString& key, const char* defaultKey, const QString& name) {
  if (name == defaults().stringValue(defaultKey))
    defaults().removeValue(key);
  else
    defaults().setValue(key, name);
}

// The choice stored under key when it differs from the default, else the
// default; an empty key (an untitled document) gives the default.
QString storedChoice(const QString& key, const char* defaultKey) {
  const QString fallback = defaults().stringValue(defaultKey);
  const QString stored = key.isEmpty() ? QString() : defaults().stringValue(key);
  return stored.isEmpty() ? fallback : stored;
}
}  // namespace

bool ZRNTextViewDelegate::textViewClickedOnLink(ZRNTextDocument& document, const QVariant& link) {
  if (link.typeId() != QMetaType::QString) return false;  // URL objects and others
  const QString text = link.toString();
  if (editor::QVTextStorage::stringIsValidURL(text)) return false;
  const QString file = document.filePath();
  if (file.isEmpty()) return true;
  const QString joined = QFileInfo(file).absolutePath() + QLatin1Char('/') + text;
  if (!QFileInfo(joined).isFile()) return true;
  if (platform::DocumentController* controller = document.documentController()) {
    QString error;
    if (!controller->openDocument(joined, true, &error))
      platform::systemLog("Error %s", qUtf8Printable(error));
  }
  return true;
}

bool& ZRNTextWindow::previewEnabled() {
  static bool enabled = true;
  return enabled;
}

ZRNTextWindow::ZRNTextWindow(ZRNTextDocument& document, editor::QVTextStorage& storage)
    : m_document(document),
      m_controller(new platform::WindowController(this)),
      m_content(std::make_unique<QVViewController>(storage, previewEnabled())) {
  setWindowController(m_controller);
  m_controller->setDocument(&document);
  setContentViewController(m_content.get());
  // The editor takes the keys whenever the window becomes key without a focus.
  setInitialFirstResponder(m_content->textView());
  setTabbingIdentifier(QString::fromLatin1(kTabbingIdentifier));
  resize(800, 500);
  // A new window stands down and right of the last one; a frame restored by
  // name (restoreFrameForPath) takes its place.
  cascadeFromLastWindow();

  handleAction(
      "selectTheme:",
      [this](QObject* sender) {
        if (sender) applyThemeNamed(sender->property("platform.title").toString());
      },
      [this](platform::ItemState& item) {
        QVResourceManager::validateUserInterfaceItem(item, m_activeTheme);
      });
  handleAction(
      "selectCSS:",
      [this](QObject* sender) {
        if (sender) applyCSSNamed(sender->property("platform.title").toString());
      },
      [this](platform::ItemState& item) {
        QVResourceManager::validateUserInterfaceItem(item, m_activeCSS);
      });
  handleAction("newTab:", [this](QObject* sender) {
    // The File menu's New Tab (tag 1234) opens a new untitled document.
    const bool untitled = sender && sender->property("platform.tag").toInt() == 1234;
    if (auto* w = untitled ? newDocumentTab() : newTab()) w->m_controller->showWindow();
  });
  if (editor::QVTextView* view = m_content->textView()) {
    view->setLinkClickHandler([this](const QVariant& link, qsizetype) {
      return ZRNTextViewDelegate::textViewClickedOnLink(m_document, link);
    });
  }
  handleAction("debugTab:", [this](QObject*) { debugTab(); });
  handleAction("showActionView:", [this](QObject*) { showActionView(); });
  handleAction("performClose:", [this](QObject*) { close(); });
}

ZRNTextWindow::~ZRNTextWindow() {
  // The palette stops using the wrapper before the content takes it away.
  m_actionWC.reset();
  // The content goes before the widgets it placed in this window.
  m_content.reset();
}

QString ZRNTextWindow::documentPath() const { return m_document.filePath(); }

void ZRNTextWindow::applyThemeNamed(const QString& name) {
  const QString path = QVResourceManager::filePathForTheme(name);
  // Only a theme that can be read is applied; any other is skipped with a logged line.
  if (platform::readSupportFile(path, static_cast<std::int64_t>(kThemeFileLimit), "theme")) {
    m_activeTheme = name;
    // The window's own views first; the editor's storage then styles its text.
    JNWViewThemer::sharedThemer().applyThemeFromURLToWindow(QUrl::fromLocalFile(path), this);
    if (auto* view = m_content->textView()) {
      auto& storage = *view->textStorage();
      storage.loadThemeFromFilePath(path);
      storage.applyThemeToTextView(*view);
    }
    m_document.setActiveTheme(name);
  }
  const QString file = documentPath();
  if (file.isEmpty()) return;  // an untitled window remembers nothing
  rememberChoice(themeKey(file), "defaultTheme", name);
}

void ZRNTextWindow::applyDefaultThemeForPath(const QString& path) {
  applyThemeNamed(storedChoice(path.isEmpty() ? QString() : themeKey(path), "defaultTheme"));
}

void ZRNTextWindow::applyCSSNamed(const QString& name) {
  const QString path = QVResourceManager::filePathForCSS(name);
  if (platform::readSupportFile(path, platform::kStyleSheetFileLimit, "style sheet")) {
    m_activeCSS = name;
    if (auto* preview = m_content->previewViewController()) {
      preview->setCssPath(path);
      preview->reloadPreview();
    }
    if (auto engine = m_content->zrnEngine()) engine->setCssPath(path);
    m_document.setActiveCSS(name);
  }
  const QString file = documentPath();
  if (file.isEmpty()) return;
  rememberChoice(cssKey(file), "defaultCSS", name);
}

void ZRNTextWindow::applyDefaultCSSForPath(const QString& path) {
  applyCSSNamed(storedChoice(path.isEmpty() ? QString() : cssKey(path), "defaultCSS"));
}

ZRNTextWindow* ZRNTextWindow::newTab() {
  platform::DocumentController* controller = m_document.documentController();
  if (controller && !controller->mayMakeWindow()) return nullptr;
  ZRNTextWindow* window = m_document.newWindowController();
  if (window) addTabbedWindow(window);
  return window;
}

ZRNTextWindow* ZRNTextWindow::newDocumentTab() {
  platform::DocumentController* controller = m_document.documentController();
  if (controller && !controller->mayMakeWindow()) return nullptr;
  platform::Document* document = controller ? controller->openUntitledDocument(false) : nullptr;
  auto* text = qobject_cast<ZRNTextDocument*>(document);
  if (text == nullptr) return nullptr;
  text->makeWindowControllers();
  const std::vector<ZRNTextWindow*> windows = text->textWindows();
  if (windows.empty()) return nullptr;
  // The tab goes after the key window (this one when none is active).
  auto* key = qobject_cast<platform::Window*>(QApplication::activeWindow());
  (key ? key : this)->addTabbedWindow(windows.front());
  return windows.front();
}

void ZRNTextWindow::restoreFrameForPath(const QString& path) {
  const QString unsaved = QString::fromLatin1(kUnsavedFrameName);
  bool ownFrame = false;
  if (path.isEmpty()) {
    setFrameAutosaveName(unsaved);
  } else {
    const QString key = frameDefaultsKey(path);
    ownFrame = defaults().contains(key);
    if (!ownFrame && defaults().contains(frameDefaultsKey(unsaved)))
      defaults().setValue(key, defaults().value(frameDefaultsKey(unsaved)));
    setFrameAutosaveName(path);
  }
  // The unsaved window's frame is where the last untitled window stood, and
  // maybe a window still stands there: while other document windows are
  // open, a new window stands down and right of the last one instead. Only a
  // file's own frame is kept, unless another window stands at its place.
  const std::vector<platform::Window*> open = documentWindows();
  const bool covers = std::any_of(open.begin(), open.end(), [this](platform::Window* window) {
    return window != this && window->geometry().topLeft() == geometry().topLeft();
  });
  if (!ownFrame || !frameRestored() || covers) cascadeFromLastWindow();
  saveFrame();
}

void ZRNTextWindow::renameFrameForPath(const QString& path) {
  const QString name = path.isEmpty() ? QString::fromLatin1(kUnsavedFrameName) : path;
  if (name == frameAutosaveName()) return;
  // Stored first, so that naming the frame keeps the window where it is.
  saveFrameUsingName(name);
  setFrameAutosaveName(name);
}

platform::Window* ZRNTextWindow::debugTab() {
  auto engine = m_content->zrnEngine();
  if (!engine) return nullptr;
  auto* viewController = new JNWSQLiteDocumentViewController;
  auto* window = new platform::Window;
  auto* controller = new platform::WindowController(window);
  window->setWindowController(controller);
  viewController->setParent(controller);
  window->setContentViewController(viewController);
  viewController->setSQLiteDB(engine->db());
  // The database outlives the wrapper while this window shows it.
  QObject::connect(viewController, &QObject::destroyed, [database = engine->database()] {});
  window->setAttribute(Qt::WA_DeleteOnClose, false);
  // A window of the document like the others: it closes with the document.
  m_document.addWindowController(std::unique_ptr<platform::WindowController>(controller));
  QString title = windowTitle();
  if (title.endsWith(QStringLiteral("[*]"))) title.chop(3);  // the edited mark's place
  window->setWindowTitle(title + " - Debugging");
  window->resize(800, 500);
  addTabbedWindow(window);
  controller->showWindow();
  JNWViewThemer::sharedThemer().applyThemeNamedToWindow(m_activeTheme, window);
  return window;
}

void ZRNTextWindow::showActionView() {
  if (!m_actionWC) m_actionWC = ActionWindowController::forWindow(*this);
  m_actionWC->showActionView(this);
}

QString ZRNTextWindow::windowText() const {
  auto* view = m_content->textView();
  return view ? view->string() : QString();
}

void ZRNTextWindow::setWindowText(const QString& text) {
  auto* view = m_content->textView();
  if (view == nullptr || text.isNull()) return;
  view->replaceCharactersInRange({0, view->string().size()}, text);
  view->didChangeText();
}

void ZRNTextWindow::closeEvent(QCloseEvent* event) {
  if (m_document.isClosing()) {
    event->accept();
    return;
  }
  if (m_document.textWindows().size() > 1) {
    event->accept();
    m_document.windowWillClose(this);
    return;
  }
  // The last text window: the document closes with it, after the review.
  platform::DocumentController* controller = m_document.documentController();
  if (controller == nullptr) {
    event->accept();
    m_document.close();
    return;
  }
  if (controller->closeDocument(&m_document))
    event->accept();
  else
    event->ignore();
}

}  // namespace app
