#include "integrations/links.h"

#include <cctype>
#include <cstdio>

#include "common/unicode.h"
#include "config/url_pattern.h"

namespace parvell::integrations {
namespace {

// Characters that make the text shown or handed on differ from the text that was checked:
// controls (C0, DEL, C1), every White_Space code point, and the bidirectional formatting
// characters (marks, embeddings, overrides and isolates).
bool is_hostile(char32_t c) {
  if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return true;
  if (is_white_space(c)) return true;
  if (c == 0x061c || c == 0x200e || c == 0x200f) return true;
  if (c >= 0x202a && c <= 0x202e) return true;
  if (c >= 0x2066 && c <= 0x2069) return true;
  // Zero-width characters and the byte-order mark hide text in the same way.
  if ((c >= 0x200b && c <= 0x200d) || c == 0x2060 || c == 0xfeff) return true;
  return false;
}

const char* reason_for(char32_t c) {
  if (c == 0) return "it contains a NUL character";
  if (c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f)) return "it contains a control character";
  if (is_white_space(c)) return "it contains white space";
  return "it contains an invisible or bidirectional formatting character";
}

// Bytes beyond ASCII written as %XX; ASCII stays as it is (it has passed the checks above).
std::string encode_beyond_ascii(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      out += ch;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

// A field name of a query with its %XX escapes decoded and in lower case, as a mail program
// reads it ("ATT%41CH" is "attach").
std::string field_name(std::string_view field) {
  std::string name;
  for (std::size_t i = 0; i < field.size() && field[i] != '='; ++i) {
    char c = field[i];
    if (c == '%' && i + 2 < field.size() &&
        std::isxdigit(static_cast<unsigned char>(field[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(field[i + 2]))) {
      c = static_cast<char>(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    }
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return name;
}

// A mailto: query without the fields that make a mail program attach a local file to the mail.
std::string without_attachments(std::string_view query) {
  std::string out;
  std::size_t at = 0;
  while (at <= query.size()) {
    std::size_t end = query.find('&', at);
    if (end == std::string_view::npos) end = query.size();
    std::string_view field = query.substr(at, end - at);
    std::string name = field_name(field);
    if (!field.empty() && name != "attach" && name != "attachment") {
      if (!out.empty()) out += '&';
      out.append(field);
    }
    at = end + 1;
  }
  return out;
}

}  // namespace

Result<std::string> rewrite_open_url(std::string_view url) {
  if (url.empty()) return make_error("it is empty");
  for (std::size_t at = 0; at < url.size();) {
    Utf8Step step = decode_utf8(url, at);
    if (!step.valid) return make_error("it is not UTF-8 text");
    if (is_hostile(step.code_point)) return make_error(reason_for(step.code_point));
    at += step.length;
  }
  auto parsed = config::parse_url(url);
  if (!parsed) return make_error("it is not a URL: " + parsed.error());
  // "https://app.example:443@elsewhere.example/" reads as the first host and goes to the second.
  const bool web = parsed->scheme == "http" || parsed->scheme == "https";
  if (web && parsed->has_authority && !parsed->userinfo.empty()) {
    return make_error("it carries a user name or password before its host");
  }
  if (parsed->scheme == "mailto" && parsed->query) {
    parsed->query = without_attachments(*parsed->query);
    if (parsed->query->empty()) parsed->query.reset();
  }
  std::string out = parsed->scheme + ":";
  if (parsed->has_authority) {
    out += "//";
    if (!parsed->userinfo.empty()) out += encode_beyond_ascii(parsed->userinfo) + "@";
    out += parsed->host;
    if (parsed->port) out += ":" + std::to_string(*parsed->port);
  }
  out += encode_beyond_ascii(parsed->path);
  if (parsed->query) out += "?" + encode_beyond_ascii(*parsed->query);
  if (parsed->fragment) out += "#" + encode_beyond_ascii(*parsed->fragment);
  return out;
}

std::string printable_url(std::string_view url, std::size_t limit) {
  std::string out;
  for (std::size_t at = 0; at < url.size();) {
    if (out.size() >= limit) {
      out += "...";
      break;
    }
    Utf8Step step = decode_utf8(url, at);
    if (!step.valid || is_hostile(step.code_point)) {
      char escaped[16];
      std::snprintf(escaped, sizeof escaped, "\\u{%x}",
                    step.valid ? static_cast<unsigned>(step.code_point) : 0xfffdU);
      out += escaped;
    } else {
      out.append(url.substr(at, step.length));
    }
    at += step.length;
  }
  return out;
}

bool LaunchLimiter::try_take(Clock::time_point now) {
  // The bucket holds `burst_` launches; each launch pushes the moment it is full again one
  // interval later. A launch is allowed while that moment lies less than a full bucket ahead.
  if (full_at_ < now) full_at_ = now;
  if (full_at_ + interval_ > now + interval_ * burst_) return false;
  full_at_ += interval_;
  return true;
}

}  // namespace parvell::integrations
