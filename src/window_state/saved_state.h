// The record kept per window label and the window-state file's JSON form: written pretty-printed
// with two-space indentation and the ten keys in a fixed order; read strictly, so that a file
// with any missing, repeated, mistyped or out-of-range key counts as empty. Pure functions; any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace parvell::window_state {

// Which window properties a save or restore covers.
struct StateFlags {
  static constexpr std::uint32_t kSize = 1;
  static constexpr std::uint32_t kPosition = 2;
  static constexpr std::uint32_t kMaximized = 4;
  static constexpr std::uint32_t kVisible = 8;
  static constexpr std::uint32_t kDecorations = 16;
  static constexpr std::uint32_t kFullscreen = 32;
  static constexpr std::uint32_t kAllBits = 63;

  std::uint32_t bits = 0;

  constexpr bool has(std::uint32_t flag) const { return (bits & flag) != 0; }
  constexpr bool has_any(std::uint32_t flags) const { return (bits & flags) != 0; }

  // Nullopt when a bit outside the six flags is set.
  static std::optional<StateFlags> from_bits(std::uint64_t bits);
};

// All six flags: the program's own saves at a close request and at a tray quit.
inline constexpr StateFlags kAllFlags{StateFlags::kAllBits};
// Size, position and maximized state: the store's restore, close update and exit save.
inline constexpr StateFlags kConfiguredFlags{StateFlags::kSize | StateFlags::kPosition |
                                             StateFlags::kMaximized};

inline constexpr std::string_view kStateFileName = ".window-state.json";

struct SavedWindowState {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t prev_x = 0;
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const SavedWindowState&) const = default;
  // A record equal to the default in every field counts as no saved state.
  bool is_default() const { return *this == SavedWindowState{}; }
};

using WindowStateMap = std::map<std::string, SavedWindowState, std::less<>>;

// The file's text: one object keyed by label, each record with its ten keys in order, two-space
// indentation, ending in a newline.
std::string serialize_state(const WindowStateMap& states);

// The records of a file, or nullopt when the text is not a valid window-state file.
std::optional<WindowStateMap> parse_state(std::string_view text);

}  // namespace parvell::window_state
