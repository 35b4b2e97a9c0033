// The program's window, tray and page commands on the fake desktop: what a close request, the
// tray's menu and clicks, and the page's own commands do to the window `main` and the tray.
#include "app/program.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "app/facilities.h"
#include "platform/base_directories.h"
#include "platform/system.h"
#include "support/app_harness.h"
#include "support/files.h"

namespace parvell::app {
namespace {

using shell::Builder;
using test::fakes;
using test::FakeWindow;

// The tray a case runs with: no icon built, an icon with a host to show it, or an icon whose host
// has gone, which build arranges by clearing the fake's host flag once the tray exists.
enum class Tray { None, HostPresent, HostGone };

// The program as process_main puts it together, with the setup step reduced to the tray: the
// window-state facility, the program's commands and window listener.
class ProgramTest : public testing::Test {
 protected:
  // The fakes are reached through one global function and would carry state from case to case.
  // Cases that build several applications reset them again before each build.
  void SetUp() override { test::reset_fakes(); }

  // The program with its whole setup step, on the times handed to it.
  App& build_with_setup(SetupTimes times) {
    // Takes the same steps as build below, but with the program's own setup step instead of the
    // tray-only one, so the delayed showing of the window is in play. Failures throw, because
    // ASSERT cannot be used in a function that returns a value.
    auto b = Builder::create();
    if (!b) throw std::runtime_error(b.error());
    b->register_facility(make_window_state_facility());
    b->set_commands(program_commands());
    b->on_window_event(&on_window_event);
    b->set_setup(program_setup(times));
    auto app = b->build(config);
    if (!app) throw std::runtime_error(app.error());
    apps_.push_back(std::move(*app));
    // The list owns each application through a pointer, so this reference stays valid when a later
    // build makes the list grow.
    return *apps_.back();
  }

  App& build(Tray tray = Tray::HostPresent) {
    auto b = Builder::create();
    if (!b) throw std::runtime_error(b.error());
    b->register_facility(make_window_state_facility());
    b->set_commands(program_commands());
    b->on_window_event(&on_window_event);
    if (tray != Tray::None) {
      // The tray's own result is handed back, so a tray that cannot be built fails the setup step.
      // The host flag is touched after a success alone, since before that there may be no fake
      // tray to change.
      b->set_setup([tray](App& app) -> Status {
        Status built = build_tray(app);
        if (built && tray == Tray::HostGone) fakes().tray(kMainTray)->host = false;
        return built;
      });
    }
    auto app = b->build(config);
    if (!app) throw std::runtime_error(app.error());
    apps_.push_back(std::move(*app));
    return *apps_.back();
  }

  std::filesystem::path state_file() const {
    // The directory comes from the platform function and the program's identifier, so the test
    // keeps no second idea of where state files live.
    auto directory =
        platform::app_state_directory(config.identifier, platform::process_directory_environment());
    if (!directory) throw std::runtime_error(directory.error());
    return std::filesystem::path(*directory) / ".window-state.json";
  }

  nlohmann::json saved_state() const {
    // A file that cannot be opened gives a null value and broken JSON a discarded one. Neither is
    // an object, so callers test is_object before they look for a label.
    std::ifstream in(state_file());
    if (!in) return nullptr;
    return nlohmann::json::parse(in, nullptr, false);
  }

  // Members are destroyed in reverse order: the applications go first, while the configuration and
  // the temporary home they were built with still exist. Keep the home first and the applications
  // last.
  test::TempHome home;
  config::AppConfig config = test::build_config();
  // The applications built, destroyed at the end of the case.
  std::vector<std::unique_ptr<App>> apps_;
};

TEST_F(ProgramTest, CloseRequestKeepsTheWindowAndSavesItsState) {
  struct Case {
    const char* name;
    Tray tray;
    bool hidden;
  };
  const Case cases[] = {
      {"a tray host shows the icon", Tray::HostPresent, true},
      {"no tray icon", Tray::None, true},
      // Without a tray host a hidden window could not be brought back.
      {"the tray host is gone", Tray::HostGone, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::reset_fakes();
    // The three rounds share one temporary home. A file left by the round before would satisfy the
    // checks below even if this round's close saved nothing.
    std::filesystem::remove(state_file());
    App& app = build(c.tray);
    test::run_app(app, [&] {
      auto main = test::fake_window(kMainWindow);
      ASSERT_NE(main, nullptr);
      (void)main->show();
      main->size = {1024, 700};
      // Forgets the calls made so far, the show above among them, so the list compared below holds
      // the work of the close request alone.
      main->calls.clear();

      platform::WindowEvent event = main->request_close();

      EXPECT_TRUE(event.close_prevented);
      EXPECT_FALSE(main->closed);
      // The application must still hold the very same window, not a new one under the same label.
      EXPECT_EQ(app.window(kMainWindow).get(), main.get());
      EXPECT_EQ(main->visible, !c.hidden);
      EXPECT_EQ(main->minimized, !c.hidden);
      // Exactly one call is allowed. In the row without a host, hidden is false, so the window
      // must stay visible, be minimized and have recorded minimize; the other two rows must record
      // hide and leave the window unminimized.
      EXPECT_EQ(main->calls, std::vector<std::string>{c.hidden ? "hide" : "minimize"});
      // Saved by the close itself, before the loop's end saves again.
      nlohmann::json saved = saved_state();
      ASSERT_TRUE(saved.is_object()) << state_file();
      ASSERT_TRUE(saved.contains("main")) << saved.dump();
      EXPECT_EQ(saved["main"]["width"], 1024);
      EXPECT_EQ(saved["main"]["height"], 700);
    });
  }
}

// Runs what the loop has queued until `done` holds or `limit` has passed; answers `done()`.
bool run_loop_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  // The steady clock keeps the limit right when the system time is changed. A condition that holds
  // from the start returns at once, with nothing queued being run.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) {
    fakes().backend->run_pending();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asked once more, because the last round before the limit may have made it true.
  return done();
}

TEST_F(ProgramTest, TheSetupStepShowsTheHiddenWindowAfterItsDelayOrWhenTheTrayAsks) {
  // Used for the two times that stay the same in both blocks, and far longer than the test runs.
  // The first time, the delay before the window shows, is what the blocks vary.
  const std::chrono::seconds an_hour{3600};
  {
    SCOPED_TRACE("no delay: the window comes forward by itself");
    test::reset_fakes();
    App& app = build_with_setup({std::chrono::milliseconds(0), an_hour, an_hour});
    test::run_app(app, [&] {
      auto main = test::fake_window(kMainWindow);
      ASSERT_NE(main, nullptr);
      ASSERT_NE(fakes().tray(kMainTray), nullptr);
      // Showing is queued to the loop even without a delay, so the test has to run the loop until
      // both flags are set. The generous default limit costs nothing when they come early.
      EXPECT_TRUE(run_loop_until([&] { return main->visible && main->focused; }));
      // The page starts loading before the window shows.
      EXPECT_EQ(main->calls,
                (std::vector<std::string>{"start_loading", "show", "unminimize", "set_focus"}));
    });
  }
  {
    SCOPED_TRACE("an hour's delay: hidden until the tray's Open");
    test::reset_fakes();
    App& app = build_with_setup({std::chrono::milliseconds(3600 * 1000), an_hour, an_hour});
    test::run_app(app, [&] {
      auto main = test::fake_window(kMainWindow);
      ASSERT_NE(main, nullptr);
      // This wait is meant to run out, so it always takes its full 300 ms. The short limit
      // replaces the default of two seconds to keep the test quick.
      EXPECT_FALSE(run_loop_until([&] { return main->visible; }, std::chrono::milliseconds(300)));
      EXPECT_THAT(main->calls, testing::Not(testing::Contains("show")));
      // The menu click is not followed by a run of the loop: the window must be visible and
      // focused by the time the click returns.
      fakes().tray(kMainTray)->click_menu("open");
      EXPECT_TRUE(main->visible);
      EXPECT_TRUE(main->focused);
    });
  }
}

TEST_F(ProgramTest, OtherWindowEventsNeitherHideNorPreventAnything) {
  App& app = build();
  test::run_app(app, [&] {
    auto main = test::fake_window(kMainWindow);
    ASSERT_NE(main, nullptr);
    (void)main->show();
    main->calls.clear();
    // The window starts visible with an empty call list, so a hide, a minimize or a show caused by
    // one of these events would be seen below.
    for (auto kind : {platform::WindowEvent::Kind::Focused, platform::WindowEvent::Kind::Resized,
                      platform::WindowEvent::Kind::Moved}) {
      platform::WindowEvent event;
      event.kind = kind;
      EXPECT_FALSE(main->send(event).close_prevented);
    }
    EXPECT_TRUE(main->visible);
    EXPECT_TRUE(main->calls.empty());
  });
}

TEST_F(ProgramTest, ShowMainWindowBringsAHiddenMinimizedWindowForward) {
  App& app = build();
  test::run_app(app, [&] {
    auto main = test::fake_window(kMainWindow);
    ASSERT_NE(main, nullptr);
    struct Case {
      const char* token;
      std::vector<std::string> calls;
    };
    // An empty token means there is none to hand over, so the window must not be given one; the
    // remaining three calls are the same in both rows.
    const Case cases[] = {
        {"launch-7", {"set_activation_token", "show", "unminimize", "set_focus"}},
        {"", {"show", "unminimize", "set_focus"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.token);
      (void)main->hide();
      (void)main->minimize();
      // The hide and minimize just above are recorded too and would spoil the comparison of the
      // exact list.
      main->calls.clear();
      // A known earlier token makes an overwrite visible: after the row with the empty token it
      // must still be there, while the other row must replace it with launch-7.
      main->activation_token = "earlier";

      show_main_window(app, c.token);

      // Order counts here: the token has to be in place before the window is shown and asks for
      // the focus, and the focus comes last, once the window is visible and no longer minimized.
      EXPECT_EQ(main->calls, c.calls);
      EXPECT_TRUE(main->visible);
      EXPECT_FALSE(main->minimized);
      EXPECT_TRUE(main->focused);
      EXPECT_EQ(main->activation_token, *c.token ? c.token : "earlier");
    }
  });
}

TEST_F(ProgramTest, ShowMainWindowFromAnotherThreadIsQueuedToTheLoop) {
  App& app = build();
  test::run_app(app, [&] {
    auto main = test::fake_window(kMainWindow);
    ASSERT_NE(main, nullptr);
    main->calls.clear();
    // The join blocks the thread that would run the loop. A call that waited for the loop would
    // therefore hang here, and one that touched the window directly would leave calls behind for
    // the check below.
    std::thread other([&app] { show_main_window(app, "from-a-launch"); });
    other.join();
    // The caller did not wait, and nothing ran off the loop's thread.
    EXPECT_TRUE(main->calls.empty());
    fakes().backend->run_pending();
    EXPECT_EQ(main->calls, (std::vector<std::string>{"set_activation_token", "show", "unminimize",
                                                     "set_focus"}));
    EXPECT_EQ(main->activation_token, "from-a-launch");
    EXPECT_TRUE(main->focused);
  });
}

TEST_F(ProgramTest, StartAtLoginTurnsTheUsersAutostartEntryOnAndOff) {
  App& app = build();
  const auto entry = home.path() / "config" / "autostart" / (config.identifier + ".desktop");
  // Looks the item up anew on every call, so it sees the menu as the last click left it. A missing
  // item gives an empty optional, which equals neither true nor false, so the comparisons below
  // fail for it.
  auto checked = [] {
    for (const auto& e : fakes().tray(kMainTray)->spec.menu) {
      if (e.id == "autostart") return e.checked;
    }
    return std::optional<bool>{};
  };
  test::run_app(app, [&] {
    auto* tray = fakes().tray(kMainTray);
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(checked(), false);
    tray->click_menu("autostart");
    ASSERT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(checked(), true);
    const std::string text = test::read_file(entry);
    auto program = platform::executable_path();
    ASSERT_TRUE(program.ok());
    // The line breaks on both sides make this match a whole line, so nothing may follow --hidden.
    // That option makes the program start at login without showing its window.
    EXPECT_NE(text.find("\nExec=" + program->string() + " --hidden\n"), std::string::npos) << text;
    // An entry the user turned off in the desktop's own settings counts as off.
    test::write_file(entry, text + "Hidden=true\n");
    // The click must go by what the file says, not by the mark. The mark was true after the first
    // click, so a plain toggle would delete the entry here; instead it is written afresh, equal to
    // the first text and without the added line.
    tray->click_menu("autostart");
    EXPECT_EQ(checked(), true);
    EXPECT_EQ(test::read_file(entry), text);
    // Now the entry really is on, so the same click removes the file.
    tray->click_menu("autostart");
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(checked(), false);
  });
}

TEST_F(ProgramTest, TrayIconCarriesTheProgramsMenuNameAndImage) {
  App& app = build();
  test::run_app(app, [&] {
    auto* tray = fakes().tray(kMainTray);
    ASSERT_NE(tray, nullptr);
    // The application hands out the fake itself, so what the tests read from the fake is what the
    // program wrote to.
    EXPECT_EQ(app.tray(kMainTray), tray);
    using platform::MenuEntry;
    // A cut-down copy of a menu entry with a field-by-field comparison, so the whole menu, its
    // order included, is checked in one step.
    struct Item {
      MenuEntry::Kind kind;
      std::string id;
      std::string label;
      bool enabled;
      std::optional<bool> checked;
      bool operator==(const Item&) const = default;
    };
    std::vector<Item> menu;
    for (const auto& e : tray->spec.menu) {
      menu.push_back({e.kind, e.id, e.label, e.enabled, e.checked});
    }
    // An empty checked value marks an entry that has no check mark at all, which differs from the
    // false of the autostart item, a mark that is off.
    EXPECT_EQ(menu, (std::vector<Item>{
                        {MenuEntry::Kind::Item, "open", "Open " + config.display_name(), true, {}},
                        {MenuEntry::Kind::Item, "site", config.service_domain, true, {}},
                        {MenuEntry::Kind::Separator, "", "", true, {}},
                        {MenuEntry::Kind::Item, "autostart", "Start at login", true, false},
                        {MenuEntry::Kind::Separator, "", "", true, {}},
                        {MenuEntry::Kind::Item, "quit", "Quit", true, {}},
                    }));
    EXPECT_EQ(tray->spec.tooltip, config.display_name());
    EXPECT_EQ(tray->spec.item_name, config.display_name());
    // A left click is kept for showing the window, so it must not open the menu as well.
    EXPECT_FALSE(tray->spec.menu_on_left_click);
    EXPECT_EQ(tray->spec.image.width, 32u);
    EXPECT_EQ(tray->spec.image.height, 32u);
    EXPECT_EQ(tray->spec.image.rgba,
              std::vector<std::uint8_t>(config.app_icon.begin(), config.app_icon.end()));
  });
}

TEST_F(ProgramTest, TrayMenuOpensTheWindowAndTheServicesSite) {
  App& app = build();
  test::run_app(app, [&] {
    auto main = test::fake_window(kMainWindow);
    auto* tray = fakes().tray(kMainTray);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(tray, nullptr);
    (void)main->minimize();

    tray->click_menu("open");
    EXPECT_TRUE(main->visible);
    EXPECT_FALSE(main->minimized);
    EXPECT_TRUE(main->focused);
    // Opening the window must not also open the site; the next click then has to add exactly one
    // address.
    EXPECT_TRUE(fakes().backend->opened_uris.empty());

    tray->click_menu("site");
    EXPECT_EQ(fakes().backend->opened_uris, std::vector<std::string>{config.home_page_url});

    main->calls.clear();
    // An id the menu does not have must do nothing: no window call is recorded and the count of
    // opened addresses stays at 1.
    tray->click_menu("no-such-item");
    EXPECT_TRUE(main->calls.empty());
    EXPECT_EQ(fakes().backend->opened_uris.size(), 1u);
  });
}

TEST_F(ProgramTest, TrayQuitSavesTheWindowAndEndsTheLoop) {
  App& app = build();
  // Starts as false, because a failed ASSERT inside the function below leaves that function alone.
  // The check after the loop then still fails.
  bool saved_before_the_end = false;
  int code = test::run_app(
      app,
      [&] {
        auto main = test::fake_window(kMainWindow);
        ASSERT_NE(main, nullptr);
        main->size = {900, 650};
        fakes().tray(kMainTray)->click_menu("quit");
        // Read straight after the click, still inside the loop, so the save made when the loop
        // ends cannot be what fills the file.
        nlohmann::json saved = saved_state();
        saved_before_the_end = saved.is_object() && saved.contains("main") &&
                               saved["main"]["width"] == 900 && saved["main"]["height"] == 650;
      },
      test::LoopEnd::WhenAppExits);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fakes().backend->stalled);
  EXPECT_TRUE(saved_before_the_end);
}

TEST_F(ProgramTest, OnlyTheReleaseOfALeftClickOnTheIconShowsTheWindow) {
  using platform::ButtonState;
  using platform::MouseButton;
  using platform::TrayEvent;
  struct Case {
    const char* name;
    TrayEvent::Kind kind;
    MouseButton button;
    ButtonState state;
    bool shows;
  };
  // The first row is the one that shows the window. The rows after it change the state, the button
  // or the kind of event, so each condition of the click handler is tested by itself.
  const Case cases[] = {
      {"left release", TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Up, true},
      {"left press", TrayEvent::Kind::Click, MouseButton::Left, ButtonState::Down, false},
      {"right release", TrayEvent::Kind::Click, MouseButton::Right, ButtonState::Up, false},
      {"middle release", TrayEvent::Kind::Click, MouseButton::Middle, ButtonState::Up, false},
      {"double click", TrayEvent::Kind::DoubleClick, MouseButton::Left, ButtonState::Up, false},
      {"pointer enters", TrayEvent::Kind::Enter, MouseButton::Left, ButtonState::Up, false},
  };
  App& app = build();
  test::run_app(app, [&] {
    auto main = test::fake_window(kMainWindow);
    ASSERT_NE(main, nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      (void)main->hide();
      TrayEvent event;
      event.kind = c.kind;
      event.id = kMainTray;
      event.button = c.button;
      event.state = c.state;
      // The window was hidden at the top of this round, so its visibility now comes from this
      // event and not from an earlier row.
      fakes().tray(kMainTray)->send(event);
      EXPECT_EQ(main->visible, c.shows);
    }
  });
}

TEST_F(ProgramTest, SetStatusWritesTheTrayTooltip) {
  struct Case {
    const char* name;
    nlohmann::json args;
    bool ok;
    std::string tooltip;
  };
  App& app = build();
  const std::string name = config.display_name();
  // White space counts as no status, so the tooltip falls back to the bare name, without a colon.
  // A missing or non-string text is refused and must leave the tooltip as it was.
  const Case cases[] = {
      {"a status", {{"text", "3 alerts"}}, true, name + ": 3 alerts"},
      {"white space only", {{"text", " \t "}}, true, name},
      {"no text", nlohmann::json::object(), false, name + ": unchanged"},
      {"not a string", {{"text", 3}}, false, name + ": unchanged"},
  };
  test::run_app(app, [&] {
    auto main = test::fake_window(kMainWindow);
    auto* tray = fakes().tray(kMainTray);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(tray, nullptr);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      (void)tray->set_tooltip(name + ": unchanged");
      // The tooltip was just set to a marker on the fake itself. A refused call has to leave that
      // marker standing, while an accepted one has to replace it.
      auto reply = test::call(app, *main, config.webapp_url, "set_status", c.args);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->ok(), c.ok);
      EXPECT_EQ(tray->spec.tooltip, c.tooltip);
    }
  });
}

TEST_F(ProgramTest, ANoticeThatTheServiceIsAwayKeepsThePagesStatusForItsReturn) {
  App& app = build();
  const std::string name = config.display_name();
  test::run_app(app, [&] {
    auto main = test::fake_window(kMainWindow);
    auto* tray = fakes().tray(kMainTray);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(tray, nullptr);
    auto status = [&](const char* text) {
      auto reply = test::call(app, *main, config.webapp_url, "set_status", {{"text", text}});
      ASSERT_TRUE(reply.has_value() && reply->ok());
    };
    status("3 alerts");
    // The notice takes over the tooltip while 3 alerts is the page's status. The later 4 alerts is
    // accepted but held back, and lifting the notice shows 4 alerts, the newest status and not the
    // one the notice covered.
    app.set_tray_notice(kMainTray, name + ": not connected: connection refused");
    EXPECT_EQ(tray->spec.tooltip, name + ": not connected: connection refused");
    // The page's status while the notice stands waits behind it.
    status("4 alerts");
    EXPECT_EQ(tray->spec.tooltip, name + ": not connected: connection refused");
    app.set_tray_notice(kMainTray, std::nullopt);
    EXPECT_EQ(tray->spec.tooltip, name + ": 4 alerts");
  });
}

TEST_F(ProgramTest, VersionAndAttentionCommands) {
  App& app = build();
  test::run_app(app, [&] {
    auto main = test::fake_window(kMainWindow);
    ASSERT_NE(main, nullptr);
    auto version = test::call(app, *main, config.webapp_url, "version");
    ASSERT_TRUE(version.has_value());
    ASSERT_TRUE(version->ok()) << version->error();
    EXPECT_EQ(version->value(), config.package.version.to_string());

    auto attention = test::call(app, *main, config.webapp_url, "attention");
    ASSERT_TRUE(attention.has_value());
    ASSERT_TRUE(attention->ok()) << attention->error();
    // The window has not been shown in this case, so the request reaches it, and in its most
    // urgent form.
    EXPECT_EQ(main->attention, platform::AttentionKind::Critical);
  });
}

// What the tray item and the launcher entry show: a request for attention until the window is
// shown and focused, the page's badge until it is cleared or the page goes; the badge's mark
// wins over the request's dot.
TEST_F(ProgramTest, AttentionAndTheBadgeOnTheTrayAndTheLauncher) {
  const std::chrono::seconds an_hour{3600};
  // The hour's delay keeps the window hidden until the test itself opens it through the tray; a
  // window that came forward alone would end the request for attention too early.
  App& app = build_with_setup({std::chrono::milliseconds(3600 * 1000), an_hour, an_hour});
  test::run_app(app, [&] {
    auto main = test::fake_window(kMainWindow);
    auto* tray = fakes().tray(kMainTray);
    ASSERT_NE(main, nullptr);
    ASSERT_NE(tray, nullptr);
    // One icon size travels as the main image and the rest as further sizes, so together they must
    // make up the full set.
    EXPECT_EQ(tray->spec.more_sizes.size() + 1, config.app_icons.size());
    auto launcher = [] {
      // The newest update is what the launcher shows now. Before the first one, an empty state
      // stands in, with no count and no attention.
      return fakes().launcher_updates.empty() ? platform::LauncherState{}
                                              : fakes().launcher_updates.back().second;
    };
    auto badge = [&](const nlohmann::json& args) {
      auto reply = test::call(app, *main, config.webapp_url, "plugin:badge|set", args);
      ASSERT_TRUE(reply.has_value());
      ASSERT_TRUE(reply->ok()) << reply->error();
    };

    // Hidden: the request lasts; a focus without the window shown does not end it.
    ASSERT_TRUE(test::call(app, *main, config.webapp_url, "attention")->ok());
    ASSERT_TRUE(tray->attention.has_value());
    // Copied, not referenced, since later steps replace the tray's images and need the plain dot
    // to compare with.
    const auto dot = *tray->attention;
    EXPECT_EQ(dot.size(), config.app_icons.size());
    // No count, but attention wanted: a request alone never puts a number on the launcher entry.
    EXPECT_EQ(launcher(), (platform::LauncherState{std::nullopt, true}));
    platform::WindowEvent focus;
    focus.kind = platform::WindowEvent::Kind::Focused;
    focus.focused = true;
    // The event says focused while the window is still hidden, so focus by itself must not count
    // as having been seen.
    main->send(focus);
    EXPECT_TRUE(tray->attention.has_value());

    // A count takes the dot's place and goes to the launcher; clearing it leaves the request.
    badge({{"contents", 4}});
    ASSERT_TRUE(tray->attention.has_value());
    // The images must differ from the plain dot, since the mark for 4 now takes its place. The
    // launcher carries both facts at once, the count and the request.
    EXPECT_NE(tray->attention->front().rgba, dot.front().rgba);
    EXPECT_EQ(launcher(), (platform::LauncherState{4, true}));
    badge({{"contents", 0}});
    ASSERT_TRUE(tray->attention.has_value());
    // A count of 0 removes the badge. The request was never answered, so the same dot comes back
    // and the launcher keeps its attention flag without a number.
    EXPECT_EQ(tray->attention->front().rgba, dot.front().rgba);
    EXPECT_EQ(launcher(), (platform::LauncherState{std::nullopt, true}));

    // Shown and focused: the request ends.
    fakes().tray(kMainTray)->click_menu("open");
    ASSERT_TRUE(main->visible);
    // Sends the focus event by hand after the click. With the window now visible, the same event
    // that changed nothing before ends the request.
    main->send(focus);
    EXPECT_FALSE(tray->attention.has_value());
    EXPECT_EQ(launcher(), platform::LauncherState{});
    // While the window is at the front there is nobody to call.
    ASSERT_TRUE(test::call(app, *main, config.webapp_url, "attention")->ok());
    // The command still succeeds, but leaves no mark, as the window is already shown and focused.
    EXPECT_FALSE(tray->attention.has_value());

    // A badge without a number, refused contents, and a new document that takes the badge.
    badge(nlohmann::json::object());
    ASSERT_TRUE(tray->attention.has_value());
    // No request is pending here, so this dot comes from the badge alone: a badge without a number
    // is drawn just like a request.
    EXPECT_EQ(tray->attention->front().rgba, dot.front().rgba);
    auto refused =
        test::call(app, *main, config.webapp_url, "plugin:badge|set", {{"contents", -3}});
    ASSERT_TRUE(refused.has_value());
    EXPECT_FALSE(refused->ok());
    badge({{"contents", 12}});
    // The refused -3 has not blocked the next call: 12 is accepted and reaches the launcher.
    EXPECT_EQ(launcher().count, 12);
    // Calls the window's handler for a newly committed page directly. The badge belonged to the
    // page that has gone, so tray and launcher must both be cleared.
    main->setup.on_page_committed(main->webview());
    EXPECT_FALSE(tray->attention.has_value());
    EXPECT_EQ(launcher(), platform::LauncherState{});
    // The badge is the service's page's alone.
    auto local = test::call(app, *main, "parvell://localhost/index.html", "plugin:badge|set",
                            {{"contents", 1}});
    ASSERT_TRUE(local.has_value());
    EXPECT_FALSE(local->ok());
    EXPECT_FALSE(tray->attention.has_value());
    // Every update of the whole case, the clearing ones included, must name this program's own
    // launcher entry.
    for (const auto& [id, _] : fakes().launcher_updates) EXPECT_EQ(id, config.identifier);
  });
}

}  // namespace
}  // namespace parvell::app
