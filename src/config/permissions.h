// The permission catalogue: for every facility, its permissions ("allow-<command>" and
// "deny-<command>" for each command it serves, plus a few named extras) and its default set.
// The program carries it beside the compiled access table so that further grants could be
// compiled at run time; it makes none. Built once on the configuration thread, read-only after.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"

namespace parvell::config {

struct Permission {
  std::string identifier;
  std::string description;
  std::vector<std::string> allow_commands;
  std::vector<std::string> deny_commands;
  std::vector<nlohmann::json> scope_allow;
  std::vector<nlohmann::json> scope_deny;
};

struct PermissionSet {
  std::string identifier;
  std::string description;
  std::vector<std::string> permissions;
};

struct FacilityPermissions {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier
  std::map<std::string, PermissionSet> sets;      // named sets besides "default": none here
};

// By facility key. std::map keeps the stored order: "core", "core:app", ... "core:window",
// "dialog", "log", "notification", "opener", "process", "updater", "window-state".
using PermissionManifest = std::map<std::string, FacilityPermissions>;

// What one facility serves: every command name it answers, and the subset that its default set
// allows. Facility keys of the shell itself begin with "core:".
struct FacilityCommands {
  std::vector<std::string> commands;
  std::vector<std::string> default_commands;
};

// One facility's part of the program's one grant. The access table and the catalogue are both
// derived from this description.
struct FacilityGrant {
  std::string_view facility;  // the facility key, "core:window", "notification", ...
  // The commands that the grant gives through the facility's default set ("default"); empty
  // when the grant does not name the default set.
  std::vector<std::string_view> default_set;
  // The commands granted one by one ("allow-" + command), in the order of the grant. A command
  // may be granted both ways; it then has two identical triples in the table.
  std::vector<std::string_view> by_name;
};

// The program's one grant, facility by facility, in the order in which it is written. Every
// facility that the catalogue covers is listed, "log" and "window-state" with nothing granted.
const std::vector<FacilityGrant>& program_grant();

// The URL scope of the opener's "allow-default-urls": the addresses that it lets the page open
// in the user's default applications. The opener facility matches a URL against these values
// with `wildcard_match` (url_pattern.h) after lower-casing the scheme.
inline constexpr std::array<std::string_view, 4> kOpenerDefaultUrls = {"mailto:*", "tel:*",
                                                                       "http://*", "https://*"};

// "allow-" or "deny-" followed by the command name with "_" written as "-".
std::string permission_name(std::string_view prefix, std::string_view command);

// Builds the catalogue from what the program's facilities really serve. Adds the entry "core",
// whose default set names the default sets of the "core:" facilities ("core:app:default", ...),
// "allow-ask" and "allow-confirm" to "dialog" (both allow its command message), and
// "allow-default-urls" to "opener" (no command; the scope values of kOpenerDefaultUrls, each as
// {"url": value}). Fails when a default command is not among the facility's commands.
Result<PermissionManifest> build_permission_manifest(
    const std::map<std::string, FacilityCommands>& facilities);

}  // namespace parvell::config
