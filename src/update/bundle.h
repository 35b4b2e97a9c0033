// Where the running program's release bundle is. A bundle is the directory that holds the
// executable together with the marker file that the release tool writes; a program run from a
// build directory, /usr/bin or a distribution package has none, and is never updated in place.
// Pure path rules plus one look at the running executable; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/result.h"

namespace parvell::update {

// The marker file in a bundle: {"identifier": ..., "version": ...}.
inline constexpr std::string_view kBundleMarker = "bundle.json";
// The helper in a bundle that exchanges two directories for the administrator path.
inline constexpr std::string_view kSwapHelper = "parvell-swap";
inline constexpr std::string_view kNoBundle = "Failed to determine updater package extract path.";

// The bundle of `executable`: the directory that contains it, or, when that directory's path
// contains "Contents/MacOS", the directory two levels above. It counts only when
// `holds_marker` says that directory holds the marker file.
std::optional<std::filesystem::path> bundle_of_executable(
    const std::filesystem::path& executable,
    const std::function<bool(const std::filesystem::path& bundle)>& holds_marker);

// The running program's bundle, found from its executable; fails with kNoBundle.
Result<std::filesystem::path> running_bundle();

}  // namespace parvell::update
