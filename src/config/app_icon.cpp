/*
 * Supplies the icon data embedded in the program to the configuration code.
 */
#include "common/embedded.h"
#include "config/app_config.h"

PARVELL_DECLARE_EMBEDDED(app_icon)

namespace parvell::config {

std::span<const std::uint8_t> app_icon_rgba() { return embedded::app_icon_bytes(); }

}  // namespace parvell::config
