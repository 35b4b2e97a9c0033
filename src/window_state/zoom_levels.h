// The zoom level of each window's web view, kept across starts in a file of its own in the
// state directory, beside the window-state file: {"main": 1.4}. A window at level 1 has no
// entry. Levels outside the zoom keys' range (0.2 to 10) are not restored.
//
// Threads: one thread at a time (the program uses it on the UI thread only).
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell::window_state {

inline constexpr std::string_view kZoomFileName = ".zoom-levels.json";
inline constexpr double kMinZoom = 0.2;
inline constexpr double kMaxZoom = 10;
// More windows than any program has: a file that claims more is not read past them.
inline constexpr std::size_t kMaxZoomEntries = 64;

// The levels a file holds; a file that is no JSON object gives none, and entries that are no
// level in range are left out.
std::map<std::string, double, std::less<>> parse_zoom_levels(std::string_view text);

class ZoomLevels {
 public:
  // `directory` is the state directory, or the error met while finding it (saves then fail with
  // it). Reads the file once; a missing, unreadable or invalid file counts as empty.
  explicit ZoomLevels(Result<std::filesystem::path> directory,
                      std::string file_name = std::string(kZoomFileName));
  // $XDG_STATE_HOME/<identifier>/.zoom-levels.json
  static ZoomLevels for_app(std::string_view identifier);

  std::optional<double> level(std::string_view label) const;
  // Keeps `level` for the window `label` and writes the file, unless it holds that already.
  Status remember(std::string_view label, double level);

 private:
  Result<std::filesystem::path> directory_;
  std::string file_name_;
  std::map<std::string, double, std::less<>> levels_;
};

}  // namespace parvell::window_state
