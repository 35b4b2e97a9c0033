// What the files of the core page commands share: their state, and the small wrappers that turn
// a command function into a bridge handler. Main thread, like the commands themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command.h"
#include "bridge/core_args.h"
#include "bridge/menu_model.h"
#include "bridge/resource_table.h"
#include "shell/shell.h"

namespace parvell::shell::core {

// A menu built by a page. Clicks on its items go to the page's handler, when it gave one.
struct MenuResource {
  bridge::MenuModel model;
  std::optional<std::uint64_t> handler;
  std::function<void(std::uint64_t id, bridge::Json payload)> send_to_page;
};

// A tray icon that a page made, with the menu it took from one of the page's menu resources.
// Page commands reach only these: the program's own icons are not the page's to change.
struct TrayBinding {
  std::shared_ptr<MenuResource> menu;
  // The web view whose document made it; the icon goes with that document.
  std::string webview_label;
};

// Tray icons one web view's document may hold.
inline constexpr std::size_t kMaxPageTrays = 4;

struct CoreState {
  bridge::ResourceTable resources;
  std::map<std::string, TrayBinding, std::less<>> trays;
  std::uint64_t next_tray = 1;
};

using Command = std::function<bridge::Reply(App& app, const bridge::Invocation& call)>;

// The command name without "plugin:<facility>|", as the argument errors name it.
std::string_view bare(const bridge::Invocation& call);

// `null` for success, else the error.
bridge::Reply done(Status status);

// The value as JSON (through `to_json` when given), else the error.
template <class T, class Convert>
bridge::Reply convert(Result<T> result, Convert to_json) {
  PARVELL_RETURN_IF_ERROR(result);
  return to_json(*result);
}
template <class T>
bridge::Reply convert(Result<T> result) {
  PARVELL_RETURN_IF_ERROR(result);
  return bridge::Json(std::move(*result));
}

// Adds "plugin:<facility>|<name>", answered with what `command` returns.
void add(App& app, std::string_view facility, std::string_view name, Command command);

// The window (or web view) that the call's `label` names, else the caller's own.
Result<std::shared_ptr<platform::Window>> target_window(App& app, const bridge::Invocation& call);
Result<std::shared_ptr<platform::Window>> target_webview_window(App& app,
                                                                const bridge::Invocation& call);

bridge::Json position_json(platform::PhysicalPosition position);
bridge::Json size_json(platform::PhysicalSize size);

void register_app_commands(App& app);
void register_event_commands(App& app);
void register_path_commands(App& app);
void register_resource_commands(App& app, std::shared_ptr<CoreState> state);
void register_window_commands(App& app);
void register_webview_commands(App& app);
void register_tray_commands(App& app, std::shared_ptr<CoreState> state);
void register_image_commands(App& app, std::shared_ptr<CoreState> state);
void register_menu_commands(App& app, std::shared_ptr<CoreState> state);

}  // namespace parvell::shell::core
