/*
 * Reads single values out of a call's JSON arguments and words the errors for values that are
 * absent or unfit. The readers find the key through find_argument, test the JSON type and then
 * convert; a failed test becomes an error built by missing_argument or mismatched_argument, which
 * both wrap their reason with invalid_args. Several readers are built on another one, so a limit
 * is checked in one place. Nothing is kept between calls.
 */
#include "bridge/command.h"

#include <cmath>
#include <limits>

namespace parvell::bridge {
// The pointer leads into `args` and holds only while `args` lives unchanged. Arguments that are
// not an object, such as an array, yield null too, so a required reader reports its key as
// missing.
const Json* find_argument(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

// For key `path` of command `join` the text is "invalid args `path` for command `join`: command
// join missing required key path".
Error missing_argument(std::string_view command, std::string_view key) {
  return make_error(invalid_args(key, command, missing_key_reason(command, key)));
}

Error mismatched_argument(const Json& value, std::string_view command, std::string_view key,
                          std::string_view expected) {
  return make_error(invalid_args(key, command, type_mismatch_reason(value, expected)));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += reason;
  return out;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
  std::string out = "command ";
  out += command;
  out += " missing required key ";
  out += key;
  return out;
}

Result<std::string> required_string(const Json& args, std::string_view command,
                                    std::string_view key) {
  const Json* v = find_argument(args, key);
  if (!v) return missing_argument(command, key);
  if (!v->is_string()) return mismatched_argument(*v, command, key, "a string");
  return v->get<std::string>();
}

Result<std::optional<std::string>> optional_string(const Json& args, std::string_view command,
                                                   std::string_view key) {
  const Json* v = find_argument(args, key);
  if (!v) return std::optional<std::string>{};
  if (!v->is_string()) return mismatched_argument(*v, command, key, "a string");
  return std::optional<std::string>{v->get<std::string>()};
}

Result<std::optional<bool>> optional_bool(const Json& args, std::string_view command,
                                          std::string_view key) {
  const Json* v = find_argument(args, key);
  if (!v) return std::optional<bool>{};
  if (!v->is_boolean()) return mismatched_argument(*v, command, key, "a boolean");
  return std::optional<bool>{v->get<bool>()};
}

Result<std::int64_t> required_int(const Json& args, std::string_view command,
                                  std::string_view key) {
  const Json* v = find_argument(args, key);
  if (!v) return missing_argument(command, key);
  // The JSON library counts unsigned numbers as integers too, so one above the int64 maximum must
  // be turned away before the conversion: 9223372036854775808 would otherwise come out as
  // -9223372036854775808. A float such as 3.0 is not an integer here and is refused as well.
  if (v->is_number_integer() &&
      !(v->is_number_unsigned() &&
        v->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))) {
    return v->get<std::int64_t>();
  }
  return mismatched_argument(*v, command, key, "i64");
}

Result<std::optional<std::int64_t>> optional_int(const Json& args, std::string_view command,
                                                 std::string_view key) {
  // Absence is settled first, so an error from required_int can only be about the value itself.
  if (!find_argument(args, key)) return std::optional<std::int64_t>{};
  auto r = required_int(args, command, key);
  PARVELL_RETURN_IF_ERROR(r);
  return std::optional<std::int64_t>{*r};
}

Result<std::optional<std::uint64_t>> optional_unsigned(const Json& args, std::string_view command,
                                                       std::string_view key, std::uint64_t most,
                                                       std::string_view type) {
  const Json* v = find_argument(args, key);
  if (!v) return std::optional<std::uint64_t>{};
  if (!v->is_number_integer()) return mismatched_argument(*v, command, key, type);
  // The sign is read only from a number stored as signed, since a large unsigned one converted to
  // int64 could look negative. Without this test -1 would convert to 18446744073709551615 and pass
  // even the u64 limit.
  const bool negative = !v->is_number_unsigned() && v->get<std::int64_t>() < 0;
  // A non-negative signed value reads as the same unsigned one.
  if (negative || v->get<std::uint64_t>() > most) {
    return make_error(invalid_args(
        key, command, "invalid value: integer `" + v->dump() + "`, expected " + std::string(type)));
  }
  return std::optional<std::uint64_t>{v->get<std::uint64_t>()};
}

Result<std::optional<std::uint64_t>> optional_u64(const Json& args, std::string_view command,
                                                  std::string_view key) {
  return optional_unsigned(args, command, key, std::numeric_limits<std::uint64_t>::max(), "u64");
}

Result<std::uint64_t> required_u64(const Json& args, std::string_view command,
                                   std::string_view key) {
  auto value = optional_u64(args, command, key);
  PARVELL_RETURN_IF_ERROR(value);
  // Tests whether a value is present, not what it is: 0 passes and is returned.
  if (!*value) return missing_argument(command, key);
  return **value;
}

Result<std::optional<std::uint32_t>> optional_u32(const Json& args, std::string_view command,
                                                  std::string_view key) {
  auto value =
      optional_unsigned(args, command, key, std::numeric_limits<std::uint32_t>::max(), "u32");
  PARVELL_RETURN_IF_ERROR(value);
  if (!*value) return std::optional<std::uint32_t>{};
  // The cast loses nothing, as larger values were refused above: 4294967296 fails with "expected
  // u32".
  return std::optional<std::uint32_t>{static_cast<std::uint32_t>(**value)};
}

Result<double> required_number(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = find_argument(args, key);
  if (!v) return missing_argument(command, key);
  // Integers pass as well as floats and are converted to double, so those beyond 2^53 may be
  // rounded.
  if (!v->is_number()) return mismatched_argument(*v, command, key, "f64");
  return v->get<double>();
}

Result<std::optional<double>> optional_number(const Json& args, std::string_view command,
                                              std::string_view key) {
  if (!find_argument(args, key)) return std::optional<double>{};
  auto r = required_number(args, command, key);
  PARVELL_RETURN_IF_ERROR(r);
  return std::optional<double>{*r};
}

// The result is a view into `command` and must not outlive its text. Only the first bar splits, so
// "plugin:a|b|c" gives "b|c"; a name with the prefix but no bar comes back whole.
std::string_view bare_command_name(std::string_view command) {
  if (command.starts_with("plugin:")) {
    auto bar = command.find('|');
    if (bar != std::string_view::npos) return command.substr(bar + 1);
  }
  return command;
}

}  // namespace parvell::bridge
