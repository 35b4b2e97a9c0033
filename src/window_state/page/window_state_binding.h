// The window-state facility as the shell registers it: windows restored when they are created,
// saved when they close, and the binding "windowState".
#pragma once

#include <memory>

#include "shell/shell.h"

namespace parvell::window_state::page {

// Every property of a window's state; what the facility saves by itself.
inline constexpr unsigned kAllWindowStateFlags = 63;
inline constexpr unsigned kFacilityWindowStateFlags = 7;

std::unique_ptr<shell::Facility> make_window_state_facility();

// Saves the state of all windows through the window-state facility. Main thread.
Status save_all_window_states(shell::App& app, unsigned flags);

}  // namespace parvell::window_state::page
