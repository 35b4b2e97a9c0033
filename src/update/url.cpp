#include "update/url.h"

#include <algorithm>
#include <cctype>

namespace parvell::update {

namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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

enum class Part { Path, Query, Fragment, Opaque };

// Percent-encodes the bytes that the URL standard encodes in this part of a URL.
void append_encoded(std::string& out, std::string_view in, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : in) {
    const auto c = static_cast<unsigned char>(ch);
    bool encode = c < 0x20 || c >= 0x7F;
    if (!encode) {
      switch (part) {
        case Part::Path:
          encode = ch == ' ' || ch == '"' || ch == '<' || ch == '>' || ch == '`' || ch == '{' ||
                   ch == '}';
          break;
        case Part::Query:
          encode = ch == ' ' || ch == '"' || ch == '<' || ch == '>' || ch == '\'';
          break;
        case Part::Fragment:
          encode = ch == ' ' || ch == '"' || ch == '<' || ch == '>' || ch == '`';
          break;
        case Part::Opaque:
          break;
      }
    }
    if (encode) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
}

Result<std::string> parse_host(std::string_view host, bool special) {
  if (host.empty()) {
    return make_error("empty host");
  }
  if (host.front() == '[') {
    if (host.back() != ']' || host.size() < 4) {
      return make_error("invalid IPv6 address");
    }
    const std::string_view inner = host.substr(1, host.size() - 2);
    const bool ok = std::all_of(inner.begin(), inner.end(), [](char c) {
      return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
    });
    if (!ok || inner.find(':') == std::string_view::npos) {
      return make_error("invalid IPv6 address");
    }
    std::string out;
    for (char c : host) out += lower(c);
    return out;
  }
  std::string out;
  for (char c : host) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x80) {
      return make_error("invalid international domain name");
    }
    if (u <= 0x20 || u == 0x7F ||
        std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return make_error("invalid domain character");
    }
    out += special ? lower(c) : c;
  }
  return out;
}

}  // namespace

Result<Url> Url::parse(std::string_view input) {
  // Leading and trailing C0 controls and blanks are not part of a URL.
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);

  const std::size_t colon = input.find(':');
  if (input.empty() || !is_alpha(input[0]) || colon == std::string_view::npos) {
    return make_error("relative URL without a base");
  }
  Url url;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = input[i];
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
      return make_error("relative URL without a base");
    }
    url.scheme += lower(c);
  }
  std::string_view rest = input.substr(colon + 1);
  const bool special = is_special(url.scheme);
  url.text = url.scheme + ":";

  const bool has_authority = special || rest.starts_with("//");
  if (!has_authority) {
    append_encoded(url.text, rest, Part::Opaque);
    return url;
  }
  // Special schemes take any run of slashes (and backslashes) before the authority.
  while (!rest.empty() && (rest.front() == '/' || (special && rest.front() == '\\'))) {
    rest.remove_prefix(1);
  }
  const std::string_view terminators = special ? "/?#\\" : "/?#";
  const std::size_t auth_end = std::min(rest.find_first_of(terminators), rest.size());
  std::string_view authority = rest.substr(0, auth_end);
  rest = rest.substr(auth_end);

  std::string_view userinfo;
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    userinfo = authority.substr(0, at);
    authority = authority.substr(at + 1);
  }
  std::string_view host_text = authority;
  std::string_view port_text;
  bool has_port = false;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    host_text = authority.substr(0, port_colon);
    port_text = authority.substr(port_colon + 1);
    has_port = true;
  }
  if (url.scheme == "file" && host_text.empty()) {
    url.text += "//";
  } else {
    auto host = parse_host(host_text, special);
    if (!host) {
      return Error{host.error()};
    }
    url.host = *host;
    url.text += "//";
    if (!userinfo.empty()) {
      append_encoded(url.text, userinfo, Part::Path);
      url.text += '@';
    }
    url.text += url.host;
  }
  if (has_port && !port_text.empty()) {
    if (!std::all_of(port_text.begin(), port_text.end(), is_digit)) {
      return make_error("invalid port number");
    }
    unsigned long value = 0;
    for (char c : port_text) {
      value = value * 10 + static_cast<unsigned long>(c - '0');
      if (value > 65535) {
        return make_error("invalid port number");
      }
    }
    if (default_port(url.scheme) != static_cast<std::uint16_t>(value)) {
      url.port = static_cast<std::uint16_t>(value);
      url.text += ":" + std::to_string(value);
    }
  }

  const std::size_t hash = rest.find('#');
  std::string_view fragment;
  bool has_fragment = false;
  if (hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    has_fragment = true;
  }
  const std::size_t question = rest.find('?');
  std::string_view query;
  bool has_query = false;
  if (question != std::string_view::npos) {
    query = rest.substr(question + 1);
    rest = rest.substr(0, question);
    has_query = true;
  }
  if (rest.empty() && special) {
    url.text += '/';
  } else {
    std::string path(rest);
    if (special) std::replace(path.begin(), path.end(), '\\', '/');
    append_encoded(url.text, path, Part::Path);
  }
  if (has_query) {
    url.text += '?';
    append_encoded(url.text, query, Part::Query);
  }
  if (has_fragment) {
    url.text += '#';
    append_encoded(url.text, fragment, Part::Fragment);
  }
  return url;
}

}  // namespace parvell::update
