// The program's side of the update road: preparing the updater for a run, the
// background update task started by the setup step, and installing a release followed by the
// restart. The protocol, signatures and installation themselves live in src/update.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>

#include "shell/shell.h"
#include "update/install.h"
#include "update/schedule.h"
#include "update/updater.h"

namespace parvell::app {

using shell::App;

// The updater as prepared for this run: the protocol with its settings and the running bundle,
// which installations replace.
struct PreparedUpdater {
  update::Updater updater;
  std::filesystem::path bundle;
};

// This build's platform: target "linux", the build's machine, bundle type "app".
update::Platform build_platform();

// Prepares the updater from the update settings, the running version and the running bundle.
// Fails with the updater's texts, "Failed to determine updater package extract path." when
// the program does not run from a release bundle. Any thread.
Result<PreparedUpdater> prepare_updater(App& app, update::Updater::Options options = {});

// Installs `package` over `bundle` (verifying it again first), and answers the previous version,
// kept until the new one has started. Any thread but the main thread.
Result<update::KeptVersion> install_release(const update::Release& release,
                                            std::span<const std::uint8_t> package,
                                            const std::filesystem::path& bundle,
                                            std::string_view identifier);

// Starts the update task: `first_check` after now it checks, announces, downloads, verifies and
// registers the pending update, and does so again `recheck` after each check ends (never, when
// that is 0). Main thread, in the setup step.
void start_update_task(App& app, std::chrono::seconds first_check, std::chrono::seconds recheck);

// Tells the update task that the machine woke from sleep or that the network came back: an
// overdue check starts at once. Nothing when the task is not running. Any thread.
void wake_update_task(App& app, update::Schedule::Wake wake);

}  // namespace parvell::app
