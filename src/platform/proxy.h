// The desktop's proxy settings, as the web view's network session follows them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace parvell::platform {

// The proxy that the desktop's settings name for `url`, as a URL that libcurl takes
// ("http://host:port", "socks5h://host:port"); nothing for a direct connection, and nothing
// when the lookup fails or has not answered within `limit` (a proxy auto-configuration script
// may be fetched and run). Any thread but the main one: it waits for the answer.
std::optional<std::string> desktop_proxy_for(const std::string& url,
                                             std::chrono::milliseconds limit);

// One proxy URI of the desktop's resolver as libcurl names it: "direct://" and schemes libcurl
// does not speak give nothing; "socks://" (any SOCKS version) becomes "socks5h://".
std::optional<std::string> curl_proxy_of(std::string_view proxy_uri);

}  // namespace parvell::platform
