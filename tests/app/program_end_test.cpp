// The quits that cannot ask, through the hooks the program installs as main()
// runs it: a termination signal raised in the process and the session
// manager's save request each keep an edited window's text as a draft. Its
// own program: one application per process.
#include <QtGui/private/qguiapplication_p.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <string>

#include "app/app_delegate.h"
#include "app/program.h"
#include "app/zrn_text_document.h"
#include "platform/widgets/document.h"
#include "platform/widgets/drafts.h"
#include "tests/app/document_fixture.h"

namespace app {
namespace {

bool spinUntil(const std::function<bool()>& done) {
  const auto guard = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!done()) {
    if (std::chrono::steady_clock::now() > guard) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The texts of the drafts in the folder, sorted, one a line.
std::string draftTexts(const QString& folder) {
  platform::Drafts reader(folder);
  QStringList texts;
  for (const QString& name : QDir(folder).entryList({"draft-*.json"}, QDir::Files)) {
    if (std::optional<platform::Draft> draft =
            reader.read(name, platform::kUnlimitedMemory, nullptr))
      texts << QString::fromUtf8(draft->text);
  }
  texts.sort();
  return texts.join('\n').toStdString();
}

TEST(ProgramEndTest, ASignalAndTheSessionsEndKeepEditedText) {
  QTemporaryDir home(QDir::currentPath() + "/program-end-XXXXXX");
  ASSERT_TRUE(home.isValid());
  ::setenv("XDG_DATA_HOME", qPrintable(home.filePath("data")), 1);
  ::setenv("XDG_CONFIG_HOME", qPrintable(home.filePath("config")), 1);
  int argc = 1;
  char name[] = "quivera";
  char* argv[] = {name, nullptr};
  int ended = 0;
  Program program(argc, argv, [&](int signal) { ended = signal; });
  ASSERT_TRUE(program.catchesSignals());
  platform::DocumentController& documents = program.delegate().documentController();
  const QString folder = documents.draftFolder();
  ASSERT_TRUE(folder.startsWith(home.path())) << folder.toStdString();
  auto* document = static_cast<ZRNTextDocument*>(documents.openUntitledDocument(false));
  ASSERT_NE(document, nullptr);
  StandInWindows windows;  // the text's storage without a window's web view
  document->windowControllerMaker = [&](ZRNTextDocument* d) { windows.make(d); };
  document->makeWindowControllers();

  document->setDocumentText("Typed before the signal.");
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_TRUE(spinUntil([&] { return ended != 0; }));
  EXPECT_EQ(ended, SIGTERM);
  EXPECT_EQ(draftTexts(folder), "Typed before the signal.");

  // A logout whose session manager lets the program ask nothing.
  document->setDocumentText("Typed before the logout.");
  QGuiApplicationPrivate::instance()->commitData();
  EXPECT_EQ(draftTexts(folder), "Typed before the logout.");
  document->close();
}

}  // namespace
}  // namespace app
