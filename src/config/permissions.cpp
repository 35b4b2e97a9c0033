/*
 * Keeps the fixed list of what the page is granted, and builds the catalogue of permissions from
 * the commands that facilities serve. The builder walks the facilities in key order, gives each
 * command an allow and a deny entry, then fills the default set with allow names and adds extras
 * for two facilities. The "core" entry is stored last, since its list is gathered during the walk.
 * The builder does not read the grant list, so the two are not checked against each other here.
 */
#include "config/permissions.h"

#include <algorithm>

namespace parvell::config {

// The list is built on the first call and then shared, so callers hold a reference to one object
// and make no copy. The names are views of string literals and need no owner. "version" and
// "is_fullscreen" stand in both lists of their facility.
const std::vector<FacilityGrant>& program_grant() {
  // "toolkit_version" is the query of the web-view shell's own version.
  static const std::vector<FacilityGrant> grant = {
      {"core:app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "toolkit_version", "version"},
       {"version"}},
      {"core:event", {"emit", "emit_to", "listen", "unlisten"}, {}},
      {"core:image", {"from_bytes", "from_path", "new", "rgba", "size"}, {}},
      {"core:menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"},
       {}},
      {"core:path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"},
       {}},
      {"core:resources", {"close"}, {}},
      {"core:tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
        "set_title", "set_tooltip", "set_visible"},
       {}},
      {"core:webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"},
       {}},
      // The default set holds queries only: every change of the window is granted by name.
      {"core:window",
       {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
        "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
        "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
        "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
        "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
        "scale_factor",       "scene_identifier",   "theme",           "title"},
       {"show", "unminimize", "set_focus", "minimize", "toggle_maximize", "set_title",
        "set_fullscreen", "request_user_attention", "is_fullscreen"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
        "register_action_types", "register_listener", "remove_active", "remove_listener",
        "request_permission", "show"},
       {}},
      {"updater", {"check", "download", "download_and_install", "install"}, {}},
      {"dialog", {}, {"message"}},
      {"opener", {}, {"open_url"}},
      {"process", {}, {"restart"}},
      {"log", {}, {}},
      {"window-state", {}, {}},
  };
  return grant;
}

// Underscores are replaced in the command alone; the prefix is copied as given. So "allow" with
// "toolkit_version" gives "allow-toolkit-version".
std::string permission_name(std::string_view prefix, std::string_view command) {
  std::string name(prefix);
  name += '-';
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

Result<PermissionManifest> build_permission_manifest(
    const std::map<std::string, FacilityCommands>& facilities) {
  PermissionManifest manifest;
  PermissionSet core_default{"default", "", {}};

  for (const auto& [key, facility] : facilities) {
    FacilityPermissions entry;
    entry.default_set.identifier = "default";
    for (const std::string& command : facility.commands) {
      std::string allow = permission_name("allow", command);
      std::string deny = permission_name("deny", command);
      // emplace keeps an existing entry, so a command listed twice adds nothing the second time.
      // The identifier uses hyphens, while the command inside keeps its served spelling.
      entry.permissions.emplace(allow, Permission{allow, "", {command}, {}, {}, {}});
      entry.permissions.emplace(deny, Permission{deny, "", {}, {command}, {}, {}});
    }
    for (const std::string& command : facility.default_commands) {
      // One unknown default command fails the whole build; otherwise the default set would name an
      // allow permission that was not created above.
      if (std::find(facility.commands.begin(), facility.commands.end(), command) ==
          facility.commands.end()) {
        return make_error("default permission of \"" + key + "\" names the unknown command \"" +
                          command + "\"");
      }
      entry.default_set.permissions.push_back(permission_name("allow", command));
    }
    if (key == "dialog") {
      // Both ask the user through the message command; they differ only in the page's wrapper.
      for (const char* name : {"allow-ask", "allow-confirm"}) {
        entry.permissions.emplace(name, Permission{name, "", {"message"}, {}, {}, {}});
      }
    }
    if (key == "opener") {
      Permission urls{"allow-default-urls", "", {}, {}, {}, {}};
      for (std::string_view value : kOpenerDefaultUrls) {
        urls.scope_allow.push_back({{"url", value}});
      }
      // The map's pair constructs its key before its value, so the identifier is copied before the
      // move takes it.
      entry.permissions.emplace(urls.identifier, std::move(urls));
    }
    // The colon in the prefix matters: "core:window" adds "core:window:default", but a facility
    // keyed plain "core" would add nothing.
    if (key.starts_with("core:")) core_default.permissions.push_back(key + ":default");
    manifest.emplace(key, std::move(entry));
  }
  // operator[] creates the entry if it is missing, so "core" exists even when no facility key
  // begins with "core:"; its default set then lists nothing.
  manifest["core"].default_set = std::move(core_default);
  return manifest;
}

}  // namespace parvell::config
