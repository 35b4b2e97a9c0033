// The platform layer: windows that hold one web view each, the main-thread queue, the event
// loop and the desktop services the program uses. The program's code sees only these
// interfaces; src/platform/gtk implements them with GTK 3 and WebKitGTK.
//
// Thread rule: everything here runs on the main thread, except Backend::dispatch,
// Backend::is_main_thread, Backend::reports_window_positions and PageReply, which any thread may
// call.
#pragma once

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
  enum class Kind { CloseRequested, Moved, Resized, Focused, Destroyed, ScaleFactorChanged };
  Kind kind = Kind::CloseRequested;
  PhysicalPosition position;  // Moved
  PhysicalSize size;          // Resized
  bool focused = false;       // Focused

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
  virtual Result<PhysicalSize> size() const = 0;
  virtual Result<PhysicalPosition> position() const = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual WebView& webview() = 0;

  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status close() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  // Presents the window and gives it the keyboard focus; a hidden or minimized window ignores it.
  virtual Status set_focus() = 0;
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
};

// Answers one page call. May be called from any thread, once.
using PageReply = std::function<void(Result<nlohmann::json>)>;

// How a web view is set up when its window is created.
struct WebViewSetup {
  // Scripts injected, in order, into the top frame before the page's own scripts.
  std::vector<std::string> init_scripts;
  // A message posted by the page through the bridge's message handler.
  std::function<void(WebView& webview, const std::string& window_label, std::string message,
                      PageReply reply)>
      on_message;
  // A new document was committed in the web view (the page's own state is gone).
  std::function<void(WebView& webview)> on_page_committed;
  // Where to go when the page cannot be loaded (the local page), so that the user never sees a
  // blank or engine error page.
  std::string fallback_url;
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

  virtual Result<std::shared_ptr<Window>> create_window(const config::WindowDefinition& definition,
                                                        const config::AppConfig& config,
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

  // Hands a URI to the system's default handler for its scheme.
  virtual Status open_uri(const std::string& uri) = 0;
};

// The backend of this build. Main thread; call once, before anything else of this layer.
// `program_name` names the executable, `display_name` is what desktop services show.
Result<std::unique_ptr<Backend>> create_backend(const std::string& program_name,
                                                const std::string& display_name);

}  // namespace parvell::platform
