// URL parsing and the address patterns of the page-permission table. The parser is strict:
// it accepts the canonical URLs that the web engine reports for its pages and refuses anything
// it cannot read with certainty, because every refusal here only ever takes access away.
// Everything in this file is pure and may be called from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parvell::config {

// A URL split into its parts. Scheme and host are lower-cased; a port equal to the scheme's
// default port is dropped, so `port` is set only for a non-default port. Opaque URLs
// ("mailto:x@y", "tel:+1") have no authority: `has_authority` is false and the text after the
// colon is in `path`.
struct ParsedUrl {
  std::string scheme;
  bool has_authority = false;
  std::string userinfo;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // "scheme://host[:port]" for URLs with an authority, empty otherwise.
  std::string origin() const;
};

// Parses an absolute URL, reading its origin as the HTTP client (libcurl) reads it, so that the
// host a page is admitted for is the host that a request would reach: a special scheme takes one
// to three slashes before the authority; the first "@" ends the user information and a second
// one is refused; "%XX" escapes in the host are decoded; a host in one of the IPv4 forms the
// client accepts ("0x7f.1", "127.1") becomes its dotted-decimal address, and an IPv6 literal its
// normal text form ("[::1]"). Hosts must be ASCII: the web engine reports hosts in their
// punycode form, and a Unicode host would need the full IDNA mapping to be compared safely, so
// it is refused rather than guessed at. White space, control characters, backslashes and empty
// labels in the host are refused as well.
Result<ParsedUrl> parse_url(std::string_view text);

// Glob match in which "*" stands for any run of characters, including none. No other character
// is special. Used for window labels and for the scope values of the opener facility.
bool wildcard_match(std::string_view pattern, std::string_view text);

// An address pattern of the page-permission table, of the form
//   scheme "://" host [":" port] path
// where the host may start with the label "*" (one or more whole host labels) and the path may
// contain "*" (any run of characters). A pattern without a port matches only the scheme's
// default port. User information, query and fragment of the URL are not constrained: they do
// not change the page's origin.
//
// A host with a trailing dot ("app.example.com.") is a different host from the one without it:
// browsers give it its own origin, cookies and storage, so it is not normalised and does not
// match a pattern written without the dot.
class UrlPattern {
 public:
  static Result<UrlPattern> parse(std::string_view pattern);

  bool matches(const ParsedUrl& url) const;
  // Parses `url` first; a URL that cannot be parsed matches nothing.
  bool matches(std::string_view url) const;

  // The pattern as written (with the scheme and host lower-cased).
  const std::string& text() const { return text_; }

  friend bool operator==(const UrlPattern& a, const UrlPattern& b) { return a.text_ == b.text_; }

 private:
  UrlPattern() = default;

  std::string text_;
  std::string scheme_;
  bool any_subdomain_ = false;         // host written as "*." + host_suffix_
  std::string host_;                   // the literal host, or the suffix after "*."
  std::optional<std::uint16_t> port_;  // nullopt: the default port only
  std::string path_;                   // glob
};

}  // namespace parvell::config
