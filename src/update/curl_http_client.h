// The update protocol's HTTP client on libcurl: the system trust store, certificate and
// host-name checks, and the usual proxy variables of the environment.
#pragma once

#include "update/http_client.h"

namespace parvell::update {

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient();
  // Any thread; blocks until the transfer ends. Each call uses its own connection handle.
  Result<HttpResponseHead> get(const HttpRequest& request, HttpBodyReader& reader) override;
};

}  // namespace parvell::update
