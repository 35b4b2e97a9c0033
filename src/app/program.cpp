#include "app/program.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/attention.h"
#include "app/command_line.h"
#include "app/facilities.h"
#include "app/start_watch.h"
#include "app/test_timings.h"
#include "app/update_road.h"
#include "common/i18n.h"
#include "common/runtime.h"
#include "logging/log.h"
#include "platform/base_directories.h"
#include "platform/desktop_files.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/system_events.h"
#include "update/bundle.h"
#include "update_build.h"

namespace parvell::app {

using shell::Builder;
using shell::executable_directory;
using shell::fatal;
using shell::make_process_facility;

namespace {

// ---- process entry ----------------------------------------------------------------------------

int print_and_exit(std::FILE* stream, const std::string& text, int status) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
  return status;
}

// ---- the context thread -----------------------------------------------------------------------

struct ContextJob {
  std::optional<Result<config::AppConfig>> result;
};

// Builds the configuration on a thread of its own with an 8 MiB stack, and waits for it.
config::AppConfig build_context_on_own_thread() {
  ContextJob job;
  if (!platform::run_with_stack(8 * 1024 * 1024,
                                [&job] { job.result.emplace(config::build_app_config()); })) {
    fatal("unable to create thread with 8MiB stack");
  }
  if (!job.result || !job.result->ok()) {
    std::string why = job.result ? job.result->error() : "unknown error";
    std::fprintf(stderr, "failed to create the generated context: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(101);
  }
  return std::move(job.result->value());
}

// ---- setup step -------------------------------------------------------------------------------

void refresh_installed_desktop_files(const std::string& identifier) {
  auto bundle = update::running_bundle();
  if (!bundle) return;  // not a release bundle: nothing of it is installed
  auto env = platform::process_directory_environment();
  auto data = platform::resolve_base_directory(platform::BaseDirectory::Data, identifier, env);
  auto config = platform::resolve_base_directory(platform::BaseDirectory::Config, identifier, env);
  if (!data || !config) return;
  auto rewritten = platform::refresh_desktop_files(*bundle, identifier, {*data, *config});
  if (!rewritten) {
    logging::warn(logging::kAppTarget,
                  "could not bring the desktop files up to date: " + rewritten.error());
    return;
  }
  for (const auto& file : *rewritten) {
    logging::info(logging::kAppTarget, "brought " + file.string() + " up to date");
  }
}

// The first line of a run: which program, and on what.
void log_start(App& app) {
  auto facts = app.backend().runtime_facts();
  const auto& config = app.config();
  logging::info(logging::kAppTarget,
                config.display_name() + " " +
                    config.version.value_or(config.package.version.to_string()) +
                    " started: process " + std::to_string(platform::own_process_id()) + ", " +
                    facts.window_system + ", " + facts.web_engine + ", web content " +
                    (facts.web_content_sandboxed ? "sandboxed" : "not sandboxed"));
}

void minimize_without_tray_host(App& app) {
  platform::TrayIcon* tray = app.tray(kMainTray);
  if (tray && tray->host_available()) return;
  auto window = app.window(kMainWindow);
  if (!window) return;
  auto visible = window->is_visible();
  if (visible.ok() && *visible) return;
  (void)window->minimize();
  (void)window->show();
}

Status setup(App& app, const SetupTimes& times, FirstShow first_show) {
  // The updater facility, with its settings from the configuration.
  Status updater = app.register_facility(make_updater_facility());
  if (!updater) return updater;

  log_start(app);

  // Build the tray menu and icon.
  Status tray = build_tray(app);
  if (!tray) return tray;
  show_connection_in_tray(app, times.not_connected_notice);

  // What waits for the user is shown on the tray icon and the launcher entry: the page's badge
  // and the program's request for attention.
  app.manage(std::make_shared<Attention>(app));
  Status badge = app.register_facility(make_badge_facility());
  if (!badge) return badge;

  // The window `main` is created hidden; it appears after a short delay so that the page has a
  // head start, unless the user brings it forward earlier. A start at login leaves it in the tray.
  if (first_show == FirstShow::Delayed && app.window(kMainWindow)) {
    App* handle = &app;
    Runtime::global().spawn_after(times.first_show, [handle] { show_main_window(*handle); });
  } else if (app.window(kMainWindow)) {
    // Without a tray host the user would have no way to the window: it waits minimized in the
    // task bar instead, as a close does then.
    App* handle = &app;
    Runtime::global().spawn_after(times.first_show, [handle] {
      handle->dispatch([handle] { minimize_without_tray_host(*handle); });
    });
  }

  // A new version on probation tells its watch once a page is up.
  report_start_when_loaded(app);

  // The update checks, whether or not the window exists.
  start_update_task(app, times.first_check, times.recheck);

  // A machine that slept, or a network that came back, may have missed an update check, and a
  // page that could not load should not wait for its own timer.
  App* handle = &app;
  std::shared_ptr<platform::SystemEvents> events =
      platform::watch_system_events([handle](platform::SystemEvent event) {
        if (event == platform::SystemEvent::Resumed) {
          wake_update_task(*handle, update::Schedule::Wake::Resumed);
          return;
        }
        if (event == platform::SystemEvent::NetworkBack) {
          wake_update_task(*handle, update::Schedule::Wake::NetworkBack);
        }
        for (const auto& window : handle->windows()) window->retry_after_network_return();
      });
  app.manage(std::move(events));

  // A per-user install that updated itself still shows the old version's desktop entry, icons
  // and metadata until the new version puts its own in place.
  std::string identifier = app.config().identifier;
  Runtime::global().spawn_blocking([identifier] { refresh_installed_desktop_files(identifier); });
  return {};
}

}  // namespace

SetupTimes build_setup_times() {
  const TestTimings& test = test_timings();
  SetupTimes times{
      std::chrono::milliseconds(900),
      test.first_check.value_or(std::chrono::seconds(update::build::kFirstCheckSeconds)),
      test.recheck.value_or(std::chrono::seconds(update::build::kRecheckSeconds))};
  if (test.not_connected) times.not_connected_notice = *test.not_connected;
  return times;
}

platform::ViewTimings build_view_timings() {
  const TestTimings& test = test_timings();
  platform::ViewTimings timings;
  if (test.retry_first) timings.service_retry.first = *test.retry_first;
  if (test.retry_longest) timings.service_retry.longest = *test.retry_longest;
  if (test.unresponsive) timings.unresponsive_limit = *test.unresponsive;
  return timings;
}

SetupStep program_setup(SetupTimes times, FirstShow first_show) {
  return [times, first_show](App& app) { return setup(app, times, first_show); };
}

void show_main_window(App& app, std::string activation_token) {
  auto run = [&app, token = std::move(activation_token)] {
    auto window = app.window(kMainWindow);
    if (!window) return;
    if (!token.empty()) (void)window->set_activation_token(token);
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
  };
  if (app.on_main_thread()) {
    run();
  } else {
    app.dispatch(run);
  }
}

void on_window_event(App& app, platform::Window& window, platform::WindowEvent& event) {
  if (event.kind == platform::WindowEvent::Kind::Focused) {
    if (event.focused && window.label() == kMainWindow) {
      if (auto attention = app.try_state<Attention>()) attention->main_window_focused();
    }
    return;
  }
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  (void)save_all_window_states(app, kAllWindowStateFlags);
  // Without a tray host the user would have no way back to a hidden window: minimize instead.
  platform::TrayIcon* tray = app.tray(kMainTray);
  if (tray && !tray->host_available()) {
    (void)window.minimize();
  } else {
    (void)window.hide();
  }
  event.prevent_close();
}

int process_main(int argc, char** argv) {
  platform::reopen_closed_standard_streams();
  platform::give_large_blocks_back();
  init_translations(translations_directory(executable_directory()));
  if (auto watched = run_start_watch_if_asked(argc, argv)) return *watched;
  // Help, version and mistakes are answered before anything starts or is handed over.
  const CommandLine line = parse_command_line({argv, static_cast<std::size_t>(argc)});
  const std::string program_name = argc > 0 && argv[0] && *argv[0]
                                       ? std::filesystem::path(argv[0]).filename().string()
                                       : config::kPackageName;
  switch (line.action) {
    case CommandLine::Action::Help:
      return print_and_exit(stdout, help_text(program_name), 0);
    case CommandLine::Action::Version:
      return print_and_exit(stdout, version_text(), 0);
    case CommandLine::Action::Refuse:
      return print_and_exit(stderr, refusal_text(program_name, line.error), 2);
    case CommandLine::Action::Run:
      break;
  }
  attend_probation(argc, argv);
  platform::ignore_broken_pipes();
  platform::set_thread_name("main");

  auto builder = Builder::create();
  if (!builder) fatal(builder.error());

  builder->register_facility(make_log_facility());
  // Set before the application runs: launches reach it only once its window exists.
  auto running = std::make_shared<std::atomic<App*>>(nullptr);
  builder->register_facility(make_single_instance_facility(argc, argv, [running](HandOver launch) {
    // The arguments and the directory are not used, but for a start at login, which leaves the
    // window where it is; the launcher's token lets the window come forward as that launch's,
    // and ends the launcher's busy feedback.
    std::vector<const char*> arguments;
    for (const auto& a : launch.args) arguments.push_back(a.c_str());
    if (parse_command_line(arguments).hidden) return;
    if (App* app = running->load()) show_main_window(*app, std::move(launch.activation_token));
  }));
  builder->register_facility(make_window_state_facility());
  builder->register_facility(make_notification_facility());
  builder->register_facility(make_process_facility());
  builder->register_facility(make_opener_facility());
  builder->register_facility(make_dialog_facility());
  builder->set_commands(program_commands());
  builder->set_view_timings(build_view_timings());
  builder->set_setup(
      program_setup(build_setup_times(), line.hidden ? FirstShow::Skipped : FirstShow::Delayed));
  builder->on_window_event(&on_window_event);

  config::AppConfig context = build_context_on_own_thread();

  auto built = builder->build(std::move(context));
  if (!built) fatal("Parvell could not start: " + built.error());
  // The program's application lives until the process ends (see App).
  App* app = built->release();
  running->store(app);
  app->drop_argument_on_restart(kHiddenOption);
  const int code = app->run();
  hand_on_installed_update(*app);
  return code;
}

}  // namespace parvell::app
