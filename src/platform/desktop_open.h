// Handing URLs and files to other programs: the desktop's default handler, a named program, and
// the file manager's "show these items".
//
// Thread rule: main thread; callbacks run there too.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace parvell::platform {

// The executable a program name stands for (searched on PATH, or an absolute path), or an empty
// result when there is none.
Result<std::string> find_program(const std::string& name);

// Opens a URI, or an absolute path, with the desktop's default handler (what xdg-open does).
Status open_with_default(const std::string& uri_or_path);

// Starts `program` (as find_program answered it) with the one argument, without a shell.
Status open_with_program(const std::string& program, const std::string& argument);

// Shows the items selected in the file manager; where the desktop has none that can, opens the
// folder of the first item instead. `done` gets the outcome.
void reveal_items(const std::vector<std::string>& paths, std::function<void(Status)> done);

}  // namespace parvell::platform
