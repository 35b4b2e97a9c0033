// Binds the update protocol's HTTP seam to libcurl's easy interface.
#include "update/curl_http_client.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

namespace parvell::update {

namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// What one transfer carries between libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  HttpBodyReader* reader = nullptr;
  HttpResponseHead head;
  bool head_delivered = false;
  bool stopped = false;          // the reader wanted no body
  std::optional<Error> failure;  // the reader's own error

  HttpBodyReader::Next deliver_head() {
    head_delivered = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<int>(code);
    return reader->on_head(head);
  }
};

// An answer with more header lines than this is refused; real ones have a few dozen.
constexpr std::size_t kMaxHeaderLines = 1000;

// libcurl calls back from C: nothing may be thrown through it. A failure inside a callback
// (memory exhausted while storing a header or a chunk, or any other exception of the reader)
// ends the transfer with a text instead of ending the process.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  try {
    // Each response of a redirect chain or an interim 1xx starts with a status line; only the
    // last response's headers are kept.
    if (line.starts_with("HTTP/")) {
      t->head.headers.clear();
      return size * count;
    }
    // The end of a header block: the reader judges the final response now (a declared length
    // above its limit, say), not when the first byte of a body arrives, which a stalling server
    // may hold back. Interim responses and redirects that libcurl follows are not final.
    if (trim(line).empty()) {
      long code = 0;
      curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
      const bool interim = code >= 100 && code < 200;
      const bool followed = code >= 300 && code < 400 && t->head.header("location").has_value();
      if (!interim && !followed && !t->head_delivered &&
          t->deliver_head() == HttpBodyReader::Next::Stop) {
        t->stopped = true;
        return 0;  // ends the transfer
      }
      return size * count;
    }
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      if (t->head.headers.size() >= kMaxHeaderLines) {
        t->failure = make_error("the response has too many header lines");
        return 0;
      }
      t->head.headers.push_back(
          {lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    }
  } catch (const std::exception& e) {
    t->failure = Error{std::string("could not read the response headers: ") + e.what()};
    return 0;
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    if (!t->head_delivered && t->deliver_head() == HttpBodyReader::Next::Stop) {
      t->stopped = true;
      return 0;  // ends the transfer
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    if (auto st = t->reader->on_chunk({bytes, size * count}); !st) {
      t->failure = Error{st.error()};
      return 0;
    }
  } catch (const std::exception& e) {
    t->failure = Error{std::string("could not read the response body: ") + e.what()};
    return 0;
  }
  return size * count;
}

// libcurl reads every proxy variable except the upper-case HTTP_PROXY, which it leaves alone
// because a CGI server puts the client's "Proxy:" header there. Outside CGI it names the proxy
// for plain http URLs as usual, so it is honoured here on the same terms.
const char* http_proxy_from_environment(std::string_view url) {
  if (!url.starts_with("http:") || std::getenv("http_proxy") != nullptr ||
      std::getenv("REQUEST_METHOD") != nullptr) {
    return nullptr;
  }
  const char* value = std::getenv("HTTP_PROXY");
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

bool environment_names_proxy() {
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return http_proxy_from_environment("http:") != nullptr;
}

CurlHttpClient::CurlHttpClient(ProxyLookup desktop_proxy)
    : desktop_proxy_(std::move(desktop_proxy)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Result<HttpResponseHead> CurlHttpClient::get(const HttpRequest& request, HttpBodyReader& reader) {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    return make_error("could not create an HTTP transfer");
  }
  CURL* e = easy.get();
  Transfer t;
  t.easy = e;
  t.reader = &reader;
  char error_buffer[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  for (const Header& h : request.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) {
      return make_error("out of memory");
    }
    headers.release();
    headers.reset(next);
  }

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request sent over https stays on https through its redirects, unless the settings allow
  // insecure transport: a redirect must not take the package or the manifest off TLS.
  const bool keep_https =
      request.insecure_redirects == InsecureRedirect::Refuse && request.url.starts_with("https:");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, keep_https ? "https" : "http,https");
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  // A proxy's answer to CONNECT is not the server's response.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // Larger reads mean fewer callbacks for a package of hundreds of megabytes.
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 512L * 1024L);
  // libcurl's default trust store on this system is the system bundle.
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER,
                   request.certificates == CertificateCheck::Verify ? 1L : 0L);
  const bool check_host = request.certificates == CertificateCheck::Verify &&
                          request.hostnames == HostnameCheck::Verify;
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, check_host ? 2L : 0L);
  if (request.timeout) {
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_limit.count()));
  std::string desktop_proxy_url;  // outlives the transfer's use of it
  switch (request.proxy.mode) {
    case ProxyChoice::Mode::System:
      if (const char* proxy = http_proxy_from_environment(request.url)) {
        curl_easy_setopt(e, CURLOPT_PROXY, proxy);
      } else if (desktop_proxy_ && !environment_names_proxy()) {
        // The same settings the web view's network session follows. libcurl still reads
        // NO_PROXY for the proxy set here.
        if (auto named = desktop_proxy_(request.url)) {
          desktop_proxy_url = std::move(*named);
          curl_easy_setopt(e, CURLOPT_PROXY, desktop_proxy_url.c_str());
        }
      }
      break;
    case ProxyChoice::Mode::None:
      curl_easy_setopt(e, CURLOPT_PROXY, "");
      break;
    case ProxyChoice::Mode::Explicit:
      curl_easy_setopt(e, CURLOPT_PROXY, request.proxy.url.c_str());
      break;
  }

  const CURLcode code = curl_easy_perform(e);
  if (t.failure) {
    return *t.failure;
  }
  if (code == CURLE_UNSUPPORTED_PROTOCOL && keep_https) {
    const char* target = nullptr;
    curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &target);
    return make_error("error sending request for url (" + request.url +
                      "): refused a redirect from https to http" +
                      (target != nullptr ? std::string(" (") + target + ")" : std::string()));
  }
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.stopped)) {
    std::string text = "error sending request for url (" + request.url + "): ";
    text += error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
    return make_error(std::move(text));
  }
  if (!t.head_delivered) {
    // No body at all (204, an empty 200): the head is all there is.
    t.deliver_head();
  }
  return std::move(t.head);
}

}  // namespace parvell::update
