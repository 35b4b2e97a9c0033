// The shell's page-side scripts and its local pages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/backend.h"

namespace parvell::shell {

// The bridge's page script, for the isolated world, with this run's invoke key written in.
std::string bridge_script(const std::string& invoke_key);

// The core interface of the page-side global object, for the page's own world. It holds no key.
std::string core_script();

// A script for the bridge world that hands `payload` to the callback `handler` of the document
// named `document`, if that document is still the one shown. `document` must be a token the
// router accepted.
std::string delivery_script(const std::string& document, std::uint64_t handler,
                            const nlohmann::json& payload);

// The zoom hotkeys (Control with "-", "=" or "+", "0", and Control with the wheel), starting from
// `level`, the view's zoom level when the page loads.
std::string zoom_script(double level = 1.0);

// The local page a web view shows while it waits to load a page that stopped working again.
inline constexpr const char* kReloadingPage = "/reloading.html";

// The window's own page for the service: `message` and the `address` it concerns (empty for
// none), as text, with its "Try again" button.
std::string service_page(std::string_view message, std::string_view address);

// What the window's own page says while the service is being loaded.
std::string connecting_message();

// Serves the program's local pages: "/index.html" (the window's own page for the service, while
// it is being loaded) and kReloadingPage.
platform::LocalPageResolver local_page_resolver();

}  // namespace parvell::shell
