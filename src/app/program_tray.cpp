// The program's tray icon and its menu.
#include <string>

#include "app/facilities.h"
#include "app/program.h"
#include "app/tray_badge.h"
#include "common/i18n.h"
#include "platform/tray.h"

namespace parvell::app {
namespace {

void on_menu(App& app, const std::string& id) {
  if (id == "open") {
    show_main_window(app);
  } else if (id == "site") {
    (void)app.backend().open_uri(app.config().home_page_url);
  } else if (id == "quit") {
    (void)save_all_window_states(app, kAllWindowStateFlags);
    app.exit(0);
  }
}

void on_tray_event(App& app, const platform::TrayEvent& event) {
  // The release of a left click brings the window forward; the right button's menu is shown by
  // the tray host itself.
  if (event.kind == platform::TrayEvent::Kind::Click &&
      event.button == platform::MouseButton::Left && event.state == platform::ButtonState::Up) {
    show_main_window(app);
  }
}

}  // namespace

Status build_tray(App& app) {
  using platform::MenuEntry;
  const auto& config = app.config();
  std::vector<MenuEntry> menu = {
      MenuEntry{MenuEntry::Kind::Item,
                "open",
                fill(tr("Open {name}"), {{"name", config.display_name()}}),
                true,
                {}},
      MenuEntry{MenuEntry::Kind::Item, "site", config.service_domain, true, {}},
      MenuEntry{MenuEntry::Kind::Separator, "", "", true, {}},
      MenuEntry{MenuEntry::Kind::Item, "quit", tr("Quit"), true, {}},
  };
  if (config.app_icon.size() !=
      config::AppConfig::kAppIconSize * config::AppConfig::kAppIconSize * 4) {
    fatal("tray icon");
  }
  platform::TrayIconSpec spec;
  spec.id = kMainTray;
  spec.image.width = spec.image.height = config::AppConfig::kAppIconSize;
  spec.image.rgba.assign(config.app_icon.begin(), config.app_icon.end());
  // Hosts at other panel sizes and scales draw one of the other sizes rather than a scaled copy.
  for (auto& image : tray_images(config.app_icons)) {
    if (image.width != spec.image.width) spec.more_sizes.push_back(std::move(image));
  }
  spec.icon_as_template = false;
  spec.tooltip = config.display_name();
  spec.item_name = config.display_name();
  spec.menu = std::move(menu);
  spec.menu_on_left_click = false;

  App* handle = &app;
  platform::TrayHandlers handlers;
  handlers.on_menu = [handle](const std::string& id) { on_menu(*handle, id); };
  handlers.on_event = [handle](const platform::TrayEvent& e) { on_tray_event(*handle, e); };
  auto tray = platform::create_tray_icon(std::move(spec), std::move(handlers));
  PARVELL_RETURN_IF_ERROR(tray);
  app.add_tray(std::move(*tray));
  return {};
}

}  // namespace parvell::app
