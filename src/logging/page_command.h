// The log facility's page command "plugin:log|log": a page sends a record into the log. Runs on
// the thread that delivers page calls; the record goes through the same filter and outputs as
// every other record.
#pragma once

#include "bridge/command.h"
#include "logging/log.h"

namespace parvell::logging {

// The page numbers levels 1 (Trace) to 5 (Error); nullopt outside that range.
std::optional<Level> level_from_page(std::int64_t page_level);

// Arguments: level (1 to 5, required), message (string, required), location, file (strings),
// line (u32), keyValues (object of strings). Answers null, or the bridge's argument error.
bridge::Reply log_command(const bridge::Json& args);

}  // namespace parvell::logging
