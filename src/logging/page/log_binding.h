// The log facility as pages reach it: the binding "log" and its page script.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace parvell::logging::page {

std::unique_ptr<shell::Facility> make_log_facility();

}  // namespace parvell::logging::page
