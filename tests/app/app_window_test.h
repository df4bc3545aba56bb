// app_window_test.h: what the tests of the application's windows share: the
// fixture, whose windows hold a stand-in widget in the preview's place, and
// the helpers that more than one of their files uses.
#ifndef TESTS_APP_APP_WINDOW_TEST_H_
#define TESTS_APP_APP_WINDOW_TEST_H_

#include <gtest/gtest.h>

#include <QProcess>
#include <QString>

#include "app/document_window.h"
#include "app/view_controller.h"
#include "tests/app/app_fixture.h"

namespace app_test {

// The windows without the preview.
class AppTest : public AppFixture {
 protected:
  void SetUp() override {
    app::ZRNTextWindow::previewEnabled() = false;
    AppFixture::SetUp();
  }
};

using Pane = app::QVViewController::Pane;

// The pane layout keys, removed so that each test starts as a first launch.
inline void clearPaneKeys() {
  for (const char* key :
       {"QVShowAssets", "QVShowCritic", "QVShowReferences", "QVShowTOC", "QVAssetsOnRight",
        "QVCriticOnRight", "QVReferencesOnRight", "QVTOCOnRight", "QVShowPreview"})
    defaults().removeValue(key);
}

// The text of the PDF file as pdftotext lays it out.
inline QString pdfText(const QString& pdf) {
  QProcess text;
  text.start("pdftotext", {"-layout", pdf, "-"});
  EXPECT_TRUE(text.waitForFinished(20000));
  return QString::fromUtf8(text.readAllStandardOutput());
}

}  // namespace app_test

#endif  // TESTS_APP_APP_WINDOW_TEST_H_
