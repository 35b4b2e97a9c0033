#include "config/url_pattern.h"

#include <gtest/gtest.h>

namespace parvell::config {
namespace {

TEST(ParseUrl, SplitsAndNormalisesTheParts) {
  auto url = parse_url("HTTPS://user:pw@App.Parvell.TEST:443/a/./b/../c?q=1#frag");
  ASSERT_TRUE(url) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_TRUE(url->has_authority);
  EXPECT_EQ(url->userinfo, "user:pw");
  EXPECT_EQ(url->host, "app.parvell.test");
  EXPECT_FALSE(url->port.has_value());  // the default port is dropped
  EXPECT_EQ(url->path, "/a/c");
  EXPECT_EQ(url->query, "q=1");
  EXPECT_EQ(url->fragment, "frag");
  EXPECT_EQ(url->origin(), "https://app.parvell.test");

  auto other_port = parse_url("https://app.parvell.test:8443");
  ASSERT_TRUE(other_port);
  EXPECT_EQ(other_port->port, 8443);
  EXPECT_EQ(other_port->path, "/");
  EXPECT_EQ(other_port->origin(), "https://app.parvell.test:8443");

  auto mail = parse_url("mailto:ops@parvell.test");
  ASSERT_TRUE(mail);
  EXPECT_FALSE(mail->has_authority);
  EXPECT_EQ(mail->path, "ops@parvell.test");
  EXPECT_EQ(mail->origin(), "");

  // Where a browser and the HTTP client would read different hosts, the URL is refused: two
  // "@", or a backslash before the host.
  EXPECT_FALSE(parse_url("https://a@b@evil.example/x"));
  EXPECT_FALSE(parse_url("https://evil.example\\@app.parvell.test/"));
  // The host as the HTTP client reads it.
  auto escaped = parse_url("https://app%2eparvell.test/");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->host, "app.parvell.test");
  auto numeric = parse_url("https://0x7f.1/");
  ASSERT_TRUE(numeric);
  EXPECT_EQ(numeric->host, "127.0.0.1");
  auto file = parse_url("file:///etc/passwd");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->host, "");
  EXPECT_EQ(file->path, "/etc/passwd");
}

TEST(ParseUrl, RefusesWhatItCannotReadWithCertainty) {
  for (const char* text :
       {"", "app.parvell.test", "://x", "1https://x/", "https://", "https://app .parvell.test/",
        "https://app.parvell.test/\n", "https://bücher.parvell.test/", "https:app.parvell.test/",
        "https://.parvell.test/", "https://a..parvell.test/", "https://app.parvell.test:99999/",
        "https://app.parvell.test:8x/", "https://[::1/", "https://*.parvell.test/"}) {
    EXPECT_FALSE(parse_url(text)) << text;
  }
}

TEST(WildcardMatch, Table) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  for (const Case& c :
       {Case{"main", "main", true}, Case{"main", "main2", false}, Case{"main", "Main", false},
        Case{"*", "", true}, Case{"*", "abc", true}, Case{"mailto:*", "mailto:a@b", true},
        Case{"http://*", "https://x", false}, Case{"https://*", "https://x/y", true},
        Case{"a*b*c", "aXbYc", true}, Case{"a*b", "ab", true}, Case{"a*b", "abx", false},
        Case{"a*b", "aXbXb", true}, Case{"", "", true}, Case{"", "a", false}}) {
    EXPECT_EQ(wildcard_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

// The two patterns of the program's grant, for the deployment "parvell.test".
TEST(UrlPattern, MatchTable) {
  auto webapp = UrlPattern::parse("https://app.parvell.test/*");
  auto domain = UrlPattern::parse("https://*.parvell.test/*");
  ASSERT_TRUE(webapp) << webapp.error();
  ASSERT_TRUE(domain) << domain.error();

  struct Case {
    const char* url;
    bool webapp;
    bool domain;
  };
  const Case cases[] = {
      {"https://app.parvell.test/", true, true},
      {"https://app.parvell.test", true, true},
      {"https://app.parvell.test/sites/4/cameras?view=grid#top", true, true},
      {"https://APP.Parvell.TEST/", true, true},
      {"HTTPS://app.parvell.test/", true, true},
      {"https://app.parvell.test:443/", true, true},
      {"https://app.parvell.test:0443/", true, true},
      {"https:app.parvell.test/", false, false},              // the HTTP client wants a slash
      {"https://user:secret@app.parvell.test/", true, true},  // same origin
      {"https://app.parvell.test/a/../../b", true, true},
      {"https://other.parvell.test/", false, true},
      {"https://a.b.parvell.test/x", false, true},
      {"https://xn--bcher-kva.parvell.test/", false, true},  // punycode host below the domain
      // Plain http, other schemes, other ports.
      {"http://app.parvell.test/", false, false},
      {"http://other.parvell.test/", false, false},
      {"wss://app.parvell.test/", false, false},
      {"https://app.parvell.test:8443/", false, false},
      {"https://app.parvell.test:80/", false, false},
      // The bare domain is not below itself.
      {"https://parvell.test/", false, false},
      // Look-alike hosts.
      {"https://evilparvell.test/", false, false},
      {"https://app.evilparvell.test/", false, false},
      {"https://parvell.test.evil.example/", false, false},
      {"https://app.parvell.test.evil.example/", false, false},
      {"https://app-parvell.test/", false, false},
      // User-information and delimiter tricks: the real host is evil.example.
      {"https://x.parvell.test@evil.example/", false, false},
      {"https://app.parvell.test@evil.example/", false, false},
      {"https://app.parvell.test:443@evil.example/", false, false},
      {"https://evil.example\\@app.parvell.test/", false, false},
      {"https://evil.example#@app.parvell.test/", false, false},
      {"https://evil.example?@app.parvell.test/", false, false},
      // A trailing dot names a different host (its own origin in the browser).
      {"https://app.parvell.test./", false, false},
      {"https://other.parvell.test./", false, false},
      // Hosts that are not canonical ASCII.
      {"https://bücher.parvell.test/", false, false},
      {"https://app.parvell.test%2f.evil.example/", false, false},
      {"https://.parvell.test/", false, false},
      // Not URLs of the service at all.
      {"parvell://localhost/index.html", false, false},
      {"about:blank", false, false},
      {"https://[::1]/", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(webapp->matches(std::string_view(c.url)), c.webapp) << "pattern 1: " << c.url;
    EXPECT_EQ(domain->matches(std::string_view(c.url)), c.domain) << "pattern 2: " << c.url;
  }
}

TEST(UrlPattern, PortsAndPaths) {
  auto with_port = UrlPattern::parse("https://app.parvell.test:8443/*");
  ASSERT_TRUE(with_port);
  EXPECT_TRUE(with_port->matches(std::string_view("https://app.parvell.test:8443/x")));
  EXPECT_FALSE(with_port->matches(std::string_view("https://app.parvell.test/x")));

  auto default_port = UrlPattern::parse("HTTPS://App.Parvell.Test:443/*");
  ASSERT_TRUE(default_port);
  EXPECT_EQ(default_port->text(), "https://app.parvell.test/*");
  EXPECT_TRUE(default_port->matches(std::string_view("https://app.parvell.test/")));

  auto sub_path = UrlPattern::parse("https://app.parvell.test/docs/*");
  ASSERT_TRUE(sub_path);
  EXPECT_TRUE(sub_path->matches(std::string_view("https://app.parvell.test/docs/a")));
  EXPECT_FALSE(sub_path->matches(std::string_view("https://app.parvell.test/doc")));
  EXPECT_FALSE(sub_path->matches(std::string_view("https://app.parvell.test/docs/../admin")));
}

TEST(UrlPattern, RefusesPatternsItCannotMatchExactly) {
  for (const char* text :
       {"https://*/*", "https://a.*.parvell.test/*", "https://app.parvell.test",
        "https://app.parvell.test/?q", "https://app.parvell.test/#x",
        "https://u@app.parvell.test/*", "https://app.parvell.test./*", "https:app.parvell.test/*",
        "https://app.parvell.test:0/*", "https://app.parvell.test:x/*",
        "https://bücher.parvell.test/*", "https://*./*"}) {
    EXPECT_FALSE(UrlPattern::parse(text)) << text;
  }
}

}  // namespace
}  // namespace parvell::config
