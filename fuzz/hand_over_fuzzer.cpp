// libFuzzer target for the single-instance hand-over: the bytes a later launch sends to the
// running instance. Besides crashes and memory errors, the target checks that a message that
// reads is written back as exactly the bytes it was read from (after invalid UTF-8 became
// U+FFFD), and that a message without a pair of NUL bytes is refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/single_instance.h"
#include "common/unicode.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t size) {
  std::fprintf(stderr, "hand_over_fuzzer: %s (input of %zu bytes)\n", what, size);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parvell::app;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto message = decode_hand_over(bytes);
  const std::string valid = parvell::to_valid_utf8(bytes);
  if (!message) {
    if (valid.find(std::string_view("\0\0", 2)) != std::string::npos) {
      fail("a message with a pair of NUL bytes was refused", size);
    }
    return 0;
  }
  if (!parvell::is_valid_utf8(message->cwd)) fail("the directory is not valid UTF-8", size);
  for (const std::string& arg : message->args) {
    if (!parvell::is_valid_utf8(arg)) fail("an argument is not valid UTF-8", size);
  }
  if (message->cwd.find(std::string_view("\0\0", 2)) != std::string::npos) {
    fail("the directory holds a pair of NUL bytes", size);
  }
  if (encode_hand_over(*message) != valid) fail("the message is not written back as read", size);
  return 0;
}
