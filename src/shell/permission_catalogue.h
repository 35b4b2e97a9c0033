// The permission catalogue of the facilities as this build really serves them.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "config/access_list.h"
#include "config/permissions.h"

namespace parvell::shell {

// Groups the registered command names ("plugin:<facility>|<name>") by the facility keys of the
// program's grant (config::program_grant) and builds the catalogue. A facility's default set
// holds the served commands that the grant gives through that set, so the catalogue and the
// access table come from the same description.
Result<config::PermissionManifest> permission_catalogue(const std::vector<std::string>& commands);

}  // namespace parvell::shell
