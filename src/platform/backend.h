// The desktop as the program starts it: its event loop, its windows and monitors, the program's
// local pages, and the identity the desktop shows the program under.
//
// Thread rule: main thread, except what MainLoop allows and reports_window_positions, which any
// thread may call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "platform/geometry.h"
#include "platform/main_loop.h"
#include "platform/window.h"

namespace parvell::platform {

// A local page served by the program's own URI scheme.
struct LocalPage {
  std::string mime_type;
  std::string body;
};
using LocalPageResolver = std::function<std::optional<LocalPage>(const std::string& path)>;

// One size of the application's icon: `size` by `size` pixels of 8-bit straight-alpha RGBA.
struct IconImage {
  std::uint32_t size = 0;
  std::span<const std::uint8_t> rgba;
};

// What the desktop shows the program as.
struct DesktopIdentity {
  // The executable's name.
  std::string program_name;
  // What desktop services (assistive technologies, dialogs) name the program.
  std::string display_name;
  // The application identifier: the name of its desktop entry, which windows carry so that
  // docks and task switchers match them to it.
  std::string identifier;
  // The icon as drawn at its sizes, smallest first; the images live as long as the program.
  std::vector<IconImage> icons;
};

// The desktop: the event loop (MainLoop), and the windows that it creates and the monitors it
// shows them on.
class Backend : public MainLoop {
 public:
  // The scheme of the program's local pages ("parvell"); pages are parvell://localhost/<path>.
  virtual void register_local_pages(LocalPageResolver resolver) = 0;
  virtual std::string local_page_url(std::string_view path) const = 0;

  // Creates a window, hidden and with nothing loaded (see Window::start_loading).
  virtual Result<std::shared_ptr<Window>> create_window(const WindowOptions& options,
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

// The backend of this build, showing the program as `identity`. Main thread; call once, before
// anything else of this layer.
Result<std::unique_ptr<Backend>> create_backend(DesktopIdentity identity);

}  // namespace parvell::platform
