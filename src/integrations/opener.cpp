/*
 * Decides whether a URL or a path may be opened by matching it against the patterns in a scope's
 * entries. check_open_scope brings the target into one normal form, looks for an allowed entry
 * that matches, and only then tries the denied ones, so a denial overrides an allowance. No state
 * is kept between calls, and a refusal is returned as an error.
 */
#include "integrations/opener.h"

#include <cctype>
#include <filesystem>

#include "config/url_pattern.h"

namespace parvell::integrations {
namespace {

std::string lower_scheme(std::string_view url) {
  std::string out(url);
  std::size_t colon = out.find(':');
  if (colon == std::string::npos) return out;
  for (std::size_t i = 0; i < colon; ++i) {
    out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
  }
  return out;
}

// A null "app" counts as absent, and one that is neither null, boolean nor string never fits.
bool program_fits(const nlohmann::json& entry, const std::optional<std::string>& program) {
  auto app = entry.find("app");
  if (app == entry.end() || app->is_null() || (app->is_boolean() && !app->get<bool>())) {
    return !program.has_value();
  }
  if (app->is_boolean()) return true;
  return app->is_string() && program && app->get<std::string>() == *program;
}

// An entry without a string under the key for this kind of target matches nothing, so a "path"
// entry has no say over a URL.
bool entry_matches(const nlohmann::json& entry, OpenTarget target, const std::string& value,
                   const std::optional<std::string>& program, bool check_program) {
  if (!entry.is_object()) return false;
  auto pattern = entry.find(target == OpenTarget::Url ? "url" : "path");
  if (pattern == entry.end() || !pattern->is_string()) return false;
  if (!config::wildcard_match(pattern->get<std::string>(), value)) return false;
  return !check_program || program_fits(entry, program);
}

}  // namespace

std::string not_allowed_text(OpenTarget target, std::string_view value,
                             const std::optional<std::string>& program) {
  std::string text =
      target == OpenTarget::Url ? "Not allowed to open url " : "Not allowed to open path ";
  text += value;
  if (program) text += " with " + *program;
  return text;
}

std::string unknown_program_text(std::string_view name) {
  return "unknown program " + std::string(name);
}

Status check_open_scope(const config::ScopeValues* scope, OpenTarget target, std::string_view value,
                        const std::optional<std::string>& program) {
  auto refuse = [&] { return make_error(not_allowed_text(target, value, program)); };
  if (scope == nullptr) return refuse();
  std::string subject;
  if (target == OpenTarget::Url) {
    subject = lower_scheme(value);
  } else {
    std::filesystem::path path{std::string(value)};
    if (!path.is_absolute()) return refuse();
    // For example, "/home/a/../b" is matched as "/home/b".
    subject = path.lexically_normal().string();
  }
  bool allowed = false;
  for (const auto& entry : scope->allow) {
    if (entry_matches(entry, target, subject, program, true)) {
      allowed = true;
      break;
    }
  }
  if (!allowed) return refuse();
  // A denied entry refuses whatever program is named.
  for (const auto& entry : scope->deny) {
    if (entry_matches(entry, target, subject, program, false)) return refuse();
  }
  return {};
}

Result<std::string> parent_folder(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  p = p.lexically_normal();
  // A trailing slash leaves the filename empty, so it goes first: "/a/b/" becomes "/a/b" and gives
  // "/a".
  if (p.has_filename() == false && p.has_parent_path()) p = p.parent_path();
  // The root is its own parent and a bare "file" has none, so both end in the error.
  if (!p.has_parent_path() || p.parent_path() == p || p.filename().empty()) {
    return make_error("Path doesn't have a parent: " + std::string(path));
  }
  return p.parent_path().string();
}

}  // namespace parvell::integrations
