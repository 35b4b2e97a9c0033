// The tray's attention icon: the application's icon with a badge in its top right corner, a
// count ("1" to "99", then "99+") or a dot without a number. Pure drawing, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "platform/tray.h"

namespace parvell::app {

// What the badge shows: a count, or a dot without a number (nullopt).
using BadgeMark = std::optional<std::uint64_t>;

// The text of a count's badge: the count up to 99, "99+" beyond.
std::string badge_text(std::uint64_t count);

// The icon in each of its sizes as the tray takes it.
std::vector<platform::TrayImage> tray_images(const std::vector<config::AppIconImage>& icons);

// Each size of the icon with the badge drawn on it, for a count of at least 1 or a dot.
std::vector<platform::TrayImage> badged_images(const std::vector<config::AppIconImage>& icons,
                                               BadgeMark mark);

}  // namespace parvell::app
