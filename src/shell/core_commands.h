// The shell's core page commands: "plugin:app", "plugin:event", "plugin:window",
// "plugin:webview", "plugin:path", "plugin:resources", "plugin:tray", "plugin:image" and
// "plugin:menu". Which of them a page may call is decided by the access table.
#pragma once

#include "shell/shell.h"

namespace parvell::shell {

// Adds every core command to the application's bridge and keeps their shared state (the
// resource table of images and menus) in the application's registry. Main thread, once, while
// the application is being built.
void register_core_commands(App& app);

}  // namespace parvell::shell
