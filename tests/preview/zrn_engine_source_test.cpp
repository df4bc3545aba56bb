// The preview follows the real engine wrapper: its notice on engine Q
// refreshes the pane with the wrapper's preview HTML.
#include "preview/zrn_engine_source.h"

#include <gtest/gtest.h>

#include "platform/notification_center.h"
#include "platform/user_defaults.h"
#include "preview/preview_view_controller.h"
#include "tests/platform/qt_test_support.h"
#include "tests/preview/fake_preview.h"

using namespace std::chrono_literals;

TEST(ZRNEngineSource, WrapperNoticesRefreshThePane) {
  auto engine = std::make_shared<preview::ZRNEngine>();
  auto source = std::make_shared<preview::ZRNEngineSource>(engine);
  // The notice posted below carries engine.get() as its sender, so the source has to name that
  // same pointer for an observer that filters by sender to receive it.
  EXPECT_EQ(source->notificationSender(), engine.get());
  EXPECT_EQ(source->extensions(), preview::ZRNEngine::zrnExtensions());
  EXPECT_TRUE(source->addCSSToHTML(QString(), "<p>x</p>").contains("<p>x</p>"));

  platform::UserDefaults defaults{QString()};
  auto* page = new fake::Page;
  preview::PreviewViewController pane(page, defaults);
  pane.setZRNEngine(source);
  pane.show();
  page->events.loadFinished(true);
  // Lets the pane's first update end, so that it can't be mistaken for the refresh the notice
  // causes.
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return !pane.isUpdating(); }));

  // Set before the post, so that a refresh started by the notice finds it. The phrase occurs in no
  // earlier input, so seeing it in the page's scripts proves the refresh.
  engine->setPreviewHTML("<html><head></head><body><p>from the wrapper</p></body></html>");
  platform::NotificationCenter::defaultCenter().post(preview::kZRNEngineDBUpdatedNotification,
                                                     engine.get());
  ASSERT_TRUE(qt_test_support::spinUntil([&] { return !page->find("from the wrapper").empty(); }));
}
