// The desktop's proxy settings (GIO's resolver, here GNOME's settings in memory) and the update
// client that follows them: a real libcurl transfer that meets a listening socket standing for
// the proxy.
#include "platform/proxy.h"

#include <arpa/inet.h>
#include <gio/gio.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "update/curl_http_client.h"

namespace parvell::platform {
namespace {

TEST(CurlProxyOf, TheResolversUrisAsLibcurlNamesThem) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"https://proxy.example:443", "https://proxy.example:443"},
      {"socks5://127.0.0.1:1080", "socks5://127.0.0.1:1080"},
      {"socks://127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"direct://", std::nullopt},
      {"ftp://proxy.example", std::nullopt},
      {"http://", std::nullopt},
      {"http://a b", std::nullopt},
      {"nonsense", std::nullopt},
  };
  for (const auto& [uri, expected] : cases) EXPECT_EQ(curl_proxy_of(uri), expected) << uri;
}

// A listening socket on loopback that reads the first line a client sends.
class FakeProxy {
 public:
  // Port 0 in the zeroed address lets the kernel pick a free port, which getsockname then reads
  // back. The thread starts last, since it uses fd_ as soon as it runs.
  FakeProxy() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      // Takes one client only, so each transfer needs a FakeProxy of its own. Shutting down the
      // listening socket makes a waiting accept fail, and the first line then stays empty.
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[512];
      ssize_t got = ::read(client, buffer, sizeof buffer);
      if (got > 0) first_line_.assign(buffer, static_cast<std::size_t>(got));
      first_line_ = first_line_.substr(0, first_line_.find("\r\n"));
      // Refusing the CONNECT ends the transfer at once, with no TLS to play through.
      const char answer[] = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      (void)!::write(client, answer, sizeof answer - 1);
      ::close(client);
    });
  }
  // Shutdown comes before join, or a thread still waiting in accept would never end; close comes
  // after it, so the thread cannot use a number that by then belongs to another file.
  ~FakeProxy() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  int port() const { return port_; }
  // After the transfer has ended.
  std::string first_line() {
    ::shutdown(fd_, SHUT_RDWR);
    // The thread writes first_line_ without a lock; joining it first is what orders that write
    // before the read below.
    if (thread_.joinable()) thread_.join();
    return first_line_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string first_line_;
};

class NoBody final : public update::HttpBodyReader {
 public:
  Next on_head(const update::HttpResponseHead&) override { return Next::Stop; }
  Status on_chunk(std::span<const std::uint8_t>) override { return {}; }
};

class DesktopProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // GNOME's proxy settings, held in memory for this process; set before GIO picks its
    // resolver (GNOME's, on a GNOME desktop) and settings backend.
    setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    // libcurl reads such variables itself, and one inherited from the caller's shell would win
    // over the desktop's settings.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      unsetenv(name);
    }
  }

  // Port 0 switches the proxy off. Only the https schema is filled in, as the requests go to https
  // addresses. g_settings_new ends the process if a schema is not installed.
  static void use_desktop_proxy(int port) {
    GSettings* proxy = g_settings_new("org.gnome.system.proxy");
    GSettings* https = g_settings_new("org.gnome.system.proxy.https");
    g_settings_set_string(https, "host", "127.0.0.1");
    g_settings_set_int(https, "port", port);
    g_settings_set_string(proxy, "mode", port == 0 ? "none" : "manual");
    g_settings_sync();
    g_object_unref(https);
    g_object_unref(proxy);
  }

  static std::string first_line_through(FakeProxy& proxy) {
    update::CurlHttpClient client(
        [](const std::string& url) { return desktop_proxy_for(url, std::chrono::seconds(5)); });
    update::HttpRequest request;
    // A name under .invalid never resolves, so the request can only get anywhere through a proxy,
    // which is handed the name in CONNECT.
    request.url = "https://updates.parvell.invalid/latest.json";
    request.timeout = std::chrono::seconds(10);
    NoBody reader;
    (void)client.get(request, reader);
    return proxy.first_line();
  }
};

TEST_F(DesktopProxyTest, UpdateRequestsFollowTheDesktopsSettingsUnlessTheEnvironmentNamesAProxy) {
  FakeProxy desktop;
  use_desktop_proxy(desktop.port());
  EXPECT_EQ(
      desktop_proxy_for("https://updates.parvell.invalid/latest.json", std::chrono::seconds(5)),
      "http://127.0.0.1:" + std::to_string(desktop.port()));
  EXPECT_EQ(first_line_through(desktop), "CONNECT updates.parvell.invalid:443 HTTP/1.1");

  // The environment's variables still count, over the desktop's settings.
  FakeProxy desktop_again, environment;
  use_desktop_proxy(desktop_again.port());
  const std::string variable = "http://127.0.0.1:" + std::to_string(environment.port());
  setenv("https_proxy", variable.c_str(), 1);
  EXPECT_EQ(first_line_through(environment), "CONNECT updates.parvell.invalid:443 HTTP/1.1");
  unsetenv("https_proxy");
  // Nobody connected here: first_line shuts the listener down, accept fails and the line is empty.
  EXPECT_EQ(desktop_again.first_line(), "");

  use_desktop_proxy(0);
  EXPECT_EQ(desktop_proxy_for("https://updates.parvell.invalid/", std::chrono::seconds(5)),
            std::nullopt);
}

}  // namespace
}  // namespace parvell::platform
