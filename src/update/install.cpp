// Installs a release package: the unpacking of update/unpack.h, the platform's atomic exchange
// of directories, and its administrator run of the bundle's own helper where the user may not
// replace the bundle.
#include "update/install.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "logging/log.h"
#include "platform/file.h"
#include "platform/local_socket.h"
#include "platform/system.h"
#include "update/bundle.h"
#include "update/signature.h"
#include "update/unpack.h"

namespace parvell::update {

namespace fs = std::filesystem;

namespace {

// What the operating system says about `error`, as "Permission denied (os error 13)".
std::string os_error(int error) {
  return platform::error_text(error) + " (os error " + std::to_string(error) + ")";
}

bool permission_denied(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Whether this user may move the bundle: it leaves its parent (write and search there) for
// another directory, which rewrites its ".." entry (write there too).
bool may_replace(const fs::path& bundle) {
  return platform::may_change_entries(bundle.parent_path()) && platform::may_change_entries(bundle);
}

// The candidates on the bundle's file system that this user may write to, in order: TMPDIR
// (else /tmp), then the bundle's parent. Renames within one file system are what makes the
// exchange atomic; a candidate on another mount of the same file system (a bind mount) still
// refuses them, and the next one is tried.
std::vector<fs::path> work_directories(std::uint64_t bundle_device, const fs::path& bundle,
                                       const InstallEnvironment& environment) {
  const fs::path candidates[] = {fs::path(environment.tmpdir.value_or("/tmp")),
                                 bundle.parent_path()};
  std::vector<fs::path> usable;
  for (const fs::path& candidate : candidates) {
    platform::FileStatus st;
    if (!candidate.empty() && platform::file_status(candidate, st, platform::Links::Follow) == 0 &&
        st.kind == platform::FileKind::Directory && st.device == bundle_device &&
        platform::may_change_entries(candidate) &&
        std::find(usable.begin(), usable.end(), candidate) == usable.end()) {
      usable.push_back(candidate);
    }
  }
  return usable;
}

constexpr std::string_view kBackupPrefix = "parvell-current-";
constexpr std::string_view kNewPrefix = "parvell-update-";
constexpr std::string_view kBackupName = "current_app";
// The helper's answer is one short word.
constexpr std::size_t kMaxHelperAnswer = 4096;

// Removes the work directories that killed installations left in `work` (each one as large as
// the bundle). A directory counts as left behind when it is this user's and nothing holds its
// lock (a work directory in use is locked; the lock goes when the last process holding it ends,
// however it ends). A backup directory that still holds a previous version is kept: an
// installation killed between the two renames of the fallback leaves the only copy of the
// bundle there.
void remove_abandoned_work(const fs::path& work) {
  std::error_code error;
  fs::directory_iterator entries(work, error);
  std::vector<fs::path> abandoned;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path& path = entries->path();
    const std::string name = path.filename().string();
    const bool backup = name.starts_with(kBackupPrefix);
    if (!backup && !name.starts_with(kNewPrefix)) continue;
    platform::FileStatus st;
    if (platform::file_status(path, st, platform::Links::DoNotFollow) != 0 ||
        st.kind != platform::FileKind::Directory || st.owner != platform::own_user()) {
      continue;
    }
    if (!platform::lock_directory(path, false)) continue;
    if (backup &&
        platform::file_status(path / kBackupName, st, platform::Links::DoNotFollow) == 0) {
      continue;
    }
    abandoned.push_back(path);
  }
  for (const fs::path& path : abandoned) remove_tree(path);
}

Result<fs::path> make_temp_directory(const fs::path& parent, std::string_view prefix) {
  fs::path made;
  if (const int failed = platform::make_temporary_directory(parent, prefix, made); failed != 0) {
    return make_error(os_error(failed));
  }
  return made;
}

// After a failed installation: puts the previous version back beside the bundle (or in the
// home directory) when the bundle path is empty. Answers where the previous version now is,
// or nothing when there was nothing to recover.
std::optional<fs::path> recover(const fs::path& bundle, const fs::path& backup,
                                const fs::path& home) {
  std::error_code e;
  if (fs::exists(fs::symlink_status(bundle, e)) || !fs::exists(fs::symlink_status(backup, e))) {
    return std::nullopt;
  }
  const std::string name =
      bundle.stem().string() + " (previous version)" + bundle.extension().string();
  for (const fs::path& dir : {bundle.parent_path(), home}) {
    if (dir.empty()) continue;
    const fs::path target = dir / name;
    if (!fs::exists(fs::symlink_status(target, e)) && platform::rename_path(backup, target) == 0) {
      return target;
    }
  }
  return backup;
}

struct HelperOutcome {
  int status = -1;       // the exit status, or -1 when ended by a signal
  std::string output;    // what it wrote, both streams, bounded
  bool swapped = false;  // it said that the new version is in place
};

// Runs the helper as the administrator with `channel` as its standard input, and waits until it
// has ended. The helper leaves a process of its own waiting on the channel when it has swapped.
Result<HelperOutcome> run_helper(const std::string& launcher, const fs::path& helper,
                                 const std::vector<std::string>& args, int channel) {
  auto ran = platform::run_as_administrator(launcher, helper, args, channel);
  PARVELL_RETURN_IF_ERROR(ran);
  HelperOutcome outcome;
  outcome.status = ran->status;
  // The helper's words stand on lines of their own.
  std::string_view rest = ran->output;
  std::string errors;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line == kHelperSwapped) {
      outcome.swapped = true;
    } else if (!line.empty()) {
      if (!errors.empty()) errors += '\n';
      errors += line;
    }
  }
  outcome.output = std::move(errors);
  if (ran->status < 0) outcome.output = "ended by signal " + std::to_string(ran->signal);
  return outcome;
}

// The administrator path: the bundle's own helper, run as root through pkexec, reads the package
// and its signature from this process's memory files and does the whole installation itself.
Result<KeptVersion> install_as_administrator(std::span<const std::uint8_t> package,
                                             const Release& release, const fs::path& bundle,
                                             const InstallEnvironment& environment) {
  logging::debug(kLogTarget, "app installation needs admin privileges");
  auto fail = [](const std::string& why) -> Result<KeptVersion> {
    logging::error(kLogTarget, "failed to move the new app into place: " + why);
    return make_error(std::string(kAdminMoveFailed));
  };
  platform::MemoryFile package_file("parvell-update-package");
  platform::MemoryFile signature_file("parvell-update-signature");
  const std::string& signature = release.signature;
  if (Status written = package_file.write(package); !written) return fail(written.error());
  if (Status written = signature_file.write(
          std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
      !written) {
    return fail(written.error());
  }
  platform::OwnedFd ours;
  platform::OwnedFd helpers;
  if (const int failed = platform::make_socket_pair(ours, helpers); failed != 0) {
    return fail(os_error(failed));
  }
  auto ran =
      run_helper(environment.pkexec, bundle / kSwapHelper,
                 {release.version, package_file.path(), signature_file.path()}, helpers.get());
  helpers.reset();
  if (!ran) return fail(ran.error());
  if (ran->status == 0) {
    // A helper that says nothing of the exchange (pkexec replaced by something that keeps its
    // output) has already decided; the marker tells whether the new version is in place.
    auto marker = read_bundle_marker(bundle);
    if (ran->swapped) return KeptVersion::with_helper(std::move(ours), bundle);
    if (marker && marker->version == release.version) return KeptVersion();
    return fail("the helper ended without installing the update");
  }
  ours.reset();
  std::string why = ran->status >= 0 ? "pkexec exited with status " + std::to_string(ran->status)
                                     : "pkexec " + ran->output;
  if (ran->status >= 0 && !ran->output.empty()) why += ": " + ran->output;
  // The helper's own refusal (a package that is not a release of this program, a full disk)
  // is what the user needs to hear; pkexec's (a refused or cancelled prompt) is not.
  if (ran->status == kHelperRefused && ran->output.starts_with(kHelperErrorPrefix)) {
    logging::error(kLogTarget, "failed to install the update: " + ran->output);
    return make_error(ran->output.substr(kHelperErrorPrefix.size()));
  }
  return fail(why);
}

}  // namespace

// ---- KeptVersion ------------------------------------------------------------------------------

KeptVersion::KeptVersion(KeptVersion&& other) noexcept {
  *this = std::move(other);
}

KeptVersion& KeptVersion::operator=(KeptVersion&& other) noexcept {
  if (this == &other) return *this;
  discard();
  kind_ = other.kind_;
  bundle_ = std::move(other.bundle_);
  previous_ = std::move(other.previous_);
  work_ = std::move(other.work_);
  locks_ = std::move(other.locks_);
  channel_ = std::move(other.channel_);
  other.kind_ = Kind::None;
  other.locks_.clear();
  return *this;
}

KeptVersion::~KeptVersion() {
  discard();
}

KeptVersion KeptVersion::in_directory(fs::path bundle, fs::path previous,
                                      std::vector<fs::path> work) {
  KeptVersion kept;
  kept.kind_ = Kind::Directory;
  kept.bundle_ = std::move(bundle);
  kept.previous_ = std::move(previous);
  kept.work_ = std::move(work);
  for (const fs::path& dir : kept.work_) {
    // Free by now: the installation let go of it (or has ended, for a process taking over).
    if (platform::OwnedFd lock = platform::lock_directory(dir, false)) {
      kept.locks_.push_back(std::move(lock));
    }
  }
  return kept;
}

KeptVersion KeptVersion::with_helper(platform::OwnedFd channel, fs::path bundle) {
  KeptVersion kept;
  kept.kind_ = Kind::Helper;
  kept.channel_ = std::move(channel);
  kept.bundle_ = std::move(bundle);
  return kept;
}

void KeptVersion::reset() {
  locks_.clear();
  channel_.reset();
  work_.clear();
  kind_ = Kind::None;
}

void KeptVersion::discard() {
  if (kind_ == Kind::Directory) {
    for (const fs::path& dir : work_) remove_tree(dir);
  } else if (kind_ == Kind::Helper) {
    (void)platform::send_all(channel_.get(), std::string(kHelperKeep) + "\n");
  }
  reset();
}

Status KeptVersion::restore() {
  if (kind_ == Kind::None) return make_error("the previous version was not kept");
  Status result;
  if (kind_ == Kind::Directory) {
    int failure = platform::exchange_directories(previous_, bundle_);
    if (failure != 0 && !permission_denied(failure)) {
      // A file system without the exchange: the failed version moves aside first.
      const fs::path aside = previous_.string() + ".failed";
      failure = platform::rename_path(bundle_, aside);
      if (failure == 0) {
        failure = platform::rename_path(previous_, bundle_);
        if (failure != 0)
          (void)platform::rename_path(aside, bundle_);
        else
          remove_tree(aside);
      }
    }
    if (failure != 0) {
      result = make_error("could not put the previous version back from " + previous_.string() +
                          ": " + os_error(failure));
      // The previous version stays where it is, for the user to find.
      reset();
      return result;
    }
    (void)flush_directory(bundle_.parent_path());
    for (const fs::path& dir : work_) remove_tree(dir);
  } else {
    if (const int failed = platform::send_all(channel_.get(), std::string(kHelperRestore) + "\n");
        failed != 0) {
      result = make_error("could not reach the helper: " + os_error(failed));
    } else {
      // The helper answers once the exchange is done; it never takes long, but is bounded in
      // time and size.
      const std::string answer =
          platform::receive_line(channel_.get(), kMaxHelperAnswer, std::chrono::seconds(30));
      if (answer != kHelperRestored) {
        result = make_error(answer.empty() ? "the helper did not answer"
                                           : "the helper could not put it back: " + answer);
      }
    }
  }
  reset();
  return result;
}

nlohmann::json KeptVersion::describe() const {
  if (kind_ == Kind::Directory) {
    std::vector<std::string> work;
    for (const fs::path& dir : work_) work.push_back(dir.string());
    return {{"kind", "directory"},
            {"bundle", bundle_.string()},
            {"previous", previous_.string()},
            {"work", work}};
  }
  if (kind_ == Kind::Helper) return {{"kind", "helper"}, {"bundle", bundle_.string()}};
  return nullptr;
}

nlohmann::json KeptVersion::hand_on(platform::OwnedFd& channel) {
  nlohmann::json out = describe();
  if (kind_ == Kind::Helper) {
    out["channel"] = channel_.get();
    // The descriptor itself stays open for the process that inherits it.
    channel = std::move(channel_);
  }
  reset();
  return out;
}

Result<KeptVersion> KeptVersion::take_over(const nlohmann::json& description) {
  if (description.is_null()) return KeptVersion();
  const std::string kind = description.value("kind", "");
  if (kind == "directory") {
    std::vector<fs::path> work;
    for (const auto& dir : description.value("work", std::vector<std::string>{})) {
      work.emplace_back(dir);
    }
    return in_directory(description.value("bundle", ""), description.value("previous", ""),
                        std::move(work));
  }
  if (kind == "helper") {
    const int channel = description.value("channel", -1);
    if (channel < 0 || platform::socket_type(channel) != platform::SocketType::Stream) {
      return make_error("the helper's channel was not handed on");
    }
    return with_helper(platform::adopt_inherited(channel), description.value("bundle", ""));
  }
  return make_error("unknown kind of kept version");
}

// ---- installation -----------------------------------------------------------------------------

InstallEnvironment InstallEnvironment::from_process() {
  InstallEnvironment environment;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir != nullptr && *tmpdir != '\0') {
    environment.tmpdir = tmpdir;
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    environment.home = home;
  }
  return environment;
}

namespace {

// What an installation in one work directory came to: done (the kept version or the failure),
// or refused by the file system as a move across mounts before anything changed.
struct Attempt {
  std::optional<Result<KeptVersion>> outcome;
  bool cross_device = false;
};

Attempt install_in(std::span<const std::uint8_t> package, const Release& release,
                   const fs::path& bundle, const fs::path& work,
                   const InstallEnvironment& environment) {
  auto done = [](Result<KeptVersion> r) { return Attempt{std::move(r), false}; };
  remove_abandoned_work(work);
  auto backup_dir = make_temp_directory(work, kBackupPrefix);
  if (!backup_dir) return done(Error{backup_dir.error()});
  platform::OwnedFd backup_lock = platform::lock_directory(*backup_dir, true);
  auto new_dir = make_temp_directory(work, kNewPrefix);
  if (!new_dir) {
    remove_tree(*backup_dir);
    return done(Error{new_dir.error()});
  }
  platform::OwnedFd new_lock = platform::lock_directory(*new_dir, true);
  auto unlock = [&] {
    backup_lock.reset();
    new_lock.reset();
  };
  auto remove_both = [&] {
    remove_tree(*new_dir);
    remove_tree(*backup_dir);
    unlock();
  };

  // The new tree must be whole, this program's, and on the disk before it takes the bundle's
  // place: a power cut after the exchange must not find a half-written program.
  Status prepared = unpack(package, *new_dir);
  if (prepared) prepared = check_bundle_content(*new_dir, environment.identifier, release.version);
  if (prepared) prepared = set_bundle_mode(*new_dir);
  if (prepared) prepared = flush_tree(*new_dir);
  if (!prepared) {
    remove_both();
    return done(Error{prepared.error()});
  }

  const fs::path backup = *backup_dir / kBackupName;
  const auto& exchange =
      environment.exchange ? environment.exchange : platform::exchange_directories;
  int failure = exchange(*new_dir, bundle);
  if (failure == 0) {
    (void)flush_directory(bundle.parent_path());
    (void)flush_directory(work);
    (void)platform::touch(bundle);
    unlock();
    // The new directory now holds the previous version.
    return done(KeptVersion::in_directory(bundle, *new_dir, {*new_dir, *backup_dir}));
  }
  if (failure == EXDEV) {
    // Another mount of the bundle's file system: nothing has moved, and renames would fail the
    // same way.
    remove_both();
    return Attempt{std::nullopt, true};
  }
  if (permission_denied(failure)) {
    remove_both();
    return done(install_as_administrator(package, release, bundle, environment));
  }
  logging::debug(kLogTarget,
                 "cannot swap the app bundles (" + os_error(failure) + "), moving them instead");
  failure = platform::rename_path(bundle, backup);
  if (failure == EXDEV) {
    remove_both();
    return Attempt{std::nullopt, true};
  }
  if (failure == 0) {
    failure = platform::rename_path(*new_dir, bundle);
    if (failure != 0) (void)platform::rename_path(backup, bundle);
  }
  if (failure == 0) {
    (void)flush_directory(bundle.parent_path());
    (void)platform::touch(bundle);
    unlock();
    return done(KeptVersion::in_directory(bundle, backup, {*new_dir, *backup_dir}));
  }
  if (permission_denied(failure)) {
    remove_both();
    return done(install_as_administrator(package, release, bundle, environment));
  }
  if (const auto left = recover(bundle, backup, environment.home)) {
    logging::error(kLogTarget, "failed to install the update: " + os_error(failure));
    remove_tree(*new_dir);
    if (*left != backup) remove_tree(*backup_dir);
    unlock();
    return done(make_error(std::string(kRestoreFailed) + left->string()));
  }
  remove_both();
  return done(make_error(os_error(failure)));
}

}  // namespace

Result<KeptVersion> install(std::span<const std::uint8_t> package, const Release& release,
                            const fs::path& bundle, const InstallEnvironment& environment) {
  const Settings& settings = release.settings;
  if (Status verified = verify(package, release.signature, settings.pubkey, release.version,
                               settings.require_signed_version ? SignedVersionRule::Required
                                                               : SignedVersionRule::Optional);
      !verified) {
    return Error{verified.error()};
  }

  platform::FileStatus bundle_stat;
  if (const int failed = platform::file_status(bundle, bundle_stat, platform::Links::Follow);
      failed != 0) {
    return make_error(os_error(failed));
  }
  if (!may_replace(bundle)) {
    return install_as_administrator(package, release, bundle, environment);
  }
  const auto work = work_directories(bundle_stat.device, bundle, environment);
  if (work.empty()) return make_error(std::string(kNotSameMount));
  for (const fs::path& candidate : work) {
    Attempt attempt = install_in(package, release, bundle, candidate, environment);
    if (attempt.outcome) return std::move(*attempt.outcome);
    logging::debug(kLogTarget, "cannot move the bundle from " + candidate.string() +
                                   " (another mount), trying the next work directory");
  }
  return make_error(os_error(EXDEV));
}

}  // namespace parvell::update
