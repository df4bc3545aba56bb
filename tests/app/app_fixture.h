// app_fixture.h: the application started once per test program as at launch
// (defaults registered, menus, resources), over fresh XDG folders, and a
// fixture that opens real document windows and works the preferences
// window's controls. Offscreen; main thread.
#ifndef TESTS_APP_APP_FIXTURE_H_
#define TESTS_APP_APP_FIXTURE_H_

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "app/app_delegate.h"
#include "app/document_window.h"
#include "platform/user_defaults.h"
#include "platform/widgets/preferences_window.h"

class QComboBox;

namespace app_test {

// The temporary home of the test program; XDG_CONFIG_HOME and XDG_DATA_HOME
// point into it before the first test, in every program that links the
// fixture.
QTemporaryDir& home();
platform::UserDefaults& defaults();
// The delegate, through the launch sequence on first use.
app::AppDelegate& delegate();
// Writes the file under home() and answers its path.
QString writeFile(const QString& name, const QByteArray& bytes);
QByteArray readFile(const QString& path);

class AppFixture : public ::testing::Test {
 protected:
  void SetUp() override { delegate(); }
  // Closes every document and removes every value written by the test.
  void TearDown() override;
  // The window of a new file with the text, shown.
  app::ZRNTextWindow* openWindow(const QString& name, const QByteArray& text);
  // The window of the document read from the file at path, shown.
  app::ZRNTextWindow* openWindow(const QString& path);
  // The preferences window, shown, on the pane with the identifier.
  platform::PreferencesWindow* preferences(const QString& pane);
  // The control bound to key on the pane (null when the pane has none).
  template <class T>
  T* control(const QString& pane, const QString& key) {
    auto* view = preferences(pane)->findChild<QWidget*>(pane);
    return view ? view->findChild<T*>(key) : nullptr;
  }
  // Chooses the item of the pop-up with the arrow keys.
  void choose(QComboBox* popUp, int index);
  // Replaces the field's text by typing, then ends editing with Return.
  void enter(QWidget* field, const QString& text);
};

}  // namespace app_test

#endif  // TESTS_APP_APP_FIXTURE_H_
