#include "common/embedded.h"
#include "config/app_config.h"

PARVELL_DECLARE_EMBEDDED(app_icon)
PARVELL_DECLARE_EMBEDDED(app_icon_16)
PARVELL_DECLARE_EMBEDDED(app_icon_22)
PARVELL_DECLARE_EMBEDDED(app_icon_24)
PARVELL_DECLARE_EMBEDDED(app_icon_48)
PARVELL_DECLARE_EMBEDDED(app_icon_64)

namespace parvell::config {

std::span<const std::uint8_t> app_icon_rgba() {
  return embedded::app_icon_bytes();
}

std::vector<AppIconImage> app_icon_images() {
  return {
      {16, embedded::app_icon_16_bytes()}, {22, embedded::app_icon_22_bytes()},
      {24, embedded::app_icon_24_bytes()}, {AppConfig::kAppIconSize, embedded::app_icon_bytes()},
      {48, embedded::app_icon_48_bytes()}, {64, embedded::app_icon_64_bytes()}};
}

}  // namespace parvell::config
