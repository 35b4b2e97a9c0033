// The shell's page-side scripts and its local pages.
#pragma once

#include <string>

#include "platform/platform.h"

namespace parvell::app {

// The core interface of the page-side global object, with this run's invoke key written in.
std::string core_script(const std::string& invoke_key);

// The zoom hotkeys (Control with "-", "=" or "+", "0", and Control with the wheel).
std::string zoom_script();

// Serves the program's local pages (the Brotli-compressed "/index.html").
platform::LocalPageResolver local_page_resolver();

}  // namespace parvell::app
