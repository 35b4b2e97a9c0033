/*
 * Builds the catalogue from six served commands and a compiled access grant, then checks which
 * sets it lists, which entries they hold and which of those entries the default sets include. An
 * entry can exist without being in its default set, so the two are checked apart.
 */
#include "app/permission_catalogue.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace parvell::app {
namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

TEST(PermissionCatalogue, FollowsTheServedCommandsAndKeepsOneByOneGrantsOutOfDefaultSets) {
  auto grant = config::AccessList::compile({"https://app.parvell.test/", "parvell.test"},
                                           config::Grants::AsGiven);
  ASSERT_TRUE(grant.ok()) << grant.error();
  auto catalogue = permission_catalogue(
      {"plugin:window|show", "plugin:window|title", "plugin:window|set_size", "plugin:log|log",
       "plugin:app|version", "version"},
      *grant);
  ASSERT_TRUE(catalogue.ok()) << catalogue.error();

  std::vector<std::string> keys;
  for (const auto& [key, entry] : *catalogue) keys.push_back(key);
  // Compared as a sequence, so the order counts too. Sets such as `dialog` and `core:tray` are
  // expected although no command of theirs was served, and the bare `version` adds no key.
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "core", "core:app", "core:event", "core:image", "core:menu", "core:path",
                      "core:resources", "core:tray", "core:webview", "core:window", "dialog",
                      "log", "notification", "opener", "process", "updater", "window-state"}));

  const auto& window = catalogue->at("core:window");
  // Underscores become hyphens: the served `set_size` is looked up as `allow-set-size`.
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
  // No `opener` command was served above, so this entry does not depend on the served list.
  EXPECT_TRUE(catalogue->at("opener").permissions.count("allow-default-urls"));
}

}  // namespace
}  // namespace parvell::app
