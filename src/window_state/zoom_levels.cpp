/*
 * Reads the stored levels once, at construction, into a map that answers later lookups, and writes
 * the whole map back when a level really changes. Reading and writing share that one map, so the
 * file after a change holds what was read plus the change, and entries dropped on reading are gone
 * from it. An error from finding the directory is kept, leaves the map empty, and is returned by a
 * change that has to be written.
 */
#include "window_state/zoom_levels.h"

#include <cmath>
#include <system_error>

#include <nlohmann/json.hpp>

#include "platform/base_directories.h"
#include "window_state/atomic_file.h"

namespace parvell::window_state {
namespace {

constexpr std::size_t kMaxZoomFileSize = 64 * 1024;

bool in_range(double level) {
  return std::isfinite(level) && level >= kMinZoom && level <= kMaxZoom;
}

}  // namespace

std::map<std::string, double, std::less<>> parse_zoom_levels(std::string_view text) {
  std::map<std::string, double, std::less<>> out;
  // With exceptions turned off, text that is no JSON gives a discarded value, which is no object
  // either, so one test covers both.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return out;
  for (const auto& [label, value] : json.items()) {
    if (out.size() == kMaxZoomEntries) break;
    if (!value.is_number()) continue;
    double level = value.get<double>();
    if (in_range(level)) out.emplace(label, level);
  }
  return out;
}

ZoomLevels::ZoomLevels(Result<std::filesystem::path> directory, std::string file_name)
    : directory_(std::move(directory)), file_name_(std::move(file_name)) {
  if (!directory_) return;
  if (auto text = read_regular_file(*directory_ / file_name_, kMaxZoomFileSize)) {
    levels_ = parse_zoom_levels(*text);
  }
}

ZoomLevels ZoomLevels::for_app(std::string_view identifier) {
  auto directory =
      platform::app_state_directory(identifier, platform::process_directory_environment());
  if (!directory) return ZoomLevels(Error{directory.error()});
  return ZoomLevels(std::filesystem::path(*directory));
}

std::optional<double> ZoomLevels::level(std::string_view label) const {
  auto it = levels_.find(label);
  if (it == levels_.end()) return std::nullopt;
  return it->second;
}

Status ZoomLevels::remember(std::string_view label, double level) {
  if (!std::isfinite(level) || level <= 0) return make_error("not a zoom level");
  auto it = levels_.find(label);
  const bool is_default = level == 1.0;
  // Nothing to do when the map already agrees: level 1 without an entry, or 1.4 over a stored 1.4.
  // Past this line a default level is known to have an entry, which the erase below relies on.
  if (is_default ? it == levels_.end() : (it != levels_.end() && it->second == level)) return {};
  if (is_default) {
    levels_.erase(it);
  } else if (it != levels_.end()) {
    it->second = level;
  } else {
    if (levels_.size() == kMaxZoomEntries) return make_error("too many windows");
    levels_.emplace(std::string(label), level);
  }
  if (!directory_) return make_error(directory_.error());
  std::error_code ec;
  std::filesystem::create_directories(*directory_, ec);
  if (ec) {
    return make_error("cannot create directory " + directory_->string() + ": " + ec.message());
  }
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [name, value] : levels_) json[name] = value;
  return replace_file_atomically(*directory_ / file_name_, json.dump(2) + "\n");
}

}  // namespace parvell::window_state
