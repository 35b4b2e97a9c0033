// Whether WebKitGTK's sandbox for its web processes (bubblewrap with a seccomp filter, and
// xdg-dbus-proxy for the bus) can start on this system.
//
// Thread rule: main thread, before the first web view.
#pragma once

#include "common/result.h"

namespace parvell::platform {

// Succeeds when the engine's sandbox can run; otherwise the reason it cannot.
Status web_sandbox_available();

}  // namespace parvell::platform
