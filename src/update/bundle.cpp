/*
 * Derives the bundle directory from the executable's path text alone, and leaves the disk lookup
 * for the marker to a callback.
 */
#include "update/bundle.h"

#include <system_error>

#include "platform/system.h"

namespace parvell::update {

std::optional<std::filesystem::path> bundle_of_executable(
    const std::filesystem::path& executable,
    const std::function<bool(const std::filesystem::path& bundle)>& holds_marker) {
  if (!executable.is_absolute() || !executable.has_parent_path()) return std::nullopt;
  std::filesystem::path bundle = executable.parent_path();
  if (bundle.string().find("Contents/MacOS") != std::string::npos) {
    // For example, /opt/X.app/Contents/MacOS/run gives /opt/X.app.
    bundle = bundle.parent_path().parent_path();
  }
  // A program directly under / would make the whole root its bundle, so it is refused before the
  // marker is looked for.
  if (bundle.empty() || bundle == bundle.root_path()) return std::nullopt;
  if (!holds_marker(bundle)) return std::nullopt;
  return bundle;
}

Result<std::filesystem::path> running_bundle() {
  const auto executable = platform::executable_path();
  if (!executable) return make_error(std::string(kNoBundle));
  auto bundle = bundle_of_executable(*executable, [](const std::filesystem::path& dir) {
    // With an error code, a failed lookup counts as no marker instead of throwing.
    std::error_code e;
    return std::filesystem::is_regular_file(dir / kBundleMarker, e);
  });
  if (!bundle) return make_error(std::string(kNoBundle));
  return *bundle;
}

}  // namespace parvell::update
