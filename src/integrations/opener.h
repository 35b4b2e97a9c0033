// The opener facility's rules: which URLs and paths the page may hand to the desktop, with which
// program, and the facility's error texts. Pure functions, any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "config/access_list.h"

namespace parvell::integrations {

enum class OpenTarget { Url, Path };

// Checks `value` (a URL, or a path) and the named program against the opener's scope: allowed
// when an allowed entry matches and no denied entry does. An entry is {"url": pattern} or
// {"path": pattern}, with "app": absent or false (only without a named program), true (any
// program), or a program name (that program only). URLs are matched with their scheme in lower
// case; paths must be absolute and are matched in their lexically normal form, so that ".."
// cannot step out of an allowed folder. Without a scope nothing is allowed.
Status check_open_scope(const config::ScopeValues* scope, OpenTarget target, std::string_view value,
                        const std::optional<std::string>& program);

// "Not allowed to open url <url>[ with <program>]", and the same for paths.
std::string not_allowed_text(OpenTarget target, std::string_view value,
                             const std::optional<std::string>& program);

// "unknown program <name>"
std::string unknown_program_text(std::string_view name);

// The folder that holds `path`, or "Path doesn't have a parent: <path>".
Result<std::string> parent_folder(std::string_view path);

}  // namespace parvell::integrations
