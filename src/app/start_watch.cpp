#include "app/start_watch.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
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
#include "platform/file.h"
#include "platform/local_socket.h"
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
constexpr int kSocketFd = 7;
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
  if (auto path = state_file(identifier, name)) (void)platform::remove_file(*path);
}

void remember_failed_start(std::string_view identifier, const std::string& version) {
  write_json(identifier, kFailedRecord, {{"version", version}});
}

// The probation lock: held by whoever holds the previous version, as long as `fd` is open.
struct ProbationLock {
  platform::OwnedFd fd;
  bool held_elsewhere = false;  // another process holds it (else it could not be opened)

  bool held() const { return static_cast<bool>(fd); }
};

// Takes the probation lock; `wait` bounds the wait for another holder to let it go.
ProbationLock take_probation_lock(std::string_view identifier,
                                  std::chrono::milliseconds wait = {}) {
  auto path = state_file(identifier, kProbationLock);
  if (!path) return {};
  std::error_code ignored;
  fs::create_directories(path->parent_path(), ignored);
  int error = 0;
  platform::OwnedFd fd = platform::open_lock_file(path->string(), error);
  if (!fd) return {};
  const auto deadline = Clock::now() + wait;
  for (;;) {
    if (platform::try_lock(fd.get()) == 0) return {std::move(fd)};
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return {{}, true};
}

std::string text_of(const nlohmann::json& json, const char* key) {
  auto it = json.find(key);
  return it != json.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- processes --------------------------------------------------------------------------------

std::string describe_end(const platform::ProcessEnd& end) {
  if (end.exit_status) return "it exited with status " + std::to_string(*end.exit_status);
  if (end.signal) return "it was ended by signal " + std::to_string(*end.signal);
  return "it ended";
}

// Ends the process (not a child of this one) unless it ends by itself soon, and waits, bounded,
// until it is gone.
void end_process(const platform::ProcessHandle& process) {
  if (!process) return;
  if (!process.wait_for_end(std::chrono::seconds(2))) {
    process.kill();
    (void)process.wait_for_end(std::chrono::seconds(5));
  }
}

// Replaces this process with the bundle's program (the version now at the bundle path).
void exec_bundle(const fs::path& bundle, int argc, char** argv) {
  const std::string program = (bundle / update::kBundleExecutable).string();
  const Error failed =
      platform::replace_process(program, std::vector<std::string>(argv, argv + argc));
  logging::error(kAppTarget, "failed to start " + program + ": " + failed.text);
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

// Reads what came on `fd` into `buffer`, waiting for something; 0 once the peer has closed its
// end or the read failed.
std::size_t read_from(int fd, std::span<char> buffer) {
  std::size_t got = 0;
  return platform::read_some(fd, buffer, got) == 0 ? got : 0;
}

bool send_line(int fd, std::string_view word) {
  return platform::send_all(fd, std::string(word) + "\n") == 0;
}

// A socket at `path` that only this user can connect to, in place of what was there.
platform::OwnedFd listen_at(const fs::path& path) {
  (void)platform::remove_file(path);
  int error = 0;
  std::string_view step;
  return platform::listen_local(path.string(), error, step);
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
    listener_ = platform::adopt_inherited(description.value("listener", -1));
    listen_fd_ = platform::adopt_inherited(description.value("socket", -1));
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

    // Its starter made the socket, as a rule; this is for a starter that could not.
    auto socket_path = state_file(identifier_, kWatchSocket);
    if (!listen_fd_ && socket_path) listen_fd_ = listen_at(*socket_path);
    if (!listen_fd_) {
      logging::error(kAppTarget, "cannot watch the probation of version " + version_ +
                                     ": no socket in the state directory");
    }
    save(kStateWaiting);

    if (start_program) {
      auto started = platform::start_process(executable_, arguments_,
                                             {{listener_.get(), kInheritedListenerFd}});
      if (!started) return fail("it could not be started: " + started.error());
      child_ = *started;
      deadline_ = Clock::now() + start_limit();
    }
    if (!listen_fd_) {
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
      const int fds[2] = {listen_fd_.get(), connection_.get()};
      auto ready = platform::wait_any_readable(fds, std::chrono::milliseconds(200));
      if (!ready) return fail("the watch failed: " + ready.error());
      const auto now = Clock::now();
      if (child_ > 0 && !connection_) {
        if (auto end = platform::wait_for_process(child_, false)) {
          child_ = -1;  // reaped: its id may be another process's from now on
          return fail(describe_end(*end));
        }
      }
      if (deadline_ && !loaded_ && now >= *deadline_) {
        return fail("it did not load a page within " + std::to_string(start_limit().count()) +
                    " seconds");
      }
      if (loaded_ && served_now(now) >= probation()) return pass();
      if ((*ready)[0]) accept_start(now);
      if ((*ready)[1]) {
        char buffer[256];
        const std::size_t n = read_from(connection_.get(), buffer);
        if (n > 0) {
          received.append(buffer, n);
          for (std::size_t end; (end = received.find('\n')) != std::string::npos;) {
            const std::string word = received.substr(0, end);
            received.erase(0, end + 1);
            if (word == kStarted && !loaded_) {
              loaded_ = true;
              loaded_at_ = now;
              // The program serves the single instance now; a copy here would answer for it.
              listener_.reset();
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
        connection_.reset();
        deadline_.reset();
        save(kStateWaiting);
        logging::info(kAppTarget, "version " + version_ + " was quit during its probation, after " +
                                      std::to_string(served_.count() / 1000) +
                                      " seconds; the probation goes on at its next start");
      }
    }
  }

  void accept_start(Clock::time_point now) {
    int error = 0;
    platform::OwnedFd fd = platform::accept_local(listen_fd_.get(), error);
    if (!fd) return;
    auto peer = platform::peer_of(fd.get());
    if (!peer || peer->user != platform::own_user() || connection_) {
      (void)send_line(fd.get(), kBusy);
      return;
    }
    connection_ = std::move(fd);
    pid_ = peer->process;
    process_ = pid_ == child_ ? platform::ProcessHandle() : platform::ProcessHandle::open(pid_);
    (void)send_line(connection_.get(), kWatching);
    if (!deadline_) deadline_ = now + start_limit();
    save(kStateRunning);
  }

  std::string ended_why() {
    if (child_ > 0 && pid_ == child_) {
      for (int i = 0; i < 50; ++i) {
        if (auto end = platform::wait_for_process(child_, false)) {
          child_ = -1;
          return describe_end(*end);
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
    for (int i = 0; i < (wait ? 50 : 1); ++i) {
      if (platform::wait_for_process(child_, false)) {
        child_ = -1;
        return;
      }
      if (wait) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  void stop_listening() {
    listen_fd_.reset();
    remove_state_file(identifier_, kWatchSocket);
  }

  int pass() {
    stop_listening();
    kept_.discard();
    remove_state_file(identifier_, kProbationRecord);
    if (connection_) (void)send_line(connection_.get(), kKept);
    logging::info(kAppTarget, "version " + version_ + " has passed its probation; version " +
                                  previous_ + " was removed");
    return 0;
  }

  int fail(const std::string& why) {
    stop_listening();
    // The failed version ends before the previous one comes back.
    if (child_ > 0) {
      if (!platform::wait_for_process(child_, false)) {
        platform::kill_process(child_);
        (void)platform::wait_for_process(child_, true);
      }
      child_ = -1;
    }
    end_process(process_);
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
    auto again =
        platform::start_process(executable_, arguments_, {{listener_.get(), kInheritedListenerFd}});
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
  platform::OwnedFd listener_;  // the single instance's, until the program serves it
  nlohmann::json kept_description_, record_kept_;
  update::KeptVersion kept_;
  platform::OwnedFd listen_fd_;
  platform::OwnedFd connection_;     // the start being watched
  int pid_ = -1;                     // its process
  platform::ProcessHandle process_;  // that process, when this watch did not start it
  int child_ = -1;                   // the program this watch started
  std::optional<Clock::time_point> deadline_;
  bool loaded_ = false;
  bool quitting_ = false;
  Clock::time_point loaded_at_;
};

int run_watch(const std::string& text) {
  const auto description = nlohmann::json::parse(text, nullptr, false);
  if (description.is_discarded() || !description.is_object()) return 2;
  if (Status logging_ready = logging::setup_app_logger(text_of(description, "identifier"),
                                                       text_of(description, "product"));
      !logging_ready) {
    std::fprintf(stderr, "%s\n", logging_ready.error().c_str());
  }
  Watch watch(description);
  return watch.run(text_of(description, "mode") == "start");
}

// Starts a watch with `description`, handing it the kept version (its channel, for the helper),
// the probation lock and the single-instance listener. The caller's copies stay open.
Result<int> start_watch(nlohmann::json description, update::KeptVersion kept, int lock,
                        int listener, const std::string& argv0) {
  platform::OwnedFd channel;  // the helper's, for the helper kind
  nlohmann::json handed = kept.hand_on(channel);
  if (channel) handed["channel"] = kChannelFd;
  description["kept"] = handed;
  description["listener"] = listener >= 0 ? kInheritedListenerFd : -1;
  // The watch's socket listens before the watch runs: a start that comes while the watch is still
  // coming up (right after the user's Quit) connects and is answered once it runs, rather than
  // finding no socket and running unwatched, which would leave the probation waiting for ever.
  platform::OwnedFd socket;
  if (auto path = state_file(text_of(description, "identifier"), kWatchSocket)) {
    socket = listen_at(*path);
  }
  description["socket"] = socket ? kSocketFd : -1;
  platform::MemoryFile memory("parvell-start-watch");
  const std::string text = description.dump();
  Status written =
      memory.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  Result<int> watch = make_error("no memory file: " + (written ? std::string() : written.error()));
  if (written) {
    // The running executable, wherever the installation moved it: the watch is this version's
    // code, which knows the description it is given.
    watch = platform::start_process(
        platform::own_executable_reference(),
        {argv0, std::string(kStartWatchArgument), std::to_string(kDescriptionFd)},
        {{listener, kInheritedListenerFd},
         {memory.fd(), kDescriptionFd},
         {channel.get(), kChannelFd},
         {lock, kLockFd},
         {socket.get(), kSocketFd}});
  }
  return watch;
}

// ---- the program's side -----------------------------------------------------------------------

// The connection to the watch of this start, while it watches it.
struct WatchReport {
  std::mutex mutex;
  platform::OwnedFd connection;

  int descriptor() {
    std::lock_guard lock(mutex);
    return connection.get();
  }
};
// Never destroyed: the thread that reads the connection may outlive the end of main().
WatchReport& watch_report() {
  static auto* report = new WatchReport;
  return *report;
}
// What the start found, logged once the log is set up: (at Error, text).
std::vector<std::pair<bool, std::string>> start_findings;

void send_report(std::string_view word) {
  WatchReport& report = watch_report();
  std::lock_guard lock(report.mutex);
  if (report.connection) (void)send_line(report.connection.get(), word);
}

// Connects to the watch of the probation and waits for its answer. `retry`: a watch that was just
// started may not listen yet.
void connect_to_watch(std::string_view identifier, bool retry) {
  auto path = state_file(identifier, kWatchSocket);
  if (!path || !platform::fits_local_socket_address(path->string())) return;
  const auto deadline = Clock::now() + std::chrono::seconds(retry ? 5 : 0);
  for (;;) {
    int error = 0;
    platform::OwnedFd fd = platform::connect_local(path->string(), error);
    if (fd) {
      const std::string answer = platform::receive_line(fd.get(), 64, std::chrono::seconds(5));
      if (answer == kWatching) {
        WatchReport& report = watch_report();
        std::lock_guard lock(report.mutex);
        report.connection = std::move(fd);
      }
      return;
    }
    if (Clock::now() >= deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The state of an update installed in this run, until a restart or the end of the process hands
// it to the watch.
struct InstalledUpdate {
  std::mutex mutex;
  update::KeptVersion kept;
  platform::OwnedFd lock;  // the probation lock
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
  ProbationLock lock = take_probation_lock(identifier, std::chrono::seconds(5));
  if (!lock.held()) return;  // a watch holds it again
  auto record = read_json(identifier, kProbationRecord);
  if (!record) return;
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
  lock.fd.reset();
  app.restart();
}

void watch_connection(App& app) {
  // The thread reads what the report owns; only the thread lets it go.
  const int fd = watch_report().descriptor();
  if (fd < 0) return;
  App* handle = &app;
  std::thread([handle, fd] {
    std::string received;
    for (;;) {
      char buffer[64];
      const std::size_t n = read_from(fd, buffer);
      if (n > 0) {
        received.append(buffer, n);
        if (received.find(std::string(kKept) + "\n") != std::string::npos) break;
        if (received.size() > 1024) received.clear();
        continue;
      }
      // The watch has gone before the probation was over.
      handle->dispatch([handle] { roll_back_in_app(*handle); });
      break;
    }
    WatchReport& report = watch_report();
    std::lock_guard lock(report.mutex);
    report.connection.reset();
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
  // Taken over before anything of this process opens a descriptor, so that no number that was
  // not handed down is taken for one.
  platform::OwnedFd description = platform::adopt_inherited(kDescriptionFd);
  // The probation lock came with the description; the watch holds it for its whole life.
  const platform::OwnedFd lock = platform::adopt_inherited(kLockFd);
  auto text = description ? platform::read_whole(description.get(), kMaxDescription) : std::nullopt;
  description.reset();
  if (!text) return 2;
  platform::ignore_broken_pipes();
  return run_watch(*text);
}

void attend_probation(int argc, char** argv) {
  const std::string identifier = config::build::kIdentifier;
  auto record = read_json(identifier, kProbationRecord);
  if (!record) return;
  ProbationLock lock = take_probation_lock(identifier);
  if (!lock.held() && !lock.held_elsewhere) return;
  if (!lock.held()) {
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
      lock.fd.reset();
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
      auto watch =
          start_watch(description, std::move(*kept), lock.fd.get(), -1, argc > 0 ? argv[0] : "");
      lock.fd.reset();
      if (watch) connect_to_watch(identifier, true);
    }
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
    lock.fd.reset();
    if (own != previous) exec_bundle(bundle, argc, argv);
    return;
  }
  // Another version holds the bundle: the record is of an earlier installation.
  remove_state_file(identifier, kProbationRecord);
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
  if (watch_report().descriptor() < 0) return;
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
    auto started = platform::start_process(next.executable, arguments,
                                           {{next.hand_down, kInheritedListenerFd}});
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
  installed->lock = take_probation_lock(identifier, std::chrono::seconds(5)).fd;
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
    auto watch = start_watch(description, std::move(installed->kept), installed->lock.get(),
                             next.hand_down, arguments.front());
    if (watch) return;
    logging::error(kAppTarget, "could not watch the start of the new version: " + watch.error());
    // The new version starts unwatched; its next start takes the probation over.
    auto started = platform::start_process(next.executable, arguments,
                                           {{next.hand_down, kInheritedListenerFd}});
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
      start_watch(description, std::move(installed->kept), installed->lock.get(), -1, executable);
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
