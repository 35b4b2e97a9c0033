#include "logging/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace parvell::logging {
namespace {

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return (value && *value) ? value : nullptr;
}

}  // namespace

Result<std::filesystem::path> home_directory() {
  if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home);

  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    break;
  }
  if (found && found->pw_dir && *found->pw_dir) return std::filesystem::path(found->pw_dir);
  return make_error(
      "could not find the home directory: HOME is not set and the user database "
      "has no home directory for the current user");
}

Result<std::filesystem::path> app_state_directory(std::string_view identifier) {
  if (const char* state = non_empty_env("XDG_STATE_HOME")) {
    std::filesystem::path base(state);
    if (base.is_absolute()) return base / identifier;
  }
  auto home = home_directory();
  if (!home) return Error{home.error()};
  return *home / ".local" / "state" / identifier;
}

}  // namespace parvell::logging
