// Where a web view's pages may go: navigations and new windows, the downloads the user asked for,
// and the servers that may ask for credentials.
#include "shell/navigation_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvell::shell {
namespace {

using platform::DownloadRequest;
using platform::PageRequest;
using platform::RequestAnswer;
using Kind = PageRequest::Kind;

constexpr const char* kService = "https://app.parvell.localhost/";
constexpr const char* kFile = "https://app.parvell.localhost/export.csv";

class NavigationRulesTest : public testing::Test {
 protected:
  NavigationRules rules{[](std::string_view url) {
                          return url.starts_with("https://app.parvell.localhost/") ||
                                 url.starts_with("https://parvell.localhost/");
                        },
                        [this] { return now; }};
  NavigationRules::Clock::time_point now{};

  // The user's click on the service's page, from a document of the service.
  static PageRequest click(std::string url, Kind kind = Kind::Navigation) {
    return {kind, std::move(url), kService, kService, true, true};
  }
};

TEST_F(NavigationRulesTest, OnlyTheUsersInputOnTheServicesOwnDocumentReachesTheBrowser) {
  struct Case {
    const char* what;
    PageRequest request;
    RequestAnswer answer;
  };
  auto with = [](PageRequest r, auto change) {
    change(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"a click on a link to another site", click("https://docs.example/"),
       RequestAnswer::OpenOutside},
      {"a click on a link of the service", click("https://parvell.localhost/help"),
       RequestAnswer::Go},
      {"a click on a link that is no web address", click("mailto:ops@example.com"),
       RequestAnswer::Go},
      {"a script's navigation to another site (a sign-in)",
       with(click("https://login.example/"), [](PageRequest& r) { r.link_click = false; }),
       RequestAnswer::Go},
      {"a link followed without the user's input",
       with(click("https://docs.example/"), [](PageRequest& r) { r.user_gesture = false; }),
       RequestAnswer::Go},
      {"a click in a frame of another site inside the service's page",
       with(click("https://docs.example/"),
            [](PageRequest& r) { r.referrer = "https://ads.example/frame"; }),
       RequestAnswer::Go},
      {"a click on a page of another site",
       with(click("https://docs.example/"),
            [](PageRequest& r) { r.page_url = r.referrer = "https://login.example/"; }),
       RequestAnswer::Go},
      {"a new window from the user's click", click("https://docs.example/", Kind::NewWindow),
       RequestAnswer::OpenOutside},
      {"a new window of the service's own address",
       click("https://app.parvell.localhost/report", Kind::NewWindow), RequestAnswer::OpenOutside},
      {"a new window that is no web address", click("file:///etc/passwd", Kind::NewWindow),
       RequestAnswer::Drop},
      {"a new window without a referrer",
       with(click("https://docs.example/", Kind::NewWindow),
            [](PageRequest& r) { r.referrer.clear(); }),
       RequestAnswer::Drop},
      {"a new window from a frame of another site",
       with(click("https://docs.example/", Kind::NewWindow),
            [](PageRequest& r) { r.referrer = "https://ads.example/"; }),
       RequestAnswer::Drop},
      {"a new window without the user's input",
       with(click("https://docs.example/", Kind::NewWindow),
            [](PageRequest& r) { r.user_gesture = false; }),
       RequestAnswer::Drop},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rules.decide(c.request), c.answer) << c.what;
  }
}

TEST_F(NavigationRulesTest, ADownloadIsAllowedOnceAfterTheUsersClickOnTheServicesPage) {
  const DownloadRequest download{kFile, kService};
  EXPECT_FALSE(rules.allow_download(download)) << "nobody clicked";

  ASSERT_EQ(rules.decide(click(kFile)), RequestAnswer::Go);
  now += kDownloadGestureLifetime - std::chrono::seconds(1);
  EXPECT_FALSE(rules.allow_download({"https://app.parvell.localhost/other.csv", kService}))
      << "another address than the one clicked";
  EXPECT_TRUE(rules.allow_download(download));
  EXPECT_FALSE(rules.allow_download(download)) << "a click allows one download";

  // Too late for the click.
  ASSERT_EQ(rules.decide(click(kFile)), RequestAnswer::Go);
  now += kDownloadGestureLifetime;
  EXPECT_FALSE(rules.allow_download(download));

  // The click was the service's, but the download comes while another site's page is shown.
  ASSERT_EQ(rules.decide(click(kFile)), RequestAnswer::Go);
  EXPECT_FALSE(rules.allow_download({kFile, "https://login.example/"}));

  // A frame of another site cannot lend its click to the service's download.
  PageRequest framed = click(kFile);
  framed.referrer = "https://ads.example/";
  ASSERT_EQ(rules.decide(framed), RequestAnswer::Go);
  EXPECT_FALSE(rules.allow_download(download));

  // A blob: address carries the origin that made it, and the engine sends no referrer for it.
  const std::string blob = "blob:https://app.parvell.localhost/5f3c";
  PageRequest made = click(blob);
  made.referrer.clear();
  ASSERT_EQ(rules.decide(made), RequestAnswer::Go);
  EXPECT_TRUE(rules.allow_download({blob, kService}));
  PageRequest foreign_blob = click("blob:https://ads.example/77");
  ASSERT_EQ(rules.decide(foreign_blob), RequestAnswer::Go);
  EXPECT_FALSE(rules.allow_download({"blob:https://ads.example/77", kService}));
}

TEST_F(NavigationRulesTest, OnlyTheServicesHostsMayAskForCredentials) {
  EXPECT_TRUE(rules.accepts_credentials("https://app.parvell.localhost"));
  EXPECT_TRUE(rules.accepts_credentials("https://parvell.localhost"));
  EXPECT_FALSE(rules.accepts_credentials("https://app.parvell.localhost.evil.example"));
  EXPECT_FALSE(rules.accepts_credentials("https://ads.example"));
  EXPECT_FALSE(rules.accepts_credentials(""));
}

}  // namespace
}  // namespace parvell::shell
