#include "config/permissions.h"

#include <gtest/gtest.h>

namespace parvell::config {
namespace {

// What a set of facilities might serve; the catalogue must follow whatever it is given.
std::map<std::string, FacilityCommands> fixture() {
  std::map<std::string, FacilityCommands> facilities;
  for (const char* key : {"core:app", "core:event", "core:image", "core:menu", "core:path",
                          "core:resources", "core:tray", "core:webview"}) {
    facilities[key] = {{"first_command", "second"}, {"first_command"}};
  }
  facilities["core:window"] = {{"show", "close", "is_visible"}, {"is_visible"}};
  facilities["dialog"] = {{"message", "open", "save"}, {"message"}};
  facilities["log"] = {{"log"}, {"log"}};
  facilities["notification"] = {{"notify", "is_permission_granted"}, {"notify"}};
  facilities["opener"] = {{"open_url", "open_path"}, {"open_url"}};
  facilities["process"] = {{"exit", "restart"}, {}};
  facilities["updater"] = {{"check", "download_and_install"}, {"check"}};
  facilities["window-state"] = {{"save_window_state", "restore_state"}, {}};
  return facilities;
}

TEST(PermissionManifest, SeventeenFacilitiesInStoredOrder) {
  auto manifest = build_permission_manifest(fixture());
  ASSERT_TRUE(manifest) << manifest.error();
  std::vector<std::string> keys;
  for (const auto& [key, facility] : *manifest) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                      "core:resources", "core:tray", "core:webview", "core:window", "dialog", "log",
                      "notification", "opener", "process", "updater", "window-state"}));

  const FacilityPermissions& core = manifest->at("core");
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.default_set.identifier, "default");
  EXPECT_EQ(core.default_set.permissions,
            (std::vector<std::string>{
                "core:app:default", "core:event:default", "core:image:default", "core:menu:default",
                "core:path:default", "core:resources:default", "core:tray:default",
                "core:webview:default", "core:window:default"}));
  for (const auto& [key, facility] : *manifest) {
    EXPECT_TRUE(facility.sets.empty()) << key;
    EXPECT_EQ(facility.default_set.description, "") << key;
    for (const auto& [name, permission] : facility.permissions) {
      EXPECT_EQ(permission.identifier, name);
      EXPECT_EQ(permission.description, "") << key << " " << name;
    }
  }
}

TEST(PermissionManifest, AllowAndDenyPerCommandWithDefaultSets) {
  auto manifest = build_permission_manifest(fixture());
  ASSERT_TRUE(manifest);
  const FacilityPermissions& app = manifest->at("core:app");
  ASSERT_EQ(app.permissions.size(), 4u);
  EXPECT_EQ(app.permissions.at("allow-first-command").allow_commands,
            std::vector<std::string>{"first_command"});
  EXPECT_TRUE(app.permissions.at("allow-first-command").deny_commands.empty());
  EXPECT_EQ(app.permissions.at("deny-first-command").deny_commands,
            std::vector<std::string>{"first_command"});
  EXPECT_TRUE(app.permissions.at("deny-first-command").allow_commands.empty());
  EXPECT_EQ(app.default_set.permissions, std::vector<std::string>{"allow-first-command"});

  EXPECT_EQ(manifest->at("window-state").permissions.count("allow-save-window-state"), 1u);
  EXPECT_TRUE(manifest->at("process").default_set.permissions.empty());

  // Named extras.
  const FacilityPermissions& dialog = manifest->at("dialog");
  EXPECT_EQ(dialog.permissions.size(), 8u);
  for (const char* name : {"allow-ask", "allow-confirm"}) {
    EXPECT_EQ(dialog.permissions.at(name).allow_commands, std::vector<std::string>{"message"});
  }
  const FacilityPermissions& opener = manifest->at("opener");
  EXPECT_EQ(opener.permissions.size(), 5u);
  const Permission& urls = opener.permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allow_commands.empty());
  EXPECT_TRUE(urls.deny_commands.empty());
  EXPECT_EQ(nlohmann::json(urls.scope_allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},
                                      {"url":"https://*"}])"));
  // No other facility gets them.
  EXPECT_EQ(manifest->at("notification").permissions.count("allow-ask"), 0u);
  EXPECT_EQ(manifest->at("process").permissions.count("allow-default-urls"), 0u);

  std::size_t total = 0;
  for (const auto& [key, facility] : *manifest) total += facility.permissions.size();
  // 2 per command (8 core facilities with 2, window 3, dialog 3, log 1, notification 2,
  // opener 2, process 2, updater 2, window-state 2 = 33 commands) + 3 extras.
  EXPECT_EQ(total, 2u * 33u + 3u);
}

TEST(PermissionManifest, RefusesDefaultsForUnknownCommands) {
  auto facilities = fixture();
  facilities["process"].default_commands = {"restart", "kill"};
  auto manifest = build_permission_manifest(facilities);
  ASSERT_FALSE(manifest);
  EXPECT_NE(manifest.error().find("kill"), std::string::npos);
}

}  // namespace
}  // namespace parvell::config
