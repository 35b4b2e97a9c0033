// The opener facility as pages reach it: links and files handed to the desktop's default
// handlers, and the binding "opener".
#pragma once

#include <memory>

#include "shell/shell.h"

namespace parvell::integrations::page {

std::unique_ptr<shell::Facility> make_opener_facility();

}  // namespace parvell::integrations::page
