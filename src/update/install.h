// Installing a verified release package over the running program's bundle.
//
// Where the user may replace the bundle, the signature is checked again, the package is unpacked
// beside the bundle (on the same file system), its content is checked and written to disk, and
// the two directories are exchanged in one atomic step (or with two renames). Where the user may
// not, the bundle's own helper does all of that as root through pkexec: it reads the package and
// its signature itself and installs nothing that the user could have changed. Either way the
// version that was replaced is kept (a KeptVersion) until the caller knows whether the new one
// starts; a failure leaves the old bundle in place, or, if putting it back failed, reports where
// the previous version was left.
//
// Threads: blocks on the file system and, for the administrator path, on the prompt; call it
// from a background thread, never from the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/file.h"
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
  // The identifier that the package's marker must name.
  std::string identifier;
  // Runs a program as the administrator: pkexec PROGRAM ARGS...
  std::string pkexec = "/usr/bin/pkexec";
  // Exchanges two directories atomically; answers 0 or an errno value.
  // platform::exchange_directories when empty.
  std::function<int(const std::filesystem::path& a, const std::filesystem::path& b)> exchange;

  // TMPDIR and HOME of this process.
  static InstallEnvironment from_process();
};

// The version that an installation replaced, kept until the new version has shown that it
// starts. Destroying one that was neither discarded, restored nor handed on discards it.
class KeptVersion {
 public:
  KeptVersion() = default;
  KeptVersion(KeptVersion&& other) noexcept;
  KeptVersion& operator=(KeptVersion&& other) noexcept;
  KeptVersion(const KeptVersion&) = delete;
  KeptVersion& operator=(const KeptVersion&) = delete;
  ~KeptVersion();

  // Kept by this process: `previous` holds the old version; `work` lists the work directories
  // to remove once decided.
  static KeptVersion in_directory(std::filesystem::path bundle, std::filesystem::path previous,
                                  std::vector<std::filesystem::path> work);
  // Kept by the privileged helper, which waits on `channel` for the decision about `bundle`.
  static KeptVersion with_helper(platform::OwnedFd channel, std::filesystem::path bundle);

  // Whether a previous version can still be put back.
  bool restorable() const { return kind_ != Kind::None; }
  // The bundle path that the new version took.
  const std::filesystem::path& bundle() const { return bundle_; }
  // What hand_on() would give, for a record on disk; the helper's channel is not in it. This
  // object keeps the kept version.
  nlohmann::json describe() const;

  // The new version runs: the previous one goes.
  void discard();
  // The new version does not start: the previous one goes back to the bundle path, and the new
  // one goes. Fails with the reason when that did not happen.
  Status restore();

  // For another process of this user that takes the decision over: what it needs, and in
  // `channel` the descriptor that it must inherit (empty: none), for the caller to hand down.
  // This object then forgets the kept version.
  nlohmann::json hand_on(platform::OwnedFd& channel);
  // The counterpart of hand_on(), in the process that takes over.
  static Result<KeptVersion> take_over(const nlohmann::json& description);

 private:
  enum class Kind { None, Directory, Helper };
  void reset();

  Kind kind_ = Kind::None;
  std::filesystem::path bundle_;
  std::filesystem::path previous_;
  std::vector<std::filesystem::path> work_;
  std::vector<platform::OwnedFd> locks_;  // held on the work directories while they are in use
  platform::OwnedFd channel_;
};

// Installs `package` (a gzip-compressed tar archive whose entries lie under one top-level
// directory) over `bundle`. The package is verified against the release's signature first;
// nothing on disk changes when that fails, nor when the package is not a runnable bundle of this
// program at the announced version.
Result<KeptVersion> install(std::span<const std::uint8_t> package, const Release& release,
                            const std::filesystem::path& bundle,
                            const InstallEnvironment& environment);

// The privileged helper's words on the channel and its output.
inline constexpr std::string_view kHelperSwapped = "swapped";
inline constexpr std::string_view kHelperKeep = "keep";
inline constexpr std::string_view kHelperRestore = "restore";
inline constexpr std::string_view kHelperRestored = "restored";
// How the helper starts the text of a failure on its error output.
inline constexpr std::string_view kHelperErrorPrefix = "parvell-swap: ";
// The helper's exit status when it refused the package or failed before the exchange, with its
// reason on its error output.
inline constexpr int kHelperRefused = 3;

}  // namespace parvell::update
