#include "config/url_pattern.h"

#include <algorithm>
#include <charconv>

#include "platform/address.h"

namespace parvell::config {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

Result<std::string> parse_scheme(std::string_view text, std::size_t& colon) {
  colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return make_error("missing scheme");
  std::string_view scheme = text.substr(0, colon);
  if (!is_alpha(scheme[0])) return make_error("invalid scheme");
  for (char c : scheme) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return make_error("invalid scheme");
    }
  }
  return to_lower(scheme);
}

// A port text of decimal digits. Empty means "not given".
Result<std::optional<std::uint16_t>> parse_port(std::string_view text) {
  if (text.empty()) return std::optional<std::uint16_t>{};
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return make_error("invalid port");
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 65535) return make_error("port out of range");
  }
  return std::optional<std::uint16_t>{static_cast<std::uint16_t>(value)};
}

// Validates and lower-cases a domain name or IPv4 text. Only ASCII letters, digits, "-" and
// "_" may appear in a label; labels may not be empty, except for the one after a trailing dot.
Result<std::string> parse_domain(std::string_view text) {
  if (text.empty()) return make_error("empty host");
  std::string host = to_lower(text);
  std::size_t label_start = 0;
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      // An empty label is allowed only at the very end, after a trailing dot.
      if (i == label_start && !(i == host.size() && i > 0)) return make_error("empty host label");
      label_start = i + 1;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(host[i]);
    if (c >= 0x80) return make_error("non-ASCII host (expected its punycode form)");
    if (!is_alpha(host[i]) && !is_digit(host[i]) && host[i] != '-' && host[i] != '_') {
      return make_error("invalid character in host");
    }
  }
  return host;
}

// An IPv6 literal with its brackets, in the normal text form ("[0:0::1]" is "[::1]").
Result<std::string> parse_ipv6(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']' || text.size() > 64) {
    return make_error("invalid IPv6 host");
  }
  const auto normal = platform::normal_ipv6_text(text.substr(1, text.size() - 2));
  if (!normal) return make_error("invalid IPv6 host");
  return "[" + *normal + "]";
}

// One number of an IPv4 text as C's strtoul reads it with base 0: "0x" starts a hexadecimal
// number, "0" an octal one. It must start with a digit and fit in 32 bits.
std::optional<std::uint32_t> ipv4_part(std::string_view text) {
  if (text.empty() || !is_digit(text[0])) return std::nullopt;
  unsigned base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
  } else if (text.size() > 1 && text[0] == '0') {
    base = 8;
    text.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (char c : text) {
    const char l = lower(c);
    unsigned digit = 0;
    if (is_digit(c)) {
      digit = static_cast<unsigned>(c - '0');
    } else if (l >= 'a' && l <= 'f') {
      digit = static_cast<unsigned>(l - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > 0xffffffffu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// A host written as an IPv4 address in any of the forms that the HTTP client accepts ("127.1",
// "0x7f.0.0.1", "2130706433"), in dotted-decimal form; nullopt for any other host, which the
// client then looks up as a name.
std::optional<std::string> normal_ipv4(std::string_view host) {
  std::vector<std::uint32_t> parts;
  std::size_t at = 0;
  while (true) {
    const std::size_t dot = host.find('.', at);
    auto part = ipv4_part(host.substr(at, dot == std::string_view::npos ? host.npos : dot - at));
    if (!part || parts.size() == 4) return std::nullopt;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    at = dot + 1;
  }
  // The last number fills the bytes that the ones before it leave.
  const std::size_t leading = parts.size() - 1;
  for (std::size_t i = 0; i < leading; ++i) {
    if (parts[i] > 0xff) return std::nullopt;
  }
  const unsigned last_bits = 8 * static_cast<unsigned>(4 - leading);
  if (last_bits < 32 && parts.back() >> last_bits != 0) return std::nullopt;
  std::uint32_t address = 0;
  for (std::size_t i = 0; i < leading; ++i) address |= parts[i] << (8 * (3 - i));
  address |= parts.back();
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xff) + "." +
         std::to_string((address >> 8) & 0xff) + "." + std::to_string(address & 0xff);
}

// Percent-escapes in a host stand for their bytes, as they do for the HTTP client.
Result<std::string> percent_decode_host(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    auto hex = [](char c) -> int {
      const char l = lower(c);
      if (is_digit(c)) return c - '0';
      if (l >= 'a' && l <= 'f') return l - 'a' + 10;
      return -1;
    };
    if (i + 2 >= text.size() || hex(text[i + 1]) < 0 || hex(text[i + 2]) < 0) {
      return make_error("invalid percent-escape in host");
    }
    const int byte = hex(text[i + 1]) * 16 + hex(text[i + 2]);
    if (byte == 0) return make_error("invalid character in host");
    out += static_cast<char>(byte);
    i += 2;
  }
  return out;
}

// RFC 3986 section 5.2.4, so that a pattern path cannot be escaped with "..".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 1;  // path starts with "/"
  bool trailing_slash = false;
  while (pos <= path.size()) {
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(pos, end - pos);
    bool last = end == path.size();
    if (segment == ".") {
      trailing_slash = last;
    } else if (segment == "..") {
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(segment);
      trailing_slash = false;
    }
    pos = end + 1;
  }
  std::string result;
  for (std::string_view segment : out) {
    result += '/';
    result += segment;
  }
  if (trailing_slash || result.empty()) result += '/';
  return result;
}

}  // namespace

std::string ParsedUrl::origin() const {
  if (!has_authority) return {};
  std::string text = scheme + "://" + host;
  if (port) text += ":" + std::to_string(*port);
  return text;
}

Result<ParsedUrl> parse_url(std::string_view text) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return make_error("white space or control character in URL");
  }
  std::size_t colon = 0;
  auto scheme = parse_scheme(text, colon);
  PARVELL_RETURN_IF_ERROR(scheme);

  ParsedUrl url;
  url.scheme = std::move(*scheme);
  const bool special = is_special(url.scheme);
  std::string_view rest = text.substr(colon + 1);

  if (url.scheme == "file") {
    // "file://host/path" or "file:///path"; "file:/path" has no host either.
    if (rest.starts_with("//"))
      rest.remove_prefix(2);
    else if (!rest.starts_with('/'))
      return make_error("invalid file URL");
    url.has_authority = true;
  } else if (special) {
    // One to three slashes before the authority, as the HTTP client takes them; a backslash
    // there is refused, since the client reads it as part of the host.
    std::size_t slashes = 0;
    while (slashes < rest.size() && rest[slashes] == '/') ++slashes;
    if (slashes == 0 || slashes > 3) return make_error("unsupported number of slashes");
    rest.remove_prefix(slashes);
    url.has_authority = true;
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    url.has_authority = true;
  }

  if (url.has_authority) {
    const std::size_t end = url.scheme == "file" && rest.starts_with('/')
                                ? 0
                                : std::min(rest.find_first_of("/?#"), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);

    // The first "@" ends the user information. A second one would leave the host in doubt
    // (browsers take the last, the HTTP client refuses the URL), so it is refused here too.
    // A backslash is where readers part ways: a browser ends the authority at it, the HTTP
    // client keeps it in the user name and goes on to the host after the "@".
    if (authority.find('\\') != std::string_view::npos) return make_error("backslash in host");
    std::size_t at = authority.find('@');
    if (at != std::string_view::npos) {
      url.userinfo = std::string(authority.substr(0, at));
      authority.remove_prefix(at + 1);
      if (authority.find('@') != std::string_view::npos) return make_error("\"@\" in host");
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    if (authority.starts_with('[')) {
      std::size_t close = authority.find(']');
      if (close == std::string_view::npos) return make_error("invalid IPv6 host");
      host_text = authority.substr(0, close + 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return make_error("invalid host");
        port_text = after.substr(1);
      }
      auto host = parse_ipv6(host_text);
      PARVELL_RETURN_IF_ERROR(host);
      url.host = std::move(*host);
    } else {
      std::size_t port_colon = authority.find(':');
      if (port_colon != std::string_view::npos) {
        host_text = authority.substr(0, port_colon);
        port_text = authority.substr(port_colon + 1);
      }
      if (host_text.empty() && url.scheme == "file") {
        url.host.clear();
      } else {
        auto decoded = percent_decode_host(host_text);
        PARVELL_RETURN_IF_ERROR(decoded);
        auto host = parse_domain(*decoded);
        PARVELL_RETURN_IF_ERROR(host);
        url.host = normal_ipv4(*host).value_or(std::move(*host));
      }
    }
    auto port = parse_port(port_text);
    PARVELL_RETURN_IF_ERROR(port);
    url.port = *port;
    if (url.port && url.port == default_port(url.scheme)) url.port.reset();
  }

  std::size_t query_at = rest.find('?');
  std::size_t fragment_at = rest.find('#');
  if (query_at != std::string_view::npos && fragment_at != std::string_view::npos &&
      fragment_at < query_at) {
    query_at = std::string_view::npos;
  }
  std::size_t path_end = std::min(query_at, fragment_at);
  std::string path(rest.substr(0, std::min(path_end, rest.size())));
  if (special) {
    std::replace(path.begin(), path.end(), '\\', '/');
    path = path.empty() ? "/" : remove_dot_segments(path);
  }
  url.path = std::move(path);
  if (query_at != std::string_view::npos) {
    std::size_t query_end = fragment_at == std::string_view::npos ? rest.size() : fragment_at;
    url.query = std::string(rest.substr(query_at + 1, query_end - query_at - 1));
  }
  if (fragment_at != std::string_view::npos) {
    url.fragment = std::string(rest.substr(fragment_at + 1));
  }
  return url;
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtracking point: the last "*" seen.
  std::size_t p = 0, t = 0;
  std::size_t star = std::string_view::npos, star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

Result<UrlPattern> UrlPattern::parse(std::string_view pattern) {
  std::size_t colon = 0;
  auto scheme = parse_scheme(pattern, colon);
  if (!scheme)
    return make_error("invalid URL pattern \"" + std::string(pattern) + "\": " + scheme.error());
  auto fail = [&](std::string_view why) {
    return make_error("invalid URL pattern \"" + std::string(pattern) + "\": " + std::string(why));
  };
  std::string_view rest = pattern.substr(colon + 1);
  if (!rest.starts_with("//")) return fail("expected \"://\"");
  rest.remove_prefix(2);
  if (rest.find_first_of("?#\\@") != std::string_view::npos) {
    return fail("query, fragment and user information are not supported");
  }

  UrlPattern result;
  result.scheme_ = std::move(*scheme);
  std::size_t path_at = rest.find('/');
  if (path_at == std::string_view::npos) return fail("missing path");
  std::string_view authority = rest.substr(0, path_at);
  std::string_view path = rest.substr(path_at);

  std::string_view host = authority;
  std::size_t port_colon = authority.find(':');
  if (port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    auto port = parse_port(authority.substr(port_colon + 1));
    if (!port || !*port || **port == 0) return fail("invalid port");
    result.port_ = *port;
    if (result.port_ == default_port(result.scheme_)) result.port_.reset();
  }
  if (host.starts_with("*.")) {
    result.any_subdomain_ = true;
    host.remove_prefix(2);
  }
  auto domain = parse_domain(host);
  if (!domain) return fail(domain.error());
  if (domain->ends_with('.')) return fail("trailing dot in host");
  result.host_ = std::move(*domain);
  result.path_ = std::string(path);

  result.text_ = result.scheme_ + "://" + (result.any_subdomain_ ? "*." : "") + result.host_;
  if (result.port_) result.text_ += ":" + std::to_string(*result.port_);
  result.text_ += result.path_;
  return result;
}

bool UrlPattern::matches(const ParsedUrl& url) const {
  if (!url.has_authority || url.scheme != scheme_ || url.port != port_) return false;
  if (any_subdomain_) {
    // One or more whole labels in front of ".<host>": the parser has already refused empty
    // labels, so any non-empty prefix ending in "." is made of whole labels.
    if (url.host.size() <= host_.size() + 1 || !url.host.ends_with(host_)) return false;
    if (url.host[url.host.size() - host_.size() - 1] != '.') return false;
  } else if (url.host != host_) {
    return false;
  }
  return wildcard_match(path_, url.path);
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_url(url);
  return parsed && matches(*parsed);
}

}  // namespace parvell::config
