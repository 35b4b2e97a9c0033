/*
 * Builds the table of command keys and decides page calls against it. compile() turns the
 * deployment inputs into two remote patterns and writes entries for local and remote pages under
 * each granted key. admit() looks up the call's command by exact text, so keys must be spelled as
 * command_key() builds them, and compares page and window with the entries found. Denied entries
 * are checked first, then allowed ones, then two rules that need no entry.
 */
#include "config/access_list.h"

#include <utility>

#include "config/permissions.h"

namespace parvell::config {
namespace {

// The program's own commands, called by their bare names.
constexpr std::string_view kProgramCommands[] = {"version", "attention", "set_status",
                                                 "install_update"};
// The badge of the page, which only the service's pages show on the program's tray icon.
constexpr std::string_view kBadgeCommands[] = {"plugin:badge|set", "plugin:badge|clear"};

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& pattern : patterns) {
    if (wildcard_match(pattern, label)) return true;
  }
  return false;
}

}  // namespace

// For example, "core:webview" and "set_webview_zoom" give "plugin:webview|set_webview_zoom", while
// a key such as "opener" is used unchanged.
std::string command_key(std::string_view facility_key, std::string_view command) {
  if (facility_key.starts_with("core:")) facility_key.remove_prefix(5);
  std::string key = "plugin:";
  key += facility_key;
  key += '|';
  key += command;
  return key;
}

bool is_local_page(std::string_view page_url) {
  std::size_t colon = page_url.find(':');
  // Also rejects an address without a colon, since npos differs from the length. Equal lengths
  // keep the loop below within both strings.
  if (colon != kLocalScheme.size()) return false;
  for (std::size_t i = 0; i < colon; ++i) {
    char c = page_url[i];
    // Only the page's letters are lowered, as URL schemes ignore case; kLocalScheme itself must
    // therefore stay in lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kLocalScheme[i]) return false;
  }
  return true;
}

std::string refusal_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

Result<AccessList> AccessList::compile(const AccessInputs& inputs, Grants grants) {
  auto webapp = parse_url(inputs.webapp_url);
  if (!webapp) return make_error("invalid web-application URL: " + webapp.error());
  if (webapp->scheme != "https") return make_error("the web-application URL must be https");
  auto first = UrlPattern::parse(webapp->origin() + "/*");
  PARVELL_RETURN_IF_ERROR(first);
  auto second = UrlPattern::parse("https://*." + inputs.service_domain + "/*");
  PARVELL_RETURN_IF_ERROR(second);

  AccessList list;
  list.webapp_pattern_ = *first;
  list.domain_pattern_ = *second;
  const std::vector<std::string> main_window = {std::string(kMainWindowLabel)};
  const ResolvedCommand local{PageContext::Local, std::nullopt, main_window, {}, std::nullopt};
  const ResolvedCommand remote_webapp{PageContext::Remote, *first, main_window, {}, std::nullopt};
  const ResolvedCommand remote_domain{PageContext::Remote, *second, main_window, {}, std::nullopt};

  auto grant_all_contexts = [&](const std::string& key) {
    // The first grant of a key creates its list. A key granted again gets three more entries and
    // keeps the earlier ones.
    auto& entries = list.allowed_[key];
    entries.push_back(local);
    entries.push_back(remote_webapp);
    entries.push_back(remote_domain);
  };

  for (const FacilityGrant& facility : program_grant()) {
    for (std::string_view command : facility.default_set) {
      grant_all_contexts(command_key(facility.facility, command));
    }
    for (std::string_view command : facility.by_name) {
      grant_all_contexts(command_key(facility.facility, command));
    }
  }

  if (grants == Grants::WithProgramAdditions) {
    // These commands are already whole keys, so command_key() is not applied. Local pages get no
    // entry here: bare names reach them through the last rule in admit(), which leaves out keys
    // that start with "plugin:".
    auto grant_service_pages = [&](std::string_view command) {
      auto& entries = list.allowed_[std::string(command)];
      entries.push_back(remote_webapp);
      entries.push_back(remote_domain);
    };
    for (std::string_view command : kProgramCommands) grant_service_pages(command);
    for (std::string_view command : kBadgeCommands) grant_service_pages(command);
    grant_all_contexts(command_key("core:webview", "set_webview_zoom"));
    // This is the one place that writes a facility scope; with Grants::AsGiven,
    // facility_scope("opener") is nullptr.
    ScopeValues& opener = list.facility_scopes_["opener"];
    for (std::string_view value : kOpenerDefaultUrls) opener.allow.push_back({{"url", value}});
  }
  return list;
}

const ScopeValues* AccessList::facility_scope(std::string_view facility_key) const {
  auto it = facility_scopes_.find(std::string(facility_key));
  return it == facility_scopes_.end() ? nullptr : &it->second;
}

Result<Admission> AccessList::admit(const PageCall& call) const {
  const bool local = is_local_page(call.page_url);
  std::optional<ParsedUrl> remote_url;
  if (!local) {
    // An address that does not parse leaves remote_url empty. Such a page is neither local nor
    // remote, so no entry matches it.
    auto parsed = parse_url(call.page_url);
    if (parsed) remote_url = std::move(*parsed);
  }

  // An entry's web-view patterns, when it has any, are an alternative to its window patterns;
  // in this program they are always empty and the window label alone decides.
  auto matching = [&](const CommandMap& map) {
    Admission found;
    auto it = map.find(std::string(call.command));
    if (it == map.end()) return found;
    for (const ResolvedCommand& entry : it->second) {
      // A local page never meets a remote entry's condition, because remote_url is filled only for
      // other pages.
      bool context_matches =
          entry.context == PageContext::Local
              ? local
              : (remote_url && entry.remote && entry.remote->matches(*remote_url));
      bool target_matches = any_match(entry.windows, call.window_label) ||
                            any_match(entry.webviews, call.webview_label);
      if (context_matches && target_matches) found.push_back(&entry);
    }
    return found;
  };

  // One matching denied entry is enough to refuse, however many allowed entries match.
  if (!matching(denied_).empty()) return make_error(refusal_text(call.command));
  Admission admitted = matching(allowed_);
  if (!admitted.empty()) return admitted;
  // An empty Admission is still a success, because the Result holds a value. Callers must test
  // ok(), not whether the list has entries.
  if (call.command == kChannelFetchCommand) return Admission{};
  // Covers bare names such as "version" on local pages. If has_app_manifest() answered true, each
  // of these would need an entry in the table.
  if (!call.command.starts_with("plugin:") && local && !has_app_manifest()) return Admission{};
  return make_error(refusal_text(call.command));
}

}  // namespace parvell::config
