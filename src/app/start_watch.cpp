#include "app/start_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>
#include <vector>

#include "app/test_timings.h"
#include "build_config.h"
#include "config/app_config.h"
#include "logging/log.h"
#include "logging/logger.h"
#include "platform/base_directories.h"
#include "platform/process.h"
#include "platform/system.h"
#include "update/unpack.h"
#include "update_build.h"
#include "window_state/atomic_file.h"

namespace parvell::app {

using shell::kInheritedListenerFd;

namespace {

namespace fs = std::filesystem;
using logging::kAppTarget;
using Clock = std::chrono::steady_clock;

// Where the watch finds what its starter handed down.
constexpr int kDescriptionFd = 4;
constexpr int kChannelFd = 5;
constexpr int kLockFd = 6;
constexpr std::size_t kMaxDescription = 1 << 20;
constexpr std::size_t kMaxRecord = 1 << 20;

// The words on the connection between the watch and the program, one a line.
constexpr std::string_view kWatching = "watching";  // watch: this start is watched
constexpr std::string_view kBusy = "busy";          // watch: another start is watched already
constexpr std::string_view kKept = "kept";          // watch: the probation is over
constexpr std::string_view kStarted = "started";    // program: a page has loaded
constexpr std::string_view kQuit = "quit";          // program: the user quit

constexpr std::string_view kFailedRecord = ".update-failed-to-start.json";
constexpr std::string_view kProbationRecord = ".update-probation.json";
constexpr std::string_view kProbationLock = ".update-probation.lock";
constexpr std::string_view kWatchSocket = ".update-probation.sock";

// Record states: installed and not yet started (or between starts after the user's Quit), and
// running under the watch.
constexpr std::string_view kStateWaiting = "waiting";
constexpr std::string_view kStateRunning = "running";

// The build's, or a test build's own from its start (app/test_timings.h).
std::chrono::seconds start_limit() {
  return test_timings().start_limit.value_or(
      std::chrono::seconds(update::build::kStartLimitSeconds));
}
std::chrono::seconds probation() {
  return test_timings().probation.value_or(std::chrono::seconds(update::build::kProbationSeconds));
}

// ---- files of the state directory -------------------------------------------------------------

std::optional<fs::path> state_file(std::string_view identifier, std::string_view name) {
  auto directory =
      platform::app_state_directory(identifier, platform::process_directory_environment());
  if (!directory) return std::nullopt;
  return fs::path(*directory) / name;
}

std::optional<nlohmann::json> read_json(std::string_view identifier, std::string_view name) {
  auto path = state_file(identifier, name);
  if (!path) return std::nullopt;
  auto text = window_state::read_regular_file(*path, kMaxRecord);
  if (!text) return std::nullopt;
  auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  return json;
}

void write_json(std::string_view identifier, std::string_view name, const nlohmann::json& json) {
  auto path = state_file(identifier, name);
  if (!path) return;
  std::error_code ignored;
  fs::create_directories(path->parent_path(), ignored);
  if (Status saved = window_state::replace_file_atomically(*path, json.dump()); !saved) {
    logging::warn(kAppTarget, "could not write " + path->string() + ": " + saved.error());
  }
}

void remove_state_file(std::string_view identifier, std::string_view name) {
  if (auto path = state_file(identifier, name)) ::unlink(path->c_str());
}

void remember_failed_start(std::string_view identifier, const std::string& version) {
  write_json(identifier, kFailedRecord, {{"version", version}});
}

// The probation lock: held by whoever holds the previous version. Answers the descriptor, -1
// when another process holds it, -2 when it cannot be opened. `wait` bounds the wait for it.
int take_probation_lock(std::string_view identifier, std::chrono::milliseconds wait = {}) {
  auto path = state_file(identifier, kProbationLock);
  if (!path) return -2;
  std::error_code ignored;
  fs::create_directories(path->parent_path(), ignored);
  const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -2;
  const auto deadline = Clock::now() + wait;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(fd);
  return -1;
}

std::string text_of(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- processes --------------------------------------------------------------------------------

// Starts `executable` with `args` and this process's environment, handing `fds` down at their
// positions (the first of each pair is this process's descriptor, the second the number the new
// process finds it at); nothing else of this process's descriptors but the standard streams.
// Answers the new process's id.
Result<pid_t> spawn_with(const std::string& executable, const std::vector<std::string>& args,
                         const std::vector<std::pair<int, int>>& fds) {
  std::vector<platform::HandDown> handed;
  for (const auto& [from, to] : fds) handed.push_back({from, to});
  auto started = platform::start_process(executable, args, handed);
  PARVELL_RETURN_IF_ERROR(started);
  return static_cast<pid_t>(*started);
}

std::string describe_end(int status) {
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

int open_pidfd(pid_t pid) {
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// Ends the process behind `pidfd` (not a child of this one) and waits, bounded, until it is gone.
void end_process(int pidfd) {
  if (pidfd < 0) return;
  pollfd p{pidfd, POLLIN, 0};
  if (poll(&p, 1, 2000) <= 0) {
    (void)::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    (void)poll(&p, 1, 5000);
  }
}

// Replaces this process with the bundle's program (the version now at the bundle path).
void exec_bundle(const fs::path& bundle, int argc, char** argv) {
  const std::string program = (bundle / update::kBundleExecutable).string();
  std::vector<char*> args(argv, argv + argc);
  args.push_back(nullptr);
  std::fflush(nullptr);
  ::execv(program.c_str(), args.data());
  logging::error(kAppTarget, "failed to start " + program + ": " + std::strerror(errno));
}

// Puts the previous version of the record back (it is this user's, beside the bundle), logs at
// Error why and records the failed version. The record goes.
void roll_back(std::string_view identifier, const nlohmann::json& record, const std::string& why) {
  const std::string version = text_of(record, "version");
  const std::string previous = text_of(record, "previous_version");
  remember_failed_start(identifier, version);
  auto kept = update::KeptVersion::take_over(record.value("kept", nlohmann::json()));
  Status restored = kept ? kept->restore() : Status(make_error(kept.error()));
  remove_state_file(identifier, kProbationRecord);
  if (!restored) {
    logging::error(kAppTarget, "version " + version + " did not pass its probation (" + why +
                                   "), and the previous version " + previous +
                                   " could not be put back: " + restored.error());
    return;
  }
  logging::error(kAppTarget, "version " + version + " did not pass its probation (" + why +
                                 "); version " + previous + " was put back");
}

// On the administrator path the helper puts the previous version back by itself once its channel
// has closed; this waits, bounded, until the bundle holds it.
bool wait_for_helper_restore(const fs::path& bundle, const std::string& previous) {
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    auto marker = update::read_bundle_marker(bundle);
    if (marker && marker->version == previous) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool helper_kind(const nlohmann::json& record) {
  auto kept = record.find("kept");
  return kept != record.end() && kept->is_object() && text_of(*kept, "kind") == "helper";
}

// ---- the watch --------------------------------------------------------------------------------

bool send_line(int fd, std::string_view word) {
  const std::string line = std::string(word) + "\n";
  return ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
}

int listen_at(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.string().size() >= sizeof address.sun_path) return -1;
  std::strcpy(address.sun_path, path.c_str());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(path.c_str());
  const mode_t before = ::umask(0077);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd, 4) == 0;
  ::umask(before);
  if (!bound) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class Watch {
 public:
  explicit Watch(const nlohmann::json& description) : description_(description) {
    identifier_ = text_of(description, "identifier");
    executable_ = text_of(description, "executable");
    arguments_ = description.value("arguments", std::vector<std::string>{});
    version_ = text_of(description, "version");
    previous_ = text_of(description, "previous_version");
    bundle_ = text_of(description, "bundle");
    served_ = std::chrono::milliseconds(description.value("served_ms", std::int64_t{0}));
    listener_ = description.value("listener", -1);
    if (listener_ >= 0) fcntl(listener_, F_SETFD, FD_CLOEXEC);
    kept_description_ = description.value("kept", nlohmann::json());
    if (executable_.empty()) executable_ = (fs::path(bundle_) / update::kBundleExecutable).string();
    if (arguments_.empty()) arguments_.push_back(executable_);
  }

  int run(bool start_program) {
    auto kept = update::KeptVersion::take_over(kept_description_);
    if (!kept)
      logging::warn(kAppTarget, "the previous version cannot be put back: " + kept.error());
    if (kept) kept_ = std::move(*kept);
    // The record names the previous version as this user's kept directory (a helper's channel
    // cannot be written down).
    record_kept_ = kept_description_;
    if (helper_kind(record_kept_)) record_kept_ = {{"kind", "helper"}};

    auto socket_path = state_file(identifier_, kWatchSocket);
    listen_fd_ = socket_path ? listen_at(*socket_path) : -1;
    if (listen_fd_ < 0) {
      logging::error(kAppTarget, "cannot watch the probation of version " + version_ +
                                     ": no socket in the state directory");
    }
    save(kStateWaiting);

    if (start_program) {
      auto started = spawn_with(executable_, arguments_, {{listener_, kInheritedListenerFd}});
      if (!started) return fail("it could not be started: " + started.error());
      child_ = *started;
      deadline_ = Clock::now() + start_limit();
    }
    if (listen_fd_ < 0) {
      // Nothing can report to this watch: the new version runs unwatched, and the previous one
      // is not kept for a start nobody watches.
      kept_.discard();
      remove_state_file(identifier_, kProbationRecord);
      return 1;
    }
    return watch();
  }

 private:
  void save(std::string_view state) {
    write_json(identifier_, kProbationRecord,
               {{"version", version_},
                {"previous_version", previous_},
                {"bundle", bundle_},
                {"kept", record_kept_},
                {"executable", executable_},
                {"arguments", arguments_},
                {"served_ms", served_.count()},
                {"state", state}});
  }

  std::chrono::milliseconds served_now(Clock::time_point now) const {
    if (!loaded_) return served_;
    return served_ + std::chrono::duration_cast<std::chrono::milliseconds>(now - loaded_at_);
  }

  int watch() {
    std::string received;
    for (;;) {
      pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {connection_, POLLIN, 0}};
      const int count = connection_ >= 0 ? 2 : 1;
      const int ready = poll(fds, count, 200);
      if (ready < 0 && errno != EINTR)
        return fail(std::string("the watch failed: ") + std::strerror(errno));
      const auto now = Clock::now();
      if (child_ > 0 && connection_ < 0) {
        int status = 0;
        if (waitpid(child_, &status, WNOHANG) == child_) return fail(describe_end(status));
      }
      if (deadline_ && !loaded_ && now >= *deadline_) {
        return fail("it did not load a page within " + std::to_string(start_limit().count()) +
                    " seconds");
      }
      if (loaded_ && served_now(now) >= probation()) return pass();
      if (ready <= 0) continue;
      if (fds[0].revents & POLLIN) accept_start(now);
      if (count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[256];
        const ssize_t n = ::recv(connection_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n > 0) {
          received.append(buffer, static_cast<std::size_t>(n));
          for (std::size_t end; (end = received.find('\n')) != std::string::npos;) {
            const std::string word = received.substr(0, end);
            received.erase(0, end + 1);
            if (word == kStarted && !loaded_) {
              loaded_ = true;
              loaded_at_ = now;
              // The program serves the single instance now; a copy here would answer for it.
              if (listener_ >= 0) ::close(listener_);
              listener_ = -1;
            } else if (word == kQuit) {
              quitting_ = true;
            }
          }
          if (received.size() > 1024) received.clear();
          continue;
        }
        // The program has ended.
        received.clear();
        if (!quitting_) return fail(ended_why());
        served_ = served_now(now);
        loaded_ = false;
        quitting_ = false;
        reap(true);
        ::close(connection_);
        connection_ = -1;
        deadline_.reset();
        save(kStateWaiting);
        logging::info(kAppTarget, "version " + version_ + " was quit during its probation, after " +
                                      std::to_string(served_.count() / 1000) +
                                      " seconds; the probation goes on at its next start");
      }
    }
  }

  void accept_start(Clock::time_point now) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    ucred peer{};
    socklen_t length = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != getuid() ||
        connection_ >= 0) {
      (void)send_line(fd, kBusy);
      ::close(fd);
      return;
    }
    connection_ = fd;
    pid_ = peer.pid;
    if (pidfd_ >= 0) ::close(pidfd_);
    pidfd_ = pid_ == child_ ? -1 : open_pidfd(pid_);
    (void)send_line(fd, kWatching);
    if (!deadline_) deadline_ = now + start_limit();
    save(kStateRunning);
  }

  std::string ended_why() {
    if (child_ > 0 && pid_ == child_) {
      int status = 0;
      for (int i = 0; i < 50; ++i) {
        if (waitpid(child_, &status, WNOHANG) == child_) {
          child_ = -1;
          return describe_end(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      return "it closed its report without ending";
    }
    return "it ended without the user's Quit";
  }

  // Collects the program that was started by this watch, once it has ended.
  void reap(bool wait) {
    if (child_ <= 0) return;
    int status = 0;
    for (int i = 0; i < (wait ? 50 : 1); ++i) {
      if (waitpid(child_, &status, WNOHANG) == child_) {
        child_ = -1;
        return;
      }
      if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  void stop_listening() {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    if (auto path = state_file(identifier_, kWatchSocket)) ::unlink(path->c_str());
  }

  int pass() {
    stop_listening();
    kept_.discard();
    remove_state_file(identifier_, kProbationRecord);
    if (connection_ >= 0) (void)send_line(connection_, kKept);
    logging::info(kAppTarget, "version " + version_ + " has passed its probation; version " +
                                  previous_ + " was removed");
    return 0;
  }

  int fail(const std::string& why) {
    stop_listening();
    // The failed version ends before the previous one comes back.
    if (child_ > 0) {
      int status = 0;
      if (waitpid(child_, &status, WNOHANG) != child_) {
        kill(child_, SIGKILL);
        waitpid(child_, &status, 0);
      }
      child_ = -1;
    }
    end_process(pidfd_);
    remember_failed_start(identifier_, version_);
    Status restored = kept_.restorable() ? kept_.restore() : Status(make_error("nothing was kept"));
    remove_state_file(identifier_, kProbationRecord);
    if (!restored) {
      logging::error(kAppTarget, "version " + version_ + " did not pass its probation (" + why +
                                     "), and the previous version " + previous_ +
                                     " could not be put back: " + restored.error());
      return 1;
    }
    logging::error(kAppTarget, "version " + version_ + " did not pass its probation (" + why +
                                   "); version " + previous_ + " was put back");
    auto again = spawn_with(executable_, arguments_, {{listener_, kInheritedListenerFd}});
    if (!again) {
      logging::error(kAppTarget, "failed to restart app: " + again.error());
      return 1;
    }
    return 0;
  }

  nlohmann::json description_;
  std::string identifier_, executable_, version_, previous_, bundle_;
  std::vector<std::string> arguments_;
  std::chrono::milliseconds served_{0};
  int listener_ = -1;
  nlohmann::json kept_description_, record_kept_;
  update::KeptVersion kept_;
  int listen_fd_ = -1;
  int connection_ = -1;
  pid_t pid_ = -1;
  int pidfd_ = -1;
  pid_t child_ = -1;
  std::optional<Clock::time_point> deadline_;
  bool loaded_ = false;
  bool quitting_ = false;
  Clock::time_point loaded_at_;
};

int run_watch(int description_fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = pread(description_fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxDescription) return 2;
  }
  close(description_fd);
  const auto description = nlohmann::json::parse(text, nullptr, false);
  if (description.is_discarded() || !description.is_object()) return 2;
  if (Status logging_ready = logging::setup_app_logger(text_of(description, "identifier"),
                                                       text_of(description, "product"));
      !logging_ready) {
    std::fprintf(stderr, "%s\n", logging_ready.error().c_str());
  }
  // The probation lock came with the description; the watch holds it for its whole life.
  struct stat st {};
  if (fstat(kLockFd, &st) == 0) fcntl(kLockFd, F_SETFD, FD_CLOEXEC);
  Watch watch(description);
  return watch.run(text_of(description, "mode") == "start");
}

// Starts a watch with `description`, handing it the kept version (its channel, for the helper),
// the probation lock and the single-instance listener. The caller's copies stay open.
Result<pid_t> start_watch(nlohmann::json description, update::KeptVersion kept, int lock,
                          int listener, const std::string& argv0) {
  const int channel = kept.inherited_descriptor();
  nlohmann::json handed = kept.hand_on();
  if (channel >= 0) handed["channel"] = kChannelFd;
  description["kept"] = handed;
  description["listener"] = listener >= 0 ? kInheritedListenerFd : -1;
  platform::MemoryFile memory("parvell-start-watch");
  const std::string text = description.dump();
  Status written =
      memory.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  Result<pid_t> watch =
      make_error("no memory file: " + (written ? std::string() : written.error()));
  if (written) {
    // The running executable, wherever the installation moved it: the watch is this version's
    // code, which knows the description it is given.
    watch = spawn_with(platform::own_executable_reference(),
                       {argv0, std::string(kStartWatchArgument), std::to_string(kDescriptionFd)},
                       {{listener, kInheritedListenerFd},
                        {memory.fd(), kDescriptionFd},
                        {channel, kChannelFd},
                        {lock, kLockFd}});
  }
  if (channel >= 0) close(channel);
  return watch;
}

// ---- the program's side -----------------------------------------------------------------------

std::atomic<int> report_fd{-1};
std::mutex report_mutex;
// What the start found, logged once the log is set up: (at Error, text).
std::vector<std::pair<bool, std::string>> start_findings;

void send_report(std::string_view word) {
  std::lock_guard lock(report_mutex);
  const int fd = report_fd.load();
  if (fd >= 0) (void)send_line(fd, word);
}

// Connects to the watch of the probation and waits for its answer. `retry`: a watch that was just
// started may not listen yet.
void connect_to_watch(std::string_view identifier, bool retry) {
  auto path = state_file(identifier, kWatchSocket);
  if (!path) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path->string().size() >= sizeof address.sun_path) return;
  std::strcpy(address.sun_path, path->c_str());
  const auto deadline = Clock::now() + std::chrono::seconds(retry ? 5 : 0);
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      std::string answer;
      pollfd p{fd, POLLIN, 0};
      while (answer.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
        char buffer[64];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, static_cast<std::size_t>(n));
      }
      if (answer.substr(0, answer.find('\n')) == kWatching) {
        report_fd = fd;
        return;
      }
      ::close(fd);
      return;
    }
    ::close(fd);
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The state of an update installed in this run, until a restart or the end of the process hands
// it to the watch.
struct InstalledUpdate {
  std::mutex mutex;
  update::KeptVersion kept;
  int lock = -1;
  fs::path bundle;
  std::string version;
  std::string previous_version;
  bool handed = false;

  nlohmann::json description(std::string_view identifier, std::string_view product,
                             const std::string& executable, std::vector<std::string> arguments,
                             std::string_view mode) const {
    if (arguments.empty()) arguments.push_back(executable);
    return {
        {"identifier", identifier},  {"product", product}, {"executable", executable},
        {"arguments", arguments},    {"version", version}, {"previous_version", previous_version},
        {"bundle", bundle.string()}, {"served_ms", 0},     {"mode", mode}};
  }
};

// The watch gone while the new version runs on probation: the previous version comes back and
// this process restarts into it. Main thread.
void roll_back_in_app(App& app) {
  const std::string identifier = app.config().identifier;
  const int lock = take_probation_lock(identifier, std::chrono::seconds(5));
  if (lock < 0) return;  // a watch holds it again
  auto record = read_json(identifier, kProbationRecord);
  if (!record) {
    ::close(lock);
    return;
  }
  const std::string why = "its watch ended while it ran";
  if (helper_kind(*record)) {
    const std::string version = text_of(*record, "version");
    const std::string previous = text_of(*record, "previous_version");
    remember_failed_start(identifier, version);
    const bool back = wait_for_helper_restore(text_of(*record, "bundle"), previous);
    remove_state_file(identifier, kProbationRecord);
    logging::error(kAppTarget,
                   "version " + version + " did not pass its probation (" + why +
                       (back ? "); version " + previous + " was put back"
                             : "), and the helper did not put version " + previous + " back"));
  } else {
    roll_back(identifier, *record, why);
  }
  ::close(lock);
  app.restart();
}

void watch_connection(App& app) {
  const int fd = report_fd.load();
  if (fd < 0) return;
  App* handle = &app;
  std::thread([handle, fd] {
    std::string received;
    for (;;) {
      char buffer[64];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
        if (received.find(std::string(kKept) + "\n") != std::string::npos) break;
        if (received.size() > 1024) received.clear();
        continue;
      }
      // The watch has gone before the probation was over.
      handle->dispatch([handle] { roll_back_in_app(*handle); });
      break;
    }
    std::lock_guard lock(report_mutex);
    report_fd = -1;
    ::close(fd);
  }).detach();
}

}  // namespace

std::optional<int> run_start_watch_if_asked(int argc, char** argv) {
  if (argc != 3 || argv[1] != kStartWatchArgument) return std::nullopt;
  int fd = -1;
  const std::string_view number = argv[2];
  if (std::from_chars(number.data(), number.data() + number.size(), fd).ec != std::errc() ||
      fd != kDescriptionFd) {
    return 2;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return 2;
  std::signal(SIGPIPE, SIG_IGN);
  return run_watch(fd);
}

void attend_probation(int argc, char** argv) {
  const std::string identifier = config::build::kIdentifier;
  auto record = read_json(identifier, kProbationRecord);
  if (!record) return;
  const int lock = take_probation_lock(identifier);
  if (lock == -2) return;
  if (lock == -1) {
    // A watch (or the process that installed the update) holds the previous version.
    connect_to_watch(identifier, false);
    return;
  }
  // Nobody holds the previous version: this start takes it over.
  const std::string version = text_of(*record, "version");
  const std::string previous = text_of(*record, "previous_version");
  const fs::path bundle = text_of(*record, "bundle");
  const std::string own = config::build::kVersion;
  auto marker = update::read_bundle_marker(bundle);
  const bool running = text_of(*record, "state") == kStateRunning;
  if (marker && marker->version == version && own == version) {
    if (running || helper_kind(*record)) {
      // The new version was running when its watch ended, or the helper has the previous
      // version and nobody holds its channel: it goes back.
      if (Status ready = logging::setup_app_logger(identifier, config::kProductName); !ready) {
        std::fprintf(stderr, "%s\n", ready.error().c_str());
      }
      const std::string why =
          running ? "it ended while its watch was gone" : "nobody held the previous version";
      if (helper_kind(*record)) {
        remember_failed_start(identifier, version);
        wait_for_helper_restore(bundle, previous);
        remove_state_file(identifier, kProbationRecord);
        logging::error(kAppTarget, "version " + version + " did not pass its probation (" + why +
                                       "); version " + previous + " was put back");
      } else {
        roll_back(identifier, *record, why);
      }
      ::close(lock);
      exec_bundle(bundle, argc, argv);
      return;
    }
    // Installed and not yet run, or quit by the user: the probation goes on under a new watch.
    nlohmann::json description = *record;
    description["identifier"] = identifier;
    description["product"] = config::kProductName;
    description["mode"] = "wait";
    auto kept = update::KeptVersion::take_over(record->value("kept", nlohmann::json()));
    if (kept) {
      auto watch = start_watch(description, std::move(*kept), lock, -1, argc > 0 ? argv[0] : "");
      ::close(lock);
      if (watch) connect_to_watch(identifier, true);
      return;
    }
    ::close(lock);
    return;
  }
  if (marker && marker->version == previous) {
    // The previous version is back already (the helper put it back when its channel closed).
    if (!helper_kind(*record)) {
      if (auto kept = update::KeptVersion::take_over(record->value("kept", nlohmann::json())))
        kept->discard();
    }
    if (running) {
      remember_failed_start(identifier, version);
      start_findings.emplace_back(true, "version " + version +
                                            " did not pass its probation (its watch ended while "
                                            "it ran); version " +
                                            previous + " was put back");
    } else {
      start_findings.emplace_back(
          false, "version " + version + " was put back before it had run for long enough");
    }
    remove_state_file(identifier, kProbationRecord);
    ::close(lock);
    if (own != previous) exec_bundle(bundle, argc, argv);
    return;
  }
  // Another version holds the bundle: the record is of an earlier installation.
  remove_state_file(identifier, kProbationRecord);
  ::close(lock);
}

void report_start_when_loaded(App& app) {
  for (const auto& [error, text] : start_findings) {
    if (error) {
      logging::error(kAppTarget, text);
    } else {
      logging::warn(kAppTarget, text);
    }
  }
  start_findings.clear();
  if (report_fd.load() < 0) return;
  watch_connection(app);
  auto reported = std::make_shared<std::atomic<bool>>(false);
  app.on_page_loaded([reported] {
    if (!reported->exchange(true)) send_report(kStarted);
  });
  // A restart during the probation is no failure either: the next start reports again.
  app.set_relauncher([](const App::NextProcess& next) {
    report_user_quit();
    std::vector<std::string> arguments = next.arguments;
    if (arguments.empty()) arguments.push_back(next.executable);
    auto started = spawn_with(next.executable, arguments, {{next.hand_down, kInheritedListenerFd}});
    if (!started) logging::error(kAppTarget, "failed to restart app: " + started.error());
  });
}

void report_user_quit() {
  send_report(kQuit);
}

Status hold_installed_update(App& app, update::KeptVersion kept, const std::string& version,
                             const std::string& previous_version) {
  const std::string identifier = app.config().identifier;
  auto installed = std::make_shared<InstalledUpdate>();
  installed->lock = take_probation_lock(identifier, std::chrono::seconds(5));
  installed->bundle = kept.bundle();
  installed->version = version;
  installed->previous_version = previous_version;
  nlohmann::json kept_record = kept.describe();
  installed->kept = std::move(kept);
  write_json(identifier, kProbationRecord,
             {{"version", version},
              {"previous_version", previous_version},
              {"bundle", installed->bundle.string()},
              {"kept", kept_record},
              {"served_ms", 0},
              {"state", kStateWaiting}});
  if (!app.manage(installed)) return make_error("an update was installed already in this run");
  App* handle = &app;
  app.set_relauncher([handle, installed](const App::NextProcess& next) {
    std::lock_guard lock(installed->mutex);
    installed->handed = true;
    auto description =
        installed->description(handle->config().identifier, handle->config().display_name(),
                               next.executable, next.arguments, "start");
    std::vector<std::string> arguments = next.arguments;
    if (arguments.empty()) arguments.push_back(next.executable);
    auto watch = start_watch(description, std::move(installed->kept), installed->lock,
                             next.hand_down, arguments.front());
    if (watch) return;
    logging::error(kAppTarget, "could not watch the start of the new version: " + watch.error());
    // The new version starts unwatched; its next start takes the probation over.
    auto started = spawn_with(next.executable, arguments, {{next.hand_down, kInheritedListenerFd}});
    if (!started) logging::error(kAppTarget, "failed to restart app: " + started.error());
  });
  return {};
}

void hand_on_installed_update(App& app) {
  auto installed = app.try_state<InstalledUpdate>();
  if (!installed) return;
  std::lock_guard lock(installed->mutex);
  if (installed->handed) return;
  installed->handed = true;
  const std::string executable = (installed->bundle / update::kBundleExecutable).string();
  auto description = installed->description(app.config().identifier, app.config().display_name(),
                                            executable, {}, "wait");
  auto watch =
      start_watch(description, std::move(installed->kept), installed->lock, -1, executable);
  if (!watch) {
    logging::error(kAppTarget, "could not hand the installed update to a watch: " + watch.error());
  }
}

bool start_failed_before(std::string_view identifier, std::string_view version) {
  auto record = read_json(identifier, kFailedRecord);
  return record && text_of(*record, "version") == version;
}

bool probation_pending(std::string_view identifier) {
  return read_json(identifier, kProbationRecord).has_value();
}

}  // namespace parvell::app
