// The HTTP seam of the update protocol: one streaming GET. The protocol code talks to this
// interface only, so unit tests give it a scripted client and the program gives it libcurl.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace parvell::update {

struct Header {
  std::string name;
  std::string value;
};

// True when `headers` holds `name`, compared without regard to case.
bool has_header(const std::vector<Header>& headers, std::string_view name);

// How a request finds its proxy.
struct ProxyChoice {
  enum class Mode {
    System,    // the usual environment variables (HTTPS_PROXY, HTTP_PROXY, ALL_PROXY, NO_PROXY)
    None,      // a direct connection whatever the environment says
    Explicit,  // the proxy at `url`
  };
  Mode mode = Mode::System;
  std::string url;
};

enum class CertificateCheck { Verify, AcceptInvalid };
enum class HostnameCheck { Verify, AcceptInvalid };
// Whether a request sent over https may be redirected to plain http.
enum class InsecureRedirect { Refuse, Allow };

struct HttpRequest {
  std::string url;
  std::vector<Header> headers;
  ProxyChoice proxy;
  CertificateCheck certificates = CertificateCheck::Verify;
  HostnameCheck hostnames = HostnameCheck::Verify;
  InsecureRedirect insecure_redirects = InsecureRedirect::Refuse;
  std::optional<std::chrono::milliseconds> timeout;  // none: wait as long as the peer lives
  // A transfer that receives nothing for this long fails, whatever `timeout` says: a link that
  // dies without a word from the peer (a cable pulled, a network left) sends no reset, and the
  // transfer would otherwise wait for it for ever.
  std::chrono::seconds stall_limit{30};
};

struct HttpResponseHead {
  int status = 0;
  std::vector<Header> headers;  // names in lower case, in the order received

  // The first value of the header `name` (lower case), if any.
  std::optional<std::string_view> header(std::string_view name) const;
};

// "404 Not Found": the status with its standard reason phrase ("599" when there is none).
std::string status_text(int status);

// Receives one response. Both calls come from the thread that called HttpClient::get.
class HttpBodyReader {
 public:
  enum class Next { ReadBody, Stop };
  virtual ~HttpBodyReader() = default;
  // Called once, when the final response's head has arrived (after redirects).
  virtual Next on_head(const HttpResponseHead& head) = 0;
  // Called for each piece of the body, in order. An error ends the transfer and becomes the
  // result of get().
  virtual Status on_chunk(std::span<const std::uint8_t> chunk) = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends a GET request and streams the answer to `reader`. Fails with the client's text when
  // the transfer fails (name resolution, connection, TLS, a body cut short) or with the
  // reader's error; an HTTP error status is an answer, not a failure. Blocks until the
  // transfer ends: call it from a background thread, never from the main thread. Any number
  // of calls may run at the same time on different threads.
  virtual Result<HttpResponseHead> get(const HttpRequest& request, HttpBodyReader& reader) = 0;
};

}  // namespace parvell::update
