// The home directory as the shell's website-data directories still ask for it. The lookup itself
// is paths::home_directory (common/path_ops.h), which every other part of the program uses
// through paths::resolve_base_directory; this forwarder goes once the shell does the same.
// Any thread.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace parvell::logging {

// paths::home_directory(), or an error when it finds none.
Result<std::filesystem::path> home_directory();

}  // namespace parvell::logging
