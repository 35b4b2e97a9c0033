#include "config/permissions.h"

#include <algorithm>

namespace parvell::config {

std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  name += '-';
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

Result<PermissionManifest> build_permission_manifest(
    const std::map<std::string, FacilityCommands>& facilities) {
  PermissionManifest manifest;
  PermissionSet core_default{"default", "", {}};

  for (const auto& [key, facility] : facilities) {
    FacilityPermissions entry;
    entry.default_set.identifier = "default";
    for (const std::string& command : facility.commands) {
      std::string allow = permission_name("allow", command);
      std::string deny = permission_name("deny", command);
      entry.permissions.emplace(allow, Permission{allow, "", {command}, {}, {}, {}});
      entry.permissions.emplace(deny, Permission{deny, "", {}, {command}, {}, {}});
    }
    for (const std::string& command : facility.default_commands) {
      if (std::find(facility.commands.begin(), facility.commands.end(), command) ==
          facility.commands.end()) {
        return make_error("default permission of \"" + key + "\" names the unknown command \"" +
                          command + "\"");
      }
      entry.default_set.permissions.push_back(permission_name("allow", command));
    }
    if (key == "dialog") {
      // Both ask the user through the message command; they differ only in the page's wrapper.
      for (const char* name : {"allow-ask", "allow-confirm"}) {
        entry.permissions.emplace(name, Permission{name, "", {"message"}, {}, {}, {}});
      }
    }
    if (key == "opener") {
      Permission urls{"allow-default-urls", "", {}, {}, {}, {}};
      for (std::string_view value : kOpenerDefaultUrls) {
        urls.scope_allow.push_back({{"url", value}});
      }
      entry.permissions.emplace(urls.identifier, std::move(urls));
    }
    if (key.starts_with("core:")) core_default.permissions.push_back(key + ":default");
    manifest.emplace(key, std::move(entry));
  }
  manifest["core"].default_set = std::move(core_default);
  return manifest;
}

}  // namespace parvell::config
