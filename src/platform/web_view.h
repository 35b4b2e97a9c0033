// A window's web view, the page scripts it injects and how it is set up: what the program gives
// it when its window is created (the scripts, the bridge's message handler, the local pages that
// stand in for the service, and the decisions about where a page may go).
//
// Thread rule: main thread, except PageReply, which any thread may call once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "platform/geometry.h"
#include "platform/service_link.h"

namespace parvell::platform {

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const std::string& label() const = 0;
  // The address of the page in the main frame.
  virtual std::string url() const = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Status set_zoom(double level) = 0;
  virtual double zoom() const = 0;
  // Runs a script in the page's main world; the result is not awaited.
  virtual void evaluate_script(const std::string& script) = 0;
  // Runs a script in the bridge's isolated world of the top frame; the result is not awaited.
  virtual void evaluate_bridge_script(const std::string& script) = 0;
  virtual Result<PhysicalSize> size() const = 0;
  virtual Result<PhysicalPosition> position() const = 0;
};

// Answers one page call. May be called from any thread, once.
using PageReply = std::function<void(Result<nlohmann::json>)>;

// A script injected into the top frame of every page before the page's own scripts.
struct PageScript {
  enum class World {
    Page,    // the page's own world, where the page's scripts see what it defines
    Bridge,  // an isolated world of its own: no page script and no frame reaches it; the only
             // world in which the bridge's message handler exists
  };
  World world = World::Page;
  std::string source;
};

// A page's request to go somewhere, as the web view saw it: a navigation (of the main frame or a
// frame), or a new window that a page asked for (window.open, a link with a target).
struct PageRequest {
  enum class Kind { Navigation, NewWindow };
  Kind kind = Kind::Navigation;
  // The address asked for.
  std::string url;
  // The page shown in the view's main frame.
  std::string page_url;
  // The referrer that the engine set on the request (the document it started in); empty when
  // it sent none.
  std::string referrer;
  // The user's own click or key press started it.
  bool user_gesture = false;
  // A click on a plain link (not a script, a form or a redirect).
  bool link_click = false;
};

// What the web view does with a page's request.
enum class RequestAnswer {
  Go,           // a navigation goes ahead (a new window is never opened)
  OpenOutside,  // the view stays where it is, and the address goes to open_outside
  Drop,         // nothing happens
};

// A download that a page started.
struct DownloadRequest {
  // What it downloads.
  std::string url;
  // The page shown in the view's main frame.
  std::string page_url;
};

// The waits of a web view, which the program may choose.
struct ViewTimings {
  // Between the tries of the service while it cannot be shown.
  RetryWaits service_retry;
  // A web process that the engine reports as not answering for this long is ended, and its page
  // loaded again as after a crash.
  std::chrono::milliseconds unresponsive_limit{30000};
};

// How a web view is set up when its window is created.
struct WebViewSetup {
  // The scripts, in injection order, for pages shown at `zoom_level` (the web view's zoom level);
  // asked when a window starts loading, and again whenever the level changes.
  std::function<std::vector<PageScript>(double zoom_level)> scripts;
  // A message posted through the bridge's message handler (from the bridge world).
  std::function<void(WebView& webview, const std::string& window_label, std::string message,
                     PageReply reply)>
      on_message;
  // A new document was committed in the web view (the page's own state is gone).
  std::function<void(WebView& webview)> on_page_committed;
  // A page finished loading in the main frame (also a local page shown in its place).
  std::function<void(WebView& webview)> on_page_loaded;
  // Where to go when the page cannot be loaded, or shows nothing for a few seconds (the local
  // page), so that the user never sees a blank or engine error page.
  std::string fallback_url;
  // The local page that says why the service cannot be shown, shown at fallback_url in place of
  // the plain one when a load failed.
  std::function<std::string(const LoadFailure& failure)> failure_page;
  // The service could not be shown (`failure`), or is shown again (nullopt): called when the
  // state or the cause changes, not at every retry.
  std::function<void(WebView& webview, const std::optional<LoadFailure>& failure)> on_service_state;
  ViewTimings timings;
  // The bar above a page outside the service's addresses: its text before the host, and its
  // button, which loads the service.
  std::string outside_notice;
  std::string back_to_service;
  // What the view shows while it waits to load a page again whose web process ended (crashed,
  // killed, or ended because it stopped answering); empty to show nothing in between.
  std::string reloading_url;
  // Whether a page at `url` is the service's own: a failure of the service's page is shown as
  // one and tried again, and any other page is shown under the bar of outside_notice.
  std::function<bool(const std::string& url)> is_service_page;
  // What the view does with a page's request to go somewhere (a navigation, a new window).
  // Without it, navigations go ahead and new windows are dropped; a new window is never opened.
  std::function<RequestAnswer(const PageRequest& request)> decide_request;
  // An address that decide_request sent outside the program (to the default browser).
  std::function<void(WebView& webview, const std::string& url)> open_outside;
  // Whether a download that a page started may go on, to a place the user chooses in the save
  // dialog; otherwise it is cancelled. Without it, every download is cancelled.
  std::function<bool(const DownloadRequest& download)> decide_download;
  // The file name that the save dialog of an allowed download offers for the name the page
  // suggested (the program's rule for names that are safe on the disk).
  std::function<std::string(std::string_view suggested)> download_name;
  // Whether the server at `origin` ("https://host[:port]") may ask the user for credentials
  // (an HTTP authentication challenge); otherwise the challenge is cancelled. Without it, none
  // may. A proxy's challenge is always the user's to answer.
  std::function<bool(const std::string& origin)> accepts_credentials;
  // What the view shows until a page paints (a CSS colour; empty for the engine's white).
  std::string background_color;
  // What the pages may keep on disk: each origin's storage (the Cache Storage, IndexedDB, local
  // storage and the rest together; the engine gives an origin that is only embedded in another
  // origin's page a tenth of it), and all origins together, beyond which the engine evicts the
  // origins used least lately. 0 leaves the engine's own bound. Set by the first window's setup.
  double origin_storage_bytes = 0;
  double total_storage_bytes = 0;
  // The directories for website data (cookies, storage) and the cache.
  std::string data_directory;
  std::string cache_directory;
};

}  // namespace parvell::platform
