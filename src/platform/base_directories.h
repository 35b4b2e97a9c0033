// The per-user directories of this system: which ones a page may ask for, by name or number,
// and where each one is. The lookups read only what they are given (a DirectoryEnvironment),
// except process_directory_environment(), which reads this process's. The rules for finding
// them belong to each platform (platform/linux/base_directories_xdg.cpp). Any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell::platform {

// The per-user directories a page may ask for.
enum class BaseDirectory {
  Audio,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

// By name ("AppData", "Home", ...) or by the number the page-side interface uses for it
// (Audio 1 ... Template 23).
std::optional<BaseDirectory> base_directory_from_name(std::string_view name);
std::optional<BaseDirectory> base_directory_from_number(long long number);
std::string_view base_directory_name(BaseDirectory directory);

// What the lookups read: the environment, the home directory, the contents of the user-dirs
// file ($XDG_CONFIG_HOME/user-dirs.dirs, empty when there is none) and the directory of the
// program's files.
struct DirectoryEnvironment {
  std::function<std::optional<std::string>(const std::string& name)> getenv;
  std::string home;
  std::string user_dirs;
  std::string resource_dir;
};

// The directory on this system, by the XDG base directory and user directory rules; the
// application's own directories add `identifier`. AppLog is the state directory, where the
// program keeps its log. Fails when the system has no such directory.
Result<std::string> resolve_base_directory(BaseDirectory directory, std::string_view identifier,
                                           const DirectoryEnvironment& env);

// The program's own per-user state directory: $XDG_STATE_HOME/<identifier>, or
// $HOME/.local/state/<identifier>. It holds the log file and the window-state file. Fails when
// there is no home directory to fall back on.
Result<std::string> app_state_directory(std::string_view identifier,
                                        const DirectoryEnvironment& env);

// The user's home directory: $HOME when it holds an absolute path, else the home directory that
// the user database records for the current user; empty when neither gives one. A relative
// $HOME is passed over, as the base directory rules pass over relative values, so that no file
// of the program lands below whatever directory it was started in.
std::string home_directory();

// What the lookups read in this process: its environment (unset and empty variables alike
// absent) and home_directory(). The user-dirs file and the resource directory are left empty
// for the callers that need them to fill in. Any thread; it reads the environment.
DirectoryEnvironment process_directory_environment();

// The value of XDG_<key>_DIR in a user-dirs file ("$HOME/..." expanded, other relative values
// ignored, as the file's rules say), or nothing.
std::optional<std::string> user_dir_entry(std::string_view file_text, std::string_view key,
                                          std::string_view home);

}  // namespace parvell::platform
