// A page call as the bridge hands it to a command, and the helpers that read its arguments
// with the bridge's argument errors.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/result.h"

namespace parvell::bridge {

using Json = nlohmann::json;

// One admitted page call. `command` is the name as the page called it: "version" for the
// program's own commands, "plugin:<facility>|<name>" for a facility's.
struct Invocation {
  std::string command;
  Json args = Json::object();
  std::string window_label;
  std::string webview_label;
  // The address of the document that made the call, and the token that names that document
  // (each document draws its own). Callbacks are delivered only to that document.
  std::string page_url;
  std::string document;
  // Sends a message to a callback or channel that the calling page registered (by its id).
  // Any thread; the message is dropped when the document has gone.
  std::function<void(std::uint64_t id, Json payload)> send_to_page;
  // Set by the shell before routing: sends to a callback of the named document. The router
  // binds it to the calling document as `send_to_page`.
  std::function<void(const std::string& document, std::uint64_t id, Json payload)> deliver;
};

// A command's answer: a JSON value, or the error string that the page's Promise rejects with.
using Reply = Result<Json>;

// "invalid args `key` for command `name`: reason"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);

// The reason given for a required key that is absent:
// "command <name> missing required key <key>"
std::string missing_key_reason(std::string_view command, std::string_view key);

// The value under `key`, or null when the arguments have no such key or it holds null.
const Json* find_argument(const Json& args, std::string_view key);
// The argument errors for a missing key and for a value of the wrong type.
Error missing_argument(std::string_view command, std::string_view key);
Error mismatched_argument(const Json& value, std::string_view command, std::string_view key,
                          std::string_view expected);

// Readers of one argument. `command` is the bare command name used in the error text
// (for "plugin:log|log" it is "log"). Absent and null count as missing for required keys
// and as absent for optional ones.
Result<std::string> required_string(const Json& args, std::string_view command,
                                    std::string_view key);
Result<std::optional<std::string>> optional_string(const Json& args, std::string_view command,
                                                   std::string_view key);
Result<std::optional<bool>> optional_bool(const Json& args, std::string_view command,
                                          std::string_view key);
Result<std::int64_t> required_int(const Json& args, std::string_view command, std::string_view key);
Result<std::optional<std::int64_t>> optional_int(const Json& args, std::string_view command,
                                                 std::string_view key);
// A non-negative integer of at most `most`, however the JSON holds it (parsed text gives
// unsigned numbers, values built in code signed ones); `type` names it in errors ("u32").
Result<std::optional<std::uint64_t>> optional_unsigned(const Json& args, std::string_view command,
                                                       std::string_view key, std::uint64_t most,
                                                       std::string_view type);
Result<std::optional<std::uint64_t>> optional_u64(const Json& args, std::string_view command,
                                                  std::string_view key);
Result<std::uint64_t> required_u64(const Json& args, std::string_view command,
                                   std::string_view key);
Result<std::optional<std::uint32_t>> optional_u32(const Json& args, std::string_view command,
                                                  std::string_view key);
Result<std::optional<double>> optional_number(const Json& args, std::string_view command,
                                              std::string_view key);
Result<double> required_number(const Json& args, std::string_view command, std::string_view key);

// The command name without "plugin:<facility>|".
std::string_view bare_command_name(std::string_view command);

}  // namespace parvell::bridge
