// The process facility: the binding "process", with which a page ends or restarts the program.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace parvell::shell {

std::unique_ptr<Facility> make_process_facility();

}  // namespace parvell::shell
