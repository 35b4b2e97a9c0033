// The window-state facility's page commands, "plugin:window-state|save_window_state",
// "|restore_state" and "|filename". They run on the thread that delivers page calls; restore_state
// must reach the window on the UI thread, which the window adapter takes care of.
#pragma once

#include "bridge/command.h"
#include "window_state/store.h"

namespace parvell::window_state {

// Arguments: flags (optional u32; absent means the configured flags). Answers null.
bridge::Reply save_window_state_command(WindowStateStore& store, const bridge::Json& args);

// Arguments: label (string, required), flags (optional u32). Answers null.
bridge::Reply restore_state_command(WindowStateStore& store, const bridge::Json& args);

// Answers the configured file name, ".window-state.json".
bridge::Reply filename_command(const WindowStateStore& store);

}  // namespace parvell::window_state
