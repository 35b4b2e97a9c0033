// Binds the update protocol's URLs to libcurl's URL API (curl_url_set / curl_url_get).
#include "update/url.h"

#include <curl/curl.h>

#include <memory>

namespace parvell::update {
namespace {

struct UrlHandleFree {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

struct PartFree {
  void operator()(char* part) const { curl_free(part); }
};

// One part of the URL; nullopt with `code` set when curl has none or fails.
std::optional<std::string> get_part(CURLU* handle, CURLUPart part, unsigned int flags,
                                    CURLUcode& code) {
  char* raw = nullptr;
  code = curl_url_get(handle, part, &raw, flags);
  std::unique_ptr<char, PartFree> owned(raw);
  if (code != CURLUE_OK || raw == nullptr) return std::nullopt;
  return std::string(raw);
}

Error url_error(CURLUcode code) {
  return make_error(curl_url_strerror(code));
}

// One reading of `input` by curl, with the host lower-cased.
Result<Url> read_once(std::string_view input) {
  // curl reads a C string: a NUL byte would end the URL early and hide what follows.
  if (input.find('\0') != std::string_view::npos) {
    return make_error("Malformed input to a URL function");
  }
  UrlHandle handle(curl_url());
  if (!handle) return url_error(CURLUE_OUT_OF_MEMORY);
  const std::string text(input);
  // CURLU_URLENCODE writes spaces and non-ASCII bytes of the path and query as %XX.
  if (CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_URLENCODE);
      code != CURLUE_OK) {
    return url_error(code);
  }

  Url url;
  CURLUcode code = CURLUE_OK;
  auto scheme = get_part(handle.get(), CURLUPART_SCHEME, 0, code);
  if (!scheme) return url_error(code);
  auto host = get_part(handle.get(), CURLUPART_HOST, 0, code);
  if (!host) return url_error(code);
  for (char& c : *host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      return make_error("International host name: write it in its punycode (xn--) form");
    }
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Host names are compared without regard to case; the URL text carries the lower-case form.
  if (CURLUcode set = curl_url_set(handle.get(), CURLUPART_HOST, host->c_str(), 0);
      set != CURLUE_OK) {
    return url_error(set);
  }
  // A backslash before the host is where readers part ways: a browser ends the authority at it,
  // curl keeps it in the user name and goes on to the host after the "@".
  for (CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD}) {
    auto login = get_part(handle.get(), part, 0, code);
    if (login && login->find('\\') != std::string::npos) {
      return make_error("Backslash in the user information");
    }
  }
  auto port = get_part(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT, code);
  if (!port && code != CURLUE_NO_PORT) return url_error(code);
  auto serialised = get_part(handle.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT, code);
  if (!serialised) return url_error(code);

  url.scheme = std::move(*scheme);
  url.host = std::move(*host);
  if (port) url.port = static_cast<std::uint16_t>(std::stoul(*port));
  url.text = std::move(*serialised);
  return url;
}

}  // namespace

Result<Url> Url::parse(std::string_view input) {
  // curl decodes a percent-encoded host, but reads an IPv4 address in the decoded text
  // ("0x7f%2e1" -> "0x7f.1") only when the URL is read again, as it is when the request is
  // made. The printed URL is therefore read once more: its host is the host the request
  // reaches, and its text reads back as itself.
  auto first = read_once(input);
  if (!first) return first;
  return read_once(first->text);
}

}  // namespace parvell::update
