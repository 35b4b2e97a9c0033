// The text form of a log record: one line with the UTC date and time, the target and the level,
// each in square brackets, then the message unchanged, then "\n". Pure functions; any thread.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "logging/log.h"

namespace parvell::logging {

// Supplies the time stamped on each line. Tests give a fixed one.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// "[2025-03-07][09:05:02][target][INFO] message\n", the time truncated to the second.
std::string format_line(const Record& record, std::chrono::system_clock::time_point now);

// The same line, appended to `out`, so that a caller can reuse one buffer for many records.
void append_line(std::string& out, Level level, std::string_view target, std::string_view message,
                 std::chrono::system_clock::time_point now);

// A diagnostic rendering of the whole record, fields that the line leaves out included, for the
// message printed when an output fails.
std::string describe_record(const Record& record);

}  // namespace parvell::logging
