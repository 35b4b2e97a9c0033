// Binds base64 decoding to libsodium's sodium_base642bin.
#include "update/base64.h"

#include <sodium.h>

#include <string>

namespace parvell::update {

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Written with padding when it ends in "=", without it otherwise.
  const int variant = text.ends_with('=') ? sodium_base64_VARIANT_ORIGINAL
                                          : sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  const int status = sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr,
                                       &length, &end, variant);
  const auto offset = static_cast<std::size_t>(end - text.data());
  if (offset < text.size() && text[offset] != '=') {
    // Decoding stopped at a byte outside the alphabet.
    return make_error("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[offset])) +
                      ", offset " + std::to_string(offset) + ".");
  }
  if (status != 0 || offset < text.size()) return make_error(std::string(kBadBase64Shape));
  out.resize(length);
  return out;
}

}  // namespace parvell::update
