// The desktop's own files of a per-user install: the desktop entry (and the autostart entry, if
// the user has one), the icons and the AppStream metadata that the installer copied from the
// bundle into the user's data and config directories. A bundle that updates itself replaces
// its own copies of them; the first start of the new version brings the installed ones up to
// date, so that menus, docks and software centres describe the version that runs.
//
// Only files that belong to an install of this very bundle are touched: the desktop entry must
// start its Exec line with this bundle's program, exactly as the installer writes it. Nothing is
// created that the installer did not create, and each file is replaced by a rename, never
// written in place.
//
// Any thread; it reads and writes files only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parvell::platform {

struct DesktopFileDirectories {
  std::filesystem::path data_home;    // $XDG_DATA_HOME, or ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME, or ~/.config
};

// Brings the installed desktop files of `bundle` (whose program is bundle/parvell-desktop) up
// to date with bundle/share. Answers the files it rewrote (none when they were up to date or
// the bundle is not installed for this user).
Result<std::vector<std::filesystem::path>> refresh_desktop_files(
    const std::filesystem::path& bundle, std::string_view identifier,
    const DesktopFileDirectories& directories);

// The user's autostart entry of the program: <config_home>/autostart/<identifier>.desktop.
std::filesystem::path autostart_entry_path(std::string_view identifier,
                                           const DesktopFileDirectories& directories);

// Whether the entry at `path` starts the program at login: it exists, and neither Hidden=true
// nor X-GNOME-Autostart-enabled=false turns it off.
bool autostart_enabled(const std::filesystem::path& path);

// Writes the entry at `path` so that it starts `program` at login, in the tray with the window
// hidden (`hidden_option` after the program); replaced by a rename, the directory made when
// missing. The entry's name and icon are `name` and `identifier`.
Status enable_autostart(const std::filesystem::path& path, const std::filesystem::path& program,
                        std::string_view hidden_option, std::string_view name,
                        std::string_view identifier);

// Removes the entry at `path`; one that is missing already is no error.
Status disable_autostart(const std::filesystem::path& path);

// The Exec argument the installer writes for `program`: as it is when it holds only plain path
// characters, else quoted with ", `, $ and \ escaped, every backslash doubled again, and %
// doubled.
std::string desktop_exec_argument(std::string_view program);

}  // namespace parvell::platform
