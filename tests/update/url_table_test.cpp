// One table of URLs read three ways: by the access table's origin parser, by the update
// protocol's URL parser, and by libcurl's URL API on its own (the parser that makes the
// requests). Each must give the same origin, or refuse the URL.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/url_pattern.h"
#include "update/url.h"

namespace parvell::update {
namespace {

constexpr const char* kRefused = "refused";

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string access_table_origin(const std::string& url) {
  auto parsed = config::parse_url(url);
  if (!parsed || parsed->host.empty()) return kRefused;
  return parsed->origin();
}

std::string update_origin(const std::string& url) {
  auto parsed = update::Url::parse(url);
  if (!parsed) return kRefused;
  std::string origin = parsed->scheme + "://" + parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

// curl's own reading. The host is asked for in punycode, which fails for a Unicode host in the
// C locale that the tests run in; host names compare without regard to case.
std::string curl_origin(const std::string& url) {
  std::unique_ptr<CURLU, void (*)(CURLU*)> handle(curl_url(), curl_url_cleanup);
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return kRefused;
  auto part = [&](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
    char* raw = nullptr;
    // curl may hand out the part even when it fails (the host it could not convert to
    // punycode), so what it gave is freed either way.
    const CURLUcode code = curl_url_get(handle.get(), which, &raw, flags);
    std::unique_ptr<char, void (*)(void*)> owned(raw, curl_free);
    if (code != CURLUE_OK || raw == nullptr) return std::nullopt;
    return std::string(raw);
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, CURLU_PUNYCODE);
  if (!scheme || !host) return kRefused;
  std::string origin = *scheme + "://" + lower(*host);
  if (auto port = part(CURLUPART_PORT, CURLU_NO_DEFAULT_PORT)) origin += ":" + *port;
  return origin;
}

TEST(UrlTable, TheAccessTableTheUpdateCheckAndCurlReadTheSameOrigin) {
  struct Case {
    const char* url;
    const char* origin;
  };
  const Case cases[] = {
      {"https://app.parvell.test/", "https://app.parvell.test"},
      {"HTTPS://APP.Parvell.TEST/x", "https://app.parvell.test"},
      {"https:///app.parvell.test/", "https://app.parvell.test"},
      // No host at all: the update parser once read "etc" as the host.
      {"file:///etc/passwd", kRefused},
      // Two "@": browsers would take the last, curl refuses.
      {"https://a@b@evil.test/x", kRefused},
      // IPv4 addresses in the forms curl connects to.
      {"https://0x7f.1/", "https://127.0.0.1"},
      {"http://127.1:8080/", "http://127.0.0.1:8080"},
      {"https://2130706433/", "https://127.0.0.1"},
      {"https://0177.0.0.1/", "https://127.0.0.1"},
      {"https://0x7f.0.0.0x100/", "https://0x7f.0.0.0x100"},  // no address: looked up as a name
      {"https://foo.0x7f/", "https://foo.0x7f"},
      // International names: the punycode form only.
      {"https://xn--bcher-kva.parvell.test/", "https://xn--bcher-kva.parvell.test"},
      {"https://bücher.parvell.test/", kRefused},
      {"https://b%C3%BCcher.parvell.test/", kRefused},
      // IPv6 literals, in their normal form.
      {"https://[::1]:8443/", "https://[::1]:8443"},
      {"https://[0:0::1]/", "https://[::1]"},
      {"https://[::FFFF:127.0.0.1]/", "https://[::ffff:127.0.0.1]"},
      {"https://[::1/", kRefused},
      {"https://[zz]/", kRefused},
      // Ports.
      {"https://app.parvell.test:443/", "https://app.parvell.test"},
      {"https://app.parvell.test:0443/", "https://app.parvell.test"},
      {"https://app.parvell.test:8443/", "https://app.parvell.test:8443"},
      {"https://app.parvell.test:/", "https://app.parvell.test"},
      {"https://app.parvell.test:65536/", kRefused},
      {"https://app.parvell.test:8x/", kRefused},
      // User information does not change the origin; delimiters after the host end it.
      {"https://user:pw@app.parvell.test/", "https://app.parvell.test"},
      {"https://@app.parvell.test/", "https://app.parvell.test"},
      {"https://app.parvell.test@evil.test/", "https://evil.test"},
      {"https://app.parvell.test:443@evil.test/", "https://evil.test"},
      {"https://evil.test#@app.parvell.test/", "https://evil.test"},
      {"https://evil.test?@app.parvell.test/", "https://evil.test"},
      // Escapes in the host stand for their bytes.
      {"https://app%2eparvell.test/", "https://app.parvell.test"},
      {"https://app.parvell.test%2f.evil.test/", kRefused},
      // A trailing dot is kept: a different origin.
      {"https://app.parvell.test./", "https://app.parvell.test."},
      // Not absolute URLs with a host.
      {"https:app.parvell.test/", kRefused},
      {"https:////app.parvell.test/", kRefused},
      {"https://", kRefused},
      {"https://:8443/x", kRefused},
      {"https://app .parvell.test/", kRefused},
      {" https://app.parvell.test/", kRefused},
      {"mailto:ops@parvell.test", kRefused},
      {"/relative", kRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(access_table_origin(c.url), c.origin);
    EXPECT_EQ(update_origin(c.url), c.origin);
    EXPECT_EQ(curl_origin(c.url), c.origin);
  }
}

TEST(UrlTable, BothParsersRefuseWhatABrowserAndCurlReadDifferently) {
  // A browser ends the authority at the backslash (host evil.test); curl takes the user name
  // "evil.test\" and the host after the "@". Neither reading can be trusted, so both refuse.
  const std::string url = "https://evil.test\\@app.parvell.test/";
  EXPECT_EQ(curl_origin(url), "https://app.parvell.test");
  EXPECT_EQ(access_table_origin(url), kRefused);
  EXPECT_EQ(update_origin(url), kRefused);
}

TEST(UrlTable, AnUpdateUrlReadsBackAsItselfWithTheHostTheRequestReaches) {
  // An IPv4 address written with percent-encoded dots is an address only once curl reads the
  // decoded text again, which is what happens when the request is made.
  struct Case {
    const char* url;
    const char* host;
    const char* text;
  };
  const Case cases[] = {
      {"https:/w@0x7%2e3/p", "7.0.0.3", "https://w@7.0.0.3/p"},
      {"https://0x7f%2e1/p", "127.0.0.1", "https://127.0.0.1/p"},
      {"https://%31%32%37.1/", "127.0.0.1", "https://127.0.0.1/"},
      {"https://APP%2eParvell.test/a%41", "app.parvell.test", "https://app.parvell.test/a%41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto url = update::Url::parse(c.url);
    ASSERT_TRUE(url.ok()) << url.error();
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->text, c.text);
    EXPECT_EQ(access_table_origin(c.url), "https://" + std::string(c.host));
    auto again = update::Url::parse(url->text);
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again->text, url->text);
    EXPECT_EQ(again->host, url->host);
  }
}

}  // namespace
}  // namespace parvell::update
