// The platform layer: windows that hold one web view each, the main-thread queue, the event
// loop and the desktop services the program uses. The program's code sees only these
// interfaces; src/platform/gtk implements them with GTK 3 and WebKitGTK.
//
// Thread rule: everything here runs on the main thread, except Backend::dispatch,
// Backend::is_main_thread, Backend::reports_window_positions and PageReply, which any thread may
// call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/app_config.h"
#include "platform/service_link.h"

namespace parvell::platform {

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct Monitor {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
};

enum class AttentionKind { Critical, Informational };

struct WindowEvent {
  enum class Kind {
    CloseRequested,
    Moved,
    Resized,
    Focused,
    Destroyed,
    ScaleFactorChanged,
    ZoomChanged,
  };
  Kind kind = Kind::CloseRequested;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
  bool focused = false;       // Focused
  double zoom = 1.0;          // ZoomChanged: the web view's new zoom level

  // CloseRequested only: keeps the window.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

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

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual WebView& webview() = 0;

  // Installs the page scripts (asked of the setup now) and loads the definition's URL. A window
  // is created without either, so that facilities registered after its creation still have
  // their scripts in its first page.
  virtual void start_loading() = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status close() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  // Presents the window and gives it the keyboard focus; a hidden or minimized window ignores it.
  virtual Status set_focus() = 0;
  // The activation token of the launch for which the window is shown next (a startup-notification
  // id on X11, an activation token on Wayland): the window carries it when it is shown or
  // presented, which ends the launcher's feedback and lets the compositor grant the focus. Call
  // before show() and set_focus().
  virtual Status set_activation_token(const std::string& token) = 0;
  // The network is back, or changed: a service that could not be loaded is tried again now,
  // rather than when the next retry is due.
  virtual void retry_after_network_return() = 0;
  virtual Status set_fullscreen(bool fullscreen) = 0;
  virtual Status set_decorations(bool decorated) = 0;
  virtual Status set_title(const std::string& title) = 0;
  virtual Status request_user_attention(std::optional<AttentionKind> kind) = 0;
  virtual Status set_inner_size(PhysicalSize size) = 0;
  virtual Status set_outer_position(PhysicalPosition position) = 0;

  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<bool> is_resizable() const = 0;
  virtual Result<bool> is_focused() const = 0;
  virtual Result<bool> is_maximizable() const = 0;
  virtual Result<bool> is_minimizable() const = 0;
  virtual Result<bool> is_closable() const = 0;
  virtual Result<bool> is_always_on_top() const = 0;
  virtual Result<bool> is_enabled() const = 0;
  virtual Result<bool> needs_attention() const = 0;
  virtual Result<std::string> title() const = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalPosition> inner_position() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  // When the user last pressed a key or a mouse button in the window (input that the window
  // system made, not one sent by another program); nothing before the first.
  virtual std::optional<std::chrono::steady_clock::time_point> last_user_input() const = 0;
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
  // The bar above a page outside the service's addresses: its text before the host, and its
  // button, which loads the service.
  std::string outside_notice;
  std::string back_to_service;
  // What the view shows while it waits to load a page again whose web process ended (crashed,
  // killed, or ended because it stopped answering); empty to show nothing in between.
  std::string reloading_url;
  // Whether a page at `url` is the service's own. Only the service's top-level page may start a
  // download (from a user gesture, into a place the user chose) or send a new-window request on
  // to the browser; every other page gets neither.
  std::function<bool(const std::string& url)> is_service_page;
  // A new-window request that the service's page made from a user gesture, for an http or https
  // address. The program opens no window of its own for it.
  std::function<void(WebView& webview, const std::string& url)> on_new_window;
  // The file name that the save dialog of an allowed download offers for the name the page
  // suggested (the program's rule for names that are safe on the disk).
  std::function<std::string(std::string_view suggested)> download_name;
  // An address as a log record may show it (bounded, nothing unprintable).
  std::function<std::string(std::string_view address)> printable_address;
  // What the view shows until a page paints (a CSS colour; empty for the engine's white).
  std::string background_color;
  // The directories for website data (cookies, storage) and the cache.
  std::string data_directory;
  std::string cache_directory;
};

using WindowListener = std::function<void(Window& window, WindowEvent& event)>;

// A local page served by the program's own URI scheme.
struct LocalPage {
  std::string mime_type;
  std::string body;
};
using LocalPageResolver = std::function<std::optional<LocalPage>(const std::string& path)>;

class Backend {
 public:
  virtual ~Backend() = default;

  // Queues a function to the main thread. Functions run in the order they were queued, from
  // whichever threads. Any thread.
  virtual void dispatch(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;

  // Runs the event loop until quit(); `ready` runs once when the loop has started.
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit() = 0;

  // The scheme of the program's local pages ("parvell"); pages are parvell://localhost/<path>.
  virtual void register_local_pages(LocalPageResolver resolver) = 0;
  virtual std::string local_page_url(std::string_view path) const = 0;

  // Creates a window from its definition, hidden and with nothing loaded (see
  // Window::start_loading).
  virtual Result<std::shared_ptr<Window>> create_window(const config::WindowDefinition& definition,
                                                        WebViewSetup setup,
                                                        WindowListener listener) = 0;
  virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  virtual std::vector<std::shared_ptr<Window>> windows() const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;
  virtual std::optional<PhysicalPosition> cursor_position() const = 0;
  // False where the window system withholds where windows are (Wayland): windows then answer
  // position queries with an error, report no moves and may ignore moves. Fixed once the backend
  // exists. Any thread.
  virtual bool reports_window_positions() const = 0;

  // What the program runs on, for the log: the window system ("X11", "Wayland"), the web engine
  // with its version, and whether the web content runs in the engine's sandbox (decided when
  // the first window is created).
  struct RuntimeFacts {
    std::string window_system;
    std::string web_engine;
    bool web_content_sandboxed = false;
  };
  virtual RuntimeFacts runtime_facts() const = 0;

  // Hands a URI to the system's default handler for its scheme.
  virtual Status open_uri(const std::string& uri) = 0;
};

// The backend of this build. Main thread; call once, before anything else of this layer.
// `program_name` names the executable, `display_name` is what desktop services show.
Result<std::unique_ptr<Backend>> create_backend(const std::string& program_name,
                                                const std::string& display_name);

}  // namespace parvell::platform
