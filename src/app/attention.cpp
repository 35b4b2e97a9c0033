/*
 * Combines a page's badge and a pending request into one tray icon and one launcher state. The
 * public methods change the stored signals, then call apply(), which works out both outputs anew.
 * A request is raised only while the main window is hidden or unfocused.
 */
#include "app/attention.h"

#include <algorithm>
#include <limits>

#include "app/program.h"
#include "shell/shell.h"

namespace parvell::app {

Attention::Attention(App& app)
    : app_(app), launcher_(platform::create_launcher(app.config().identifier)) {}

void Attention::set_badge(const std::string& webview, BadgeMark mark) {
  badge_owner_ = webview;
  badge_ = mark;
  apply();
}

void Attention::clear_badge(const std::string& webview) {
  // Only the web view that set the current badge can clear it.
  if (!badge_ || webview != badge_owner_) return;
  badge_.reset();
  badge_owner_.clear();
  apply();
}

void Attention::request() {
  auto window = app_.window(kMainWindow);
  if (!window) return;
  auto visible = window->is_visible();
  auto focused = window->is_focused();
  // A failed query does not count as seen, so the request still goes ahead.
  if (visible && *visible && focused && *focused) return;
  requested_ = true;
  apply();
}

void Attention::main_window_focused() {
  if (!requested_) return;
  auto window = app_.window(kMainWindow);
  auto visible = window ? window->is_visible() : Result<bool>(false);
  if (!visible || !*visible) return;
  requested_ = false;
  apply();
}

void Attention::apply() {
  // The badge's mark wins over the plain dot of a request.
  std::optional<BadgeMark> mark;
  if (badge_) {
    mark = *badge_;
  } else if (requested_) {
    mark = BadgeMark{};
  }
  // shown_ moves on only after set_attention succeeds, so a missing tray or failed change is
  // retried at the next apply().
  if (platform::TrayIcon* tray = app_.tray(kMainTray); tray && mark != shown_) {
    std::optional<std::vector<platform::TrayImage>> icon;
    if (mark) icon = badged_images(app_.config().app_icons, *mark);
    if (tray->set_attention(std::move(icon))) shown_ = mark;
  }
  platform::LauncherState state;
  if (badge_ && *badge_) {
    // Larger counts are capped, as the signed cast would turn them negative.
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    state.count = static_cast<std::int64_t>(std::min(**badge_, kLargest));
  }
  state.urgent = requested_;
  launcher_->update(state);
}

}  // namespace parvell::app
