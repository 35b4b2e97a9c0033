// The facilities the program registers with the shell, and the operations of the program's own
// that its parts share.
#pragma once

#include <chrono>

#include <memory>

#include "integrations/page/dialog_binding.h"
#include "integrations/page/notification_binding.h"
#include "integrations/page/opener_binding.h"
#include "logging/page/log_binding.h"
#include "shell/process_binding.h"
#include "shell/shell.h"
#include "single_instance/single_instance_binding.h"
#include "window_state/page/window_state_binding.h"

namespace parvell::app {

using integrations::page::make_dialog_facility;
using integrations::page::make_notification_facility;
using integrations::page::make_opener_facility;
using logging::page::make_log_facility;
using shell::App;
using shell::Facility;
using single_instance::HandOver;
using single_instance::make_single_instance_facility;
using window_state::page::kAllWindowStateFlags;
using window_state::page::make_window_state_facility;
using window_state::page::save_all_window_states;

// Registered by the setup step, not at start-up.
std::unique_ptr<Facility> make_updater_facility();
// The page's badge on the tray icon and the launcher entry; registered by the setup step, after
// the tray.
std::unique_ptr<Facility> make_badge_facility();

// Builds the tray menu and the tray icon "main". Main thread, in the setup step.
Status build_tray(App& app);

// Once the service has not been shown in the window for `after`, the tooltip of the tray icon
// "main" says so and why; it goes back to what the page set when the service is shown again.
// Main thread, in the setup step, after build_tray.
void show_connection_in_tray(App& app, std::chrono::milliseconds after);

}  // namespace parvell::app
