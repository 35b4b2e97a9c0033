/*
 * Builds the text of log records. append_line does the work for ordinary lines and format_line
 * wraps it for a single record; both copy the message as it is, so a message with line breaks
 * spans several lines. The date and time come from a stamp that each thread caches, which needs no
 * lock. describe_record goes its own way and quotes the texts, so that odd characters stay
 * visible.
 */
#include "logging/line_format.h"

#include <nlohmann/json.hpp>

namespace parvell::logging {
namespace {

// Digits are collected from the last to the first, padded with zeros, then popped in reverse. The
// width is a minimum and leaves out the sign: 7 at width 2 gives "07", -5 at width 4 gives
// "-0005".
void append_digits(std::string& out, long long value, int width) {
  char buffer[24];
  int n = 0;
  bool negative = value < 0;
  // Negating as unsigned keeps the smallest long long from overflowing.
  unsigned long long v = negative ? 0ULL - static_cast<unsigned long long>(value)
                                  : static_cast<unsigned long long>(value);
  do {
    buffer[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buffer[n++] = '0';
  if (negative) out.push_back('-');
  while (n > 0) out.push_back(buffer[--n]);
}

// Invalid UTF-8 is replaced, where the library's default would throw.
std::string quoted(const std::string& text) {
  // JSON string escaping gives a readable, unambiguous rendering of any message.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// "[2025-03-07][09:05:02]" for the second that holds `now`.
std::string time_stamp(std::chrono::sys_seconds second) {
  // Plain calendar arithmetic: gmtime_r takes the C library's time-zone lock on every call,
  // which threads logging at once would queue on.
  const auto day = std::chrono::floor<std::chrono::days>(second);
  const std::chrono::year_month_day date{day};
  // Rounding down to the day keeps this difference from being negative, even before 1970.
  const std::chrono::hh_mm_ss time{second - day};
  std::string out;
  out.push_back('[');
  append_digits(out, static_cast<int>(date.year()), 4);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out += "][";
  append_digits(out, time.hours().count(), 2);
  out.push_back(':');
  append_digits(out, time.minutes().count(), 2);
  out.push_back(':');
  append_digits(out, time.seconds().count(), 2);
  out.push_back(']');
  return out;
}

void append_line(std::string& out, Level level, std::string_view target, std::string_view message,
                 std::chrono::system_clock::time_point now) {
  // Records come many to a second: each thread keeps the stamp of the last second it wrote.
  thread_local std::chrono::sys_seconds stamped_second = std::chrono::sys_seconds::min();
  thread_local std::string stamp;
  const auto second = std::chrono::floor<std::chrono::seconds>(now);
  // Inequality, not order, decides, so a clock that is set back also gets a fresh stamp.
  if (second != stamped_second) {
    stamp = time_stamp(second);
    stamped_second = second;
  }

  std::string_view level_text = level_name(level);
  // The 6 counts the fixed characters: "[", "][", "] " and the newline.
  out.reserve(out.size() + stamp.size() + target.size() + level_text.size() + message.size() + 6);
  out += stamp;
  out.push_back('[');
  out += target;
  out += "][";
  out += level_text;
  out += "] ";
  out += message;
  out.push_back('\n');
}

std::string format_line(const Record& record, std::chrono::system_clock::time_point now) {
  std::string line;
  append_line(line, record.level, record.target, record.message, now);
  return line;
}

std::string describe_record(const Record& record) {
  std::string out = "Record { level: ";
  out += level_name(record.level);
  out += ", target: " + quoted(record.target);
  out += ", message: " + quoted(record.message);
  // An absent field prints a bare none, while a file really named none appears in quotes.
  out += ", file: " + (record.file ? quoted(*record.file) : std::string("none"));
  out += ", line: " + (record.line ? std::to_string(*record.line) : std::string("none"));
  out += ", key_values: {";
  bool first = true;
  for (const auto& [key, value] : record.key_values) {
    if (!first) out += ", ";
    first = false;
    out += quoted(key) + ": " + quoted(value);
  }
  out += "} }";
  return out;
}

}  // namespace parvell::logging
