// A top-level window of the desktop holding one web view, the events it reports, and the options
// it is created with.
//
// Thread rule: main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/geometry.h"
#include "platform/web_view.h"

namespace parvell::platform {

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

// What a window is created with: its place and size, how it may be handled, and its web view's
// first address and settings.
struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  std::optional<std::string> user_agent;
  bool devtools = false;
  bool javascript_disabled = false;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual WebView& webview() = 0;

  // Installs the page scripts (asked of the setup now) and loads the options' URL. A window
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

using WindowListener = std::function<void(Window& window, WindowEvent& event)>;

}  // namespace parvell::platform
