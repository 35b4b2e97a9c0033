#include <clocale>
#include <cstdlib>

#include <gtest/gtest.h>

#include "common/i18n.h"
#include "shell/page_scripts.h"

namespace parvell::shell {
namespace {

// The local pages in the user's language: German here, from the catalogue the build compiled.
TEST(LocalPages, SpeakTheUsersLanguage) {
  setenv("LANGUAGE", "de", 1);
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  init_translations(PARVELL_LOCALE_DIR);
  if (tr("Quit") == "Quit") GTEST_SKIP() << "the locale de_DE.UTF-8 is not installed";
  auto resolve = local_page_resolver();
  auto index = resolve("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_NE(index->body.find("<html lang=\"de\">"), std::string::npos) << index->body;
  EXPECT_NE(index->body.find(">Erneut versuchen<"), std::string::npos) << index->body;
  EXPECT_NE(index->body.find(">Verbindung mit "), std::string::npos) << index->body;
  EXPECT_EQ(index->body.find("Connecting"), std::string::npos) << index->body;
  auto reloading = resolve(kReloadingPage);
  ASSERT_TRUE(reloading.has_value());
  EXPECT_NE(reloading->body.find(">Jetzt neu laden<"), std::string::npos) << reloading->body;
  std::setlocale(LC_ALL, "C");
}

// The window's page for a failure holds its words and address as text, never as markup, and
// its placeholders are gone whatever the address holds.
TEST(LocalPages, TheFailurePageHoldsItsWordsAsText) {
  std::string page = service_page("The service answered with an error: 502 <b>Bad</b>.",
                                  "https://app.example/__PARVELL_MESSAGE__<script>x</script>");
  EXPECT_NE(page.find(">The service answered with an error: 502 &lt;b&gt;Bad&lt;/b&gt;.<"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find(">https://app.example/__PARVELL_MESSAGE__&lt;script&gt;x&lt;/script&gt;<"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
  EXPECT_EQ(page.find("__PARVELL_ADDRESS__"), std::string::npos);
  EXPECT_NE(page.find(">Try again<"), std::string::npos);
  // While the service loads, the page names its host and no address.
  EXPECT_NE(service_page(connecting_message(), "").find("<p id=\"address\"></p>"),
            std::string::npos);
}

}  // namespace
}  // namespace parvell::shell
