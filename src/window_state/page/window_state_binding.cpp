// The window-state facility as the shell registers it: the platform's windows adapted to the
// store's window interface, its window hooks, its page commands and its save at exit.
#include "window_state/page/window_state_binding.h"

#include <cmath>
#include <optional>

#include "common/embedded.h"
#include "logging/log.h"
#include "window_state/commands.h"
#include "window_state/store.h"
#include "window_state/zoom_levels.h"

PARVELL_DECLARE_EMBEDDED(window_state_binding_js)

namespace parvell::window_state::page {
namespace {

using shell::App;
using shell::Facility;

using bridge::Invocation;
using bridge::Responder;
using window_state::Decorations;
using window_state::Fullscreen;

// One platform window, looked up by label at each use; calls from other threads are carried
// over to the main thread and waited for.
class WindowAdapter final : public window_state::Window {
 public:
  WindowAdapter(App& app, std::string label, const window_state::WindowStateStore* store)
      : app_(app), label_(std::move(label)), store_(store) {}

  std::string label() const override { return label_; }

  Result<bool> is_maximized() override {
    return query<bool>([](auto& w) { return w.is_maximized(); });
  }
  Result<bool> is_minimized() override {
    return query<bool>([](auto& w) { return w.is_minimized(); });
  }
  Result<bool> is_visible() override {
    return query<bool>([](auto& w) { return w.is_visible(); });
  }
  Result<bool> is_fullscreen() override {
    return query<bool>([](auto& w) { return w.is_fullscreen(); });
  }
  Result<bool> is_decorated() override {
    return query<bool>([](auto& w) { return w.is_decorated(); });
  }
  Result<bool> is_resizable() override {
    return query<bool>([](auto& w) { return w.is_resizable(); });
  }

  Result<window_state::Size> inner_size() override {
    return query<window_state::Size>([](auto& w) -> Result<window_state::Size> {
      auto s = w.inner_size();
      PARVELL_RETURN_IF_ERROR(s);
      return window_state::Size{s->width, s->height};
    });
  }
  Result<window_state::Position> outer_position() override {
    // Where the window system withholds positions (Wayland), the window is where its record says:
    // saving keeps the position the file has, for a later session that can place the window.
    if (!app_.backend().reports_window_positions()) {
      auto record = store_ ? store_->record(label_) : std::nullopt;
      return record ? window_state::Position{record->x, record->y} : window_state::Position{};
    }
    return query<window_state::Position>([](auto& w) -> Result<window_state::Position> {
      auto p = w.outer_position();
      PARVELL_RETURN_IF_ERROR(p);
      return window_state::Position{p->x, p->y};
    });
  }
  Result<std::vector<window_state::MonitorRect>> available_monitors() override {
    std::vector<window_state::MonitorRect> out;
    app_.run_on_main([&] {
      for (const auto& m : app_.backend().available_monitors()) {
        out.push_back({m.position.x, m.position.y, m.size.width, m.size.height});
      }
    });
    return out;
  }

  Status set_outer_position(window_state::Position p) override {
    return change([p](auto& w) { return w.set_outer_position({p.x, p.y}); });
  }
  Status set_inner_size(window_state::Size s) override {
    return change([s](auto& w) { return w.set_inner_size({s.width, s.height}); });
  }
  Status maximize() override {
    return change([](auto& w) { return w.maximize(); });
  }
  Status set_fullscreen(Fullscreen mode) override {
    return change([mode](auto& w) { return w.set_fullscreen(mode == Fullscreen::On); });
  }
  Status set_decorations(Decorations d) override {
    return change([d](auto& w) { return w.set_decorations(d == Decorations::Shown); });
  }
  Status show() override {
    return change([](auto& w) { return w.show(); });
  }
  Status set_focus() override {
    return change([](auto& w) { return w.set_focus(); });
  }

 private:
  template <class T, class F>
  Result<T> query(F fn) {
    std::optional<Result<T>> out;
    app_.run_on_main([&] {
      auto window = app_.window(label_);
      if (!window) {
        out.emplace(make_error("window not found: " + label_));
        return;
      }
      out.emplace(fn(*window));
    });
    return std::move(*out);
  }
  template <class F>
  Status change(F fn) {
    Status out;
    app_.run_on_main([&] {
      auto window = app_.window(label_);
      out = window ? fn(*window) : Status(make_error("window not found: " + label_));
    });
    return out;
  }

  App& app_;
  std::string label_;
  const window_state::WindowStateStore* store_;
};

class Lookup final : public window_state::WindowLookup {
 public:
  explicit Lookup(App& app) : app_(app) {}
  // The store is made with its lookup, so the lookup is told of the store afterwards.
  void set_store(const window_state::WindowStateStore* store) { store_ = store; }
  std::shared_ptr<window_state::Window> find(std::string_view label) override {
    bool exists = false;
    app_.run_on_main([&] { exists = app_.window(label) != nullptr; });
    if (!exists) return nullptr;
    return std::make_shared<WindowAdapter>(app_, std::string(label), store_);
  }

 private:
  App& app_;
  const window_state::WindowStateStore* store_ = nullptr;
};

class WindowStateShellFacility final : public Facility {
 public:
  // The commands reach the state through the store, which exists once the facility is
  // initialised.
  WindowStateShellFacility()
      : Facility({"window-state",
                  "windowState",
                  std::string(embedded::window_state_binding_js_text()),
                  {
                      {"save_window_state",
                       [this](App&, const Invocation& call, Responder respond) {
                         respond(window_state::save_window_state_command(*store_, call.args));
                       }},
                      {"restore_state",
                       [this](App&, const Invocation& call, Responder respond) {
                         respond(window_state::restore_state_command(*store_, call.args));
                       }},
                      {"filename",
                       [this](App&, const Invocation&, Responder respond) {
                         respond(window_state::filename_command(*store_));
                       }},
                  }}) {}

  Status initialize(App& app) override {
    auto lookup = std::make_shared<Lookup>(app);
    store_ = window_state::WindowStateStore::for_app(app.config().identifier, lookup);
    lookup->set_store(store_.get());
    zoom_.emplace(window_state::ZoomLevels::for_app(app.config().identifier));
    return {};
  }

  void on_window_created(App& app, platform::Window& window) override {
    WindowAdapter adapter(app, window.label(), store_.get());
    store_->on_window_created(adapter);
    // Before the first page loads, so that it starts at the zoom the user left it at.
    if (auto level = zoom_->level(window.label())) (void)window.webview().set_zoom(*level);
  }

  void on_window_event(App& app, platform::Window& window, platform::WindowEvent& event) override {
    WindowAdapter adapter(app, window.label(), store_.get());
    using Kind = platform::WindowEvent::Kind;
    switch (event.kind) {
      case Kind::Resized:
        store_->on_resized(adapter, {event.size.width, event.size.height});
        break;
      case Kind::Moved: {
        // X11 reports where a window was placed as well as where it was moved to, and it does
        // so once the window is mapped, long after the restore: the first show of a restored
        // window reports the restored position again. That is no move; counting it would
        // replace prev_x and prev_y, the place a window restored maximized goes back to.
        auto saved = store_->record(window.label());
        if (saved && saved->x == event.position.x && saved->y == event.position.y) break;
        store_->on_moved(adapter, {event.position.x, event.position.y});
        break;
      }
      case Kind::CloseRequested:
        store_->on_close_requested(adapter);
        break;
      case Kind::ZoomChanged:
        if (Status kept = zoom_->remember(window.label(), event.zoom); !kept) {
          logging::warn(logging::kAppTarget, "zoom level not saved: " + kept.error());
        }
        break;
      default:
        break;
    }
  }

  void on_exit(App&) override {
    (void)log_failure(store_->save_window_state(store_->configured_flags()));
  }

  Status save(unsigned flags) {
    auto bits = window_state::StateFlags::from_bits(flags);
    if (!bits) return make_error("Invalid state flags bits: " + std::to_string(flags));
    return log_failure(store_->save_window_state(*bits));
  }

 private:
  // The program's own saves (close, quit, exit) go on whatever happens, but a window state that
  // silently stops being saved (a full disk, a read-only directory) would leave the user
  // wondering why the window forgets its place: each failed save leaves one record. The earlier
  // file is still whole, as saves replace it atomically.
  static Status log_failure(Status status) {
    if (!status) logging::warn(logging::kAppTarget, "window state not saved: " + status.error());
    return status;
  }

  std::unique_ptr<window_state::WindowStateStore> store_;
  // The zoom level of each window, kept across starts beside the window state.
  std::optional<window_state::ZoomLevels> zoom_;
};

}  // namespace

std::unique_ptr<shell::Facility> make_window_state_facility() {
  return std::make_unique<WindowStateShellFacility>();
}

Status save_all_window_states(shell::App& app, unsigned flags) {
  auto* facility = app.facility<WindowStateShellFacility>();
  if (!facility) return make_error("the window-state facility is not registered");
  return facility->save(flags);
}

}  // namespace parvell::window_state::page
