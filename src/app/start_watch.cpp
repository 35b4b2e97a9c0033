/*
 * Restarts the program into a newly installed version under a short-lived watch process that can
 * undo the installation. The old process writes a JSON description to a memory file and spawns its
 * own executable, which recognises its role in run_start_watch_if_asked and spawns the new version
 * with the write end of a pipe. The new version must take that pipe in adopt_start_report before
 * report_start_when_loaded can arrange the report. Silence, a closed pipe or a failed spawn leads
 * to restoring the kept version and recording the failed one. Descriptors travel at fixed numbers
 * that both sides must agree on.
 */
#include "app/start_watch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "single_instance/single_instance.h"
#include "config/app_config.h"
#include "logging/log.h"
#include "logging/log_facility.h"
#include "platform/base_directories.h"
#include "platform/system.h"
#include "window_state/atomic_file.h"

extern char** environ;

namespace parvell::app {
namespace {

using logging::kAppTarget;

// Where the watch finds what its starter handed down.
constexpr int kDescriptionFd = 4;
constexpr int kChannelFd = 5;
// Where the started program finds the report pipe, and the variable that names it.
constexpr int kReportFd = 4;
constexpr const char* kReportVariable = "PARVELL_START_REPORT_FD";
constexpr std::string_view kStarted = "started\n";
constexpr auto kStartLimit = std::chrono::seconds(60);
// 1,048,576 bytes; a longer description makes the watch give up before parsing.
constexpr std::size_t kMaxDescription = 1 << 20;
constexpr std::string_view kFailedRecord = ".update-failed-to-start.json";

// The descriptor the started program reports on; -1 when it was not started by a watch.
int report_fd = -1;

// Spawns `executable` with `argv`, handing `fds` down at their positions (the first of each pair
// is this process's descriptor, the second the number the new process finds it at); nothing
// else of this process's descriptors but the standard streams. Answers the new process's id.
Result<pid_t> spawn_with(const std::string& executable, const std::vector<std::string>& args,
                         const std::vector<std::pair<int, int>>& fds, char** env) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Copies above every target first, so that no target is overwritten before it is read, and so
  // that dup2 onto the same number never keeps close-on-exec set.
  std::vector<int> staged;
  for (const auto& [from, to] : fds) {
    // Copies start at 64, well above the small fixed targets. A negative source means there is
    // nothing to hand down: it adds no action, so callers can pass an absent listener or channel
    // as -1.
    const int copy = from >= 0 ? fcntl(from, F_DUPFD_CLOEXEC, 64) : -1;
    staged.push_back(copy);
    if (copy >= 0) posix_spawn_file_actions_adddup2(&actions, copy, to);
  }
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, executable.c_str(), &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  // The new process has its own duplicates by now. A copy of the report pipe's write end left open
  // here would keep the watch from seeing the pipe close.
  for (int copy : staged) {
    if (copy >= 0) close(copy);
  }
  // posix_spawn answers the error number itself, so the text comes from rc and not from errno.
  if (rc != 0) return make_error(std::strerror(rc));
  return pid;
}

std::optional<std::filesystem::path> failed_record(std::string_view identifier) {
  auto directory = paths::app_state_directory(identifier, paths::process_directory_environment());
  if (!directory) return std::nullopt;
  return std::filesystem::path(*directory) / kFailedRecord;
}

// Best effort: without a state directory nothing is recorded, and a failed write is only logged,
// so neither stops the restore that follows. The file holds one version, so a later failure
// replaces an earlier one.
void remember_failed_start(std::string_view identifier, const std::string& version) {
  auto record = failed_record(identifier);
  if (!record) return;
  std::error_code ignored;
  std::filesystem::create_directories(record->parent_path(), ignored);
  const nlohmann::json text = {{"version", version}};
  if (Status saved = window_state::replace_file_atomically(*record, text.dump()); !saved) {
    logging::warn(kAppTarget,
                  "could not remember the version that did not start: " + saved.error());
  }
}

std::string describe_end(int status) {
  if (WIFEXITED(status)) return "it exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "it was ended by signal " + std::to_string(WTERMSIG(status));
  return "it ended";
}

// Waits for the started process's report. Answers nothing when it came, else why not.
std::optional<std::string> wait_for_report(pid_t pid, int report) {
  // Fixed once, so that interrupted calls and partial reads use up the same 60 seconds instead of
  // starting them afresh. The steady clock keeps changes of the wall clock out of it.
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::string got;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{report, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[64];
    const ssize_t n = read(report, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
      // The report may arrive in pieces: "star" is 4 bytes, short of the 8 in the full line, so
      // the loop reads on, and "ted\n" then completes it. Eight or more bytes that do not begin
      // with the line end the wait.
      if (got.starts_with(kStarted)) return std::nullopt;
      if (got.size() >= kStarted.size()) break;
      continue;
    }
    // The report's pipe closed without the report: the process ended, or is ending.
    int status = 0;
    // The pipe can close slightly before the process can be reaped, so its exit status is asked
    // for up to 50 times, 100 ms apart, about 5 seconds in all.
    for (int i = 0; i < 50; ++i) {
      if (waitpid(pid, &status, WNOHANG) == pid) return describe_end(status);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "it closed its report without starting";
  }
  return "it did not finish starting within " + std::to_string(kStartLimit.count()) + " seconds";
}

// Answers the watch's exit status: 0 when the new version started or the previous one was put back
// and spawned, 1 when putting it back or spawning it failed, 2 when the description is too long or
// is not a JSON object.
int run_watch(int description_fd) {
  std::string text;
  char buffer[16384];
  for (;;) {
    // Reads at an explicit offset because the descriptor shares its file position with the process
    // that wrote the description; a plain read would begin wherever that position stands.
    const ssize_t n = pread(description_fd, buffer, sizeof buffer, static_cast<off_t>(text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxDescription) return 2;
  }
  close(description_fd);
  const auto description = nlohmann::json::parse(text, nullptr, false);
  if (description.is_discarded() || !description.is_object()) return 2;

  const std::string identifier = description.value("identifier", "");
  const std::string product = description.value("product", "");
  if (Status logging_ready = logging::setup_app_log_facility(identifier, product); !logging_ready) {
    std::fprintf(stderr, "%s\n", logging_ready.error().c_str());
  }
  const std::string executable = description.value("executable", "");
  const auto args = description.value("arguments", std::vector<std::string>{});
  const std::string version = description.value("version", "");
  const std::string previous = description.value("previous_version", "");
  const int listener = description.value("listener", -1);
  // The descriptor arrived through dup2, which leaves close-on-exec off. With it set, the listener
  // reaches a new process only through the pairs given to spawn_with.
  if (listener >= 0) fcntl(listener, F_SETFD, FD_CLOEXEC);
  // Failing here does not stop the start: the new version is still tried, and the error is used
  // again below if a restore turns out to be needed.
  auto kept = update::KeptVersion::take_over(description.value("kept", nlohmann::json()));
  if (!kept) logging::warn(kAppTarget, "the previous version cannot be put back: " + kept.error());

  int report[2];
  // Without a pipe the watch cannot tell how the start goes, so a successful spawn alone then
  // counts as started.
  if (pipe2(report, O_CLOEXEC) != 0) report[0] = report[1] = -1;
  std::vector<std::string> variables;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kReportVariable) + "="))
      variables.emplace_back(*e);
  }
  variables.push_back(std::string(kReportVariable) + "=" + std::to_string(kReportFd));
  std::vector<char*> env;
  // Pointers are taken only after the last string is in place, since a growing vector may move its
  // strings and leave earlier pointers dangling.
  for (auto& v : variables) env.push_back(v.data());
  env.push_back(nullptr);

  auto started = spawn_with(executable, args,
                            {{listener, kInheritedListenerFd}, {report[1], kReportFd}}, env.data());
  // The watch must give up its own write end, or the read in wait_for_report would not see end of
  // file when the new process dies.
  if (report[1] >= 0) close(report[1]);
  std::optional<std::string> failure;
  pid_t pid = -1;
  if (!started) {
    failure = "it could not be started: " + started.error();
  } else {
    pid = *started;
    failure = report[0] >= 0 ? wait_for_report(pid, report[0]) : std::nullopt;
  }
  if (report[0] >= 0) close(report[0]);
  if (!failure) {
    if (kept) kept->discard();
    logging::info(kAppTarget, "version " + version + " has started");
    return 0;
  }

  if (pid > 0 && kill(pid, 0) == 0) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) {
      kill(pid, SIGKILL);
      // Waits until the killed process is gone, so that it is not still running while the previous
      // version is put back.
      waitpid(pid, &status, 0);
    }
  }
  // Recorded before the restore, so the version is remembered even when putting the previous one
  // back fails.
  remember_failed_start(identifier, version);
  Status restored = kept ? kept->restore() : Status(make_error(kept.error()));
  if (!restored) {
    logging::error(kAppTarget, "version " + version + " did not start (" + *failure +
                                   "), and the previous version " + previous +
                                   " could not be put back: " + restored.error());
    return 1;
  }
  logging::error(kAppTarget, "version " + version + " did not start (" + *failure + "); version " +
                                 previous + " was put back");
  // The same path now leads to the previous version. The listener is still open here because the
  // first spawn handed down a duplicate; no report pipe goes along, as nobody watches this start.
  auto again = spawn_with(executable, args, {{listener, kInheritedListenerFd}}, environ);
  if (!again) {
    logging::error(kAppTarget, "failed to restart app: " + again.error());
    return 1;
  }
  return 0;
}

}  // namespace

void relaunch_with_start_watch(App& app, const App::NextProcess& next, update::KeptVersion kept,
                               const std::string& new_version,
                               const std::string& previous_version) {
  std::vector<std::string> arguments = next.arguments;
  // The first argument is the program's own name, so an empty list gets the executable's path. The
  // watch's argument list below also relies on there being a first element.
  if (arguments.empty()) arguments.push_back(next.executable);
  nlohmann::json description = {
      {"identifier", app.config().identifier},
      {"product", app.config().display_name()},
      {"executable", next.executable},
      {"arguments", arguments},
      {"version", new_version},
      {"previous_version", previous_version},
      {"listener", next.hand_down >= 0 ? kInheritedListenerFd : -1},
  };
  const int channel = kept.inherited_descriptor();
  nlohmann::json handed = kept.hand_on();
  // The number has to be the one the watch will find the channel at, not the one it has in this
  // process.
  if (channel >= 0) handed["channel"] = kChannelFd;
  description["kept"] = handed;

  platform::MemoryFile memory("parvell-start-watch");
  const std::string text = description.dump();
  Status written =
      memory.write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Begins as a failure and is replaced only once the description is written, so a failed write
  // and a failed spawn share the fallback below.
  Result<pid_t> watch =
      make_error("no memory file: " + (written ? std::string() : written.error()));
  if (written) {
    // The running executable, wherever the installation moved it: the watch is this version's
    // code, which knows the description it is given.
    watch = spawn_with(
        platform::own_executable_reference(),
        {arguments.front(), std::string(kStartWatchArgument), std::to_string(kDescriptionFd)},
        {{next.hand_down, kInheritedListenerFd},
         {memory.fd(), kDescriptionFd},
         {channel, kChannelFd}},
        environ);
  }
  // Closed on both paths: a started watch holds its own duplicate.
  if (channel >= 0) close(channel);
  if (watch) return;
  logging::error(kAppTarget, "could not watch the start of the new version: " + watch.error());
  // The new version starts unwatched; the previous one is not kept for a start nobody watches
  // (the helper, whose channel is closed now, lets it go by itself).
  if (handed.is_object() && handed.value("kind", "") == "directory") {
    // The kept version was already handed on as JSON, so it is taken back from that same
    // description before it can be discarded.
    if (auto kept_again = update::KeptVersion::take_over(handed); kept_again) kept_again->discard();
  }
  auto started =
      spawn_with(next.executable, arguments, {{next.hand_down, kInheritedListenerFd}}, environ);
  if (!started) logging::error(kAppTarget, "failed to restart app: " + started.error());
}

// Answers nothing for an ordinary start, so the caller carries on; a value means the process was
// asked to be the watch and should exit with it.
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
  // Writing to a pipe or socket whose reader has gone then fails with an error instead of ending
  // the watch. An ignored signal stays ignored across exec, so the processes it spawns begin that
  // way too.
  std::signal(SIGPIPE, SIG_IGN);
  return run_watch(fd);
}

void adopt_start_report() {
  const char* value = std::getenv(kReportVariable);
  if (value == nullptr) return;
  const std::string_view text = value;
  int fd = -1;
  // Parsed before the variable is removed, because the text is a view into the environment's own
  // string.
  const bool number = std::from_chars(text.data(), text.data() + text.size(), fd).ec == std::errc();
  unsetenv(kReportVariable);
  struct stat st {};
  // Only the pipe that a watch hands down, at its place; anything else is left alone.
  if (!number || fd != kReportFd || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) ||
      (fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY) {
    return;
  }
  // Keeps the write end out of programs started from here; one that held it would hide this
  // process's end from the watch.
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  report_fd = fd;
}

void report_start_when_loaded(App& app) {
  if (report_fd < 0) return;
  app.on_page_loaded([] {
    if (report_fd < 0) return;
    (void)!write(report_fd, kStarted.data(), kStarted.size());
    close(report_fd);
    // Later page loads find -1 and do nothing, so the report is sent at most once.
    report_fd = -1;
  });
}

// A missing, unreadable or malformed record counts as no earlier failure. The comparison is exact:
// a record of "2.1.0" holds back "2.1.0" but not "2.1.1".
bool start_failed_before(std::string_view identifier, std::string_view version) {
  auto record = failed_record(identifier);
  if (!record) return false;
  auto text = window_state::read_regular_file(*record, 4096);
  if (!text) return false;
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  return json.is_object() && json.value("version", "") == version;
}

}  // namespace parvell::app
