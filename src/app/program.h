// The program on top of the shell: its start-up, its setup step, the window `main` and its
// tray, and its own page commands.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace parvell::app {

using shell::App;
using shell::AppCommandList;
using shell::SetupStep;

inline constexpr const char* kMainWindow = "main";
inline constexpr const char* kMainTray = "main";

// The waits of the program's setup step. The program runs with the build's; the unit tests hand
// it their own, so that none of them waits out a delay meant for a person.
struct SetupTimes {
  // The window `main` is created hidden and shown this long after the setup step, so that the
  // page has a head start, unless the user brings it forward earlier.
  std::chrono::milliseconds first_show;
  // The first update check comes this long after the setup step, the next ones this long after
  // each check ends (none, when 0).
  std::chrono::seconds first_check;
  std::chrono::seconds recheck;
  // The service not shown for this long, the tray icon's tooltip says so and why.
  std::chrono::milliseconds not_connected_notice{60000};
};

// The build's: the window after 0.9 s, the first update check after
// PARVELL_UPDATE_FIRST_CHECK_SECONDS (15 by default), then every PARVELL_UPDATE_RECHECK_SECONDS,
// the tray's notice after a minute away; a test build takes the checks and the notice from its
// test timings when they are given.
SetupTimes build_setup_times();

// The build's waits of the web views: a retry of a service that a window cannot show after
// 1.5 s, doubled for each later try up to a minute; a page that does not answer ended after 30 s
// (or a test build's test timings).
platform::ViewTimings build_view_timings();

// Whether the setup step shows the window `main` after its delay, or leaves it in the tray (a
// start at login).
enum class FirstShow { Delayed, Skipped };

// The program's setup step: the updater facility, the tray, the window's first show, the report
// of a successful start to an installation's start watch, the update task, the system events
// that wake it, and the installed desktop files brought up to date.
SetupStep program_setup(SetupTimes times, FirstShow first_show = FirstShow::Delayed);

// Process entry: prepares the standard streams, SIGPIPE and the main thread's name, then runs
// the program. Answers the exit status.
int process_main(int argc, char** argv);

// Brings the window `main` to the front: show, unminimize, focus, each failure ignored; nothing
// when there is no such window. Any thread: from other threads the three operations are queued
// to the main thread in order, and the caller does not wait.
// `activation_token`, when not empty, is the token of the launch that asked for it (see
// platform::Window::set_activation_token).
void show_main_window(App& app, std::string activation_token = {});

// The program's window-event listener: a close request saves the state of all windows, hides
// the window and keeps it. Main thread.
void on_window_event(App& app, platform::Window& window, platform::WindowEvent& event);

// The program's own page commands, by their bare names.
AppCommandList program_commands();

// What the page's install_update does: installs the update waiting in the PendingUpdate slot
// and restarts (the call then does not return); nothing when none waits. Any thread but the
// main thread.
Status install_pending_update(App& app);

// Shows the tray menu's item "Restart to install <version>" for the update waiting to be
// installed, or hides it (nothing). Any thread.
void offer_update_in_tray(App& app, std::optional<std::string> version);

}  // namespace parvell::app
