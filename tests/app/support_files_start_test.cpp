// The start and a document window over a support folder whose installed
// resource copies are no readable files: a FIFO, links to devices that never
// end, a link to a FIFO, a folder. The start and the window go on, each is
// left as it is, and one line names each.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <string>
#include <vector>

#include "app/view_controller.h"
#include "editor/view/qv_text_view.h"
#include "platform/widgets/document.h"
#include "tests/app/app_fixture.h"
#include "tests/support/unusable_files.h"

namespace {

using unusable_files::Kind;

// Windows without the web engine, as in every offscreen application test.
const bool kWithoutPreview = [] {
  app::ZRNTextWindow::previewEnabled() = false;
  return true;
}();

TEST(SupportFilesAtTheStart, InstalledCopiesThatAreNoFilesAreSkippedAndTheWindowOpens) {
  const QString support = app_test::home().path() + "/data/Zarnith Software/";
  const struct {
    const char* file;
    Kind kind;
  } copies[] = {
      {"Themes v2/Modern Red.theme", Kind::fifo},
      {"Themes v2/Printing.theme", Kind::zeroDevice},
      {"Expansions/Quivera.json", Kind::randomDevice},
      {"Dictionaries/Markup.dict", Kind::fifoLink},
      {"CSS/Github.css", Kind::folder},
  };
  for (const auto& copy : copies) {
    const QString path = support + copy.file;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    ASSERT_TRUE(unusable_files::make(copy.kind, path)) << copy.file;
  }
  app_test::defaults().setValue("defaultTheme", "Modern Red");
  app_test::defaults().setValue("defaultCSS", "Github");

  testing::internal::CaptureStderr();
  app_test::delegate();
  auto windows =
      app_test::delegate().openFiles({app_test::writeFile("note.md", "A note with a word.\n")});
  const std::string log = testing::internal::GetCapturedStderr();

  ASSERT_EQ(windows.size(), 1u);
  auto* text = windows.front()->viewController()->textView();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->string(), "A note with a word.\n");
  for (const auto& copy : copies) {
    SCOPED_TRACE(copy.file);
    const QString path = support + copy.file;
    EXPECT_EQ(unusable_files::linesNaming(log, path), 1) << log;
    const QFileInfo info(path);
    EXPECT_FALSE(info.isFile()) << "left as it is";
    EXPECT_EQ(info.isSymLink(), copy.kind != Kind::fifo && copy.kind != Kind::folder);
  }
  for (const auto& document : app_test::delegate().documentController().documents())
    document->close();
}

}  // namespace
