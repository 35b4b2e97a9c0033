// The log facility: the process-wide logger that writes every record at Info and above as one
// line to the standard output and then to the log file, and its setup at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

#include "common/result.h"
#include "logging/file_sink.h"
#include "logging/line_format.h"
#include "logging/log.h"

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
  int stdout_fd = STDOUT_FILENO;
  int stderr_fd = STDERR_FILENO;  // where failures of an output are reported
};

// Formats each record once and writes the line to the standard output, then to the log file.
// log() may be called from any thread; each output holds its own lock while it writes a line.
class LineLogger final : public Logger {
 public:
  LineLogger(std::unique_ptr<LogFileSink> file, Clock clock, int stdout_fd, int stderr_fd);

  void log(const Record& record) override;

  LogFileSink& file() { return *file_; }

 private:
  Status write_stdout(std::string_view line);
  void report_failure(const Record& record, const std::string& error);

  std::unique_ptr<LogFileSink> file_;
  Clock clock_;
  int stdout_fd_;
  int stderr_fd_;
  std::mutex stdout_mutex_;
  std::mutex stderr_mutex_;
};

// Setup steps 2 to 5: creates the directory (mode 0777 before the umask) with its parents, opens
// the log file and starts it anew when it is at the limit already. Installs nothing.
Result<std::shared_ptr<LineLogger>> open_log_outputs(const LogSetup& setup);

// The whole setup: open_log_outputs, then install the result as the process-wide logger with
// the Info filter. Fails when a logger is installed already. Call it once, at start-up, before
// any other facility; the caller ends the start with "Parvell could not start" and the error.
Status setup_log_facility(const LogSetup& setup);
Status setup_log_facility(const std::filesystem::path& directory, std::string_view file_name);

// Resolves the application log directory ($XDG_STATE_HOME/<identifier>) first; fails when no
// home directory can be found.
Status setup_app_log_facility(std::string_view identifier, std::string_view product_name);

}  // namespace parvell::logging
