#include <gtest/gtest.h>

#include "integrations/download_name.h"
#include "integrations/links.h"

namespace parvell::integrations {
namespace {

using namespace std::chrono_literals;

TEST(OpenUrl, HostileAddressesAreRefusedOthersAreWrittenAnew) {
  struct Case {
    std::string url;
    const char* rewritten;  // nullptr: refused
  };
  const Case cases[] = {
      {"https://app.example.com/a?b=1#c", "https://app.example.com/a?b=1#c"},
      {"HTTPS://App.Example.COM:443/x", "https://app.example.com/x"},
      {"mailto:ops@example.com", "mailto:ops@example.com"},
      {"tel:+15551234", "tel:+15551234"},
      {"https://example.com/caf\xc3\xa9", "https://example.com/caf%C3%A9"},
      {"https://example.com/a\nb", nullptr},
      {"https://example.com/a\rb", nullptr},
      {"https://example.com/a b", nullptr},
      {"https://example.com/a\tb", nullptr},
      {std::string("https://example.com/ok\0;rm -rf ~", 31), nullptr},
      {"https://example.com/\xe2\x80\xaegnp.exe", nullptr},  // right-to-left override
      {"https://example.com/\xe2\x81\xa6x", nullptr},        // left-to-right isolate
      {"https://example.com/\xe2\x80\x8b", nullptr},         // zero-width space
      {"https://example.com/\xc2\xa0", nullptr},             // no-break space
      {"https://example.com/\xc2\x85", nullptr},             // next line (C1)
      {"https://example.com/\xff", nullptr},                 // not UTF-8
      {"https://ex\xe2\x80\xae.com/", nullptr},
      {"", nullptr},
      {"not a url", nullptr},
      {"//example.com/relative", nullptr},
      // User information makes the address read as one host and go to another.
      {"https://app.parvell.localhost:443@evil.example/", nullptr},
      {"http://user:secret@example.com/", nullptr},
      {"https://@example.com/", "https://example.com/"},
      // A mail program would attach a local file of the user's: those fields go, others stay.
      {"mailto:a@example.com?attach=/root/.ssh/id_rsa", "mailto:a@example.com"},
      {"mailto:a@example.com?subject=Hi&Attachment=%2Fetc%2Fshadow&body=x",
       "mailto:a@example.com?subject=Hi&body=x"},
      {"mailto:a@example.com?ATT%41CH=~/.netrc&cc=b@example.com",
       "mailto:a@example.com?cc=b@example.com"},
      {"mailto:a@example.com?attached=yes", "mailto:a@example.com?attached=yes"},
  };
  for (const auto& c : cases) {
    auto out = rewrite_open_url(c.url);
    if (c.rewritten == nullptr) {
      EXPECT_FALSE(out.ok()) << printable_url(c.url) << " -> " << (out ? *out : "");
    } else {
      ASSERT_TRUE(out.ok()) << c.url << ": " << out.error();
      EXPECT_EQ(*out, c.rewritten);
    }
  }
  EXPECT_EQ(rewrite_open_url(std::string("https://x.com/\0", 15)).error(),
            "it contains a NUL character");
  EXPECT_EQ(printable_url("https://x.com/\xe2\x80\xae\n"), "https://x.com/\\u{202e}\\u{a}");
}

TEST(OpenUrl, TheLimiterLetsABurstThroughThenOnePerInterval) {
  LaunchLimiter limiter(3, 500ms);
  const auto start = LaunchLimiter::Clock::time_point{} + 1h;
  int started = 0;
  // Fifty calls within one second.
  for (int i = 0; i < 50; ++i) started += limiter.try_take(start + i * 20ms) ? 1 : 0;
  EXPECT_EQ(started, 4);  // three at once, one more after half a second
  // After a quiet spell the whole burst is back, and no more.
  const auto later = start + 1min;
  EXPECT_TRUE(limiter.try_take(later));
  EXPECT_TRUE(limiter.try_take(later));
  EXPECT_TRUE(limiter.try_take(later));
  EXPECT_FALSE(limiter.try_take(later));
  EXPECT_TRUE(limiter.try_take(later + 500ms));
}

TEST(DownloadName, SuggestedNamesBecomePlainVisibleFileNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"report.csv", "report.csv"},
      {"../.report.csv", "report.csv"},
      {"/etc/passwd", "passwd"},
      {"..\\..\\.bashrc", "bashrc"},
      {".", "download"},
      {"..", "download"},
      {"", "download"},
      {" . ", "download"},
      {"in\nvoice\x7f.pdf", "invoice.pdf"},
      {"photo\xe2\x80\xaegnp.exe", "photognp.exe"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
      {"bad\xffname", "bad\xef\xbf\xbdname"},
  };
  for (const auto& [suggested, expected] : cases) {
    EXPECT_EQ(clean_download_name(suggested), expected) << suggested;
  }
  // A long name keeps its extension and ends on a character boundary.
  std::string long_name;
  for (int i = 0; i < 150; ++i) long_name += "\xc3\xa9";
  std::string cleaned = clean_download_name(long_name + ".tar.gz");
  EXPECT_LE(cleaned.size(), 200u);
  EXPECT_EQ(cleaned.substr(cleaned.size() - 3), ".gz");
  EXPECT_EQ(cleaned.size() % 2, 1u);  // whole two-byte characters and ".gz"
}

}  // namespace
}  // namespace parvell::integrations
