#include "logging/page_command.h"

#include <limits>

namespace parvell::logging {
namespace {

constexpr std::string_view kName = "log";

// Reads an optional u32. A non-negative integer counts whatever sign its JSON value was stored
// with, since values built in C++ (rather than parsed) keep a signed type.
Result<std::optional<std::uint32_t>> optional_u32(const bridge::Json& args, std::string_view key) {
  if (!args.is_object()) return std::optional<std::uint32_t>{};
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<std::uint32_t>{};
  if (!it->is_number_integer()) {
    return make_error(bridge::invalid_args(key, kName, type_mismatch_reason(*it, "u32")));
  }
  bool fits = it->is_number_unsigned()
                  ? it->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                  : (it->get<std::int64_t>() >= 0 &&
                     it->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max());
  if (!fits) {
    return make_error(bridge::invalid_args(
        key, kName, "invalid value: integer `" + it->dump() + "`, expected u32"));
  }
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(it->get<std::int64_t>())};
}

}  // namespace

std::optional<Level> level_from_page(std::int64_t page_level) {
  switch (page_level) {
    case 1:
      return Level::Trace;
    case 2:
      return Level::Debug;
    case 3:
      return Level::Info;
    case 4:
      return Level::Warn;
    case 5:
      return Level::Error;
    default:
      return std::nullopt;
  }
}

bridge::Reply log_command(const bridge::Json& args) {
  auto page_level = bridge::required_int(args, kName, "level");
  if (!page_level) return Error{page_level.error()};
  auto level = level_from_page(*page_level);
  if (!level) {
    return make_error(
        bridge::invalid_args("level", kName,
                             "invalid value: integer `" + std::to_string(*page_level) +
                                 "`, expected a log level from 1 (trace) to 5 (error)"));
  }
  auto message = bridge::required_string(args, kName, "message");
  if (!message) return Error{message.error()};
  auto location = bridge::optional_string(args, kName, "location");
  if (!location) return Error{location.error()};
  auto file = bridge::optional_string(args, kName, "file");
  if (!file) return Error{file.error()};
  auto line = optional_u32(args, "line");
  if (!line) return Error{line.error()};

  Record record;
  if (args.is_object()) {
    auto kv = args.find("keyValues");
    if (kv != args.end() && !kv->is_null()) {
      if (!kv->is_object()) {
        return make_error(
            bridge::invalid_args("keyValues", kName, type_mismatch_reason(*kv, "a map")));
      }
      for (const auto& [key, value] : kv->items()) {
        if (!value.is_string()) {
          return make_error(
              bridge::invalid_args("keyValues", kName, type_mismatch_reason(value, "a string")));
        }
        record.key_values.emplace(key, value.get<std::string>());
      }
    }
  }

  // Everything is checked before the record is emitted, so a rejected call logs nothing.
  record.level = *level;
  record.target = *location ? "webview::" + **location : std::string("webview");
  record.message = std::move(*message);
  record.file = std::move(*file);
  record.line = *line;
  emit(std::move(record));
  return bridge::Json(nullptr);
}

}  // namespace parvell::logging
