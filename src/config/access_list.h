// The page-permission table (`AccessList`) and the admission of page calls against it.
//
// The table is compiled from the program's one grant: the window "main", local pages, and two
// remote address patterns, (1) the origin of the web-application URL + "/*" and (2)
// "https://*." + service domain + "/*". On top of that grant the program adds three documented
// grants (see `Grants::WithProgramAdditions`) so that its own commands, the opener's default
// URLs and the zoom keys work for the service's pages.
//
// Thread rule: compiled once (on the configuration thread) and never changed afterwards; every
// const member may be called from any thread at the same time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "config/url_pattern.h"

namespace parvell::config {

// The scheme of the program's own pages ("parvell://localhost/index.html").
inline constexpr std::string_view kLocalScheme = "parvell";
inline constexpr std::string_view kMainWindowLabel = "main";
// The bridge's own channel-fetch command, which admission never refuses. A bridge that streams
// data to the page over channels must register its fetch command under this key.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__bridge__|fetch_channel";

enum class PageContext { Local, Remote };

// One entry of a command key's list: which pages in which windows may make the call.
struct ResolvedCommand {
  PageContext context = PageContext::Local;
  std::optional<UrlPattern> remote;   // set exactly when context is Remote
  std::vector<std::string> windows;   // wildcard patterns of window labels
  std::vector<std::string> webviews;  // wildcard patterns of web-view labels
  std::optional<std::uint64_t> scope_id;

  friend bool operator==(const ResolvedCommand&, const ResolvedCommand&) = default;
};

struct ScopeValues {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

using CommandMap = std::map<std::string, std::vector<ResolvedCommand>>;

// Deployment inputs: in the program, build::kWebappUrl and build::kServiceDomain.
struct AccessInputs {
  std::string webapp_url;      // its origin gives pattern (1)
  std::string service_domain;  // pattern (2) covers every https host below it
};

enum class Grants {
  // The grant exactly as written: 124 keys, three entries per grant.
  AsGiven,
  // AsGiven plus the program's additions:
  //  - "version", "attention", "set_status", "install_update" for the service's pages (both
  //    remote patterns) in the window "main", so the web application can use them;
  //  - "plugin:badge|set" and "plugin:badge|clear", the page's badge, the same way;
  //  - "plugin:webview|set_webview_zoom" (local and both remote patterns), which the injected
  //    zoom keys call;
  //  - the opener's "allow-default-urls": the facility-wide scope of "opener" allows the URLs of
  //    kOpenerDefaultUrls, so that "plugin:opener|open_url" can open mailto:, tel:, http: and
  //    https: addresses.
  WithProgramAdditions,
};

// One page call as the bridge sees it. `page_url` is the full address of the calling page.
struct PageCall {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  std::string_view page_url;
};

// The entries that admitted a call; empty for a call admitted by the local-page rule. The
// pointers live as long as the AccessList.
using Admission = std::vector<const ResolvedCommand*>;

class AccessList {
 public:
  // Fails when the web-application URL is not an https URL or the domain is not a host name.
  static Result<AccessList> compile(const AccessInputs& inputs, Grants grants);

  // Admits or refuses a call. A refusal's error text is "Command <key> not allowed by ACL".
  Result<Admission> admit(const PageCall& call) const;

  const CommandMap& allowed() const { return allowed_; }
  const CommandMap& denied() const { return denied_; }
  const std::map<std::uint64_t, ScopeValues>& command_scopes() const { return command_scopes_; }
  const std::map<std::string, ScopeValues>& facility_scopes() const { return facility_scopes_; }
  // The facility-wide scope for `facility_key` ("opener"), or nullptr when it has none.
  const ScopeValues* facility_scope(std::string_view facility_key) const;
  // Whether the program carries a permission catalogue for its own commands: it does not.
  bool has_app_manifest() const { return false; }

  // The two remote patterns, in the order of the grant.
  const UrlPattern& webapp_pattern() const { return *webapp_pattern_; }
  const UrlPattern& domain_pattern() const { return *domain_pattern_; }

 private:
  AccessList() = default;

  CommandMap allowed_;
  CommandMap denied_;
  std::map<std::uint64_t, ScopeValues> command_scopes_;
  std::map<std::string, ScopeValues> facility_scopes_;
  std::optional<UrlPattern> webapp_pattern_;
  std::optional<UrlPattern> domain_pattern_;
};

// "plugin:" + facility key without a leading "core:" + "|" + command.
std::string command_key(std::string_view facility_key, std::string_view command);

// True for pages served by the program itself, over its own scheme.
bool is_local_page(std::string_view page_url);

std::string refusal_text(std::string_view command_key);

}  // namespace parvell::config
