// Absolute URLs as the update protocol needs them, read by libcurl's URL API: the same parser
// that makes the requests, so the host that a URL is checked for is the host that is asked.
// Scheme and host come out in lower case, a port equal to the scheme's default is dropped, and
// spaces and other bytes that a URL cannot carry are percent-encoded. Pure functions; any
// thread.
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

  // Fails with the parser's reason, e.g. "Bad scheme", "No host part in the URL", "Port number
  // was not a decimal number between 0 and 65535". A URL needs a host (a file: URL has none),
  // and the host must be ASCII: an international name is written in its punycode form.
  static Result<Url> parse(std::string_view input);
};

}  // namespace parvell::update
