// The notification facility as pages reach it: the binding "notification", the page's
// Notification and the desktop's notification server.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace parvell::app {

std::unique_ptr<Facility> make_notification_facility();

}  // namespace parvell::app
