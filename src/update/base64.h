// Base64 in the standard alphabet (RFC 4648 section 4), as release keys and signatures are
// written; decoded by libsodium. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parvell::update {

inline constexpr std::string_view kBadBase64Shape =
    "Invalid base64: wrong length, padding or last symbol";

// Decodes standard base64. Trailing "=" padding may be present or left out, but when present
// it must be complete, and the bits after the last whole byte must be zero. Errors name the
// offending byte and its offset, e.g. "Invalid symbol 33, offset 4.", or are kBadBase64Shape.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace parvell::update
