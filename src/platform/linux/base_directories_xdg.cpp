// The per-user directories by the XDG base directory and user directory rules.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "common/path_ops.h"
#include "platform/base_directories.h"

namespace parvell::platform {
namespace {

using paths::is_absolute;

// Stops at one character, so "/" stays "/" while "/data//" becomes "/data".
std::string trim_trailing_separators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

Error unknown_directory(BaseDirectory directory) {
  return make_error("the directory " + std::string(base_directory_name(directory)) +
                    " is not known on this system");
}

// $<variable> when it holds an absolute path, else <home>/<fallback>. The base directory rules
// say to ignore relative values.
Result<std::string> xdg_home(const DirectoryEnvironment& env, const char* variable,
                             std::string_view fallback, BaseDirectory directory) {
  // An environment without a getenv function is allowed and acts as if no variable were set.
  if (env.getenv) {
    if (auto value = env.getenv(variable); value && is_absolute(*value)) {
      return trim_trailing_separators(*value);
    }
  }
  // The home is checked only once the variable has failed, so an absolute variable works even when
  // no home is known.
  if (env.home.empty() || !is_absolute(env.home)) return unknown_directory(directory);
  return trim_trailing_separators(env.home) + "/" + std::string(fallback);
}

// Looks `key` up in the text of env.user_dirs, not in environment variables. The home is required
// first, so without one even an entry with an absolute path is not used.
Result<std::string> user_dir(const DirectoryEnvironment& env, std::string_view key,
                             BaseDirectory directory) {
  if (env.home.empty() || !is_absolute(env.home)) return unknown_directory(directory);
  if (auto entry = user_dir_entry(env.user_dirs, key, env.home)) return *entry;
  // The desktop is the one user directory with a fallback of its own in the rules.
  if (directory == BaseDirectory::Desktop) return trim_trailing_separators(env.home) + "/Desktop";
  // Other directories without an entry are an error rather than a guessed path under the home.
  return unknown_directory(directory);
}

// Hands a failed base back unchanged, so callers can nest the lookup without testing it first.
Result<std::string> in_app_directory(Result<std::string> base, std::string_view identifier) {
  if (!base) return base;
  return *base + "/" + std::string(identifier);
}

}  // namespace

// Reads the text itself instead of running a shell: only a leading $HOME is expanded, and escapes
// are not interpreted. With home "/home/u" and key "MUSIC", the line XDG_MUSIC_DIR="$HOME/Music/"
// gives "/home/u/Music". Returns nullopt when no line for the key has a usable value.
std::optional<std::string> user_dir_entry(std::string_view file_text, std::string_view key,
                                          std::string_view home) {
  std::string prefix = "XDG_" + std::string(key) + "_DIR=";
  std::optional<std::string> found;
  std::size_t at = 0;
  while (at < file_text.size()) {
    std::size_t end = file_text.find('\n', at);
    // The last line may lack a newline; `at` then moves past the end of the text and the loop
    // stops.
    if (end == std::string_view::npos) end = file_text.size();
    std::string_view line = file_text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    // The prefix ends in "=", so a longer key that begins the same way does not match, nor does a
    // line starting with "#".
    if (!line.starts_with(prefix)) continue;
    std::string_view value = line.substr(prefix.size());
    // Without the size check a lone quote would count as both the opening and the closing one, and
    // size() - 2 would wrap around.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    std::string path;
    // Asking for the slash keeps a name such as $HOMEPAGE from matching. "$HOME" is 5 characters,
    // so "$HOME/Music" leaves "/Music" and a bare "$HOME" leaves nothing.
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      path = std::string(home) + std::string(value.substr(5));
    } else if (is_absolute(value)) {
      path = std::string(value);
    } else {
      // A relative value is passed over, and an earlier usable line for the key stays in force.
      continue;
    }
    // A later line for the same key wins, as when the file is sourced by a shell.
    found = trim_trailing_separators(std::move(path));
  }
  return found;
}

// Works out a path as text only; it neither creates the directory nor checks that it exists.
// `identifier` matters just for the App kinds, which add it as the last component.
Result<std::string> resolve_base_directory(BaseDirectory directory, std::string_view identifier,
                                           const DirectoryEnvironment& env) {
  using D = BaseDirectory;
  switch (directory) {
    case D::Cache:
      return xdg_home(env, "XDG_CACHE_HOME", ".cache", directory);
    case D::Config:
      return xdg_home(env, "XDG_CONFIG_HOME", ".config", directory);
    case D::Data:
    case D::LocalData:
      return xdg_home(env, "XDG_DATA_HOME", ".local/share", directory);
    case D::AppCache:
      return in_app_directory(xdg_home(env, "XDG_CACHE_HOME", ".cache", directory), identifier);
    case D::AppConfig:
      return in_app_directory(xdg_home(env, "XDG_CONFIG_HOME", ".config", directory), identifier);
    case D::AppData:
    case D::AppLocalData:
      return in_app_directory(xdg_home(env, "XDG_DATA_HOME", ".local/share", directory),
                              identifier);
    case D::AppLog:
      return app_state_directory(identifier, env);
    case D::Executable:
      return xdg_home(env, "XDG_BIN_HOME", ".local/bin", directory);
    case D::Font: {
      auto data = xdg_home(env, "XDG_DATA_HOME", ".local/share", directory);
      // Fonts follow a moved data directory: XDG_DATA_HOME=/srv/data gives /srv/data/fonts.
      if (!data) return data;
      return *data + "/fonts";
    }
    case D::Home:
      if (env.home.empty() || !is_absolute(env.home)) return unknown_directory(directory);
      return trim_trailing_separators(env.home);
    case D::Runtime: {
      auto value = env.getenv ? env.getenv("XDG_RUNTIME_DIR") : std::nullopt;
      // The runtime directory has no fallback, so an unset or relative variable is an error here.
      if (!value || !is_absolute(*value)) return unknown_directory(directory);
      return trim_trailing_separators(*value);
    }
    case D::Temp: {
      // This kind cannot fail: without an absolute TMPDIR it is /tmp.
      auto value = env.getenv ? env.getenv("TMPDIR") : std::nullopt;
      if (value && is_absolute(*value)) return trim_trailing_separators(*value);
      return std::string("/tmp");
    }
    case D::Resource:
      if (env.resource_dir.empty()) return unknown_directory(directory);
      return trim_trailing_separators(env.resource_dir);
    case D::Audio:
      return user_dir(env, "MUSIC", directory);
    case D::Document:
      return user_dir(env, "DOCUMENTS", directory);
    case D::Download:
      return user_dir(env, "DOWNLOAD", directory);
    case D::Picture:
      return user_dir(env, "PICTURES", directory);
    case D::Public:
      return user_dir(env, "PUBLICSHARE", directory);
    case D::Video:
      return user_dir(env, "VIDEOS", directory);
    case D::Template:
      return user_dir(env, "TEMPLATES", directory);
    case D::Desktop:
      return user_dir(env, "DESKTOP", directory);
  }
  // Reached only by a value that matches no case, since each case returns.
  return unknown_directory(directory);
}

Result<std::string> app_state_directory(std::string_view identifier,
                                        const DirectoryEnvironment& env) {
  // AppLog is passed only for the error text of xdg_home(), which is replaced below.
  auto directory = in_app_directory(
      xdg_home(env, "XDG_STATE_HOME", ".local/state", BaseDirectory::AppLog), identifier);
  if (!directory) {
    return make_error(
        "could not find the home directory: HOME is not an absolute path and the user database "
        "has no home directory for the current user");
  }
  return directory;
}

// HOME comes before the user database. The result is empty when neither holds an absolute path,
// which the lookups above turn into an error.
std::string home_directory() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && is_absolute(home)) return home;

  // sysconf() gives -1 when the system states no size, hence the starting size of 16384.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit. The buffer doubles until it does or has reached 1 MiB,
  // which takes six doublings from 16384.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  // `found` stays null both for a missing entry and for an error, so the return code needs no
  // test. pw_dir points into `buffer`, so the path must be copied out before returning.
  if (found != nullptr && found->pw_dir != nullptr && is_absolute(found->pw_dir)) {
    return found->pw_dir;
  }
  return {};
}

// Fills in only getenv and home; user_dirs and resource_dir are left for the caller to set.
DirectoryEnvironment process_directory_environment() {
  DirectoryEnvironment env;
  env.getenv = [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    // An empty variable counts as unset.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
  };
  env.home = home_directory();
  return env;
}

}  // namespace parvell::platform
