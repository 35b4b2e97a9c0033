// The notification facility as pages reach it: the binding "notification", the page's
// Notification and the desktop's notification server.
#pragma once

#include <memory>

#include "shell/shell.h"

namespace parvell::integrations::page {

std::unique_ptr<shell::Facility> make_notification_facility();

}  // namespace parvell::integrations::page
