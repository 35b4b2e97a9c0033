// The notification facility on the fake desktop: the page's notifications reach the notifier,
// a tag replaces the notification shown under it, and the user's click reaches the page.
#include "integrations/page/notification_binding.h"

#include <gtest/gtest.h>

#include "support/facility_test.h"

namespace parvell::integrations::page {
namespace {

using test::fakes;

class NotificationBindingTest : public test::FacilityTest {
 protected:
  void SetUp() override { build(make_notification_facility()); }
};

TEST_F(NotificationBindingTest, PostsToTheNotifierAndATagReplacesTheShownOne) {
  test::run_app(*app, [&] {
    // The notifier is there once the window is, with the program's identity.
    auto* notifier = fakes().notifier;
    ASSERT_NE(notifier, nullptr);
    EXPECT_EQ(notifier->identity.app_name, config.display_name());
    EXPECT_EQ(notifier->identity.desktop_entry, config.identifier);

    auto first =
        call("plugin:notification|notify",
             {{"options", {{"title", "Disk full"}, {"body", "/var at 98%"}, {"tag", "disk"}}}});
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(notifier->posts.size(), 1u);
    EXPECT_EQ(notifier->posts[0].notification.title, "Disk full");
    EXPECT_EQ(notifier->posts[0].notification.body, "/var at 98%");
    EXPECT_EQ(notifier->posts[0].notification.replaces, 0u);
    notifier->answer(0, platform::NotificationId{41});

    auto second = call("plugin:notification|notify",
                       {{"options", {{"body", "/var at 99%"}, {"tag", "disk"}}}});
    ASSERT_TRUE(second.ok()) << second.error();
    ASSERT_EQ(notifier->posts.size(), 2u);
    EXPECT_EQ(notifier->posts[1].notification.replaces, 41u);
    // Without a title of its own, a notification carries the program's name.
    EXPECT_EQ(notifier->posts[1].notification.title, config.display_name());

    auto untagged = call("plugin:notification|notify", {{"options", {{"title", "CPU"}}}});
    ASSERT_TRUE(untagged.ok()) << untagged.error();
    EXPECT_EQ(notifier->posts.at(2).notification.replaces, 0u);

    auto malformed = call("plugin:notification|notify", {{"options", {{"title", 5}}}});
    ASSERT_FALSE(malformed.ok());
    EXPECT_EQ(notifier->posts.size(), 3u);
  });
}

// A server that no longer has the notification to replace (it expired, or the user closed it
// unseen) answers with a new id: the program takes the old one off the desktop itself, and the
// next notification with the tag replaces the new id, not the gone one.
TEST_F(NotificationBindingTest, ATagFollowsTheNewIdOfAServerThatDidNotReplace) {
  test::run_app(*app, [&] {
    auto* notifier = fakes().notifier;
    ASSERT_NE(notifier, nullptr);
    auto notify = [&](const char* body) {
      auto out = call("plugin:notification|notify",
                      {{"options", {{"title", "Door"}, {"body", body}, {"tag", "door-4"}}}});
      EXPECT_TRUE(out.ok()) << out.error();
    };
    notify("open");
    notifier->answer(0, platform::NotificationId{41});
    notify("still open");
    ASSERT_EQ(notifier->posts.size(), 2u);
    EXPECT_EQ(notifier->posts[1].notification.replaces, 41u);
    notifier->answer(1, platform::NotificationId{57});
    EXPECT_EQ(notifier->closed, std::vector<platform::NotificationId>{41});

    notify("closed");
    ASSERT_EQ(notifier->posts.size(), 3u);
    EXPECT_EQ(notifier->posts[2].notification.replaces, 57u);
    // The server replaced this one in place: nothing more to close.
    notifier->answer(2, platform::NotificationId{57});
    EXPECT_EQ(notifier->closed, std::vector<platform::NotificationId>{41});
  });
}

TEST_F(NotificationBindingTest, AClickReachesTheListeningPage) {
  test::run_app(*app, [&] {
    auto* notifier = fakes().notifier;
    auto main = test::fake_window("main");
    ASSERT_NE(notifier, nullptr);
    ASSERT_NE(main, nullptr);
    auto listening = call("plugin:notification|register_listener",
                          {{"event", "actionPerformed"}, {"handler", 12}});
    ASSERT_TRUE(listening.ok()) << listening.error();
    auto posted = call("plugin:notification|notify", {{"options", {{"id", 5}, {"title", "Down"}}}});
    ASSERT_TRUE(posted.ok()) << posted.error();
    ASSERT_EQ(notifier->posts.size(), 1u);
    notifier->answer(0, platform::NotificationId{9});

    notifier->act(9, platform::kDefaultAction);
    notifier->act(10, platform::kDefaultAction);  // not one of the program's: nothing
    fakes().backend->run_pending();

    const auto& scripts = main->fake_webview().bridge_scripts;
    ASSERT_EQ(scripts.size(), 1u);
    // window.__parvellBridge.deliver("<document>",<handler>,<message>)
    const std::string call_prefix = "deliver(\"doc-1\",12,";
    auto at = scripts[0].find(call_prefix);
    ASSERT_NE(at, std::string::npos) << scripts[0];
    std::string message = scripts[0].substr(at + call_prefix.size());
    ASSERT_FALSE(message.empty());
    message.pop_back();  // the call's ")"
    auto delivered = nlohmann::json::parse(message, nullptr, false);
    ASSERT_TRUE(delivered.is_object()) << message;
    EXPECT_EQ(delivered["event"], "plugin:notification:actionPerformed");
    EXPECT_EQ(delivered["payload"]["actionId"], "tap");
    EXPECT_EQ(delivered["payload"]["notification"]["id"], 5);
    EXPECT_EQ(delivered["payload"]["notification"]["title"], "Down");
  });
}

}  // namespace
}  // namespace parvell::integrations::page
