// The log facility as pages reach it: the binding "log" and its page script.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace parvell::app {

std::unique_ptr<Facility> make_log_facility();

}  // namespace parvell::app
