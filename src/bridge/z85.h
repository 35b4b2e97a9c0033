// Z85, the base-85 encoding of ZeroMQ RFC 32: each 4-byte group, read big-endian, becomes five
// characters, most significant first.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvell::bridge {

// Fails (nullopt) unless the input length is a multiple of 4.
std::optional<std::string> z85_encode(std::span<const std::uint8_t> bytes);
// Fails (nullopt) unless the input length is a multiple of 5 and every character is Z85.
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace parvell::bridge
