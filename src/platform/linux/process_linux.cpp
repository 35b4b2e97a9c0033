// Processes on Linux: posix_spawn with file actions for the descriptors handed down, execv,
// waitpid, kill, process descriptors (pidfd) for processes that are not children, pipe2 and
// poll; setfsuid(2) for the file identity, fork(2) for a detached copy.
#include "platform/process.h"

#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Starts, replaces, waits for and ends processes, and sets up the surroundings of this one. A pid
// from start_process goes to wait_for_process, which works only for children; for other processes
// ProcessHandle holds a process descriptor and waits on it through wait_readable. Descriptors made
// by make_pipe close on exec, so a started program gets one only through the list given to
// start_process.
extern char** environ;

namespace parvell::platform {
namespace {

// The ELF identity of the code that runs this check.
constexpr unsigned char kOwnClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kOwnData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
constexpr std::uint16_t kOwnMachine =
#if defined(__x86_64__)
    EM_X86_64;
#elif defined(__aarch64__)
    EM_AARCH64;
#elif defined(__i386__)
    EM_386;
#elif defined(__arm__)
    EM_ARM;
#elif defined(__riscv)
    EM_RISCV;
#elif defined(__powerpc64__)
    EM_PPC64;
#elif defined(__s390x__)
    EM_S390;
#else
#error "the machine of this build has no ELF machine number here"
#endif

}  // namespace

// The executable is used as a path, without a search of PATH. A null environment passes on this
// process's own, while an empty list gives the child none. The caller has to collect the child
// with wait_for_process, or it stays a zombie once it ends.
Result<int> start_process(const std::string& executable, const std::vector<std::string>& arguments,
                          const std::vector<HandDown>& descriptors,
                          const std::vector<std::string>* environment) {
  if (executable.empty()) return make_error("no program to start");
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (environment != nullptr) {
    for (const auto& e : *environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Copies above every target first, so that no target is overwritten before it is read, and so
  // that dup2 onto the same number never keeps close-on-exec set.
  std::vector<OwnedFd> staged;
  for (const auto& [from, to] : descriptors) {
    if (from < 0 || to < 0) continue;
    // The copy takes the lowest free number from 64 up. Handing 5 to 1 might stage 64 and have the
    // child dup2 64 onto 1; the copy itself closes at exec.
    OwnedFd copy(::fcntl(from, F_DUPFD_CLOEXEC, 64));
    if (copy) posix_spawn_file_actions_adddup2(&actions, copy.get(), to);
    // The actions hold only descriptor numbers, so the copies must stay open until posix_spawn has
    // run.
    staged.push_back(std::move(copy));
  }
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(),
                               environment != nullptr ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return make_error(std::strerror(rc));
  return static_cast<int>(pid);
}

Error replace_process(const std::string& executable, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  if (argv.empty()) argv.push_back(const_cast<char*>(executable.c_str()));
  argv.push_back(nullptr);
  // A successful execv discards unwritten stdio buffers, so they are flushed first.
  std::fflush(nullptr);
  ::execv(executable.c_str(), argv.data());
  return make_error(std::strerror(errno));
}

std::vector<std::string> environment_entries() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) entries.emplace_back(*e);
  return entries;
}

std::optional<ProcessEnd> wait_for_process(int pid, bool block) {
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  // Without block, waitpid gives 0 while the child runs, so an empty result can mean still running
  // or a failed wait. A collected child cannot be waited for again.
  if (got != pid) return std::nullopt;
  ProcessEnd end;
  if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
  return end;
}

bool process_exists(int pid) {
  return pid > 0 && ::kill(pid, 0) == 0;
}

void kill_process(int pid) {
  // kill takes 0 as the caller's process group and -1 as every process it may signal, so neither
  // may get through.
  if (pid > 0) ::kill(pid, SIGKILL);
}

int own_process_id() {
  return static_cast<int>(::getpid());
}

// Once open, the descriptor goes on naming the same process even if its pid is given to another.
ProcessHandle ProcessHandle::open(int pid) {
  if (pid <= 0) return {};
  // The descriptor is opened close-on-exec.
  return ProcessHandle(OwnedFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))));
}

bool ProcessHandle::wait_for_end(std::chrono::milliseconds timeout) const {
  // A process descriptor can be read once its process has ended.
  return fd_ && wait_readable(fd_.get(), timeout);
}

void ProcessHandle::kill() const {
  if (fd_) (void)::syscall(SYS_pidfd_send_signal, fd_.get(), SIGKILL, nullptr, 0);
}

// A write to a pipe without a reader then fails with EPIPE instead of ending the process. Programs
// started later inherit this setting.
void ignore_broken_pipes() {
  std::signal(SIGPIPE, SIG_IGN);
}

void reopen_closed_standard_streams() {
  // open takes the lowest free number, so going upwards fills each gap in turn: with 0 and 2
  // closed, the first open gives 0 and the second 2.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened != fd) std::abort();
  }
}

bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  pthread_t thread;
  const int rc =
      pthread_create(&thread, &attr, run, const_cast<void*>(static_cast<const void*>(&work)));
  pthread_attr_destroy(&attr);
  if (rc != 0) return false;
  pthread_join(thread, nullptr);
  return true;
}

ProgramCheck check_program(const std::filesystem::path& path) {
  int error = 0;
  OwnedFd fd = open_read_only(path, error);
  if (!fd) return ProgramCheck::Missing;
  struct stat st {};
  unsigned char header[EI_NIDENT + 4] = {};
  ssize_t got = -1;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    got = ::read(fd.get(), header, sizeof header);
  }
  if (!S_ISREG(st.st_mode)) return ProgramCheck::NotAFile;
  if ((st.st_mode & S_IXUSR) == 0) return ProgramCheck::NotExecutable;
  if (got != static_cast<ssize_t>(sizeof header) || std::memcmp(header, ELFMAG, SELFMAG) != 0) {
    return ProgramCheck::NotAProgram;
  }
  // e_type is two bytes after e_ident, e_machine the two after it, in the file's byte order.
  const std::uint16_t machine =
      header[EI_DATA] == ELFDATA2LSB
          ? static_cast<std::uint16_t>(header[EI_NIDENT + 2] | (header[EI_NIDENT + 3] << 8))
          : static_cast<std::uint16_t>((header[EI_NIDENT + 2] << 8) | header[EI_NIDENT + 3]);
  // A little-endian x86-64 file holds 3E 00 in e_machine, read as 0x3E, which is EM_X86_64. A
  // 32-bit x86 program is refused on such a build even if the kernel could run it.
  if (header[EI_CLASS] != kOwnClass || header[EI_DATA] != kOwnData || machine != kOwnMachine) {
    return ProgramCheck::OtherMachine;
  }
  return ProgramCheck::Runs;
}

int make_pipe(OwnedFd& read_end, OwnedFd& write_end) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return 0;
}

bool wait_readable(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // A hang-up or error also makes poll return 1, so true means that a read will not block, not
    // that data is there.
    return ready > 0;
  }
}

// ---- the process's identity and surroundings ---------------------------------------------------

unsigned real_user() {
  return ::getuid();
}

unsigned real_group() {
  return ::getgid();
}

std::optional<unsigned> primary_group_of(unsigned user) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(user, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  return found->pw_gid;
}

FileIdentity::FileIdentity(unsigned user, unsigned group) {
  // Supplementary groups go first, as they would still open files to the new identity.
  if (::setgroups(0, nullptr) != 0) {
    failure_ = Failure::Groups;
    return;
  }
  // Each call answers the identity before it, which a second call therefore confirms.
  changed_ = true;
  previous_group_ = static_cast<unsigned>(::setfsgid(group));
  previous_user_ = static_cast<unsigned>(::setfsuid(user));
  // setfsuid reports no failure. Going from 0 to 1000, the first call answers 0 and this one 1000
  // if the change held, 0 if not.
  if (static_cast<unsigned>(::setfsuid(user)) != user ||
      static_cast<unsigned>(::setfsgid(group)) != group) {
    failure_ = Failure::Identity;
  }
}

// Has to run on the thread that built the object, because the file identity belongs to a thread.
FileIdentity::~FileIdentity() {
  if (!changed_) return;
  ::setfsuid(previous_user_);
  ::setfsgid(previous_group_);
}

void clear_environment() {
  ::clearenv();
}

void set_creation_mask(std::uint32_t bits) {
  ::umask(static_cast<mode_t>(bits & 0777));
}

// True in the parent says only that the copy was started, not that work succeeded. The child never
// returns from here.
bool run_detached(const std::function<void()>& work) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child > 0) return true;
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (null > 2) ::close(null);
  }
  // _exit follows, so copied exit handlers do not run twice, and text that work leaves in stdio
  // buffers is lost.
  work();
  ::_exit(0);
}

Result<std::vector<bool>> wait_any_readable(std::span<const int> fds,
                                            std::chrono::milliseconds timeout) {
  std::vector<pollfd> polled;
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  const int ready =
      ::poll(polled.data(), static_cast<nfds_t>(polled.size()), static_cast<int>(timeout.count()));
  if (ready < 0 && errno != EINTR) return make_error(std::strerror(errno));
  std::vector<bool> readable(polled.size(), false);
  // An interrupted wait gives all false, just as a timeout does, so the caller cannot tell them
  // apart.
  if (ready <= 0) return readable;
  for (std::size_t i = 0; i < polled.size(); ++i) {
    readable[i] = (polled[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return readable;
}

}  // namespace parvell::platform
