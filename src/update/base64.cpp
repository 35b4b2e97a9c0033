#include "update/base64.h"

#include <array>
#include <string>

namespace parvell::update {

namespace {

constexpr std::array<std::int8_t, 256> make_table() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) {
    v = -1;
  }
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
    t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}

constexpr auto kTable = make_table();

std::string symbol_error(const char* kind, unsigned char symbol, std::size_t offset) {
  return std::string(kind) + " " + std::to_string(symbol) + ", offset " + std::to_string(offset) +
         ".";
}

}  // namespace

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  std::size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') {
    --data_len;
  }
  const std::size_t padding = text.size() - data_len;
  for (std::size_t i = 0; i < data_len; ++i) {
    if (kTable[static_cast<unsigned char>(text[i])] < 0) {
      return make_error(symbol_error("Invalid symbol", static_cast<unsigned char>(text[i]), i));
    }
  }
  const std::size_t rem = data_len % 4;
  if (rem == 1) {
    return make_error("Invalid input length.");
  }
  // Padding, when written, fills the last group to four symbols.
  if (padding != 0 && (padding > 2 || (data_len + padding) % 4 != 0)) {
    return make_error("Invalid padding");
  }

  std::vector<std::uint8_t> out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kTable[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Bits left over after the last whole byte must be zero, so that every byte string has
  // exactly one encoding.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
    return make_error(symbol_error("Invalid last symbol",
                                   static_cast<unsigned char>(text[data_len - 1]), data_len - 1));
  }
  return out;
}

}  // namespace parvell::update
