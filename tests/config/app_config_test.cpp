#include "config/app_config.h"

#include <gtest/gtest.h>

namespace parvell::config {
namespace {

BuildSettings settings_with_version(std::string version) {
  BuildSettings s = this_build();
  s.version = std::move(version);
  return s;
}

TEST(AppConfig, TheWindowMainAndTheSettingsOfThisBuild) {
  auto config = build_app_config();
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->package.name, "Parvell");
  EXPECT_EQ(config->package.package_name, "parvell-desktop");
  ASSERT_EQ(config->windows.size(), 1u);
  const WindowDefinition& main = config->windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.title, "Parvell");
  EXPECT_EQ(main.url, config->webapp_url);
  EXPECT_EQ(std::make_pair(main.width, main.height), std::make_pair(1280.0, 820.0));
  EXPECT_EQ(main.min_width, 960.0);
  EXPECT_EQ(main.min_height, 600.0);
  EXPECT_TRUE(main.center);
  EXPECT_FALSE(main.visible);
  EXPECT_FALSE(main.drag_drop_enabled);
  EXPECT_TRUE(main.zoom_hotkeys_enabled);
  EXPECT_FALSE(main.incognito);
  EXPECT_EQ(main.user_agent,
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/124.0.0.0 Safari/537.36 ParvellDesktop/1.0.0");
  EXPECT_EQ(config->app_icon.size(), 4096u);
  ASSERT_EQ(config->plugins.size(), 1u);
  const auto& updater = config->plugins.at("updater");
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({"https://" + config->service_domain +
                                                            "/downloads/latest.json"}));
  EXPECT_EQ(updater.at("active"), true);
  EXPECT_EQ(updater.at("windows").at("installMode"), "passive");
  ASSERT_TRUE(config->access);
}

TEST(AppConfig, TheVersionMustBeASemanticVersion) {
  for (const char* bad : {"1.0", "1.0.0.0", "v1.0.0", "01.0.0", ""}) {
    auto config = build_app_config(settings_with_version(bad));
    ASSERT_FALSE(config.ok()) << bad;
    EXPECT_NE(config.error().find("invalid version"), std::string::npos) << config.error();
  }
  auto pre = build_app_config(settings_with_version("2.1.0-beta.2+build.7"));
  ASSERT_TRUE(pre.ok()) << pre.error();
  EXPECT_EQ(pre->package.version.to_string(), "2.1.0-beta.2+build.7");
  // The user agent is stored whole and keeps its token whatever the version.
  EXPECT_NE(pre->windows[0].user_agent->find("ParvellDesktop/1.0.0"), std::string::npos);
}

}  // namespace
}  // namespace parvell::config
