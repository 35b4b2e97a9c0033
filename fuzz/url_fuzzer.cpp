// libFuzzer target for the URL readers: the update road's URL parser, the page URL parser with
// its origins, the address patterns of the page-permission table, the admission of page calls
// against the compiled table, the label wildcards, and lexical path normalisation.
//
// Every input is one text, read by each of them. Besides crashes, memory errors and hangs, the
// target checks:
//  - an update URL, printed, reads back as the same URL;
//  - a page URL's origin reads back as the same origin;
//  - where both parsers read an http(s) URL, they find the same host (or IPv6 address) and
//    port (the page parser reads origins as the HTTP client does);
//  - an address pattern, printed, reads back as the same pattern;
//  - a call from a remote page is admitted only for an https page on the web application's
//    host or a host below the service domain, on the default port;
//  - a wildcard pattern matches its own text with every "*" taken as empty;
//  - normalising a path twice gives the same path as normalising it once.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/path_ops.h"
#include "config/access_list.h"
#include "config/url_pattern.h"
#include "update/url.h"

namespace {

using namespace parvell;

constexpr std::string_view kWebappHost = "app.parvell.localhost";
constexpr std::string_view kServiceDomain = "parvell.localhost";

[[noreturn]] void fail(const char* what, std::string_view input) {
  std::fprintf(stderr, "url_fuzzer: %s\ninput (%zu bytes): %.*s\n", what, input.size(),
               static_cast<int>(input.size() < 512 ? input.size() : 512), input.data());
  std::abort();
}

const config::AccessList& access_list() {
  static const config::AccessList list = [] {
    auto compiled = config::AccessList::compile(
        {"https://" + std::string(kWebappHost) + "/", std::string(kServiceDomain)},
        config::Grants::WithProgramAdditions);
    if (!compiled) fail("the access table does not compile", compiled.error());
    return *compiled;
  }();
  return list;
}

const std::vector<std::string>& command_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> out;
    for (const auto& [key, entries] : access_list().allowed()) out.push_back(key);
    return out;
  }();
  return keys;
}

// The same host: equal names, or IPv6 literals of the same address (the page parser writes them
// in their normal form, curl as they were written).
bool same_host(const std::string& a, const std::string& b) {
  if (a == b) return true;
  if (!a.starts_with('[') || !b.starts_with('[')) return false;
  in6_addr x{}, y{};
  const std::string inner_a = a.substr(1, a.size() - 2), inner_b = b.substr(1, b.size() - 2);
  return inet_pton(AF_INET6, inner_a.c_str(), &x) == 1 &&
         inet_pton(AF_INET6, inner_b.c_str(), &y) == 1 && std::memcmp(&x, &y, sizeof x) == 0;
}

bool below_service_domain(std::string_view host) {
  const std::string suffix = "." + std::string(kServiceDomain);
  return host.size() > suffix.size() && host.ends_with(suffix);
}

void check_update_url(std::string_view text, const config::ParsedUrl* page) {
  const auto url = update::Url::parse(text);
  if (!url) return;
  if (url->host.empty() || url->scheme.empty()) fail("an update URL without scheme or host", text);
  const auto again = update::Url::parse(url->text);
  if (!again || again->text != url->text || again->host != url->host ||
      again->scheme != url->scheme || again->port != url->port) {
    fail("an update URL does not read back as itself", text);
  }
  if (page != nullptr && (url->scheme == "http" || url->scheme == "https") &&
      page->scheme == url->scheme &&
      (!same_host(page->host, url->host) || page->port != url->port)) {
    fail("the two URL parsers disagree on the host or port", text);
  }
}

void check_page_url(std::string_view text, const config::ParsedUrl& url) {
  const std::string origin = url.origin();
  if (origin.empty() != !url.has_authority) fail("an origin without an authority", text);
  if (origin.empty()) return;
  const auto again = config::parse_url(origin);
  if (!again || again->origin() != origin) fail("an origin does not read back as itself", text);
}

void check_pattern(std::string_view text) {
  const auto pattern = config::UrlPattern::parse(text);
  if (!pattern) return;
  const auto again = config::UrlPattern::parse(pattern->text());
  if (!again || !(*again == *pattern)) fail("a pattern does not read back as itself", text);
  (void)pattern->matches(text);
}

void check_admission(std::string_view text, const config::ParsedUrl* page) {
  const auto& keys = command_keys();
  const std::string& key = keys[text.size() % keys.size()];
  const auto admitted = access_list().admit({key, config::kMainWindowLabel, "main", text});
  if (!admitted || config::is_local_page(text)) return;
  if (page == nullptr) fail("a call from an unreadable page was admitted", text);
  if (page->scheme != "https" || page->port ||
      (page->host != kWebappHost && !below_service_domain(page->host))) {
    fail("a call from a foreign page was admitted", text);
  }
  if (!access_list().webapp_pattern().matches(*page) &&
      !access_list().domain_pattern().matches(*page)) {
    fail("a call was admitted for a page that neither pattern matches", text);
  }
}

void check_wildcard(std::string_view text) {
  std::string literal;
  for (char c : text) {
    if (c != '*') literal += c;
  }
  if (!config::wildcard_match(text, literal)) fail("a wildcard does not match its own text", text);
  // The halves of the input as pattern and text, for a hang or a crash.
  const std::size_t half = text.size() / 2;
  (void)config::wildcard_match(text.substr(0, half), text.substr(half));
}

void check_path(std::string_view text) {
  const std::string once = paths::normalize(text);
  if (paths::normalize(once) != once) fail("normalising a path twice changes it", text);
  (void)paths::basename(text);
  (void)paths::dirname(text);
  (void)paths::extname(text);
  const std::string resolved = paths::resolve({std::string(text)}, "/home/user");
  if (!paths::is_absolute(resolved)) fail("a resolved path is not absolute", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto page = config::parse_url(text);
  if (page) check_page_url(text, *page);
  check_update_url(text, page ? &*page : nullptr);
  check_pattern(text);
  check_admission(text, page ? &*page : nullptr);
  check_wildcard(text);
  check_path(text);
  return 0;
}
