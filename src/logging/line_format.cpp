#include "logging/line_format.h"

#include <ctime>

#include <nlohmann/json.hpp>

namespace parvell::logging {
namespace {

void append_digits(std::string& out, long long value, int width) {
  char buffer[24];
  int n = 0;
  bool negative = value < 0;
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

std::string quoted(const std::string& text) {
  // JSON string escaping gives a readable, unambiguous rendering of any message.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string format_line(const Record& record, std::chrono::system_clock::time_point now) {
  std::time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(now));
  std::tm utc{};
  gmtime_r(&seconds, &utc);

  std::string_view level = level_name(record.level);
  std::string line;
  line.reserve(26 + record.target.size() + level.size() + record.message.size());
  line.push_back('[');
  append_digits(line, 1900LL + utc.tm_year, 4);
  line.push_back('-');
  append_digits(line, utc.tm_mon + 1, 2);
  line.push_back('-');
  append_digits(line, utc.tm_mday, 2);
  line += "][";
  append_digits(line, utc.tm_hour, 2);
  line.push_back(':');
  append_digits(line, utc.tm_min, 2);
  line.push_back(':');
  append_digits(line, utc.tm_sec, 2);
  line += "][";
  line += record.target;
  line += "][";
  line += level;
  line += "] ";
  line += record.message;
  line.push_back('\n');
  return line;
}

std::string describe_record(const Record& record) {
  std::string out = "Record { level: ";
  out += level_name(record.level);
  out += ", target: " + quoted(record.target);
  out += ", message: " + quoted(record.message);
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
