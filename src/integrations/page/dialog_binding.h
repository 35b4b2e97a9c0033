// The dialog facility as pages reach it: native message and file dialogs, and the binding
// "dialog".
#pragma once

#include <memory>

#include "shell/shell.h"

namespace parvell::app {

std::unique_ptr<Facility> make_dialog_facility();

}  // namespace parvell::app
