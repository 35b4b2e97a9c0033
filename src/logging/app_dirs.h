// Where the program keeps its own files on Linux: the per-user state directory of the XDG base
// directory rules, which holds both the log file and the window-state file.
// Every function may be called from any thread; they read the environment and, when HOME is
// not set, the user database.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace parvell::logging {

// The user's home directory: $HOME when it is set and not empty, else the home directory that
// the user database records for the current user. Fails when neither gives one.
Result<std::filesystem::path> home_directory();

// $XDG_STATE_HOME/<identifier>, or $HOME/.local/state/<identifier> when XDG_STATE_HOME is unset,
// empty or relative (the base directory rules say to ignore a relative value).
Result<std::filesystem::path> app_state_directory(std::string_view identifier);

}  // namespace parvell::logging
