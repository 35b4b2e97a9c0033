// Installing a verified release package over the running program's bundle: the signature is
// checked again, the package is unpacked beside the bundle (on the same file system), and the
// two directories are exchanged in one atomic step, with renames, or through the administrator
// prompt when the user may not write there. A failure leaves the old bundle in place, or, if
// putting it back failed, reports where the previous version was left.
//
// Threads: blocks on the file system and, for the administrator path, on the prompt; call it
// from a background thread, never from the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "update/updater.h"

namespace parvell::update {

inline constexpr std::string_view kNotSameMount =
    "temp directory is not on the same mount point as the app";
inline constexpr std::string_view kAdminMoveFailed = "Failed to move the new app into place";
inline constexpr std::string_view kRestoreFailed =
    "failed to install the update and to restore the previous app, which was left at ";

// What the installation reads from its surroundings; tests give their own values.
struct InstallEnvironment {
  // $TMPDIR; /tmp when unset.
  std::optional<std::string> tmpdir;
  // Where the previous version goes when it cannot go back beside the bundle.
  std::filesystem::path home;
  // Runs `sh -c <command>` as the administrator.
  std::string pkexec = "/usr/bin/pkexec";
  // Exchanges two directories atomically; answers 0 or an errno value. renameat2 with
  // RENAME_EXCHANGE when empty.
  std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;

  // TMPDIR and HOME of this process.
  static InstallEnvironment from_process();
};

// Installs `package` (a gzip-compressed tar archive whose entries lie under one top-level
// directory) over `bundle`. The package is verified against the release's signature first;
// nothing on disk changes when that fails.
Status install(std::span<const std::uint8_t> package, const Release& release,
               const std::filesystem::path& bundle, const InstallEnvironment& environment);

// Unpacks the archive into the existing directory `destination`, dropping each entry's first
// path component. Refuses entries that would land outside it (absolute paths, "..", writes or
// hard links through a symbolic link, hard links to paths outside the tree) and entries that
// are not files, directories or links. Keeps permission bits (without set-id bits) and times.
Status unpack(std::span<const std::uint8_t> package, const std::filesystem::path& destination);

// "'text'" with each ' written as '\''.
std::string shell_word(std::string_view text);

// The command that the administrator path runs with `sh -c`: the helper exchanges the two
// directories ("swapped") or says "failed", and then two renames do the job.
std::string admin_swap_command(const std::filesystem::path& helper,
                               const std::filesystem::path& new_bundle,
                               const std::filesystem::path& bundle,
                               const std::filesystem::path& backup);

}  // namespace parvell::update
