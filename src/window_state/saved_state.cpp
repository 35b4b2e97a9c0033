/*
 * Converts the label-to-record map to JSON text and back, and checks raw flag bits. Reading goes
 * in two stages: a parser callback notes repeated keys while the text is parsed, then each value
 * under a label is converted through typed field readers. One bad record rejects the whole text,
 * so a caller gets either a complete map or nullopt. Nothing is shared between calls.
 */
#include "window_state/saved_state.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace parvell::window_state {
namespace {

using Json = nlohmann::json;

// Leaves `out` untouched on failure. A number written with a fraction or exponent, such as 800.0,
// is parsed as a float and so refused.
template <class Int>
bool read_int(const Json& record, const char* key, Int& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) return false;
  // The parser stores non-negative integers as unsigned, so they are compared as such: 2147483648
  // is refused for an int32 x but fits a uint32 width.
  if (it->is_number_unsigned()) {
    auto v = it->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(v);
    return true;
  }
  auto v = it->get<std::int64_t>();
  // Only negative values get here; for an unsigned field the minimum is 0, so a width of -1 fails.
  if (v < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      v > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return false;
  }
  out = static_cast<Int>(v);
  return true;
}

bool read_bool(const Json& record, const char* key, bool& out) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

std::optional<SavedWindowState> read_record(const Json& record) {
  if (!record.is_object()) return std::nullopt;
  SavedWindowState s;
  bool ok =
      read_int(record, "width", s.width) && read_int(record, "height", s.height) &&
      read_int(record, "x", s.x) && read_int(record, "y", s.y) &&
      read_int(record, "prev_x", s.prev_x) && read_int(record, "prev_y", s.prev_y) &&
      read_bool(record, "maximized", s.maximized) && read_bool(record, "visible", s.visible) &&
      read_bool(record, "decorated", s.decorated) && read_bool(record, "fullscreen", s.fullscreen);
  if (!ok) return std::nullopt;
  return s;
}

}  // namespace

std::optional<StateFlags> StateFlags::from_bits(std::uint64_t bits) {
  if (bits > kAllBits) return std::nullopt;
  return StateFlags{static_cast<std::uint32_t>(bits)};
}

// The ordered JSON type keeps insertion order, so the assignments below fix the key order; labels
// follow the map's sorted order.
std::string serialize_state(const WindowStateMap& states) {
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    nlohmann::ordered_json record;
    record["width"] = s.width;
    record["height"] = s.height;
    record["x"] = s.x;
    record["y"] = s.y;
    record["prev_x"] = s.prev_x;
    record["prev_y"] = s.prev_y;
    record["maximized"] = s.maximized;
    record["visible"] = s.visible;
    record["decorated"] = s.decorated;
    record["fullscreen"] = s.fullscreen;
    root[label] = std::move(record);
  }
  return root.dump(2) + "\n";
}

std::optional<WindowStateMap> parse_state(std::string_view text) {
  // The parser keeps the last of repeated keys without a word, so the keys of the file's object
  // and of each record are tracked here. Objects nested deeper sit under keys that are ignored.
  std::vector<std::set<std::string>> open_objects;
  bool repeated = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        // Depth 1 holds labels and depth 2 record fields. In {"a":{"x":1,"x":2}} the second x
        // fails to insert, which marks the text as repeated.
        if (open_objects.size() <= 2 && !open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          repeated = true;
        }
        break;
      default:
        break;
    }
    // Returning false would drop the value from the parsed result.
    return true;
  };
  // With exceptions off, malformed or empty text yields a discarded value; "{}" passes and gives
  // an empty map.
  Json root = Json::parse(text.begin(), text.end(), watch, /*allow_exceptions=*/false);
  if (root.is_discarded() || repeated || !root.is_object()) return std::nullopt;

  WindowStateMap states;
  for (const auto& [label, value] : root.items()) {
    auto record = read_record(value);
    if (!record) return std::nullopt;
    states.emplace(label, *record);
  }
  return states;
}

}  // namespace parvell::window_state
