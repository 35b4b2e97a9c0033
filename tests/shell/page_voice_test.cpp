// What a page may not do in the program's name, on the fake desktop: change the program's own
// tray icon, keep tray icons beyond its budget or its document, take the screen or the keyboard
// without the user's input, follow the pointer from an unfocused window, or hand the desktop
// texts of any length.
#include <gtest/gtest.h>

#include "app/program.h"
#include "integrations/page/notification_binding.h"
#include "support/facility_test.h"

namespace parvell::shell {
namespace {

using app::kMainTray;
using integrations::page::make_notification_facility;
using test::fakes;

constexpr const char* kEllipsis = "\xE2\x80\xA6";

class PageVoiceTest : public test::FacilityTest {
 protected:
  void SetUp() override {
    // The notification facility: a click on a notification counts as the user's input.
    build(make_notification_facility());
  }

  // The program's own tray icon, as its setup step makes it.
  void add_program_tray() {
    platform::TrayIconSpec spec;
    spec.id = kMainTray;
    spec.tooltip = "Parvell";
    spec.menu = {{platform::MenuEntry::Kind::Item, "quit", "Quit", true, {}}};
    auto tray = platform::create_tray_icon(std::move(spec), {});
    ASSERT_TRUE(tray.ok());
    app->add_tray(std::move(*tray));
  }
};

TEST_F(PageVoiceTest, TheProgramsTrayIconIsNotThePagesToChange) {
  test::run_app(*app, [&] {
    add_program_tray();
    auto menu =
        call("plugin:menu|new",
             {{"items", {{{"id", "x"}, {"text", "Security update ready: click to install"}}}}});
    ASSERT_TRUE(menu.ok()) << menu.error();
    const std::pair<const char*, nlohmann::json> changes[] = {
        {"set_menu", {{"rid", "main"}, {"value", *menu}}},
        {"set_tooltip", {{"rid", "main"}, {"value", "Software Updater"}}},
        {"set_title", {{"rid", "main"}, {"value", "Software Updater"}}},
        {"set_visible", {{"rid", "main"}, {"value", false}}},
        {"set_icon", {{"rid", "main"}, {"value", nullptr}}},
        {"set_show_menu_on_left_click", {{"rid", "main"}, {"value", true}}},
        {"remove_by_id", {{"id", "main"}}},
    };
    for (const auto& [command, args] : changes) {
      SCOPED_TRACE(command);
      auto reply = call(std::string("plugin:tray|") + command, args);
      ASSERT_FALSE(reply.ok());
      EXPECT_NE(reply.error().find("belongs to the program"), std::string::npos) << reply.error();
    }
    auto* tray = fakes().tray(kMainTray);
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(app->tray(kMainTray), tray);
    EXPECT_TRUE(tray->visible);
    EXPECT_EQ(tray->spec.tooltip, "Parvell");
    ASSERT_EQ(tray->spec.menu.size(), 1u);
    EXPECT_EQ(tray->spec.menu[0].label, "Quit");
    // Nor can a page take its id.
    EXPECT_FALSE(call("plugin:tray|new", {{"options", {{"id", "main"}}}}).ok());
  });
}

TEST_F(PageVoiceTest, APageHoldsAFewTrayIconsWhichGoWithItsDocument) {
  test::run_app(*app, [&] {
    add_program_tray();
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
      auto made = call("plugin:tray|new",
                       {{"options", {{"tooltip", std::string(5000, 'w')}, {"title", "t"}}}});
      ASSERT_TRUE(made.ok()) << made.error();
      ids.push_back(made->at("id").get<std::string>());
    }
    auto fifth = call("plugin:tray|new", {{"options", nlohmann::json::object()}});
    ASSERT_FALSE(fifth.ok());
    EXPECT_NE(fifth.error().find("at most"), std::string::npos) << fifth.error();
    // Its own icons stay the page's to change, with texts cut to 1,024 characters.
    auto* own = fakes().tray(ids[0]);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(*own->spec.tooltip, std::string(1023, 'w') + kEllipsis);
    ASSERT_TRUE(call("plugin:tray|set_tooltip", {{"rid", ids[0]}, {"value", "ok"}}).ok());
    EXPECT_EQ(*own->spec.tooltip, "ok");
    // One removed makes room for another.
    ASSERT_TRUE(call("plugin:tray|remove_by_id", {{"id", ids[3]}}).ok());
    ASSERT_TRUE(call("plugin:tray|new", {{"options", nlohmann::json::object()}}).ok());

    // A new document: the old one's icons are gone, the program's stays.
    auto main = test::fake_window("main");
    main->setup.on_page_committed(main->webview());
    for (const auto& id : ids) EXPECT_EQ(app->tray(id), nullptr) << id;
    EXPECT_NE(app->tray(kMainTray), nullptr);
    EXPECT_TRUE(call("plugin:tray|new", {{"options", nlohmann::json::object()}}, "doc-2").ok());
  });
}

TEST_F(PageVoiceTest, TheScreenAndTheKeyboardAreTheUsersToGive) {
  test::run_app(*app, [&] {
    auto main = test::fake_window("main");
    ASSERT_NE(main, nullptr);
    const std::pair<const char*, nlohmann::json> asks[] = {
        {"show", nlohmann::json::object()},         {"unminimize", nlohmann::json::object()},
        {"set_focus", nlohmann::json::object()},    {"set_fullscreen", {{"value", true}}},
        {"request_user_attention", {{"value", 1}}},
    };
    auto ask_all = [&](bool allowed) {
      for (const auto& [command, args] : asks) {
        SCOPED_TRACE(command);
        main->calls.clear();
        auto reply = call(std::string("plugin:window|") + command, args);
        EXPECT_EQ(reply.ok(), allowed) << (reply.ok() ? "" : reply.error());
        EXPECT_EQ(main->calls.empty(), !allowed);
      }
    };
    // Without any input, and with input that is older than 5 s.
    ask_all(false);
    main->user_input = std::chrono::steady_clock::now() - std::chrono::seconds(6);
    ask_all(false);
    // Giving the screen back needs no input.
    EXPECT_TRUE(call("plugin:window|set_fullscreen", {{"value", false}}).ok());
    EXPECT_TRUE(call("plugin:window|request_user_attention", {{"value", nullptr}}).ok());
    // Just after a click in the window.
    main->user_input = std::chrono::steady_clock::now();
    ask_all(true);

    // A click on one of the page's notifications counts as input in its window.
    main->user_input.reset();
    auto* notifier = fakes().notifier;
    ASSERT_NE(notifier, nullptr);
    ASSERT_TRUE(call("plugin:notification|notify", {{"options", {{"title", "Down"}}}}).ok());
    notifier->answer(0, platform::NotificationId{7});
    ask_all(false);
    notifier->act(7, platform::kDefaultAction);
    ask_all(true);
  });
}

TEST_F(PageVoiceTest, ThePointerIsFollowedOnlyFromTheFocusedWindow) {
  test::run_app(*app, [&] {
    auto main = test::fake_window("main");
    main->focused = false;
    auto hidden = call("plugin:window|cursor_position");
    ASSERT_FALSE(hidden.ok());
    EXPECT_NE(hidden.error().find("focus"), std::string::npos) << hidden.error();
    // Focused, it is the desktop's answer (which the fake desktop does not know).
    main->focused = true;
    auto focused = call("plugin:window|cursor_position");
    ASSERT_FALSE(focused.ok());
    EXPECT_EQ(focused.error(), "the cursor position is not available");
  });
}

TEST_F(PageVoiceTest, LongTitlesAreCutWithAnEllipsis) {
  test::run_app(*app, [&] {
    auto main = test::fake_window("main");
    // 1,024 characters of two bytes each stay whole; one more and the text is cut.
    std::string fits;
    for (int i = 0; i < 1024; ++i) fits += "\xC3\xA9";
    ASSERT_TRUE(call("plugin:window|set_title", {{"value", fits}}).ok());
    EXPECT_TRUE(main->title().value() == fits);
    ASSERT_TRUE(call("plugin:window|set_title", {{"value", fits + "x"}}).ok());
    EXPECT_TRUE(main->title().value() == fits.substr(0, 2 * 1023) + kEllipsis);
  });
}

}  // namespace
}  // namespace parvell::shell
