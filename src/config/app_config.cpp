#include "config/app_config.h"

#include "build_config.h"

namespace parvell::config {

// The pointer refers into the windows vector, so it lasts only while that vector is neither
// changed nor destroyed. With duplicate labels the first entry wins; an unknown label gives
// nullptr.
const WindowDefinition* AppConfig::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

namespace {

WindowDefinition main_window(const std::string& url, const std::string& title) {
  WindowDefinition w;
  w.label = "main";
  w.create = true;
  w.url = url;
  w.title = title;
  w.width = 1280;
  w.height = 820;
  w.min_width = 960;
  w.min_height = 600;
  w.center = true;
  w.resizable = true;
  w.maximizable = w.minimizable = w.closable = true;
  w.fullscreen = false;
  w.maximized = false;
  w.visible = false;  // shown by the delayed first show
  w.focus = true;
  w.focusable = true;
  w.decorations = true;
  w.transparent = false;
  w.shadow = true;
  w.user_agent = kUserAgent;
  w.drag_drop_enabled = false;  // dropped files reach the page as ordinary drag-and-drop
  w.zoom_hotkeys_enabled = true;
  w.incognito = false;
  w.allow_link_preview = true;
  w.general_autofill_enabled = true;
  return w;
}

}  // namespace

BuildSettings this_build() {
  // Values are matched to fields by position and all the fields are strings, so this order must
  // follow the declaration: a swapped pair would still compile.
  return BuildSettings{build::kVersion,     build::kServiceDomain, build::kWebappUrl,
                       build::kIdentifier,  build::kAuthors,       build::kDescription,
                       build::kUpdatePubkey};
}

Result<AppConfig> build_app_config(const BuildSettings& settings) {
  AppConfig c;
  c.product_name = kProductName;
  c.version = settings.version;
  c.identifier = settings.identifier;

  auto version = SemVer::parse(*c.version);
  if (!version) return make_error("invalid version `" + *c.version + "`: " + version.error());
  c.package = PackageInfo{*c.product_name, std::move(*version), settings.authors,
                          settings.description, kPackageName};

  c.service_domain = settings.service_domain;
  c.webapp_url = settings.webapp_url;
  c.home_page_url = "https://" + c.service_domain;
  c.windows.push_back(main_window(c.webapp_url, *c.product_name));

  auto access = AccessList::compile({c.webapp_url, c.service_domain}, Grants::WithProgramAdditions);
  if (!access) return make_error("invalid page permissions: " + access.error());
  c.access = std::make_shared<const AccessList>(std::move(*access));

  c.plugins = nlohmann::json::object();
  nlohmann::json updater = nlohmann::json::object();
  updater["active"] = true;
  updater["endpoints"] = nlohmann::json::array({c.home_page_url + "/downloads/latest.json"});
  updater["pubkey"] = settings.update_pubkey;
  updater["windows"] = {{"installMode", "passive"}};
  c.plugins["updater"] = std::move(updater);

  c.binding_order = {"dialog",  "log",     "notification", "opener",
                     "process", "updater", "windowState"};
  // The service's own background, which the program's local page shares.
  c.background_color = "#0b202b";

  c.app_icon = app_icon_rgba();
  c.app_icons = app_icon_images();
  return c;
}

}  // namespace parvell::config
