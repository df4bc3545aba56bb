/*
 * Gives the application tests a temporary home folder and one application delegate, shared by the
 * whole process. Tests write files into that folder, open them through the delegate and drive the
 * widgets with key presses. Since the delegate and the preferences outlive a single test, TearDown
 * closes the open documents and removes most stored preferences before the next one. The folder
 * variables have to be set before anything looks up a configuration or data path.
 */
#include "tests/app/app_fixture.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <vector>

#include "appcore/kit/app_delegate.h"
#include "platform/widgets/document.h"
#include "platform/widgets/menu.h"
#include "platform/widgets/responder.h"
#include "tests/platform/widgets/harness.h"

namespace app_test {

// A function-local static, so it exists as soon as the initializer below asks for it, whatever the
// order of static initialization. The folder is removed at exit.
QTemporaryDir& home() {
  static QTemporaryDir dir;
  return dir;
}

namespace {
// The value is unused; initializing it sets both variables before any test body runs.
const bool kFreshFolders = [] {
  qputenv("XDG_CONFIG_HOME", (home().path() + "/config").toUtf8());
  qputenv("XDG_DATA_HOME", (home().path() + "/data").toUtf8());
  return true;
}();
}  // namespace

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

app::AppDelegate& delegate() {
  // Built at the first call and never deleted, so no delegate destructor runs at exit. The launch
  // stops short of applicationDidFinishLaunching.
  static app::AppDelegate* shared = [] {
    app::AppDelegate::initialize();
    platform::installShortcutDispatcher();
    auto* d = new app::AppDelegate;
    platform::setApplicationDelegate(d);
    d->applicationWillFinishLaunching();
    d->customizeMenuBar();
    d->configureResourceManager();
    d->printThemeChanged();
    return d;
  }();
  return *shared;
}

// Writing a name again replaces the earlier contents. The file is closed on return, so the path
// can be opened at once.
QString writeFile(const QString& name, const QByteArray& bytes) {
  const QString path = home().path() + "/" + name;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
  return path;
}

// A file that can't be opened and an empty one both give an empty array.
QByteArray readFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void AppFixture::TearDown() {
  // The pointers are copied first, because closing a document can change the controller's list
  // while it is being walked.
  std::vector<platform::Document*> open;
  for (const auto& document : delegate().documentController().documents())
    open.push_back(document.get());
  for (platform::Document* document : open) document->close();
  harness::spinFor(std::chrono::milliseconds(20));
  // A closed document is deleted later, by an event that processing events
  // inside a test never delivers: the documents go now.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The print theme's path follows the print theme: the delegate keeps it.
  for (const QString& key : defaults().userValues().keys())
    if (!key.startsWith("NSWindow Frame") && key != "QVSampleFileShown" &&
        key != "QVPrintThemePath")
      defaults().removeValue(key);
}

app::ZRNTextWindow* AppFixture::openWindow(const QString& name, const QByteArray& text) {
  return openWindow(writeFile(name, text));
}

app::ZRNTextWindow* AppFixture::openWindow(const QString& path) {
  auto windows = delegate().openFiles({path});
  EXPECT_EQ(windows.size(), 1u);
  // EXPECT_EQ doesn't stop the function, so an empty result has to be caught before front().
  // Callers then get null.
  if (windows.empty()) return nullptr;
  harness::showWindow(windows.front());
  return windows.front();
}

platform::PreferencesWindow* AppFixture::preferences(const QString& pane) {
  auto* window = qobject_cast<platform::PreferencesWindow*>(delegate().preferencesWindow());
  EXPECT_NE(window, nullptr);
  harness::showWindow(window);
  window->selectPane(pane);
  return window;
}

// Moves by arrow keys, as a user would, instead of setting the index: from 1 to 3 it presses Down
// twice, and the Up loop doesn't run.
void AppFixture::choose(QComboBox* popUp, int index) {
  ASSERT_NE(popUp, nullptr);
  popUp->setFocus();
  while (popUp->currentIndex() < index) harness::pressKey(popUp, Qt::Key_Down);
  while (popUp->currentIndex() > index) harness::pressKey(popUp, Qt::Key_Up);
}

void AppFixture::enter(QWidget* field, const QString& text) {
  ASSERT_NE(field, nullptr);
  field->setFocus();
  // Selecting first makes the typed text replace a line edit's old contents. Other widgets skip
  // this step.
  if (auto* line = qobject_cast<QLineEdit*>(field)) line->selectAll();
  harness::typeText(field, text);
  harness::pressKey(field, Qt::Key_Return);
}

}  // namespace app_test
