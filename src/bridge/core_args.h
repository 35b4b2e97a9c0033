// Readers of the arguments that the shell's core page commands share: event names and
// targets, callback ids, sizes, positions, attention requests, resource ids and images.
// Errors use the bridge's "invalid args `key` for command `name`: reason" form. Pure functions,
// any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/command.h"
#include "bridge/resource_table.h"

namespace parvell::bridge {

Result<bool> required_bool(const Json& args, std::string_view command, std::string_view key);
// A list of strings, e.g. the `paths` of "plugin:path|join".
Result<std::vector<std::string>> required_string_list(const Json& args, std::string_view command,
                                                      std::string_view key);

// Event names are made of ASCII letters and digits, '-', '/', ':' and '_', and are not empty.
bool is_valid_event_name(std::string_view name);
Result<std::string> required_event_name(const Json& args, std::string_view command,
                                        std::string_view key);

// A callback or channel id the page registered: a number, {"__channel__": id} or
// "__CHANNEL__:id".
Result<std::uint64_t> required_callback_id(const Json& args, std::string_view command,
                                           std::string_view key);
Result<std::optional<std::uint64_t>> optional_callback_id(const Json& args,
                                                          std::string_view command,
                                                          std::string_view key);

// An event target: absent or null, {"kind": "Any"} and {"kind": "App"} give "" (every
// listener); a label, or {"kind": "Window" | "Webview" | "WebviewWindow" | "AnyLabel",
// "label": ...} give that label.
Result<std::string> event_target(const Json& args, std::string_view command, std::string_view key);

// Sizes and positions in physical pixels: {width, height} or {x, y}, bare or wrapped as
// {"Physical": {...}}; {"Logical": {...}} is multiplied by `scale` and rounded.
struct SizeArg {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const SizeArg&) const = default;
};
struct PositionArg {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PositionArg&) const = default;
};
Result<SizeArg> required_size(const Json& args, std::string_view command, std::string_view key,
                              double scale);
Result<PositionArg> required_position(const Json& args, std::string_view command,
                                      std::string_view key, double scale);

// request_user_attention's value: null clears the request, 1 is critical, 2 informational.
enum class AttentionRequest { Clear, Critical, Informational };
Result<AttentionRequest> attention_request(const Json& args, std::string_view command,
                                           std::string_view key);

Result<ResourceId> required_rid(const Json& args, std::string_view command, std::string_view key);
Result<std::optional<ResourceId>> optional_rid(const Json& args, std::string_view command,
                                               std::string_view key);

// An image as pages send it: straight-alpha RGBA bytes, row by row.
struct ImageData {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};
// The largest side accepted, which keeps a page from asking for gigabytes.
inline constexpr std::uint32_t kMaxImageSide = 8192;
// Reads {rgba: [bytes], width, height}; the byte count must be width * height * 4.
Result<ImageData> image_from_args(const Json& args, std::string_view command);

}  // namespace parvell::bridge
