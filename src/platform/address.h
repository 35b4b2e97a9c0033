// Network addresses in text, as the operating system reads and writes them. Each platform
// implements them (platform/linux/address_linux.cpp). Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parvell::platform {

// The normal text form of the IPv6 address `text` (without brackets): "0:0::1" is "::1".
// Nothing when `text` is not an IPv6 address.
std::optional<std::string> normal_ipv6_text(std::string_view text);

}  // namespace parvell::platform
