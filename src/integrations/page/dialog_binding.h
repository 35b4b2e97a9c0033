// The dialog facility as pages reach it: native message and file dialogs, and the binding
// "dialog".
#pragma once

#include <memory>

#include "shell/shell.h"

namespace parvell::integrations::page {

std::unique_ptr<shell::Facility> make_dialog_facility();

}  // namespace parvell::integrations::page
