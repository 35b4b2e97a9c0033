/*
 * Turns the empty string by which paths::home_directory signals failure into an error, so that no
 * caller takes it for a usable path.
 */
#include "logging/app_dirs.h"

#include "common/path_ops.h"

namespace parvell::logging {

Result<std::filesystem::path> home_directory() {
  std::string home = paths::home_directory();
  if (home.empty()) {
    return make_error(
        "could not find the home directory: HOME is not an absolute path and the user database "
        "has no home directory for the current user");
  }
  return std::filesystem::path(home);
}

}  // namespace parvell::logging
