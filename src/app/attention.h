// What the tray item "main" and the launcher entry show of what waits for the user while the
// window may be hidden: the badge of the service's page (a count or a dot) and the program's
// request for attention, which lasts until the window `main` is shown and has the focus.
// Registered in the shell's shared-state registry by the setup step. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/tray_badge.h"
#include "platform/launcher.h"

namespace parvell::shell {
class App;
}  // namespace parvell::shell

namespace parvell::app {

using shell::App;

class Attention {
 public:
  explicit Attention(App& app);

  // The badge of the page in the web view `webview`: a count of at least 1, or a dot.
  void set_badge(const std::string& webview, BadgeMark mark);
  // Takes the badge away; a new document in `webview` does the same.
  void clear_badge(const std::string& webview);

  // Asks for the user until the window `main` is shown and focused; nothing while it already
  // is.
  void request();
  // The window `main` has the focus.
  void main_window_focused();

 private:
  void apply();

  App& app_;
  std::unique_ptr<platform::Launcher> launcher_;
  // The web view whose page set the badge, and the badge.
  std::string badge_owner_;
  std::optional<BadgeMark> badge_;
  bool requested_ = false;
  // What the tray shows now: the mark of its attention icon, or nothing.
  std::optional<BadgeMark> shown_;
};

}  // namespace parvell::app
