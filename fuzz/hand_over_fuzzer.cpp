// libFuzzer target for the single-instance hand-over: the bytes a later launch sends to the
// running instance. Besides crashes and memory errors, the target checks that a message that
// reads is written back as exactly the bytes it was read from (after invalid UTF-8 became
// U+FFFD; of a leading header, only a valid activation token is kept), that a message with a
// pair of NUL bytes after its header is read, and that one whose header has no end is refused.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/unicode.h"
#include "single_instance/single_instance.h"

namespace {

[[noreturn]] void fail(const char* what, std::size_t size) {
  std::fprintf(stderr, "hand_over_fuzzer: %s (input of %zu bytes)\n", what, size);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parvell::single_instance;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto message = decode_hand_over(bytes);
  const std::string valid = parvell::to_valid_utf8(bytes);
  // The header: a record separator, fields, a record separator, within the first 4096 bytes.
  std::string_view body = valid;
  bool header_ends = true;
  if (!body.empty() && body.front() == '\x1e') {
    const std::size_t end = body.find('\x1e', 1);
    header_ends = end != std::string_view::npos && end <= 4096;
    if (header_ends) body.remove_prefix(end + 1);
  }
  if (!message) {
    if (header_ends && body.find(std::string_view("\0\0", 2)) != std::string::npos) {
      fail("a message with a pair of NUL bytes was refused", size);
    }
    return 0;
  }
  if (!header_ends) fail("a message whose header has no end was read", size);
  if (!parvell::is_valid_utf8(message->cwd)) fail("the directory is not valid UTF-8", size);
  for (const std::string& arg : message->args) {
    if (!parvell::is_valid_utf8(arg)) fail("an argument is not valid UTF-8", size);
  }
  if (message->cwd.find(std::string_view("\0\0", 2)) != std::string::npos) {
    fail("the directory holds a pair of NUL bytes", size);
  }
  std::string expected;
  if (!message->activation_token.empty()) {
    if (!is_activation_token(message->activation_token)) fail("an invalid token was read", size);
    expected =
        "\x1e"
        "activation-token=" +
        message->activation_token + "\x1e";
  }
  expected += body;
  if (encode_hand_over(*message) != expected) {
    fail("the message is not written back as read", size);
  }
  return 0;
}
