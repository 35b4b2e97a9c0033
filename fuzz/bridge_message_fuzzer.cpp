// libFuzzer target for the page bridge's message reader and the router that uses it.
//
// Every input is a message text as a page could post it. Besides crashes and memory errors
// (AddressSanitizer), the target checks what the bridge promises for any input:
//  - a message that parses has a command name and an object of arguments;
//  - a parsed message, written out again, parses to the same message;
//  - the router answers every message exactly once, and runs the handler only for a message
//    that carries the right invoke key.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/router.h"

namespace {

using parvell::bridge::Json;
using parvell::bridge::Message;

constexpr std::string_view kInvokeKey = "fuzz-invoke-key";

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "bridge_message_fuzzer: %s\ninput (%zu bytes): %.*s\n", what, input.size(),
               static_cast<int>(input.size() < 512 ? input.size() : 512), input.data());
  std::abort();
}

void check_parse(std::string_view text) {
  auto parsed = parvell::bridge::parse_message(text);
  if (!parsed) {
    if (parsed.error().empty()) fail("a refused message without a reason", text);
    return;
  }
  const Message& message = parsed.value();
  if (message.cmd.empty()) fail("a message without a command name was accepted", text);
  if (!message.args.is_object()) fail("arguments that are not an object were accepted", text);

  Json written = {{"key", message.key}, {"cmd", message.cmd}, {"args", message.args}};
  // Strings that are not valid UTF-8 cannot be written back as JSON text; the reader took
  // them as they came, so there is nothing to compare.
  std::string again;
  try {
    again = written.dump();
  } catch (const Json::type_error&) {
    return;
  }
  auto reparsed = parvell::bridge::parse_message(again);
  if (!reparsed) fail("a parsed message does not parse once written out", text);
  if (reparsed.value().key != message.key || reparsed.value().cmd != message.cmd ||
      reparsed.value().args != message.args) {
    fail("a parsed message changes when written out and read again", text);
  }
}

void check_router(std::string_view text) {
  parvell::bridge::Router router{std::string(kInvokeKey)};
  int handled = 0;
  router.add("version", parvell::bridge::immediate([&](const parvell::bridge::Invocation&) {
               ++handled;
               return parvell::bridge::Reply(Json("1.0.0"));
             }));
  int answers = 0;
  router.handle(text, parvell::bridge::Invocation{}, [&](parvell::bridge::Reply) { ++answers; });
  if (answers != 1) fail("the router did not answer exactly once", text);
  if (handled) {
    auto parsed = parvell::bridge::parse_message(text);
    if (!parsed || parsed.value().key != kInvokeKey || parsed.value().cmd != "version") {
      fail("the handler ran for a message without the invoke key", text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_parse(text);
  check_router(text);
  return 0;
}
