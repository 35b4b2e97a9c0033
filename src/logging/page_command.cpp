/*
 * Turns the JSON arguments of a page's log call into a Record and hands it to emit. The arguments
 * are checked one after another, and the first that fails ends the call with its error, so the
 * later ones are not looked at. The level is translated before the message and the optional fields
 * are read, because a number outside the scale has no Level to store.
 */
#include "logging/page_command.h"

namespace parvell::logging {
namespace {

constexpr std::string_view kName = "log";

}  // namespace

// Takes the number at 64 bits, so that 0, 6 or a huge value reaches the default case instead of
// being narrowed to a valid level.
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
  PARVELL_RETURN_IF_ERROR(page_level);
  auto level = level_from_page(*page_level);
  if (!level) {
    return make_error(
        bridge::invalid_args("level", kName,
                             "invalid value: integer `" + std::to_string(*page_level) +
                                 "`, expected a log level from 1 (trace) to 5 (error)"));
  }
  auto message = bridge::required_string(args, kName, "message");
  PARVELL_RETURN_IF_ERROR(message);
  auto location = bridge::optional_string(args, kName, "location");
  PARVELL_RETURN_IF_ERROR(location);
  auto file = bridge::optional_string(args, kName, "file");
  PARVELL_RETURN_IF_ERROR(file);
  auto line = bridge::optional_u32(args, kName, "line");
  PARVELL_RETURN_IF_ERROR(line);

  Record record;
  if (args.is_object()) {
    auto kv = args.find("keyValues");
    // An absent or null keyValues adds no pairs; any other value that is not an object is
    // rejected.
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
  // A location of "app.js" gives the target "webview::app.js"; without a location it is plain
  // "webview".
  record.target = *location ? "webview::" + **location : std::string("webview");
  record.message = std::move(*message);
  record.file = std::move(*file);
  record.line = *line;
  emit(std::move(record));
  return bridge::Json(nullptr);
}

}  // namespace parvell::logging
