// The process-wide log dispatcher: any thread emits records by level, target and message;
// records below the installed level filter cost one comparison and are dropped unformatted.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell::logging {

// Most to least severe. The numeric order is used by the level filter.
enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  Level level = Level::Info;
  std::string target;
  std::string message;
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
  std::map<std::string, std::string> key_values;
};

// An output of the logger. Called from any thread; implementations serialise their own writes.
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void log(const Record& record) = 0;

  // A record with no file, line or key-values. Loggers may override it to format the texts
  // without first copying them into a Record.
  virtual void log_message(Level level, std::string_view target, std::string_view message);
};

// Installs the process-wide logger with its level filter. Fails when one is installed already.
Status install(std::shared_ptr<Logger> logger, Level max_level);

// True when a record at this level passes the filter of the installed logger.
bool enabled(Level level);

void emit(Record record);
void emit(Level level, std::string_view target, std::string_view message);

inline void error(std::string_view target, std::string_view message) {
  emit(Level::Error, target, message);
}
inline void warn(std::string_view target, std::string_view message) {
  emit(Level::Warn, target, message);
}
inline void info(std::string_view target, std::string_view message) {
  emit(Level::Info, target, message);
}
inline void debug(std::string_view target, std::string_view message) {
  emit(Level::Debug, target, message);
}

// The program's own log target.
inline constexpr std::string_view kAppTarget = "parvell_desktop_lib";

namespace testing {
// Replaces whatever logger is installed (or none) for the duration of a unit test.
// Returns the previous logger and level so that the test can put them back.
struct Installed {
  std::shared_ptr<Logger> logger;
  Level max_level;
};
Installed replace(std::shared_ptr<Logger> logger, Level max_level);
}  // namespace testing

}  // namespace parvell::logging
