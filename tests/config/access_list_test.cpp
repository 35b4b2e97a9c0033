#include "config/access_list.h"

#include <gtest/gtest.h>

#include <set>

#include "config/permissions.h"

namespace parvell::config {
namespace {

const AccessInputs kInputs{"https://app.parvell.test/", "parvell.test"};

AccessList compile_or_die(Grants grants) {
  auto list = AccessList::compile(kInputs, grants);
  // Throws because a function that returns a value cannot use the ASSERT macros; the test
  // framework reports the exception as a failure of the calling test.
  if (!list) throw std::runtime_error(list.error());
  return std::move(*list);
}

std::map<std::string, std::set<std::string>> commands_by_facility(const CommandMap& map) {
  std::map<std::string, std::set<std::string>> grouped;
  for (const auto& [key, entries] : map) {
    // In "plugin:app|version" the bar is at index 10, so substr(7, 3) gives "app" and the rest
    // after the bar is "version". The 7 is the length of "plugin:". A key without that prefix or
    // without a bar is filed whole under the empty name.
    std::size_t bar = key.find('|');
    if (!key.starts_with("plugin:") || bar == std::string::npos) {
      grouped[""].insert(key);
      continue;
    }
    grouped[key.substr(7, bar - 7)].insert(key.substr(bar + 1));
  }
  return grouped;
}

TEST(AccessList, BaseGrantHasTheKeysAsGiven) {
  AccessList list = compile_or_die(Grants::AsGiven);
  // The counts per facility below add up to this total, so a change to the base grant has to
  // update both.
  EXPECT_EQ(list.allowed().size(), 124u);
  EXPECT_TRUE(list.denied().empty());
  EXPECT_TRUE(list.command_scopes().empty());
  EXPECT_TRUE(list.facility_scopes().empty());
  EXPECT_FALSE(list.has_app_manifest());

  auto grouped = commands_by_facility(list.allowed());
  const std::map<std::string, std::size_t> counts = {
      {"app", 8},           {"dialog", 1},  {"event", 4},   {"image", 5},   {"menu", 22},
      {"notification", 17}, {"opener", 1},  {"path", 8},    {"process", 1}, {"resources", 1},
      {"tray", 12},         {"updater", 4}, {"webview", 4}, {"window", 36}};
  std::map<std::string, std::size_t> actual;
  for (const auto& [facility, names] : grouped) actual[facility] = names.size();
  // Comparing whole maps also catches a facility that should not be there, which looking up the
  // expected names one by one would miss.
  EXPECT_EQ(actual, counts);  // no bare keys, no "log", no "window-state"

  const std::map<std::string, std::vector<std::string>> spot_checks = {
      {"app", {"bundle_type", "supports_multiple_windows", "toolkit_version", "version"}},
      {"dialog", {"message"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "rgba"}},
      {"menu", {"set_as_help_menu_for_nsapp", "set_as_windows_menu_for_nsapp", "text"}},
      {"notification", {"notify", "register_action_types", "request_permission", "show"}},
      {"opener", {"open_url"}},
      {"path", {"resolve_directory", "is_absolute"}},
      {"process", {"restart"}},
      {"resources", {"close"}},
      {"tray", {"set_icon_with_as_template", "set_temp_dir_path", "set_tooltip"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools"}},
      {"window",
       {"show", "unminimize", "set_focus", "minimize", "toggle_maximize", "set_title",
        "set_fullscreen", "request_user_attention", "is_fullscreen", "scene_identifier", "theme",
        "title"}},
  };
  for (const auto& [facility, names] : spot_checks) {
    for (const std::string& name : names) {
      // Indexing creates an empty set for an unknown facility, so a missing one shows up as a
      // failed check and not as an exception.
      EXPECT_TRUE(grouped[facility].contains(name)) << facility << "|" << name;
    }
  }
  // These keys must stay out of the base grant. The bare "version" is a different key from
  // "plugin:app|version", which is granted.
  for (const char* absent :
       {"plugin:window|close", "plugin:window|set_size", "plugin:window|hide",
        "plugin:process|exit", "plugin:dialog|open", "plugin:dialog|save", "plugin:log|log",
        "plugin:webview|set_webview_zoom", "plugin:opener|open_path", "version"}) {
    EXPECT_FALSE(list.allowed().contains(absent)) << absent;
  }
}

TEST(AccessList, EachGrantContributesALocalAndTwoRemoteEntries) {
  AccessList list = compile_or_die(Grants::AsGiven);
  EXPECT_EQ(list.webapp_pattern().text(), "https://app.parvell.test/*");
  EXPECT_EQ(list.domain_pattern().text(), "https://*.parvell.test/*");
  const std::vector<std::string> main_window = {"main"};
  // The order matters, since vectors are compared element by element: the local entry, then the
  // web application's pattern, then the domain pattern.
  const std::vector<ResolvedCommand> triple = {
      {PageContext::Local, std::nullopt, main_window, {}, std::nullopt},
      {PageContext::Remote, list.webapp_pattern(), main_window, {}, std::nullopt},
      {PageContext::Remote, list.domain_pattern(), main_window, {}, std::nullopt},
  };
  // A command that is granted twice keeps the entries of both grants, giving six in place of
  // three; they are not merged.
  std::vector<ResolvedCommand> doubled = triple;
  doubled.insert(doubled.end(), triple.begin(), triple.end());

  std::set<std::string> six;
  for (const auto& [key, entries] : list.allowed()) {
    if (entries.size() == 6) {
      six.insert(key);
      EXPECT_EQ(entries, doubled) << key;
    } else {
      EXPECT_EQ(entries, triple) << key;
    }
  }
  // Compares the exact set, so a third command granted twice would fail here as well as one of
  // these two losing its second grant.
  EXPECT_EQ(six, (std::set<std::string>{"plugin:app|version", "plugin:window|is_fullscreen"}));
}

TEST(AccessList, ProgramAdditionsSitOnTopOfTheBaseGrant) {
  AccessList base = compile_or_die(Grants::AsGiven);
  AccessList full = compile_or_die(Grants::WithProgramAdditions);
  EXPECT_EQ(full.allowed().size(), 131u);
  for (const auto& [key, entries] : base.allowed()) {
    auto it = full.allowed().find(key);
    ASSERT_NE(it, full.allowed().end()) << key;
    EXPECT_EQ(it->second, entries) << key;
  }
  for (const char* command : {"version", "attention", "set_status", "install_update",
                              "plugin:badge|set", "plugin:badge|clear"}) {
    const auto& entries = full.allowed().at(command);
    ASSERT_EQ(entries.size(), 2u) << command;
    EXPECT_EQ(entries[0].remote, full.webapp_pattern());
    EXPECT_EQ(entries[1].remote, full.domain_pattern());
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
  }
  EXPECT_EQ(full.allowed().at("plugin:webview|set_webview_zoom").size(), 3u);

  EXPECT_EQ(base.facility_scope("opener"), nullptr);
  const ScopeValues* opener = full.facility_scope("opener");
  ASSERT_NE(opener, nullptr);
  EXPECT_EQ(nlohmann::json(opener->allow),
            nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},
                                      {"url":"https://*"}])"));
  EXPECT_TRUE(opener->deny.empty());
  EXPECT_TRUE(full.command_scopes().empty());
}

// One call and its expected outcome. The window label is used for both window arguments of
// admit(), so these cases do not tell the two apart.
struct AdmissionCase {
  const char* command;
  const char* window;
  const char* url;
  Grants grants;
  std::size_t entries;  // kRefused for a refusal
};
// The largest size_t, so that a refusal cannot be confused with 0, which stands for a call that is
// admitted without any matching entry.
constexpr std::size_t kRefused = static_cast<std::size_t>(-1);

// The first address matches both remote patterns and the second just the domain pattern, so the
// same grant gives two entries for one and one for the other. The third counts as a local page
// because of its scheme.
constexpr const char* kApp = "https://app.parvell.test/sites/4";
constexpr const char* kOther = "https://status.parvell.test/";
constexpr const char* kLocal = "parvell://localhost/index.html";
constexpr Grants kBase = Grants::AsGiven;
constexpr Grants kFull = Grants::WithProgramAdditions;

TEST(AccessList, AdmissionTable) {
  // The entry count is the number of grants times the number of patterns that match:
  // "plugin:app|version" is granted twice and kApp matches both patterns, hence 4. The addresses
  // are judged by scheme, host and port. The bare domain does not match "*.parvell.test",
  // "evilparvell.test" lacks the dot, the text before an "@" is not the host, and port 8443 is in
  // neither pattern.
  const AdmissionCase cases[] = {
      // The web application's host matches both patterns: two entries per grant.
      {"plugin:notification|notify", "main", kApp, kBase, 2},
      {"plugin:app|version", "main", kApp, kBase, 4},
      {"plugin:window|close", "main", kApp, kBase, kRefused},
      {"plugin:window|set_size", "main", kApp, kBase, kRefused},
      {"plugin:window|show", "main", kApp, kBase, 2},
      {"plugin:process|exit", "main", kApp, kBase, kRefused},
      {"plugin:process|restart", "main", kApp, kBase, 2},
      {"plugin:log|log", "main", kApp, kBase, kRefused},
      {"plugin:window-state|save_window_state", "main", kApp, kBase, kRefused},
      {"plugin:window-state|restore_state", "main", kApp, kBase, kRefused},
      {"plugin:dialog|open", "main", kApp, kBase, kRefused},
      {"plugin:dialog|save", "main", kApp, kBase, kRefused},
      {"plugin:dialog|message", "main", kApp, kBase, 2},
      {"plugin:Notification|notify", "main", kApp, kBase, kRefused},  // keys are exact
      // Another host below the domain: only pattern (2).
      {"plugin:notification|notify", "main", kOther, kBase, 1},
      {"plugin:notification|notify", "main", "http://app.parvell.test/", kBase, kRefused},
      {"plugin:notification|notify", "main", "http://status.parvell.test/", kBase, kRefused},
      {"plugin:notification|notify", "main", "https://parvell.test/", kBase, kRefused},
      {"plugin:notification|notify", "main", "https://evilparvell.test/", kBase, kRefused},
      {"plugin:notification|notify", "main", "https://parvell.test.evil.example/", kBase, kRefused},
      {"plugin:notification|notify", "main", "https://app.parvell.test@evil.example/", kBase,
       kRefused},
      {"plugin:notification|notify", "main", "https://app.parvell.test:8443/", kBase, kRefused},
      {"plugin:notification|notify", "main", "not a url", kBase, kRefused},
      // Any other window label: nothing.
      {"plugin:notification|notify", "settings", kApp, kBase, kRefused},
      {"plugin:notification|notify", "main2", kApp, kBase, kRefused},
      {"plugin:notification|notify", "", kApp, kBase, kRefused},
      {"version", "settings", kApp, kFull, kRefused},
      // Local pages: the local entry for granted keys; bare names without entries (the bridge
      // answers "not found" for those it has no handler for); other plugin keys refused.
      {"plugin:notification|notify", "main", kLocal, kBase, 1},
      {"plugin:notification|notify", "main", "PARVELL://localhost/index.html", kBase, 1},
      {"plugin:notification|notify", "other", kLocal, kBase, kRefused},
      {"version", "main", kLocal, kBase, 0},
      {"version", "main", kLocal, kFull, 0},
      {"no_such_command", "other", kLocal, kBase, 0},
      {"plugin:window|close", "main", kLocal, kBase, kRefused},
      {"plugin:nothing|here", "main", kLocal, kBase, kRefused},
      // The program's own commands: refused to the service as given, admitted with the additions.
      {"version", "main", kApp, kBase, kRefused},
      {"set_status", "main", kApp, kBase, kRefused},
      {"version", "main", kApp, kFull, 2},
      {"attention", "main", kApp, kFull, 2},
      {"set_status", "main", kOther, kFull, 1},
      {"install_update", "main", kApp, kFull, 2},
      {"install_update", "main", "http://app.parvell.test/", kFull, kRefused},
      {"install_update", "main", "https://parvell.test/", kFull, kRefused},
      {"no_such_command", "main", kApp, kFull, kRefused},
      {"plugin:webview|set_webview_zoom", "main", kApp, kBase, kRefused},
      {"plugin:webview|set_webview_zoom", "main", kApp, kFull, 2},
      {"plugin:webview|set_webview_zoom", "main", kLocal, kFull, 1},
      // The bridge's channel fetch is never refused here.
      {std::string_view(kChannelFetchCommand).data(), "other", "https://evil.example/", kBase, 0},
  };
  // Both tables are compiled once, ahead of the loop, and each case picks the one that its grants
  // name.
  AccessList base = compile_or_die(kBase);
  AccessList full = compile_or_die(kFull);
  for (const AdmissionCase& c : cases) {
    const AccessList& list = c.grants == kBase ? base : full;
    auto result = list.admit({c.command, c.window, c.window, c.url});
    std::string what = std::string(c.command) + " from " + c.url + " in " + c.window;
    if (c.entries == kRefused) {
      ASSERT_FALSE(result) << what;
      // The error repeats the command key exactly as the caller gave it, including its upper and
      // lower case.
      EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    } else {
      ASSERT_TRUE(result) << what << ": " << result.error();
      EXPECT_EQ(result->size(), c.entries) << what;
    }
  }
}

TEST(AccessList, AdmittedCallCarriesTheMatchingEntries) {
  AccessList list = compile_or_die(Grants::AsGiven);
  // This host matches the domain pattern alone, so the single entry shows which pattern let the
  // call in. A caller can read the scope of the grant from it.
  auto remote = list.admit({"plugin:process|restart", "main", "main", kOther});
  ASSERT_TRUE(remote);
  ASSERT_EQ(remote->size(), 1u);
  EXPECT_EQ(remote->front()->remote, list.domain_pattern());
  auto local = list.admit({"plugin:process|restart", "main", "main", kLocal});
  ASSERT_TRUE(local);
  ASSERT_EQ(local->size(), 1u);
  EXPECT_EQ(local->front()->context, PageContext::Local);

  auto refused = list.admit({"plugin:window|close", "main", "main", kApp});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Command plugin:window|close not allowed by ACL");
}

TEST(AccessList, CompileChecksItsInputs) {
  // The address must be a valid https URL, and the domain must be neither empty nor contain a
  // space. Failing here keeps an unusable pattern from entering the table.
  EXPECT_FALSE(AccessList::compile({"http://app.parvell.test/", "parvell.test"}, kBase));
  EXPECT_FALSE(AccessList::compile({"not a url", "parvell.test"}, kBase));
  EXPECT_FALSE(AccessList::compile({"https://app.parvell.test/", "bad domain"}, kBase));
  EXPECT_FALSE(AccessList::compile({"https://app.parvell.test/", ""}, kBase));

  // The first pattern is the web application's origin: path and query are dropped, a port kept.
  auto with_port =
      AccessList::compile({"https://App.Parvell.test:9443/login?x=1", "parvell.test"}, kBase);
  ASSERT_TRUE(with_port) << with_port.error();
  // The host is also changed to lower case, so "App.Parvell.test" in the settings matches the
  // lower-case host of a page address.
  EXPECT_EQ(with_port->webapp_pattern().text(), "https://app.parvell.test:9443/*");
  // Only the first pattern can admit this call, because the domain pattern carries no port. The
  // path differs from the configured one and does not matter.
  EXPECT_TRUE(with_port->admit(
      {"plugin:dialog|message", "main", "main", "https://app.parvell.test:9443/other"}));
}

TEST(AccessList, HelpersFormKeysAndLocalPages) {
  // The "core:" prefix is dropped from the key, while a plain name such as "window-state" is used
  // whole.
  EXPECT_EQ(command_key("core:window", "set_focus"), "plugin:window|set_focus");
  EXPECT_EQ(command_key("window-state", "restore_state"), "plugin:window-state|restore_state");
  EXPECT_TRUE(is_local_page("parvell://localhost/index.html"));
  EXPECT_FALSE(is_local_page("parvellx://localhost/"));
  EXPECT_FALSE(is_local_page("https://parvell.test/"));
  EXPECT_FALSE(is_local_page("https://app.parvell.test/parvell://"));
}

}  // namespace
}  // namespace parvell::config

#include "build_config.h"

namespace parvell::config {
namespace {

// The deployment settings of this build must give a usable table, or the program cannot start.
TEST(AccessList, BuildSettingsCompile) {
  // Takes the address and domain from the build configuration in place of the made-up inputs
  // above, so a bad setting fails in the tests before the program is started.
  auto list =
      AccessList::compile({build::kWebappUrl, build::kServiceDomain}, Grants::WithProgramAdditions);
  ASSERT_TRUE(list) << list.error();
  // The configured address has to be admitted by its own table; otherwise the web application
  // could not show notifications from the main window.
  EXPECT_TRUE(list->admit({"plugin:notification|notify", "main", "main", build::kWebappUrl}));
}

}  // namespace
}  // namespace parvell::config
