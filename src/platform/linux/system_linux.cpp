// The operating system's services on Linux: /proc for the process's own file and arguments,
// getrandom, prctl, syncfs, memfd_create, and pkexec-style launchers started as any process is
// (platform/process.h).
#include "platform/system.h"

#include "platform/file.h"
#include "platform/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <malloc.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace parvell::platform {
namespace {

// What the operating system says about `error`, as "Permission denied (os error 13)".
std::string os_error(int error) {
  return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

constexpr std::size_t kMostOutput = 16 * 1024;

}  // namespace

Result<std::filesystem::path> executable_path() {
  std::error_code error;
  // The overload with an error_code turns a failed lookup into an error result instead of an
  // exception.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("cannot find the program's own file: " + error.message());
  return path;
}

std::string own_executable_reference() {
  // The kernel follows this link to the running executable itself, so it still works after the
  // file was renamed. "self" is whichever process opens the path, so it must be started from this
  // process and not handed to another one.
  return "/proc/self/exe";
}

std::vector<std::string> program_arguments() {
  std::vector<std::string> args;
  FILE* file = std::fopen("/proc/self/cmdline", "rbe");
  if (!file) return args;
  std::string all;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) all.append(chunk, got);
  std::fclose(file);
  std::size_t start = 0;
  // Each argument ends in a NUL. For "app\0--x\0" the first pass takes bytes 0 to 2 and the second
  // 4 to 6; start is then 8, the size, so no empty argument is added at the end. Two NULs in a row
  // yield an empty argument, which is kept.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

Status fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
  // continues behind what is already filled. An empty span succeeds without a call.
  while (filled < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error("the system's entropy source failed: " + os_error(errno));
    }
    filled += static_cast<std::size_t>(n);
  }
  return {};
}

void give_large_blocks_back() {
  // A fixed threshold also turns off the allocator's own rule that raises it to the size of
  // each large block freed, after which such blocks come from the reused heap instead.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

void set_thread_name(std::string_view name) {
  // The kernel keeps 15 bytes and the terminating NUL.
  std::string kept(name.substr(0, 15));
  prctl(PR_SET_NAME, kept.c_str(), 0, 0, 0);
}

bool has_network_address() {
  ifaddrs* list = nullptr;
  // When the list cannot be read, nothing says the network is gone.
  if (getifaddrs(&list) != 0) return true;
  bool found = false;
  for (ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    // An interface without a carrier, or with only an IPv6 link-local address, reaches no
    // service.
    if (!(entry->ifa_flags & IFF_UP) || !(entry->ifa_flags & IFF_RUNNING)) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    if (family == AF_INET6 &&
        IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr)) {
      continue;
    }
    found = true;
  }
  freeifaddrs(list);
  return found;
}

std::string network_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::vector<std::string> entries;
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || !(entry->ifa_flags & IFF_UP) ||
        !(entry->ifa_flags & IFF_RUNNING)) {
      continue;
    }
    const int family = entry->ifa_addr->sa_family;
    char text[INET6_ADDRSTRLEN] = "";
    if (family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                sizeof text);
    } else if (family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                sizeof text);
    } else {
      continue;
    }
    entries.push_back(std::string(entry->ifa_name ? entry->ifa_name : "") + "=" + text);
  }
  freeifaddrs(list);
  std::sort(entries.begin(), entries.end());
  std::string out;
  for (const auto& e : entries) out += e + " ";
  return out;
}

Status flush_file_system(const std::filesystem::path& path) {
  // One flush of the whole file system: every file and directory below `path` is written
  // through with a single journal commit, where an fsync of each file would commit once per
  // file.
  int error = 0;
  const OwnedFd fd = open_read_only(path, error, true);
  if (!fd) return make_error("could not open " + path.string() + ": " + os_error(error));
  if (::syncfs(fd.get()) != 0) {
    return make_error("could not write " + path.string() + " to disk: " + os_error(errno));
  }
  return {};
}

// ---- MemoryFile -------------------------------------------------------------------------------

MemoryFile::MemoryFile(std::string_view name)
    : fd_(memfd_create(std::string(name).c_str(), MFD_CLOEXEC)), error_(fd_ ? 0 : errno) {}

Status MemoryFile::write(std::span<const std::uint8_t> bytes) {
  if (!fd_) return make_error(os_error(error_));
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return make_error(os_error(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::string MemoryFile::path() const {
  // By process id, not /proc/self: the path is opened by another process.
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd_.get());
}

// ---- the administrator --------------------------------------------------------------------------

Result<AdministratorRun> run_as_administrator(const std::string& launcher,
                                              const std::filesystem::path& program,
                                              const std::vector<std::string>& args, int input) {
  OwnedFd output, output_end;
  if (const int failed = make_pipe(output, output_end); failed != 0) {
    return make_error(os_error(failed));
  }
  std::vector<std::string> words{launcher, program.string()};
  words.insert(words.end(), args.begin(), args.end());
  auto started = start_process(launcher, words,
                               {{input, kStandardInput},
                                {output_end.get(), kStandardOutput},
                                {output_end.get(), kStandardError}});
  output_end.reset();
  if (!started) return make_error("could not run " + launcher + ": " + started.error());
  AdministratorRun run;
  char buffer[4096];
  for (;;) {
    std::size_t got = 0;
    if (read_some(output.get(), buffer, got) != 0 || got == 0) break;
    if (run.output.size() < kMostOutput) run.output.append(buffer, got);
  }
  output.reset();
  const auto end = wait_for_process(*started, true);
  if (!end) return make_error("could not learn how " + launcher + " ended");
  if (end->exit_status) run.status = *end->exit_status;
  if (end->signal) run.signal = *end->signal;
  return run;
}

}  // namespace parvell::platform
