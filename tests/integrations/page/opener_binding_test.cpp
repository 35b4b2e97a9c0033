// The opener facility on the fake desktop: what the page may hand to the desktop's default
// handler, and how many at once.
#include "integrations/page/opener_binding.h"

#include <gtest/gtest.h>

#include "support/facility_test.h"

namespace parvell::app {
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

}  // namespace
}  // namespace parvell::app
