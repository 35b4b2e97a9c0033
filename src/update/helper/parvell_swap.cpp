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
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "build_config.h"
#include "common/semver.h"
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

[[noreturn]] void refuse(const std::string& why) {
  std::string line = std::string(kHelperErrorPrefix) + why + "\n";
  (void)!write(2, line.data(), line.size());
  _exit(kHelperRefused);
}

std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// Root may write it, nobody else: owned by root, no write bit for group or others. A directory
// above the bundle's that everyone may write to but whose sticky bit keeps others from renaming or
// removing what they do not own (/tmp) is safe to pass through when root owns it; the bundle's
// own directory and the helper's file are not: there, others' files would be replaced.
bool only_root_writes(const struct stat& st, bool sticky_passes) {
  if (st.st_uid != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return sticky_passes && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

fs::path own_path() {
  auto path = platform::executable_path();
  if (!path) refuse(path.error());
  return *path;
}

void check_own_place(const fs::path& self) {
  fs::path at = self;
  for (;;) {
    struct stat st {};
    if (lstat(at.c_str(), &st) != 0) refuse("cannot read " + at.string() + ": " + os_error(errno));
    const bool own = at == self || at == self.parent_path();
    if (S_ISLNK(st.st_mode) || !only_root_writes(st, !own) ||
        (at == self && (st.st_mode & S_ISVTX) != 0)) {
      refuse(at.string() + " may be changed by another user than root; refusing to run from it");
    }
    // Another name of the same file may sit in a directory that its owner controls.
    if (at == self && st.st_nlink != 1) {
      refuse(at.string() + " has more than one name; refusing to run from it");
    }
    if (at == at.root_path()) break;
    at = at.parent_path();
  }
}

// The marker that tells the installed version: root's, written by nobody else.
void check_marker_owner(const fs::path& bundle) {
  struct stat st {};
  const fs::path marker = bundle / kBundleMarker;
  if (lstat(marker.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !only_root_writes(st, false)) {
    refuse("the marker " + marker.string() + " is not root's; refusing to install over it");
  }
}

// Who called, as pkexec tells it (PKEXEC_UID); the real user otherwise (run by root itself).
struct Caller {
  uid_t uid = 0;
  gid_t gid = 0;
};

Caller calling_user() {
  Caller caller{getuid(), getgid()};
  const char* named = std::getenv("PKEXEC_UID");
  if (named == nullptr) return caller;
  char* end = nullptr;
  errno = 0;
  const unsigned long uid = std::strtoul(named, &end, 10);
  if (errno != 0 || end == named || *end != '\0' || uid > 0xFFFFFFFEul) {
    refuse("pkexec named no calling user");
  }
  caller.uid = static_cast<uid_t>(uid);
  const passwd* entry = getpwuid(caller.uid);
  caller.gid = entry != nullptr ? entry->pw_gid : static_cast<gid_t>(65534);
  return caller;
}

// Opens with the caller's file-system identity and none of root's groups: a file the caller may
// not read (a root-only file named as the signature) stays closed.
class AsCaller {
 public:
  explicit AsCaller(const Caller& caller) {
    if (setgroups(0, nullptr) != 0) refuse("cannot drop the administrator's groups");
    setfsgid(caller.gid);
    setfsuid(caller.uid);
    if (static_cast<uid_t>(setfsuid(caller.uid)) != caller.uid ||
        static_cast<gid_t>(setfsgid(caller.gid)) != caller.gid) {
      refuse("cannot take the calling user's identity");
    }
  }
  ~AsCaller() {
    setfsuid(0);
    setfsgid(0);
  }
  AsCaller(const AsCaller&) = delete;
  AsCaller& operator=(const AsCaller&) = delete;
};

// Reads a regular file named by the caller, at most `limit` bytes, as the caller. It is opened
// without following it into a device, a FIFO or anything else that could block or act on opening.
std::vector<std::uint8_t> read_input(const char* path, std::uint64_t limit, const char* what,
                                     const Caller& caller) {
  AsCaller as_caller(caller);
  const int handle = open(path, O_PATH | O_CLOEXEC);
  struct stat st {};
  if (handle < 0 || fstat(handle, &st) != 0) {
    refuse(std::string("cannot open the ") + what + ": " + os_error(errno));
  }
  if (!S_ISREG(st.st_mode)) refuse(std::string("the ") + what + " is not a file");
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    refuse(std::string("the ") + what + " is larger than a release may be");
  }
  const std::string reopen = "/proc/self/fd/" + std::to_string(handle);
  const int fd = open(reopen.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  close(handle);
  if (fd < 0) refuse(std::string("cannot read the ") + what + ": " + os_error(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse(std::string("cannot read the ") + what + ": " + os_error(errno));
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      refuse(std::string("the ") + what + " is larger than a release may be");
    }
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  close(fd);
  return bytes;
}

// Staging directories of earlier runs that were killed, and that no running helper holds.
void remove_abandoned_staging(const fs::path& parent) {
  DIR* dir = opendir(parent.c_str());
  if (dir == nullptr) return;
  std::vector<fs::path> abandoned;
  while (const dirent* entry = readdir(dir)) {
    if (!std::string_view(entry->d_name).starts_with(kStagingPrefix)) continue;
    const fs::path path = parent / entry->d_name;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0) continue;
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) abandoned.push_back(path);
    close(fd);
  }
  closedir(dir);
  for (const fs::path& path : abandoned) remove_tree(path);
}

Status give_tree(const fs::path& root, uid_t uid, gid_t gid) {
  if (lchown(root.c_str(), uid, gid) != 0) return make_error(os_error(errno));
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (lchown(it->path().c_str(), uid, gid) != 0) {
      return make_error("cannot give " + it->path().string() + " to its owner: " + os_error(errno));
    }
  }
  if (error) return make_error("cannot read " + root.string() + ": " + error.message());
  return {};
}

// The previous version now sits in `staging`. Waits for the program's verdict and acts on it:
// only an explicit "keep" keeps the new version. The wait lasts as long as the program holds the
// channel open (its probation, which a Quit by the user interrupts without ending it).
void keep_until_verdict(const fs::path& staging, const fs::path& bundle) {
  int type = 0;
  socklen_t length = sizeof type;
  const bool channel = getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &length) == 0;
  std::string verdict = channel ? std::string() : std::string(kHelperKeep);
  if (channel) {
    for (;;) {
      char buffer[64];
      const ssize_t n = recv(0, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      verdict.append(buffer, static_cast<std::size_t>(n));
      if (verdict.find('\n') != std::string::npos || verdict.size() > 256) break;
    }
    verdict = verdict.substr(0, verdict.find('\n'));
  }
  if (verdict != kHelperKeep) {
    std::string answer = std::string(kHelperRestored);
    if (const int failed = platform::exchange_directories(staging, bundle); failed != 0)
      answer = os_error(failed);
    (void)flush_directory(bundle.parent_path());
    answer += "\n";
    if (verdict == kHelperRestore) (void)send(0, answer.data(), answer.size(), MSG_NOSIGNAL);
  }
  remove_tree(staging);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing of the caller's surroundings: no environment, the files it makes are root's own.
  const Caller caller = calling_user();
  clearenv();
  umask(022);
  if (argc != 4) refuse("usage: parvell-swap VERSION PACKAGE SIGNATURE");
  if (geteuid() != 0) refuse("must be run as root (through pkexec)");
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

  struct stat bundle_stat {};
  if (lstat(bundle.c_str(), &bundle_stat) != 0 || !S_ISDIR(bundle_stat.st_mode)) {
    refuse("cannot read the bundle " + bundle.string());
  }
  remove_abandoned_staging(parent);
  std::string pattern = (parent / (std::string(kStagingPrefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) refuse("cannot stage the update: " + os_error(errno));
  const fs::path staging = pattern;
  // Held while this run works in it; after the exchange the lock moves to what the staging path
  // then holds, the kept previous version, so that another run in the same parent leaves that
  // alone as long as the verdict is awaited.
  int held = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (held >= 0) (void)flock(held, LOCK_EX);

  Status prepared = unpack(package, staging);
  if (prepared) prepared = check_bundle_content(staging, identifier, version);
  if (prepared) prepared = give_tree(staging, bundle_stat.st_uid, bundle_stat.st_gid);
  if (prepared && chmod(staging.c_str(), 0755) != 0) prepared = make_error(os_error(errno));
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
  const int kept_lock = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (kept_lock >= 0) (void)flock(kept_lock, LOCK_EX);
  if (held >= 0) close(held);
  held = -1;

  const std::string swapped = std::string(kHelperSwapped) + "\n";
  (void)!write(1, swapped.data(), swapped.size());

  // The wait for the verdict runs on in a process of its own, with no output: whoever runs the
  // helper sees it end now.
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
      if (null > 2) close(null);
    }
    keep_until_verdict(staging, bundle);
    _exit(0);
  }
  if (child < 0) remove_tree(staging);
  return 0;
}
