// The probation of an installed update: the previous version stays on disk until the new one has
// run for a while (PARVELL_UPDATE_PROBATION_SECONDS, 5 minutes by default) with its page loaded,
// however the new version was installed and started.
//
// Whoever holds the previous version holds the probation lock in the state directory and keeps a
// record there (.update-probation.json: the versions, where the previous one is, how long the new
// one has run). After an installation the installing process holds it; when it restarts or ends,
// it hands the previous version to the watch: a small process of this executable's code (which
// the kernel keeps whatever the bundle path now holds). The watch listens on a socket in the state
// directory; every start of the program during the probation connects to it, reports once a page
// has loaded, and reports the user's Quit before it ends. The watch puts the previous version back
// and starts it, logs at Error why, and records the failed version (so that no route offers it
// again until a newer one appears) when the new version ends other than by the user's Quit, or
// has not loaded a page within PARVELL_UPDATE_START_LIMIT_SECONDS (60 by default). After the
// user's Quit it waits for the next start, and the time goes on from there. Once the time is
// served it removes the previous version and tells the program.
//
// When the watch is gone, whoever finds it first does the same: the running new version (its
// connection ends without the word that the probation is over), or the next start of the program
// by any launcher (the lock is free and the record says that the new version was running). On the
// administrator path the helper puts the previous version back by itself when the channel to it
// closes without the word to keep the new one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"
#include "update/install.h"

namespace parvell::app {

using shell::App;

// The first argument that makes the program the watch; the second is the descriptor of its
// description. Anything else after the program's name starts the program as usual.
inline constexpr std::string_view kStartWatchArgument = "--parvell-start-watch";

// When the process was started as the watch, runs it and answers its exit status. Call first
// thing in the process entry.
std::optional<int> run_start_watch_if_asked(int argc, char** argv);

// At the start of the program, before any other process is started and before the log is set
// up: when an update is on probation, connects to its watch (starting one when none is left), or
// puts the previous version back and replaces this process with it when the new version was
// running while its watch ended.
void attend_probation(int argc, char** argv);

// In the setup step: logs what the start found, reports to the watch when the first page has
// loaded, and puts the previous version back (then restarts) when the watch goes away during
// the probation.
void report_start_when_loaded(App& app);

// Before the program ends by the user's Quit (or restarts itself): the watch then waits for the
// next start instead of putting the previous version back. Any thread.
void report_user_quit();

// After an installation by any route: this process holds the previous version and the probation
// lock and writes the record. A restart then starts the new version under the watch; an end of
// the program without a restart hands the previous version to a watch that waits for the next
// start. Any thread.
Status hold_installed_update(App& app, update::KeptVersion kept, const std::string& version,
                             const std::string& previous_version);

// At the end of the process entry, after the loop: hands an update installed in this run to a
// waiting watch. Main thread.
void hand_on_installed_update(App& app);

// Whether the update to `version` failed its probation before (the state directory's record).
bool start_failed_before(std::string_view identifier, std::string_view version);

// Whether an update is on probation now (its record exists).
bool probation_pending(std::string_view identifier);

}  // namespace parvell::app
