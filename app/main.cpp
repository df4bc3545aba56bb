// The program a user starts: "quivera [file ...]".
#include <QStringList>

#include "app/app_delegate.h"
#include "app/document_window.h"
#include "platform/user_defaults.h"
#include "platform/web/web_view.h"
#include "platform/widgets/application.h"
#include "platform/widgets/responder.h"

int main(int argc, char** argv) {
  platform::WebView::registerSchemes();
  platform::Application application(argc, argv);
  // Every default is registered before any window exists.
  app::AppDelegate::initialize();
  app::AppDelegate delegate;
  platform::setApplicationDelegate(&delegate);

  QStringList files;
  for (int i = 1; i < argc; ++i) files << QString::fromLocal8Bit(argv[i]);

  application.onLaunch([&] {
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    auto& defaults = platform::UserDefaults::standard();
    if (!files.isEmpty()) {
      delegate.openFiles(files);
    } else if (!defaults.boolValue("QVSampleFileShown")) {
      // The first start shows the sample file; later starts an empty document.
      defaults.setValue("QVSampleFileShown", true);
      delegate.openSampleFile();
    } else {
      delegate.newDocument();
    }
  });
  application.onActivate([&] { delegate.applicationDidBecomeActive(); });
  application.onDeactivate([&] { delegate.applicationDidResignActive(); });
  application.onTerminate([&] {
    delegate.applicationWillTerminate();
    platform::setApplicationDelegate(nullptr);
  });
  return application.run();
}
