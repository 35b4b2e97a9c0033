/*
 * Sorts the flat list of registered command names into one group per facility key and builds the
 * permission manifest from the groups. A command joins its facility's default set only if the base
 * grant allows it and it is not listed as granted one by one. Commands that match no key are left
 * out, so a new facility needs its key in the table here.
 */
#include "app/permission_catalogue.h"

#include <algorithm>
#include <array>
#include <set>

namespace parvell::app {
namespace {

// The facility keys the catalogue covers, besides "core" itself.
constexpr std::array<std::string_view, 16> kFacilityKeys = {
    "core:app",    "core:event",    "core:image",   "core:menu",    "core:path",  "core:resources",
    "core:tray",   "core:webview",  "core:window",  "dialog",       "log",        "notification",
    "opener",      "process",       "updater",      "window-state"};

// Commands that the grant names one by one rather than through a default set.
const std::set<std::string> kGrantedOneByOne = {
    "plugin:window|show",         "plugin:window|unminimize",     "plugin:window|set_focus",
    "plugin:window|minimize",     "plugin:window|toggle_maximize", "plugin:window|set_title",
    "plugin:window|set_fullscreen", "plugin:window|request_user_attention",
    "plugin:dialog|message",      "plugin:opener|open_url",       "plugin:process|restart"};

// Command names lack the "core:" part: "core:window" becomes "window", while "dialog" stays as it
// is.
std::string facility_name(std::string_view key) {
  return std::string(key.starts_with("core:") ? key.substr(5) : key);
}

}  // namespace

Result<config::PermissionManifest> permission_catalogue(const std::vector<std::string>& commands,
                                                        const config::AccessList& base_grant) {
  std::map<std::string, config::FacilityCommands> facilities;
  for (std::string_view key : kFacilityKeys) {
    // The closing bar keeps "plugin:window|" from also matching the commands of "window-state".
    std::string prefix = "plugin:" + facility_name(key) + "|";
    config::FacilityCommands served;
    for (const auto& command : commands) {
      if (!command.starts_with(prefix)) continue;
      std::string name = command.substr(prefix.size());
      served.commands.push_back(name);
      if (base_grant.allowed().count(command) && !kGrantedOneByOne.count(command)) {
        served.default_commands.push_back(name);
      }
    }
    // Stored under the full key, "core:" included, even when no command matched and both lists are
    // empty.
    facilities.emplace(std::string(key), std::move(served));
  }
  return config::build_permission_manifest(facilities);
}

}  // namespace parvell::app
