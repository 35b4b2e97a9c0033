/*
 * Sorts a flat list of registered command names into one group per facility of the program's
 * grant, marks the default ones and builds the permission manifest from the groups.
 */
#include "shell/permission_catalogue.h"

#include <algorithm>

namespace parvell::shell {

Result<config::PermissionManifest> permission_catalogue(const std::vector<std::string>& commands) {
  std::map<std::string, config::FacilityCommands> facilities;
  for (const config::FacilityGrant& grant : config::program_grant()) {
    const std::string prefix = config::command_key(grant.facility, "");
    config::FacilityCommands served;
    for (const auto& command : commands) {
      if (!command.starts_with(prefix)) continue;
      std::string name = command.substr(prefix.size());
      if (std::find(grant.default_set.begin(), grant.default_set.end(), name) !=
          grant.default_set.end()) {
        // A served default goes into both lists; a granted name that is not registered goes into
        // neither.
        served.default_commands.push_back(name);
      }
      served.commands.push_back(std::move(name));
    }
    facilities.emplace(std::string(grant.facility), std::move(served));
  }
  return config::build_permission_manifest(facilities);
}

}  // namespace parvell::shell
