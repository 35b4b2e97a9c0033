// The update protocol's HTTP client on libcurl: the system trust store, certificate and
// host-name checks, the usual proxy variables of the environment, and else the desktop's proxy
// settings.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "update/http_client.h"

namespace parvell::update {

// The proxy that the desktop's settings name for a URL (a URL libcurl takes), or nothing for a
// direct connection. Called on the thread of the transfer.
using ProxyLookup = std::function<std::optional<std::string>(const std::string& url)>;

// Whether the environment names a proxy for requests (http_proxy, HTTP_PROXY outside CGI,
// https_proxy, HTTPS_PROXY, all_proxy, ALL_PROXY), which then counts over the desktop's settings.
bool environment_names_proxy();

class CurlHttpClient final : public HttpClient {
 public:
  // With the system's proxy choice (ProxyChoice::Mode::System), a request follows the
  // environment's proxy variables when it has any, else what `desktop_proxy` answers.
  explicit CurlHttpClient(ProxyLookup desktop_proxy = {});
  // Any thread; blocks until the transfer ends. Each call uses its own connection handle.
  Result<HttpResponseHead> get(const HttpRequest& request, HttpBodyReader& reader) override;

 private:
  ProxyLookup desktop_proxy_;
};

}  // namespace parvell::update
