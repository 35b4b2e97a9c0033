// Absolute URLs as the update protocol needs them: parsed, checked and serialised in the
// normal form of the WHATWG URL standard for the parts that matter here (lower-case scheme
// and host, default port dropped, "/" path for an empty one, unsafe bytes percent-encoded).
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell::update {

struct Url {
  std::string scheme;                 // lower case, without ":"
  std::string host;                   // lower case; IPv6 literals keep their brackets
  std::optional<std::uint16_t> port;  // absent when not written or the scheme's default
  std::string text;                   // the serialised URL

  // Fails with the parser's reason, e.g. "relative URL without a base", "empty host",
  // "invalid port number".
  static Result<Url> parse(std::string_view input);
};

}  // namespace parvell::update
