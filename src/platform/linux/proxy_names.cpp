/*
 * Turns a proxy URI into one for curl, answering nothing when the scheme is missing or not listed
 * in exactly that spelling, or when the rest is empty or holds white space.
 */
#include "platform/proxy.h"

namespace parvell::platform {

std::optional<std::string> curl_proxy_of(std::string_view proxy_uri) {
  const auto scheme_end = proxy_uri.find("://");
  if (scheme_end == std::string_view::npos || scheme_end + 3 == proxy_uri.size()) {
    return std::nullopt;
  }
  const std::string_view scheme = proxy_uri.substr(0, scheme_end);
  const std::string_view rest = proxy_uri.substr(scheme_end + 3);
  if (rest.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  // With socks5h the proxy itself looks up host names.
  if (scheme == "socks") return "socks5h://" + std::string(rest);
  for (std::string_view known : {"http", "https", "socks4", "socks4a", "socks5", "socks5h"}) {
    if (scheme == known) return std::string(proxy_uri);
  }
  return std::nullopt;
}

}  // namespace parvell::platform
