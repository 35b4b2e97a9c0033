// The permission catalogue of the facilities as this build really serves them.
#pragma once

#include <string>
#include <vector>

#include "common/result.h"
#include "config/access_list.h"
#include "config/permissions.h"

namespace parvell::app {

// Groups the registered command names ("plugin:<facility>|<name>") by facility key and builds
// the catalogue. A facility's default set holds the commands that the grant gives through that
// set, that is the commands of the table's base grant that are not granted one by one.
Result<config::PermissionManifest> permission_catalogue(const std::vector<std::string>& commands,
                                                        const config::AccessList& base_grant);

}  // namespace parvell::app
