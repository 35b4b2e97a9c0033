// The start watch of an installed update: the previous version stays until the new one has shown
// that it starts.
//
// After an installation the old process does not start the new version itself. It starts a
// small process of its own code (its executable, which the kernel keeps whatever the bundle path
// now holds) and hands it the kept previous version, the single-instance socket and what to
// start; then the old process ends as after any restart. The watch starts the new version with
// a pipe on which the new process reports once it has reached its setup step and loaded a page
// (the service's or the local one). Without that report within 60 seconds, or when the new
// process ends first, the watch ends it, puts the previous version back, starts it, logs at Error
// why, and remembers the version in the state directory, so that the update task does not offer
// it again until a newer one appears.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "update/install.h"

namespace parvell::app {

// The first argument that makes the program the watch; the second is the descriptor of its
// description. Anything else after the program's name starts the program as usual.
inline constexpr std::string_view kStartWatchArgument = "--parvell-start-watch";

// In the old process, once its loop has ended: starts the watch for `next`, which is
// `new_version` installed over `previous_version`. When the watch cannot be started, starts the
// next process directly and lets the previous version go. Main thread.
void relaunch_with_start_watch(App& app, const App::NextProcess& next, update::KeptVersion kept,
                               const std::string& new_version,
                               const std::string& previous_version);

// When the process was started as the watch, runs it and answers its exit status. Call first
// thing in the process entry.
std::optional<int> run_start_watch_if_asked(int argc, char** argv);

// In the started program: takes the report pipe that a watch handed down (nothing when the
// process was not started by one). Call first thing in the process entry, before any other
// process is started.
void adopt_start_report();
// In the setup step: the report goes to the watch when the first page has loaded.
void report_start_when_loaded(App& app);

// Whether the update to `version` did not start before (the state directory's record).
bool start_failed_before(std::string_view identifier, std::string_view version);

}  // namespace parvell::app
