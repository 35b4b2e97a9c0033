// The logger: the process-wide logger that writes every record at Info and above as one
// line to the standard output and then to the log file, and its setup at start-up.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "logging/file_sink.h"
#include "logging/line_format.h"
#include "logging/log.h"
#include "platform/file.h"

namespace parvell::logging {

// The level filter of the program: Info, Warn and Error pass.
inline constexpr Level kLevelFilter = Level::Info;

// "<product name>.log", e.g. "Parvell.log".
std::string log_file_name(std::string_view product_name);

struct LogSetup {
  std::filesystem::path directory;  // created with its parents when missing
  std::string file_name;
  std::uint64_t size_limit = kLogSizeLimit;
  Clock clock;  // empty: the system clock
  int stdout_fd = platform::kStandardOutput;
  int stderr_fd = platform::kStandardError;  // where failures of an output are reported
};

// Formats each record once and writes the line to the standard output, then to the log file.
// log() may be called from any thread and returns once its line has been written to both
// outputs. The outputs' line lock is `writing_`: one thread at a time writes. Lines that arrive
// while it is held are queued, and the next thread to hold it writes all of them, whole and in
// arrival order, with one system call per output (the file may need more at its size limit),
// where a lock per output would have every record wait for two system calls of each other one.
class LineLogger final : public Logger {
 public:
  LineLogger(std::unique_ptr<LogFileSink> file, Clock clock, int stdout_fd, int stderr_fd);

  void log(const Record& record) override;
  void log_message(Level level, std::string_view target, std::string_view message) override;

  LogFileSink& file() { return *file_; }

 private:
  // A line waiting to be written, on the stack of the thread that logs it.
  struct Waiting {
    std::string_view line;
    Status stdout_status = {};
    Status file_status = {};
    Waiting* next = nullptr;  // the one queued before it
    std::atomic<bool> written{false};
  };

  void write_record(Level level, std::string_view target, std::string_view message,
                    const Record* record);
  void write_queued(Waiting& own);
  void write_batch();
  void write_group(std::span<Waiting* const> group, std::span<const std::string_view> lines);
  void report_failure(const Record& record, const std::string& error);

  std::unique_ptr<LogFileSink> file_;
  Clock clock_;
  int stdout_fd_;
  int stderr_fd_;

  // Lines not yet taken by a writer, newest first. Pushing and taking never block.
  std::atomic<Waiting*> queue_{nullptr};
  // Held by the thread that writes; the outputs' line lock.
  std::atomic<bool> writing_{false};
  std::atomic<int> sleepers_{0};  // threads waiting in writing_.wait
  // The most lines written with one system call per output.
  static constexpr std::size_t kGroup = 64;
  std::array<Status, kGroup> file_results_;  // owned by the writing thread

  std::mutex stderr_mutex_;
};

// Setup steps 2 to 5: creates the directory (mode 0777 before the umask) with its parents, opens
// the log file and starts it anew when it is at the limit already. Installs nothing.
Result<std::shared_ptr<LineLogger>> open_log_outputs(const LogSetup& setup);

// The whole setup: open_log_outputs, then install the result as the process-wide logger with
// the Info filter. Fails when a logger is installed already. Call it once, at start-up, before
// anything else logs; the caller ends the start with "Parvell could not start" and the error.
Status setup_logger(const LogSetup& setup);
Status setup_logger(const std::filesystem::path& directory, std::string_view file_name);

// Resolves the application log directory ($XDG_STATE_HOME/<identifier>) first; fails when no
// home directory can be found.
Status setup_app_logger(std::string_view identifier, std::string_view product_name);

}  // namespace parvell::logging
