// The opener facility on the fake desktop: what the page may hand to the desktop's default
// handler, and how many at once.
#include "integrations/page/opener_binding.h"

#include <gtest/gtest.h>

#include "support/facility_test.h"

namespace parvell::integrations::page {
namespace {

using test::fakes;

class OpenerBindingTest : public test::FacilityTest {
 protected:
  void SetUp() override { build(make_opener_facility()); }

  // The page in the window "main" asks to open an address.
  Result<nlohmann::json> open_url(const nlohmann::json& args) {
    return call("plugin:opener|open_url", args);
  }
};

TEST_F(OpenerBindingTest, OpensOnlyAddressesInScope) {
  struct Case {
    std::string url;
    bool opened;
  };
  // The refused come first: a refused address spends none of the window's budget of three, so
  // the three allowed ones after them still open.
  const Case cases[] = {
      {"file:///etc/passwd", false},      {"javascript:alert(1)", false},
      {"smb://fileserver/share", false},  {"https://status.example.com/incident/7", true},
      {"http://intranet.example/", true}, {"mailto:oncall@example.com", true},
  };
  test::run_app(*app, [&] {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.url);
      fakes().opened_with_default.clear();
      auto reply = open_url({{"url", c.url}});
      EXPECT_EQ(reply.ok(), c.opened) << (reply.ok() ? "" : reply.error());
      if (c.opened) {
        EXPECT_EQ(fakes().opened_with_default, std::vector<std::string>{c.url});
      } else {
        EXPECT_TRUE(fakes().opened_with_default.empty());
        EXPECT_TRUE(reply.error().starts_with("Not allowed to open url")) << reply.error();
      }
    }
  });
}

TEST_F(OpenerBindingTest, APageOpensAFewAddressesAtOnceThenIsRefused) {
  test::run_app(*app, [&] {
    for (int i = 0; i < 3; ++i) {
      auto reply = open_url({{"url", "https://example.com/" + std::to_string(i)}});
      EXPECT_TRUE(reply.ok()) << i << ": " << reply.error();
    }
    auto refused = open_url({{"url", "https://example.com/3"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("Too many addresses opened at once"))
        << refused.error();
    EXPECT_EQ(fakes().opened_with_default.size(), 3u);
  });
}

// The service's page asked for a new window (window.open, or a link with a target): the web
// view hands the address on, and the opener sends it to the browser under the same rules and
// the same budget as open_url.
TEST_F(OpenerBindingTest, NewWindowsReachTheBrowserOnlyAsCheckedAndWithinTheBudget) {
  struct Case {
    std::string url;
    const char* opened;  // nullptr: refused
  };
  // The refused come first and spend none of the budget of three; the valid ones then spend it.
  const Case cases[] = {
      {"https://app.parvell.localhost:443@evil.example/", nullptr},
      {"http://user:secret@status.example.com/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"https://status.example.com/a\nb", nullptr},
      {"https://status.example.com/\xe2\x80\xaegnp.exe", nullptr},
      {"mailto:oncall@example.com?attach=/root/.ssh/id_rsa&subject=x",
       "mailto:oncall@example.com?subject=x"},
      {"HTTPS://Status.Example.com/incident/7", "https://status.example.com/incident/7"},
      {"http://intranet.example/", "http://intranet.example/"},
      {"https://status.example.com/over-budget", nullptr},
  };
  test::run_app(*app, [&] {
    auto main = test::fake_window("main");
    ASSERT_TRUE(main && main->setup.open_outside);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.url);
      fakes().opened_with_default.clear();
      main->setup.open_outside(main->webview(), c.url);
      if (c.opened) {
        EXPECT_EQ(fakes().opened_with_default, std::vector<std::string>{c.opened});
      } else {
        EXPECT_TRUE(fakes().opened_with_default.empty());
      }
    }
    // The window's budget is shared with open_url: it is spent until the interval has passed.
    auto refused = open_url({{"url", "https://example.com/"}});
    ASSERT_FALSE(refused.ok());
    EXPECT_TRUE(refused.error().starts_with("Too many addresses opened at once"))
        << refused.error();
  });
}

}  // namespace
}  // namespace parvell::integrations::page
