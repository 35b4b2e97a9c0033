// parvell-swap VERSION PACKAGE SIGNATURE: installs a release over the bundle that holds this
// helper, as root. The program runs it through pkexec when its user may not replace the bundle.
//
// Nothing that the calling user could change is trusted or run: the helper reads the package and
// its signature (given as paths it opens itself with the calling user's file-system identity, as
// pkexec names the caller, so that it reads nothing that the caller may not; bounded in size)
// once into memory, verifies them
// with the release key built into it, unpacks them into a root-owned staging directory beside the
// bundle, checks that the result is a runnable bundle of this program at VERSION, newer than the
// installed one, gives every file to the owner of the bundle directory, writes the tree to disk
// and exchanges it for the bundle in one atomic step. It refuses to run when its own file, the
// bundle's directory or any directory above them may be written by anyone but root (a sticky
// directory that everyone may write is accepted only above the bundle's), when its file has
// another name (a hard link) too, or when the bundle's marker is not root's; it reads nothing
// from its environment but the caller's user id that pkexec sets. Its errors name what failed,
// never bytes or sizes of what it read.
//
// On success it prints "swapped" and ends; a process of its own keeps the previous version, locked
// so that another run beside it leaves it alone, and waits on standard input (a socket from the
// program, which holds it while the new version is on probation) for the verdict: "keep" removes
// the previous version; "restore", anything else, or the end of the input (the program and its
// watch are gone) put it back, and "restore" is answered with "restored". An input that is not a
// socket (an administrator running it by hand) keeps the new version. Failures before the exchange
// leave the bundle untouched and end with status 3 and "parvell-swap: " and the reason on standard
// error.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "build_config.h"
#include "common/semver.h"
#include "platform/file.h"
#include "platform/local_socket.h"
#include "platform/process.h"
#include "platform/system.h"
#include "update/bundle.h"
#include "update/install.h"
#include "update/signature.h"
#include "update/unpack.h"
#include "update_build.h"

namespace {

namespace fs = std::filesystem;
using namespace parvell;
using namespace parvell::update;

constexpr std::string_view kStagingPrefix = ".parvell-staging-";
constexpr std::size_t kMaxSignatureBytes = 64 * 1024;

// Ends the helper at once (no destructor, no exit handler runs) with its reason.
[[noreturn]] void refuse(const std::string& why) {
  const std::string line = std::string(kHelperErrorPrefix) + why + "\n";
  const std::string_view pieces[] = {line};
  (void)platform::write_gathered(platform::kStandardError, pieces);
  std::_Exit(kHelperRefused);
}

std::string os_error(int error) {
  return platform::error_text(error) + " (os error " + std::to_string(error) + ")";
}

// Root may write it, nobody else: owned by root, no write bit for group or others. A directory
// above the bundle's that everyone may write to but whose sticky bit keeps others from renaming or
// removing what they do not own (/tmp) is safe to pass through when root owns it; the bundle's
// own directory and the helper's file are not: there, others' files would be replaced.
bool only_root_writes(const platform::FileStatus& st, bool sticky_passes) {
  if (st.owner != 0) return false;
  if ((st.permissions & (platform::kGroupWrite | platform::kOthersWrite)) == 0) return true;
  return sticky_passes && st.kind == platform::FileKind::Directory &&
         (st.permissions & platform::kSticky) != 0;
}

fs::path own_path() {
  auto path = platform::executable_path();
  if (!path) refuse(path.error());
  return *path;
}

void check_own_place(const fs::path& self) {
  fs::path at = self;
  for (;;) {
    platform::FileStatus st;
    if (const int failed = platform::file_status(at, st, platform::Links::DoNotFollow);
        failed != 0) {
      refuse("cannot read " + at.string() + ": " + os_error(failed));
    }
    const bool own = at == self || at == self.parent_path();
    if (st.kind == platform::FileKind::SymbolicLink || !only_root_writes(st, !own) ||
        (at == self && (st.permissions & platform::kSticky) != 0)) {
      refuse(at.string() + " may be changed by another user than root; refusing to run from it");
    }
    // Another name of the same file may sit in a directory that its owner controls.
    if (at == self && st.links != 1) {
      refuse(at.string() + " has more than one name; refusing to run from it");
    }
    if (at == at.root_path()) break;
    at = at.parent_path();
  }
}

// The marker that tells the installed version: root's, written by nobody else.
void check_marker_owner(const fs::path& bundle) {
  platform::FileStatus st;
  const fs::path marker = bundle / kBundleMarker;
  if (platform::file_status(marker, st, platform::Links::DoNotFollow) != 0 ||
      st.kind != platform::FileKind::Regular || !only_root_writes(st, false)) {
    refuse("the marker " + marker.string() + " is not root's; refusing to install over it");
  }
}

// Who called, as pkexec tells it (PKEXEC_UID); the real user otherwise (run by root itself).
struct Caller {
  unsigned uid = 0;
  unsigned gid = 0;
};

Caller calling_user() {
  Caller caller{platform::real_user(), platform::real_group()};
  const char* named = std::getenv("PKEXEC_UID");
  if (named == nullptr) return caller;
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(named, &end, 10);
  if (errno != 0 || end == named || *end != '\0' || uid > 0xFFFFFFFEul) {
    refuse("pkexec named no calling user");
  }
  caller.uid = static_cast<unsigned>(uid);
  caller.gid = platform::primary_group_of(caller.uid).value_or(65534);
  return caller;
}

// Reads a regular file named by the caller, at most `limit` bytes, as the caller (with the
// caller's file-system identity and none of root's groups: a file the caller may not read, a
// root-only file named as the signature, stays closed). It is opened without following it into
// a device, a FIFO or anything else that could block or act on opening.
std::vector<std::uint8_t> read_input(const char* path, std::uint64_t limit, const char* what,
                                     const Caller& caller) {
  const platform::FileIdentity as_caller(caller.uid, caller.gid);
  if (as_caller.failure() == platform::FileIdentity::Failure::Groups) {
    refuse("cannot drop the administrator's groups");
  }
  if (as_caller.failure() != platform::FileIdentity::Failure::None) {
    refuse("cannot take the calling user's identity");
  }
  int error = 0;
  const platform::OwnedFd handle = platform::open_for_inspection(path, error);
  platform::FileStatus st;
  if (handle) error = platform::file_status(handle.get(), st);
  if (error != 0) refuse(std::string("cannot open the ") + what + ": " + os_error(error));
  if (st.kind != platform::FileKind::Regular) refuse(std::string("the ") + what + " is not a file");
  if (st.size > limit) refuse(std::string("the ") + what + " is larger than a release may be");
  const platform::OwnedFd fd = platform::reopen_for_reading(handle.get(), error);
  if (!fd) refuse(std::string("cannot read the ") + what + ": " + os_error(error));
  std::vector<std::uint8_t> bytes;
  char buffer[1 << 16];
  for (;;) {
    std::size_t n = 0;
    if (const int failed = platform::read_some(fd.get(), buffer, n); failed != 0) {
      refuse(std::string("cannot read the ") + what + ": " + os_error(failed));
    }
    if (n == 0) break;
    if (bytes.size() + n > limit) {
      refuse(std::string("the ") + what + " is larger than a release may be");
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  return bytes;
}

// Staging directories of earlier runs that were killed, and that no running helper holds.
void remove_abandoned_staging(const fs::path& parent) {
  std::error_code error;
  fs::directory_iterator entries(parent, error);
  std::vector<fs::path> abandoned;
  for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
    const fs::path& path = entries->path();
    if (!path.filename().string().starts_with(kStagingPrefix)) continue;
    platform::FileStatus st;
    if (platform::file_status(path, st, platform::Links::DoNotFollow) != 0 ||
        st.kind != platform::FileKind::Directory || st.owner != 0) {
      continue;
    }
    if (platform::lock_directory(path, false)) abandoned.push_back(path);
  }
  for (const fs::path& path : abandoned) remove_tree(path);
}

Status give_tree(const fs::path& root, unsigned uid, unsigned gid) {
  if (const int failed = platform::set_owner(root, uid, gid); failed != 0) {
    return make_error(os_error(failed));
  }
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (const int failed = platform::set_owner(it->path(), uid, gid); failed != 0) {
      return make_error("cannot give " + it->path().string() +
                        " to its owner: " + os_error(failed));
    }
  }
  if (error) return make_error("cannot read " + root.string() + ": " + error.message());
  return {};
}

// The previous version now sits in `staging`. Waits for the program's verdict and acts on it:
// only an explicit "keep" keeps the new version. The wait lasts as long as the program holds the
// channel open (its probation, which a Quit by the user interrupts without ending it).
void keep_until_verdict(const fs::path& staging, const fs::path& bundle) {
  const bool channel =
      platform::socket_type(platform::kStandardInput) != platform::SocketType::NotASocket;
  const std::string verdict =
      channel ? platform::receive_line(platform::kStandardInput, 256, std::nullopt)
              : std::string(kHelperKeep);
  if (verdict != kHelperKeep) {
    std::string answer = std::string(kHelperRestored);
    if (const int failed = platform::exchange_directories(staging, bundle); failed != 0)
      answer = os_error(failed);
    (void)flush_directory(bundle.parent_path());
    answer += "\n";
    if (verdict == kHelperRestore) (void)platform::send_all(platform::kStandardInput, answer);
  }
  remove_tree(staging);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing of the caller's surroundings: no environment, the files it makes are root's own.
  const Caller caller = calling_user();
  platform::clear_environment();
  platform::set_creation_mask(022);
  if (argc != 4) refuse("usage: parvell-swap VERSION PACKAGE SIGNATURE");
  if (platform::own_user() != 0) refuse("must be run as root (through pkexec)");
  const std::string version = argv[1];

  const fs::path self = own_path();
  check_own_place(self);
  const fs::path bundle = self.parent_path();
  const fs::path parent = bundle.parent_path();
  const std::string identifier = parvell::config::build::kIdentifier;

  check_marker_owner(bundle);
  auto installed = read_bundle_marker(bundle);
  if (!installed)
    refuse("the bundle " + bundle.string() + " is not a release: " + installed.error());
  if (installed->identifier != identifier) refuse("the bundle is not this program's");
  auto wanted = SemVer::parse(version);
  auto current = SemVer::parse(installed->version);
  if (!wanted) refuse("the version " + version + " is not a semantic version");
  if (current && !(*current < *wanted)) {
    refuse("version " + version + " is not newer than the installed " + installed->version);
  }

  const auto package =
      read_input(argv[2], parvell::update::build::kMaxPackageBytes, "package", caller);
  const auto signature_bytes = read_input(argv[3], kMaxSignatureBytes, "signature", caller);
  const std::string signature(signature_bytes.begin(), signature_bytes.end());
  if (Status verified = verify(package, signature, parvell::config::build::kUpdatePubkey, version,
                               SignedVersionRule::Optional);
      !verified) {
    // The verifier's own text may quote what it read (a byte and its offset): not repeated.
    refuse("the package and its signature do not verify with this program's release key");
  }

  platform::FileStatus bundle_stat;
  if (platform::file_status(bundle, bundle_stat, platform::Links::DoNotFollow) != 0 ||
      bundle_stat.kind != platform::FileKind::Directory) {
    refuse("cannot read the bundle " + bundle.string());
  }
  remove_abandoned_staging(parent);
  fs::path staging;
  if (const int failed = platform::make_temporary_directory(parent, kStagingPrefix, staging);
      failed != 0) {
    refuse("cannot stage the update: " + os_error(failed));
  }
  // Held while this run works in it; after the exchange the lock moves to what the staging path
  // then holds, the kept previous version, so that another run in the same parent leaves that
  // alone as long as the verdict is awaited.
  platform::OwnedFd held = platform::lock_directory(staging, true);

  Status prepared = unpack(package, staging);
  if (prepared) prepared = check_bundle_content(staging, identifier, version);
  if (prepared) prepared = give_tree(staging, bundle_stat.owner, bundle_stat.group);
  if (prepared) prepared = set_bundle_mode(staging);
  if (prepared) prepared = flush_tree(staging);
  if (prepared) {
    if (const int failed = platform::exchange_directories(staging, bundle); failed != 0) {
      prepared = make_error("cannot exchange the bundles: " + os_error(failed));
    }
  }
  if (!prepared) {
    remove_tree(staging);
    refuse(prepared.error());
  }
  (void)flush_directory(parent);
  // Open until the helper's processes have ended: the process that waits for the verdict holds
  // it on.
  const platform::OwnedFd kept_lock = platform::lock_directory(staging, true);
  held.reset();

  const std::string swapped = std::string(kHelperSwapped) + "\n";
  const std::string_view pieces[] = {swapped};
  (void)platform::write_gathered(platform::kStandardOutput, pieces);

  // The wait for the verdict runs on in a process of its own, with no output: whoever runs the
  // helper sees it end now.
  if (!platform::run_detached([&] { keep_until_verdict(staging, bundle); })) remove_tree(staging);
  return 0;
}
