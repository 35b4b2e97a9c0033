// Binds the desktop's proxy settings to GIO's default GProxyResolver (the one libsoup, and so
// the web view, uses: GNOME's or KDE's settings, a PAC file, the environment).
#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/proxy.h"

namespace parvell::platform {
namespace {

struct Lookup {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::optional<std::string> proxy;
  GCancellable* cancellable = g_cancellable_new();
  ~Lookup() { g_object_unref(cancellable); }
};

}  // namespace

std::optional<std::string> desktop_proxy_for(const std::string& url,
                                             std::chrono::milliseconds limit) {
  auto lookup = std::make_shared<Lookup>();
  // On a thread of its own, so that a resolver that ignores its cancellation (a PAC script that
  // hangs) cannot hold up the caller past the limit.
  std::thread([lookup, url] {
    GError* error = nullptr;
    gchar** proxies = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(),
                                              lookup->cancellable, &error);
    std::optional<std::string> proxy;
    for (gchar** p = proxies; p != nullptr && *p != nullptr; ++p) {
      if (g_strcmp0(*p, "direct://") == 0) break;
      if ((proxy = curl_proxy_of(*p))) break;
    }
    g_strfreev(proxies);
    if (error != nullptr) g_error_free(error);
    std::lock_guard lock(lookup->mutex);
    lookup->proxy = std::move(proxy);
    lookup->finished = true;
    lookup->done.notify_all();
  }).detach();
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done.wait_for(lock, limit, [&] { return lookup->finished; })) {
    g_cancellable_cancel(lookup->cancellable);
    return std::nullopt;
  }
  return lookup->proxy;
}

}  // namespace parvell::platform
