// The core commands of windows and their web views.
#include <cmath>

#include "integrations/page_text.h"
#include "shell/core_internal.h"

namespace parvell::shell::core {
namespace {

using bridge::Invocation;
using bridge::Json;
using bridge::Reply;
using platform::Window;

// Position, size and scale factor go out side by side. monitor_from_point tests a point against
// the same position and size fields, so a page can compare its own coordinates with what it reads
// here.
Json monitor_json(const platform::Monitor& monitor) {
  return {{"name", monitor.name},
          {"position", position_json(monitor.position)},
          {"size", size_json(monitor.size)},
          {"scaleFactor", monitor.scale_factor}};
}

// Having no monitor is an ordinary answer, null, and not an error. current_monitor passes this
// function to convert, while primary_monitor calls it directly.
Json optional_monitor_json(const std::optional<platform::Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : Json(nullptr);
}

// A command on the window the call names.
using WindowCommand = std::function<Reply(App& app, Window& window, const Invocation& call)>;

// Looks up the target window on each call, before the command runs, so a command body can rely on
// having a window. The command is moved into the handler, which keeps it for as long as it stays
// registered.
void add_window(App& app, std::string_view name, WindowCommand command) {
  add(app, "window", name, [command = std::move(command)](App& a, const Invocation& call) -> Reply {
    auto window = target_window(a, call);
    // Has to come before the double dereference below, which first opens the result and then the
    // window pointer it holds.
    PARVELL_RETURN_IF_ERROR(window);
    return command(a, **window, call);
  });
}

// A query without arguments besides the label.
template <class T>
void add_query(App& app, std::string_view name, Result<T> (Window::*query)() const) {
  add_window(app, name, [query](App&, Window& window, const Invocation&) -> Reply {
    auto value = (window.*query)();
    PARVELL_RETURN_IF_ERROR(value);
    // The branch is picked at compile time from the query's type. Sizes and positions have their
    // own converters; everything else, such as the flags, the title and the scale factor, must be
    // a type that Json can be built from. A query with another kind of result needs a branch here
    // or its own add_window handler, as current_monitor has.
    if constexpr (std::is_same_v<T, platform::PhysicalSize>) {
      return size_json(*value);
    } else if constexpr (std::is_same_v<T, platform::PhysicalPosition>) {
      return position_json(*value);
    } else {
      return Json(*value);
    }
  });
}

// An action without arguments besides the label.
void add_action(App& app, std::string_view name, Status (Window::*action)()) {
  // No user input is asked for here. An action that can take the screen or the keyboard belongs in
  // add_activated_action instead.
  add_window(app, name, [action](App&, Window& window, const Invocation&) -> Reply {
    return done((window.*action)());
  });
}

// What takes the screen or the keyboard from whatever the user is doing elsewhere is the
// user's to ask for: the page may do it only just after the user's input in the window (or a
// click on one of its notifications). Without this a page could pull the keyboard away from
// every other window, or put up a fullscreen page of its own while the user looks elsewhere.
Status needs_user_activation(App& app, const Window& window, std::string_view command) {
  // An empty Status means success. The 5 s in the message below is plain text, so a change to the
  // limit that user_activated applies has to be repeated there.
  if (app.user_activated(window)) return {};
  return make_error("`" + std::string(command) +
                    "` is refused: a page may ask for it only within 5 s of the user's click or "
                    "key press in the window");
}

void add_activated_action(App& app, std::string_view name, Status (Window::*action)()) {
  // The activation is tested on each call and before the action, so a refused command leaves the
  // window as it was.
  add_window(app, name, [action](App& a, Window& window, const Invocation& call) -> Reply {
    Status activated = needs_user_activation(a, window, bare(call));
    PARVELL_RETURN_IF_ERROR(activated);
    return done((window.*action)());
  });
}

// When the current state cannot be read, the error is returned and the window is neither maximized
// nor restored.
Reply toggle_maximize(Window& window) {
  auto maximized = window.is_maximized();
  PARVELL_RETURN_IF_ERROR(maximized);
  return done(*maximized ? window.unmaximize() : window.maximize());
}

// Gives set_size and set_position a factor above zero in every case: 1.5 stays 1.5, while a failed
// query, 0 or a negative value becomes 1.0.
double scale_of(Window& window) {
  auto scale = window.scale_factor();
  return scale && *scale > 0 ? *scale : 1.0;
}

Reply monitor_from_point(App& app, const Invocation& call) {
  auto x = bridge::required_number(call.args, bare(call), "x");
  PARVELL_RETURN_IF_ERROR(x);
  auto y = bridge::required_number(call.args, bare(call), "y");
  PARVELL_RETURN_IF_ERROR(y);
  for (const auto& monitor : app.backend().available_monitors()) {
    // The corner is held as double, so the sums and comparisons below are done in floating point,
    // also for a monitor left of or above the origin with negative coordinates.
    double left = monitor.position.x;
    double top = monitor.position.y;
    // The left and top edges belong to the monitor, the right and bottom edges do not. With one
    // monitor at x 0 that is 1920 wide and another starting at 1920, x = 1919.5 falls on the first
    // and x = 1920 on the second. Where monitors overlap, the first in the list is the answer.
    if (*x >= left && *x < left + monitor.size.width && *y >= top &&
        *y < top + monitor.size.height) {
      return monitor_json(monitor);
    }
  }
  // A point outside every monitor, such as in a gap between two of them, is answered with null and
  // not with an error.
  return Json(nullptr);
}

}  // namespace

// Nothing here touches a window yet: each handler receives the App and finds its window when it is
// called, so the commands can be registered before any window exists.
void register_window_commands(App& app) {
  // ---- queries ----
  add_query(app, "is_always_on_top", &Window::is_always_on_top);
  add_query(app, "is_closable", &Window::is_closable);
  add_query(app, "is_decorated", &Window::is_decorated);
  add_query(app, "is_enabled", &Window::is_enabled);
  add_query(app, "is_focused", &Window::is_focused);
  add_query(app, "is_fullscreen", &Window::is_fullscreen);
  add_query(app, "is_maximizable", &Window::is_maximizable);
  add_query(app, "is_maximized", &Window::is_maximized);
  add_query(app, "is_minimizable", &Window::is_minimizable);
  add_query(app, "is_minimized", &Window::is_minimized);
  add_query(app, "is_resizable", &Window::is_resizable);
  add_query(app, "is_visible", &Window::is_visible);
  add_query(app, "title", &Window::title);
  // Answers the window's own value or its error, without the fallback to 1.0 that scale_of applies
  // for the setters.
  add_query(app, "scale_factor", &Window::scale_factor);
  add_query(app, "inner_size", &Window::inner_size);
  add_query(app, "outer_size", &Window::outer_size);
  add_query(app, "inner_position", &Window::inner_position);
  add_query(app, "outer_position", &Window::outer_position);
  // Written out instead of using add_query because the result is an optional monitor, which needs
  // its own conversion.
  add_window(app, "current_monitor", [](App&, Window& window, const Invocation&) -> Reply {
    return convert(window.current_monitor(), optional_monitor_json);
  });
  // The window follows the desktop's appearance and the platform layer does not report it.
  add_window(app, "theme", [](App&, Window&, const Invocation&) -> Reply { return Json(nullptr); });
  // Android activities and iPadOS scenes have no counterpart on a desktop.
  add_window(app, "activity_name",
             [](App&, Window&, const Invocation&) -> Reply { return Json(nullptr); });
  add_window(app, "scene_identifier",
             [](App&, Window&, const Invocation&) -> Reply { return Json(nullptr); });

  // Registered with add and not add_window, since the command concerns the whole application and
  // no target window has to be resolved.
  add(app, "window", "get_all_windows", [](App& a, const Invocation&) -> Reply {
    Json labels = Json::array();
    for (const auto& window : a.windows()) labels.push_back(window->label());
    return labels;
  });
  add(app, "window", "available_monitors", [](App& a, const Invocation&) -> Reply {
    // Starts as an array, because a default Json is null: with no monitors the page still gets an
    // empty list.
    Json list = Json::array();
    for (const auto& monitor : a.backend().available_monitors())
      list.push_back(monitor_json(monitor));
    return list;
  });
  add(app, "window", "primary_monitor", [](App& a, const Invocation&) -> Reply {
    return optional_monitor_json(a.backend().primary_monitor());
  });
  add(app, "window", "monitor_from_point", &monitor_from_point);
  add(app, "window", "cursor_position", [](App& a, const Invocation& call) -> Reply {
    // Where the pointer is elsewhere on the screen is not the page's to follow.
    auto window = a.window(call.window_label);
    // A window that is not found counts as one without the focus. Together with a failed focus
    // query it ends in the same refusal below, so the position is given only after a clear yes.
    auto focused = window ? window->is_focused() : Result<bool>(false);
    if (!focused.ok() || !*focused) {
      return make_error("the cursor position is given only while the window has the focus");
    }
    auto position = a.backend().cursor_position();
    if (!position) return make_error("the cursor position is not available");
    return position_json(*position);
  });

  // ---- actions ----
  add_activated_action(app, "show", &Window::show);
  add_action(app, "hide", &Window::hide);
  add_action(app, "close", &Window::close);
  add_action(app, "minimize", &Window::minimize);
  // Can put a window back in front of the user, so it needs recent input just as show and
  // set_focus do.
  add_activated_action(app, "unminimize", &Window::unminimize);
  add_action(app, "maximize", &Window::maximize);
  add_action(app, "unmaximize", &Window::unmaximize);
  add_activated_action(app, "set_focus", &Window::set_focus);
  add_window(app, "toggle_maximize", [](App&, Window& window, const Invocation&) -> Reply {
    return toggle_maximize(window);
  });
  // The title bar's double click: only a window that may be resized and maximized reacts.
  add_window(app, "internal_toggle_maximize", [](App&, Window& window, const Invocation&) -> Reply {
    auto resizable = window.is_resizable();
    auto maximizable = window.is_maximizable();
    // A failed query counts as a no, and the answer is a quiet null instead of an error. Each
    // result is tested before it is dereferenced, so the order of the conditions matters.
    if (!resizable || !*resizable || !maximizable || !*maximizable) return Json(nullptr);
    return toggle_maximize(window);
  });
  add_window(app, "set_title", [](App&, Window& window, const Invocation& call) -> Reply {
    auto title = bridge::required_string(call.args, bare(call), "value");
    PARVELL_RETURN_IF_ERROR(title);
    // The title is the page's own text, so it goes through cut_page_text with the title limit
    // before the window gets it.
    return done(window.set_title(integrations::cut_page_text(
        std::move(*title), integrations::kMaxTitleCharacters, "window title")));
  });
  add_window(app, "set_fullscreen", [](App& a, Window& window, const Invocation& call) -> Reply {
    // The value is read first because it decides whether user input is needed at all.
    auto value = bridge::required_bool(call.args, bare(call), "value");
    PARVELL_RETURN_IF_ERROR(value);
    // Leaving fullscreen gives the screen back; it needs no input.
    Status activated = *value ? needs_user_activation(a, window, bare(call)) : Status{};
    PARVELL_RETURN_IF_ERROR(activated);
    return done(window.set_fullscreen(*value));
  });
  add_window(app, "set_decorations", [](App&, Window& window, const Invocation& call) -> Reply {
    auto value = bridge::required_bool(call.args, bare(call), "value");
    PARVELL_RETURN_IF_ERROR(value);
    return done(window.set_decorations(*value));
  });
  add_window(app, "request_user_attention",
             [](App& a, Window& window, const Invocation& call) -> Reply {
               auto request = bridge::attention_request(call.args, bare(call), "value");
               PARVELL_RETURN_IF_ERROR(request);
               // Clear ends a request and asks nothing of the user, so it is allowed without
               // recent input.
               Status activated = *request == bridge::AttentionRequest::Clear
                                      ? Status{}
                                      : needs_user_activation(a, window, bare(call));
               PARVELL_RETURN_IF_ERROR(activated);
               // Stays empty for Clear; the window is then called without a kind.
               std::optional<platform::AttentionKind> kind;
               if (*request == bridge::AttentionRequest::Critical) {
                 kind = platform::AttentionKind::Critical;
               } else if (*request == bridge::AttentionRequest::Informational) {
                 kind = platform::AttentionKind::Informational;
               }
               return done(window.request_user_attention(kind));
             });
  add_window(app, "set_size", [](App&, Window& window, const Invocation& call) -> Reply {
    // The scale is passed along for reading the size. Because scale_of has a fallback, a failed
    // scale query does not make the command fail. The result sets the inner size, the one that
    // inner_size reports.
    auto size = bridge::required_size(call.args, bare(call), "value", scale_of(window));
    PARVELL_RETURN_IF_ERROR(size);
    return done(window.set_inner_size({size->width, size->height}));
  });
  // Sets the outer position, so the value to compare it with is outer_position and not
  // inner_position.
  add_window(app, "set_position", [](App&, Window& window, const Invocation& call) -> Reply {
    auto position = bridge::required_position(call.args, bare(call), "value", scale_of(window));
    PARVELL_RETURN_IF_ERROR(position);
    return done(window.set_outer_position({position->x, position->y}));
  });
}

void register_webview_commands(App& app) {
  add(app, "webview", "get_all_webviews", [](App& a, const Invocation&) -> Reply {
    Json list = Json::array();
    for (const auto& window : a.windows()) {
      // A web view is reached through its window, one for each, so the list has as many entries as
      // there are windows.
      list.push_back({{"label", window->webview().label()}, {"windowLabel", window->label()}});
    }
    return list;
  });
  add(app, "webview", "webview_position", [](App& a, const Invocation& call) -> Reply {
    auto window = target_webview_window(a, call);
    PARVELL_RETURN_IF_ERROR(window);
    // The position is read from the web view and not from the window; convert applies
    // position_json to the result.
    return convert((*window)->webview().position(), position_json);
  });
  add(app, "webview", "webview_size", [](App& a, const Invocation& call) -> Reply {
    auto window = target_webview_window(a, call);
    PARVELL_RETURN_IF_ERROR(window);
    return convert((*window)->webview().size(), size_json);
  });
  // Released builds carry no web inspector.
  add(app, "webview", "internal_toggle_devtools",
      [](App&, const Invocation&) -> Reply { return Json(nullptr); });
  add(app, "webview", "set_webview_zoom", [](App& a, const Invocation& call) -> Reply {
    auto window = target_webview_window(a, call);
    PARVELL_RETURN_IF_ERROR(window);
    auto value = bridge::required_number(call.args, bare(call), "value");
    PARVELL_RETURN_IF_ERROR(value);
    // Both tests are needed: infinity is above 0, and every comparison with NaN is false, so `<=
    // 0` alone would let the two through. A value of 0.5 passes; 0 and -1 are refused.
    if (!std::isfinite(*value) || *value <= 0) {
      return make_error(bridge::invalid_args(
          "value", bare(call),
          "expected a zoom level above 0, found " + call.args.at("value").dump()));
    }
    return done((*window)->webview().set_zoom(*value));
  });
}

}  // namespace parvell::shell::core
