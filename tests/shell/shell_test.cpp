// The shell on the fake desktop: the build, the run's order of steps, the page scripts, and the
// page bridge from a window's message handler to a command and back.
#include "shell/shell.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/page_scripts.h"
#include "support/app_harness.h"

namespace parvell::shell {
namespace {

using test::fakes;
using test::LoopEnd;

// A facility that writes each of its hooks into a shared log and offers a page script named
// after itself.
class RecordingFacility final : public Facility {
 public:
  // The base is built before the members, so it takes copies of `key` while the string is still
  // whole; the move into key_ comes after. The log is held by reference and has to outlive the
  // facility.
  RecordingFacility(std::string key, std::vector<std::string>& log, Status outcome = {})
      : Facility({key, key, "/* binding " + key + " */", {}}),
        key_(std::move(key)),
        log_(log),
        outcome_(std::move(outcome)) {}

  Status initialize(App&) override {
    // The suffix shows whether a backend existed when the hook ran. With none the entry is just
    // "initialize first", which is how a case can tell that facilities are initialised before the
    // desktop opens.
    log_.push_back("initialize " + key_ + (fakes().backend ? " with desktop" : ""));
    return outcome_;
  }
  void on_window_created(App&, platform::Window& window) override {
    log_.push_back("created " + key_ + " " + window.label());
  }
  void on_window_event(App&, platform::Window&, platform::WindowEvent&) override {
    log_.push_back("event " + key_);
  }
  void on_exit(App&) override { log_.push_back("exit " + key_); }

 private:
  std::string key_;
  std::vector<std::string>& log_;
  Status outcome_;
};

class ShellTest : public testing::Test {
 protected:
  // The fakes are shared by the whole process, so what one case leaves in them, such as a backend
  // or a backend error, must be cleared before the next.
  void SetUp() override { test::reset_fakes(); }

  Builder builder() {
    auto created = Builder::create();
    // Throws because a gtest ASSERT needs a function that returns void; gtest reports an exception
    // that escapes the test body as a failure of that case.
    if (!created) throw std::runtime_error(created.error());
    return std::move(*created);
  }
  std::unique_ptr<Facility> facility(std::string key, Status outcome = {}) {
    return std::make_unique<RecordingFacility>(std::move(key), log, std::move(outcome));
  }
  // Moves the app into apps_ and returns a reference to it. The vector holds pointers, so the
  // reference stays good when a later build makes it grow. The configuration comes by value, which
  // leaves the fixture's config intact for later comparisons.
  App& build(Builder& b, config::AppConfig configuration) {
    auto app = b.build(std::move(configuration));
    if (!app) throw std::runtime_error(app.error());
    apps_.push_back(std::move(*app));
    return *apps_.back();
  }

  test::TempHome home;
  config::AppConfig config = test::build_config();
  std::string webapp = config.webapp_url;
  // Recording facilities keep a reference to this, so it stays declared above apps_, which is then
  // destroyed first.
  std::vector<std::string> log;
  // The applications built, destroyed at the end of the case.
  std::vector<std::unique_ptr<App>> apps_;
};

TEST_F(ShellTest, BuildInitialisesFacilitiesInOrderBeforeItOpensTheDesktop) {
  Builder b = builder();
  b.register_facility(facility("first")).register_facility(facility("second"));
  App& app = build(b, config);

  // Neither entry ends in " with desktop", so both hooks ran while fakes().backend was null; the
  // next check shows that it is set once build returns.
  EXPECT_EQ(log, (std::vector<std::string>{"initialize first", "initialize second"}));
  ASSERT_NE(fakes().backend, nullptr);
  EXPECT_EQ(&app.backend(), fakes().backend);
  EXPECT_EQ(fakes().backend->identity.program_name, "parvell-desktop");
  EXPECT_EQ(fakes().backend->identity.display_name, config.display_name());
  EXPECT_EQ(fakes().backend->identity.identifier, config.identifier);
  EXPECT_EQ(fakes().backend->identity.icons.size(), config.app_icons.size());
  EXPECT_NE(app.facility("second"), nullptr);
  EXPECT_EQ(app.facility("third"), nullptr);
  EXPECT_EQ(app.invoke_key(), b.invoke_key());
  EXPECT_TRUE(app.router().has("plugin:app|version"));
  // Nothing is created before the loop runs.
  EXPECT_TRUE(app.windows().empty());
}

TEST_F(ShellTest, BuildStopsAtTheFirstFailure) {
  struct Case {
    const char* name;
    bool facility_fails;
    std::optional<std::string> backend_error;
    std::string error;
    std::vector<std::string> initialised;
  };
  // A facility that fails ends the build at once, so "second" is not initialised. When the desktop
  // fails, both facilities have already run, since it opens after them.
  const Case cases[] = {
      {"a facility", true, std::nullopt, "no log directory", {"initialize first"}},
      {"the desktop",
       false,
       "cannot open display",
       "cannot open display",
       {"initialize first", "initialize second"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole case, so each pass clears the fakes and the log itself, and
    // sets the backend error after the reset.
    test::reset_fakes();
    log.clear();
    fakes().backend_error = c.backend_error;
    Builder b = builder();
    b.register_facility(
        facility("first", c.facility_fails ? Status(make_error(c.error)) : Status()));
    b.register_facility(facility("second"));
    auto app = b.build(config);
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), c.error);
    EXPECT_EQ(log, c.initialised);
    EXPECT_EQ(fakes().backend, nullptr);
  }
}

TEST_F(ShellTest, RunCreatesTheWindowsRunsSetupThenLoadsAndEndsWithTheExitHooks) {
  config.windows.push_back(config.windows.front());
  config.windows.back().label = "not-created";
  config.windows.back().create = false;

  Builder b = builder();
  b.register_facility(facility("a")).register_facility(facility("b"));
  // Setup runs between creating the windows and loading their pages: "created" is logged if "main"
  // exists and is not loading yet, and "missing" otherwise. A window made in spite of create =
  // false turns into an error from setup.
  b.set_setup([this](App& app) -> Status {
    auto main = test::fake_window("main");
    log.push_back(std::string("setup, main ") + (main && !main->loading ? "created" : "missing"));
    return app.window("not-created") ? make_error("created") : Status();
  });
  b.on_window_event(
      [this](App&, platform::Window&, platform::WindowEvent&) { log.push_back("listener"); });
  App& app = build(b, config);
  log.clear();

  int code = test::run_app(app, [this] {
    auto main = test::fake_window("main");
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->loading);
    EXPECT_EQ(main->fake_webview().url(), config.webapp_url);
    // The shell leaves showing the window to the program.
    EXPECT_FALSE(main->visible);
    platform::WindowEvent resized;
    resized.kind = platform::WindowEvent::Kind::Resized;
    main->send(resized);
  });

  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fakes().backend->stalled);
  // Exit hooks run in registration order, a before b, not in reverse, and the window with create =
  // false adds no "created" entry.
  EXPECT_EQ(log,
            (std::vector<std::string>{"created a main", "created b main", "setup, main created",
                                      "event a", "event b", "listener", "exit a", "exit b"}));
  ASSERT_TRUE(fakes().backend->local_pages);
  EXPECT_TRUE(fakes().backend->local_pages("/index.html").has_value());
}

TEST_F(ShellTest, PageScriptsPutTheBindingsInTheConfiguredOrder) {
  // With the order c, a and the registrations a, b, c, d, the listed keys come first as listed and
  // the rest follow as registered: c, a, b, d.
  config.binding_order = {"c", "a"};
  config.windows.front().zoom_hotkeys_enabled = true;
  config.windows.push_back(config.windows.front());
  config.windows.back().label = "plain";
  config.windows.back().zoom_hotkeys_enabled = false;
  Builder b = builder();
  // "b" is not in the order: it comes after those that are, in registration order.
  b.register_facility(facility("a")).register_facility(facility("b"));
  b.register_facility(facility("c")).register_facility(facility("d"));
  App& app = build(b, config);

  using World = platform::PageScript::World;
  struct Case {
    const char* window;
    bool zoom;
  };
  test::run_app(app, [&] {
    for (const Case& c : {Case{"main", true}, Case{"plain", false}}) {
      SCOPED_TRACE(c.window);
      auto window = test::fake_window(c.window);
      ASSERT_NE(window, nullptr);
      auto scripts = window->setup.scripts(1.4);
      std::vector<std::pair<World, std::string>> expected = {
          {World::Bridge, bridge_script(app.invoke_key())},
          {World::Page, core_script()},
          {World::Page, "/* binding c */"},
          {World::Page, "/* binding a */"},
          {World::Page, "/* binding b */"},
          {World::Page, "/* binding d */"},
      };
      // The zoom keys start from the view's level.
      if (c.zoom) expected.emplace_back(World::Page, zoom_script(1.4));
      std::vector<std::pair<World, std::string>> actual;
      for (const auto& s : scripts) actual.emplace_back(s.world, s.source);
      EXPECT_EQ(actual, expected);
      // Only the bridge's isolated world holds the invoke key.
      ASSERT_FALSE(scripts.empty());
      EXPECT_NE(scripts[0].source.find(app.invoke_key()), std::string::npos);
      // Starts at 1 because script 0 is the bridge, the one place where the key belongs. The
      // others run in the page's world, where page code could read it.
      for (std::size_t i = 1; i < scripts.size(); ++i) {
        EXPECT_EQ(scripts[i].source.find(app.invoke_key()), std::string::npos) << i;
      }
    }
  });
}

TEST_F(ShellTest, APageCallReachesItsCommandAndTheReplyReachesThePage) {
  Builder b = builder();
  App& app = build(b, config);
  test::run_app(app, [&] {
    auto main = test::fake_window("main");
    ASSERT_NE(main, nullptr);

    // The outer optional tells whether a reply came at all, the inner result whether the command
    // succeeded, so the checks go in that order before value() is read.
    auto renamed = test::call(app, *main, webapp, "plugin:window|set_title", {{"value", "Alerts"}});
    ASSERT_TRUE(renamed.has_value());
    ASSERT_TRUE(renamed->ok()) << renamed->error();
    EXPECT_EQ(renamed->value(), nullptr);
    EXPECT_EQ(main->title().value(), "Alerts");

    auto name = test::call(app, *main, webapp, "plugin:app|name");
    ASSERT_TRUE(name.has_value());
    ASSERT_TRUE(name->ok()) << name->error();
    EXPECT_EQ(name->value(), config.display_name());

    // The same command without its argument gets past the permission check, as the first call did,
    // and the error has to name the missing "value".
    auto missing = test::call(app, *main, webapp, "plugin:window|set_title");
    ASSERT_TRUE(missing.has_value());
    ASSERT_FALSE(missing->ok());
    EXPECT_NE(missing->error().find("value"), std::string::npos) << missing->error();
  });
}

TEST_F(ShellTest, RefusedCallsReachNoCommand) {
  Builder b = builder();
  App& app = build(b, config);
  struct Case {
    const char* name;
    std::string url;
    std::string command;
    bool right_key;
    std::string error;
  };
  // The first three rows carry the right key, so their refusal comes from the ACL, over the
  // command or the page's address. The last has a command and page that are allowed, so the key
  // alone causes the refusal.
  const Case cases[] = {
      {"a command the service's page is not granted", webapp, "plugin:window|close", true,
       "Command plugin:window|close not allowed by ACL"},
      {"a page of another site", "https://elsewhere.example/", "plugin:window|set_title", true,
       "Command plugin:window|set_title not allowed by ACL"},
      {"the service's address over http", "http://app.parvell.localhost/",
       "plugin:window|set_title", true, "Command plugin:window|set_title not allowed by ACL"},
      {"a wrong invoke key", webapp, "plugin:window|set_title", false, "invalid invoke key"},
  };
  test::run_app(app, [&] {
    auto main = test::fake_window("main");
    ASSERT_NE(main, nullptr);
    const std::string title = main->title().value();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      main->calls.clear();
      std::optional<Result<nlohmann::json>> reply;
      // The wrong key has the length of the real one, so the refusal cannot rest on length alone.
      std::string key = c.right_key ? app.invoke_key() : std::string(app.invoke_key().size(), 'x');
      main->post_message(
          test::page_message(key, c.url, c.command, {{"value", "owned"}}),
          [&reply](Result<nlohmann::json> answer) { reply.emplace(std::move(answer)); });
      // The reply is already here when post_message returns: for a small message the whole
      // exchange happens within the call.
      ASSERT_TRUE(reply.has_value());
      ASSERT_FALSE(reply->ok());
      EXPECT_EQ(reply->error(), c.error);
      // The error alone would not prove that the command did not run, so the window must also show
      // no recorded call, no close and an unchanged title.
      EXPECT_TRUE(main->calls.empty());
      EXPECT_FALSE(main->closed);
      EXPECT_EQ(main->title().value(), title);
    }
  });
}

TEST_F(ShellTest, ALargeMessageIsParsedAwayFromTheLoopAndAnsweredOnIt) {
  Builder b = builder();
  App& app = build(b, config);
  const std::string title(100 * 1024, 't');
  std::optional<Result<nlohmann::json>> reply;
  bool answered_on_loop = false;
  int code = test::run_app(
      app,
      [&] {
        auto main = test::fake_window("main");
        ASSERT_NE(main, nullptr);
        main->post_message(test::page_message(app.invoke_key(), webapp, "plugin:window|set_title",
                                              {{"value", title}}),
                           [&](Result<nlohmann::json> answer) {
                             answered_on_loop = fakes().backend->is_main_thread();
                             reply.emplace(std::move(answer));
                             app.exit(0);
                           });
        // The title of 100 * 1024 = 102,400 characters makes this message a large one, so
        // post_message returns before there is an answer, unlike with the small messages above.
        EXPECT_FALSE(reply.has_value());
      },
      LoopEnd::WhenAppExits);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fakes().backend->stalled);
  ASSERT_TRUE(reply.has_value());
  EXPECT_TRUE(reply->ok());
  EXPECT_TRUE(answered_on_loop);
  // A title that long is cut, with an ellipsis, to 1,024 characters.
  EXPECT_TRUE(test::fake_window("main")->title().value() == std::string(1023, 't') + "\u2026");
}

TEST_F(ShellTest, EventsReachTheListeningDocumentUntilItsPageIsReplaced) {
  Builder b = builder();
  App& app = build(b, config);
  test::run_app(app, [&] {
    auto main = test::fake_window("main");
    ASSERT_NE(main, nullptr);
    auto listening = test::call(app, *main, webapp, "plugin:app|register_listener",
                                {{"event", "alert"}, {"handler", 7}}, "doc-a");
    ASSERT_TRUE(listening.has_value());
    ASSERT_TRUE(listening->ok()) << listening->error();
    const auto listener_id = listening->value().get<std::uint64_t>();

    app.events().emit("alert", {{"level", 2}});
    app.events().emit("other", {{"level", 3}});
    fakes().backend->run_pending();
    // Two events went out but just "alert" has a listener, so one script is expected, addressed to
    // document "doc-a" and handler 7.
    EXPECT_EQ(
        main->fake_webview().bridge_scripts,
        (std::vector<std::string>{delivery_script(
            "doc-a", 7, {{"event", "alert"}, {"id", listener_id}, {"payload", {{"level", 2}}}})}));

    // A new document: the old one's listeners are gone with it.
    main->setup.on_page_committed(main->webview());
    app.events().emit("alert", {{"level", 4}});
    fakes().backend->run_pending();
    // bridge_scripts is not cleared in between, so a size of 1 is still the first delivery: the
    // event with level 4 added nothing.
    EXPECT_EQ(main->fake_webview().bridge_scripts.size(), 1u);
  });
}

TEST_F(ShellTest, ANewListenerHearsTheStateAnnouncedBeforeItListened) {
  Builder b = builder();
  App& app = build(b, config);
  // The replay callback reads this through a reference, and empty means that there is nothing to
  // replay. Setting it later changes what the next listener hears without registering the callback
  // again.
  std::optional<nlohmann::json> waiting;
  app.events().replay_to_new_listeners("update-ready", [&] { return waiting; });
  test::run_app(app, [&] {
    auto main = test::fake_window("main");
    ASSERT_NE(main, nullptr);
    auto listen = [&](const std::string& event, std::uint64_t handler, const char* document) {
      auto out = test::call(app, *main, webapp, "plugin:app|register_listener",
                            {{"event", event}, {"handler", handler}}, document);
      EXPECT_TRUE(out.has_value() && out->ok());
      fakes().backend->run_pending();
      return out->value().get<std::uint64_t>();
    };
    // Nothing waits yet: a listener hears nothing.
    listen("update-ready", 1, "doc-a");
    EXPECT_TRUE(main->fake_webview().bridge_scripts.empty());
    // Once something waits, each new listener of that event hears it at once, and only it.
    waiting = nlohmann::json("1.0.1");
    const auto id = listen("update-ready", 2, "doc-b");
    listen("other", 3, "doc-b");
    // One script in all: the listener from "doc-a" is not told when "doc-b" registers, and the one
    // for "other" hears nothing.
    EXPECT_EQ(main->fake_webview().bridge_scripts,
              (std::vector<std::string>{delivery_script(
                  "doc-b", 2, {{"event", "update-ready"}, {"id", id}, {"payload", "1.0.1"}})}));
  });
}

}  // namespace
}  // namespace parvell::shell
