// The core commands of the application, its events, paths and resources, and the registration
// of all core commands.
#include "shell/core_commands.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/path_ops.h"
#include "platform/base_directories.h"
#include "platform/system.h"
#include "shell/core_internal.h"

namespace parvell::shell {
namespace core {
namespace {

using bridge::Invocation;
using bridge::Json;
using bridge::Reply;

// Turns calls made by a page into replies. A handler reads its arguments one after another,
// returns the first error it meets, and acts on the application only once all of them are valid.
// Registration passes the App to one function per command group, and those use add() to wrap a
// handler that returns its Reply into the form the App calls. Event handlers work on the App's
// PageEvents, while the resource, image, menu and tray groups share one CoreState. The window
// helpers fall back to the calling page's own window or web view when a call names none.
constexpr const char* kShellVersion = "1.0.0";

// ---- plugin:app ---------------------------------------------------------------------------------

// The page's listeners: plugin:app's for the application's events, plugin:event's with a target.
Reply add_listener(App& app, const Invocation& call, bool with_target) {
  // The arguments are read before anything is registered, so a call with several bad ones reports
  // the first and leaves no half-made listener behind.
  auto event = bridge::required_event_name(call.args, bare(call), "event");
  PARVELL_RETURN_IF_ERROR(event);
  PageEvents::Listener listener;
  // Without a target the listener keeps the default one of PageEvents::Listener.
  if (with_target) {
    auto target = bridge::event_target(call.args, bare(call), "target");
    PARVELL_RETURN_IF_ERROR(target);
    listener.target = std::move(*target);
  }
  auto handler = bridge::required_callback_id(call.args, bare(call), "handler");
  PARVELL_RETURN_IF_ERROR(handler);
  listener.event = std::move(*event);
  // Label and document are taken from the call itself, not from its arguments, so a page cannot
  // register a listener in the name of another one.
  listener.webview_label = call.webview_label;
  listener.document = call.document;
  listener.handler = *handler;
  // A listener over the budget is refused and the page gets the error. Otherwise the reply is the
  // id that the page hands back later to remove the listener.
  auto id = app.events().add_listener_within_budget(std::move(listener));
  PARVELL_RETURN_IF_ERROR(id);
  return Json(*id);
}

// Shared by both removal commands, which differ only in the key that carries the id: "id" for
// plugin:app, "eventId" for plugin:event. The answer is null whatever remove_listener found, so a
// page does not learn here that an id was unknown.
Reply drop_listener(App& app, const Invocation& call, std::string_view id_key) {
  auto event = bridge::required_event_name(call.args, bare(call), "event");
  PARVELL_RETURN_IF_ERROR(event);
  auto id = bridge::required_u64(call.args, bare(call), id_key);
  PARVELL_RETURN_IF_ERROR(id);
  app.events().remove_listener(*event, *id);
  return Json(nullptr);
}

Reply register_listener(App& app, const Invocation& call) {
  return add_listener(app, call, false);
}

Reply remove_listener(App& app, const Invocation& call) {
  return drop_listener(app, call, "id");
}

// ---- plugin:event -------------------------------------------------------------------------------

Reply listen(App& app, const Invocation& call) {
  return add_listener(app, call, true);
}

Reply unlisten(App& app, const Invocation& call) {
  return drop_listener(app, call, "eventId");
}

// A call without a payload is treated like one with an explicit null, so listeners get null in
// both cases.
Json payload_of(const Invocation& call) {
  auto it = call.args.find("payload");
  return it == call.args.end() ? Json(nullptr) : *it;
}

Reply emit(App& app, const Invocation& call) {
  auto event = bridge::required_event_name(call.args, bare(call), "event");
  PARVELL_RETURN_IF_ERROR(event);
  Json payload = payload_of(call);
  // The budget is asked before delivery, so a refused event reaches no listener at all. The empty
  // target stands for an event without one, as in emit_to.
  if (Status within = app.events().check_emit_budget(*event, "", payload); !within) {
    return Error{within.error()};
  }
  app.events().emit(*event, payload);
  return Json(nullptr);
}

Reply emit_to(App& app, const Invocation& call) {
  auto target = bridge::event_target(call.args, bare(call), "target");
  PARVELL_RETURN_IF_ERROR(target);
  auto event = bridge::required_event_name(call.args, bare(call), "event");
  PARVELL_RETURN_IF_ERROR(event);
  Json payload = payload_of(call);
  if (Status within = app.events().check_emit_budget(*event, *target, payload); !within) {
    return Error{within.error()};
  }
  // An empty target names no single receiver, so the event goes out just as emit sends it; the
  // budget check above was then asked with the same empty target.
  if (target->empty()) {
    app.events().emit(*event, payload);
  } else {
    app.events().emit_to(*target, *event, payload);
  }
  return Json(nullptr);
}

// ---- plugin:path --------------------------------------------------------------------------------

std::string current_directory() {
  // The error_code overload does not throw when the working directory cannot be read, for instance
  // because it was deleted. The fallback "/" still gives the resolve command an absolute base.
  std::error_code error;
  auto cwd = std::filesystem::current_path(error);
  return error ? std::string("/") : cwd.string();
}

// The user-dirs file is a few hundred bytes; anything far larger is not one.
std::string read_user_dirs_file(const std::string& config_home) {
  std::ifstream in(config_home + "/user-dirs.dirs", std::ios::binary);
  if (!in) return {};
  // Reads at most 64 KiB. A file of 300 bytes ends the read early and sets the stream's fail
  // state, but gcount() still says 300 and the text is cut to that. A larger file is not rejected:
  // its first 64 KiB are used.
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// Built anew for each call, so an edited user-dirs file takes effect without a restart. The order
// matters: the config directory has to be resolved first, because the user-dirs file is looked for
// in it. If that fails, user_dirs stays as the process environment gave it.
platform::DirectoryEnvironment directory_environment() {
  platform::DirectoryEnvironment env = platform::process_directory_environment();
  auto config_home = platform::resolve_base_directory(platform::BaseDirectory::Config, "", env);
  if (config_home) env.user_dirs = read_user_dirs_file(*config_home);
  env.resource_dir = executable_directory();
  return env;
}

// {directory: a name such as "AppData", or its number; path?: joined below it}
Reply resolve_directory(App& app, const Invocation& call) {
  std::string_view command = bare(call);
  auto it = call.args.find("directory");
  // An explicit null counts as a missing key, not as an unknown directory.
  if (it == call.args.end() || it->is_null()) {
    return make_error(bridge::invalid_args("directory", command,
                                           bridge::missing_key_reason(command, "directory")));
  }
  // Stays empty for an unknown name or number and also for a value of another type, so all of
  // these end in the same error. With 2.5, which is no integer, the reason reads "unknown base
  // directory 2.5".
  std::optional<platform::BaseDirectory> directory;
  if (it->is_string()) {
    directory = platform::base_directory_from_name(it->get<std::string>());
  } else if (it->is_number_integer()) {
    directory = platform::base_directory_from_number(it->get<long long>());
  }
  if (!directory) {
    return make_error(
        bridge::invalid_args("directory", command, "unknown base directory " + it->dump()));
  }
  auto path = bridge::optional_string(call.args, command, "path");
  PARVELL_RETURN_IF_ERROR(path);
  auto base = platform::resolve_base_directory(*directory, app.config().identifier,
                                               directory_environment());
  PARVELL_RETURN_IF_ERROR(base);
  // An absent path and an empty one both give the base directory as it was resolved, without
  // passing through join.
  if (!*path || (*path)->empty()) return Json(*base);
  return Json(paths::join({*base, **path}));
}

Result<std::string> path_arg(const Invocation& call) {
  return bridge::required_string(call.args, bare(call), "path");
}

}  // namespace

std::string_view bare(const Invocation& call) {
  return bridge::bare_command_name(call.command);
}

// For commands that have nothing to return: a failure becomes the reply's error, success becomes
// null.
Reply done(Status status) {
  PARVELL_RETURN_IF_ERROR(status);
  return Json(nullptr);
}

// The wrapper answers before it returns, exactly once, with whatever the command returned. A
// command that has to reply later cannot be registered this way and needs app.add_command with the
// responder itself.
void add(App& app, std::string_view facility, std::string_view name, Command command) {
  app.add_command(
      facility_command_name(facility, name),
      [command = std::move(command)](App& a, const Invocation& call, bridge::Responder respond) {
        respond(command(a, call));
      });
}

// Without a "label" the call means the window it came from. An empty string is not an absent
// label: it is looked up as it stands.
Result<std::shared_ptr<platform::Window>> target_window(App& app, const Invocation& call) {
  auto label = bridge::optional_string(call.args, bare(call), "label");
  PARVELL_RETURN_IF_ERROR(label);
  auto window = app.window(label->value_or(call.window_label));
  if (!window) return make_error("window not found");
  return window;
}

// Matches the label of the web view, not that of the window, and defaults to the web view that
// made the call; the result is the window that holds it.
Result<std::shared_ptr<platform::Window>> target_webview_window(App& app, const Invocation& call) {
  auto label = bridge::optional_string(call.args, bare(call), "label");
  PARVELL_RETURN_IF_ERROR(label);
  std::string wanted = label->value_or(call.webview_label);
  for (auto& window : app.windows()) {
    if (window->webview().label() == wanted) return window;
  }
  return make_error("webview not found");
}

Json position_json(platform::PhysicalPosition position) {
  return {{"x", position.x}, {"y", position.y}};
}

Json size_json(platform::PhysicalSize size) {
  return {{"width", size.width}, {"height", size.height}};
}

// Version, name and identifier are read from the configuration at each call; the other queries
// here have fixed answers.
void register_app_commands(App& app) {
  add(app, "app", "version", [](App& a, const Invocation&) -> Reply {
    return Json(a.config().package.version.to_string());
  });
  add(app, "app", "name",
      [](App& a, const Invocation&) -> Reply { return Json(a.config().display_name()); });
  add(app, "app", "identifier",
      [](App& a, const Invocation&) -> Reply { return Json(a.config().identifier); });
  // The access table grants the query as "toolkit_version"; "shell_version" names the same.
  for (const char* name : {"shell_version", "toolkit_version"}) {
    add(app, "app", name, [](App&, const Invocation&) -> Reply { return Json(kShellVersion); });
  }
  add(app, "app", "bundle_type", [](App&, const Invocation&) -> Reply { return Json("app"); });
  add(app, "app", "supports_multiple_windows",
      [](App&, const Invocation&) -> Reply { return Json(true); });
  add(app, "app", "register_listener", &register_listener);
  add(app, "app", "remove_listener", &remove_listener);
}

void register_event_commands(App& app) {
  add(app, "event", "listen", &listen);
  add(app, "event", "unlisten", &unlisten);
  add(app, "event", "emit", &emit);
  add(app, "event", "emit_to", &emit_to);
}

void register_path_commands(App& app) {
  add(app, "path", "basename", [](App&, const Invocation& call) -> Reply {
    auto path = path_arg(call);
    PARVELL_RETURN_IF_ERROR(path);
    auto ext = bridge::optional_string(call.args, bare(call), "ext");
    PARVELL_RETURN_IF_ERROR(ext);
    // A view into the string held by ext, which lives until the handler returns. Without "ext"
    // there is no suffix at all, whereas an empty "ext" is passed on as an empty suffix.
    std::optional<std::string_view> suffix;
    if (*ext) suffix = **ext;
    return convert(paths::basename(*path, suffix));
  });
  add(app, "path", "dirname", [](App&, const Invocation& call) -> Reply {
    auto path = path_arg(call);
    PARVELL_RETURN_IF_ERROR(path);
    return convert(paths::dirname(*path));
  });
  add(app, "path", "extname", [](App&, const Invocation& call) -> Reply {
    auto path = path_arg(call);
    PARVELL_RETURN_IF_ERROR(path);
    return convert(paths::extname(*path));
  });
  add(app, "path", "is_absolute", [](App&, const Invocation& call) -> Reply {
    auto path = path_arg(call);
    PARVELL_RETURN_IF_ERROR(path);
    return Json(paths::is_absolute(*path));
  });
  add(app, "path", "normalize", [](App&, const Invocation& call) -> Reply {
    auto path = path_arg(call);
    PARVELL_RETURN_IF_ERROR(path);
    return Json(paths::normalize(*path));
  });
  add(app, "path", "join", [](App&, const Invocation& call) -> Reply {
    auto parts = bridge::required_string_list(call.args, bare(call), "paths");
    PARVELL_RETURN_IF_ERROR(parts);
    return Json(paths::join(*parts));
  });
  add(app, "path", "resolve", [](App&, const Invocation& call) -> Reply {
    auto parts = bridge::required_string_list(call.args, bare(call), "paths");
    PARVELL_RETURN_IF_ERROR(parts);
    // The working directory is read at each call, so the same parts can resolve differently after
    // the process has changed it.
    return Json(paths::resolve(*parts, current_directory()));
  });
  add(app, "path", "resolve_directory", &resolve_directory);
}

// The handler holds its own shared pointer, so the state lives at least as long as the registered
// command.
void register_resource_commands(App& app, std::shared_ptr<CoreState> state) {
  add(app, "resources", "close", [state](App&, const Invocation& call) -> Reply {
    auto rid = bridge::required_rid(call.args, bare(call), "rid");
    PARVELL_RETURN_IF_ERROR(rid);
    Status closed = state->resources.close(*rid);
    PARVELL_RETURN_IF_ERROR(closed);
    return Json(nullptr);
  });
}

}  // namespace core

// Creates the one CoreState that the registry, the page-gone hook and the command groups share.
// With separate states, an id handed out by one group could not be closed through the resources
// command, nor dropped when its page goes.
void register_core_commands(App& app) {
  auto state = std::make_shared<core::CoreState>();
  // Kept in the registry as well, so that other parts of the shell can reach the same resources.
  app.manage(state);
  // A page's images and menus go with the page (a tray icon keeps its own copy of its menu).
  app.on_page_gone(
      [state](const std::string& webview_label) { state->resources.forget_page(webview_label); });
  core::register_app_commands(app);
  core::register_event_commands(app);
  core::register_path_commands(app);
  core::register_resource_commands(app, state);
  core::register_window_commands(app);
  core::register_webview_commands(app);
  core::register_image_commands(app, state);
  core::register_menu_commands(app, state);
  core::register_tray_commands(app, state);
}

// Asks for the executable anew each time, so the answer follows the file if it has been moved
// since the start. Empty when the path cannot be found, which callers have to expect.
std::string executable_directory() {
  auto exe = platform::executable_path();
  return exe ? exe->parent_path().string() : std::string();
}

}  // namespace parvell::shell
