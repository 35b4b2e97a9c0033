// libFuzzer target for the window-state file. Every input is a file's text. Besides crashes and
// memory errors, the target checks the round trip: the records of a file that reads, written
// out, read back as the same records, and writing them again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "window_state/saved_state.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "window_state_fuzzer: %s\ninput (%zu bytes): %.*s\n", what, input.size(),
               static_cast<int>(input.size() < 512 ? input.size() : 512), input.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parvell::window_state;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto states = parse_state(text);
  if (!states) return 0;
  const std::string written = serialize_state(*states);
  const auto again = parse_state(written);
  if (!again) fail("the written records do not read back", text);
  if (*again != *states) fail("the records change when written and read back", text);
  if (serialize_state(*again) != written) fail("writing the records twice differs", text);
  return 0;
}
