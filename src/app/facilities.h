// The facilities the program registers with the shell, in their fixed order, and the
// operations of theirs that the program's own code uses.
#pragma once

#include <memory>
#include <string>

#include "app/shell.h"

namespace parvell::app {

inline constexpr unsigned kAllWindowStateFlags = 63;
inline constexpr unsigned kFacilityWindowStateFlags = 7;

// The directory of the running program's executable, or empty when it cannot be read.
std::string executable_directory();

std::unique_ptr<Facility> make_log_facility();
std::unique_ptr<Facility> make_single_instance_facility(int argc, char** argv);
std::unique_ptr<Facility> make_window_state_facility();
std::unique_ptr<Facility> make_notification_facility();
std::unique_ptr<Facility> make_process_facility();
std::unique_ptr<Facility> make_opener_facility();
std::unique_ptr<Facility> make_dialog_facility();
// Registered by the setup step, not at start-up.
std::unique_ptr<Facility> make_updater_facility();

// Saves the state of all windows through the window-state facility. Main thread.
Status save_all_window_states(App& app, unsigned flags);

// Builds the tray menu and the tray icon "main". Main thread, in the setup step.
Status build_tray(App& app);

}  // namespace parvell::app
