#include "shell/permission_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace parvell::shell {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

TEST(PermissionCatalogue, FollowsTheServedCommandsAndKeepsOneByOneGrantsOutOfDefaultSets) {
  auto catalogue =
      permission_catalogue({"plugin:window|show", "plugin:window|title", "plugin:window|set_size",
                            "plugin:log|log", "plugin:app|version", "version"});
  ASSERT_TRUE(catalogue.ok()) << catalogue.error();

  std::vector<std::string> keys;
  for (const auto& [key, entry] : *catalogue) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                      "core:resources", "core:tray", "core:webview", "core:window", "dialog", "log",
                      "notification", "opener", "process", "updater", "window-state"}));

  const auto& window = catalogue->at("core:window");
  for (const char* name : {"allow-show", "deny-show", "allow-title", "allow-set-size"}) {
    EXPECT_TRUE(window.permissions.count(name)) << name;
  }
  // "show" is granted by name, "title" through the default set, "set_size" not at all.
  EXPECT_TRUE(contains(window.default_set.permissions, "allow-title"));
  EXPECT_FALSE(contains(window.default_set.permissions, "allow-show"));
  EXPECT_FALSE(contains(window.default_set.permissions, "allow-set-size"));
  EXPECT_TRUE(catalogue->at("log").permissions.count("allow-log"));
  EXPECT_TRUE(catalogue->at("log").default_set.permissions.empty());
  EXPECT_TRUE(contains(catalogue->at("core:app").default_set.permissions, "allow-version"));
  EXPECT_TRUE(catalogue->at("opener").permissions.count("allow-default-urls"));
}

// The catalogue's default sets and the access table come from one description: every command
// that the table grants through a default set is in that facility's catalogue default set, and
// no command granted only by name is.
TEST(PermissionCatalogue, AgreesWithTheAccessTable) {
  auto table = config::AccessList::compile({"https://app.parvell.test/", "parvell.test"},
                                           config::Grants::AsGiven);
  ASSERT_TRUE(table.ok()) << table.error();
  std::vector<std::string> served;
  for (const auto& [key, entries] : table->allowed()) served.push_back(key);
  served.push_back("plugin:window|close");  // served, not granted
  auto catalogue = permission_catalogue(served);
  ASSERT_TRUE(catalogue.ok()) << catalogue.error();

  std::size_t in_default_sets = 0;
  for (const auto& [facility, entry] : *catalogue) {
    for (const std::string& permission : entry.default_set.permissions) {
      if (facility == "core") continue;
      ++in_default_sets;
      const std::string command = entry.permissions.at(permission).allow_commands.at(0);
      EXPECT_TRUE(table->allowed().count(config::command_key(facility, command))) << permission;
    }
  }
  // 124 keys: 113 through default sets, 11 granted by name only.
  EXPECT_EQ(table->allowed().size(), 124u);
  EXPECT_EQ(in_default_sets, 113u);
  EXPECT_FALSE(contains(catalogue->at("core:window").default_set.permissions, "allow-close"));
  EXPECT_TRUE(catalogue->at("dialog").default_set.permissions.empty());
  EXPECT_TRUE(catalogue->at("dialog").permissions.count("allow-message"));
}

}  // namespace
}  // namespace parvell::shell
