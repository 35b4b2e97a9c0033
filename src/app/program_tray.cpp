// The program's tray icon and its menu.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/command_line.h"
#include "app/facilities.h"
#include "app/program.h"
#include "app/start_watch.h"
#include "app/tray_badge.h"
#include "common/i18n.h"
#include "common/runtime.h"
#include "logging/log.h"
#include "platform/base_directories.h"
#include "platform/desktop_files.h"
#include "platform/system.h"
#include "platform/tray.h"

namespace parvell::app {

using shell::fatal;

namespace {

// The user's autostart entry, or nothing when the config directory cannot be found.
std::optional<std::filesystem::path> autostart_entry(const config::AppConfig& config) {
  auto config_home =
      platform::resolve_base_directory(platform::BaseDirectory::Config, config.identifier,
                                       platform::process_directory_environment());
  if (!config_home) return std::nullopt;
  return platform::autostart_entry_path(config.identifier, {{}, *config_home});
}

constexpr const char* kInstallItem = "install-update";

// The version that the menu offers to install, while an update waits in the PendingUpdate slot.
struct TrayOffer {
  std::mutex mutex;
  std::optional<std::string> version;
};

TrayOffer& tray_offer() {
  static TrayOffer* offer = new TrayOffer();
  return *offer;
}

std::vector<platform::MenuEntry> tray_menu(const config::AppConfig& config) {
  using platform::MenuEntry;
  const auto entry = autostart_entry(config);
  const bool starts_at_login = entry && platform::autostart_enabled(*entry);
  MenuEntry autostart{
      MenuEntry::Kind::Item, "autostart", tr("Start at login"), entry.has_value(), {}};
  autostart.checked = starts_at_login;
  std::vector<MenuEntry> menu = {
      MenuEntry{MenuEntry::Kind::Item,
                "open",
                fill(tr("Open {name}"), {{"name", config.display_name()}}),
                true,
                {}},
      MenuEntry{MenuEntry::Kind::Item, "site", config.service_domain, true, {}},
      MenuEntry{MenuEntry::Kind::Separator, "", "", true, {}},
      autostart,
      MenuEntry{MenuEntry::Kind::Separator, "", "", true, {}},
  };
  {
    std::lock_guard lock(tray_offer().mutex);
    if (const auto& pending = tray_offer().version) {
      menu.push_back(MenuEntry{MenuEntry::Kind::Item,
                               kInstallItem,
                               fill(tr("Restart to install {version}"), {{"version", *pending}}),
                               true,
                               {}});
      menu.push_back(MenuEntry{MenuEntry::Kind::Separator, "", "", true, {}});
    }
  }
  menu.push_back(MenuEntry{MenuEntry::Kind::Item, "quit", tr("Quit"), true, {}});
  return menu;
}

// Turns the start at login on or off for the user, then shows the state the entry is in.
void toggle_autostart(App& app) {
  const auto& config = app.config();
  const auto entry = autostart_entry(config);
  if (!entry) return;
  Status changed;
  if (platform::autostart_enabled(*entry)) {
    changed = platform::disable_autostart(*entry);
  } else {
    auto program = platform::executable_path();
    changed = program ? platform::enable_autostart(*entry, *program, kHiddenOption,
                                                   config.display_name(), config.identifier)
                      : Status(Error{program.error()});
  }
  if (!changed) {
    logging::warn(logging::kAppTarget, "could not change the start at login: " + changed.error());
  } else {
    logging::info(logging::kAppTarget,
                  std::string(platform::autostart_enabled(*entry) ? "starts at login: "
                                                                  : "no longer starts at login: ") +
                      entry->string());
  }
  if (platform::TrayIcon* tray = app.tray(kMainTray)) (void)tray->set_menu(tray_menu(config));
}

void on_menu(App& app, const std::string& id) {
  if (id == kInstallItem) {
    // The same road as the page's install_update: off the main thread, the program restarts on
    // success; a failure is logged and the item goes, as the release has gone from the slot.
    App* handle = &app;
    Runtime::global().spawn_blocking([handle] {
      Status installed = install_pending_update(*handle);
      if (!installed) {
        logging::error(logging::kAppTarget, "failed to install the update: " + installed.error());
      }
      offer_update_in_tray(*handle, std::nullopt);
    });
  } else if (id == "open") {
    show_main_window(app);
  } else if (id == "site") {
    (void)app.backend().open_uri(app.config().home_page_url);
  } else if (id == "autostart") {
    toggle_autostart(app);
  } else if (id == "quit") {
    (void)save_all_window_states(app, kAllWindowStateFlags);
    report_user_quit();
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

void offer_update_in_tray(App& app, std::optional<std::string> version) {
  {
    std::lock_guard lock(tray_offer().mutex);
    tray_offer().version = std::move(version);
  }
  App* handle = &app;
  app.dispatch([handle] {
    if (platform::TrayIcon* tray = handle->tray(kMainTray)) {
      (void)tray->set_menu(tray_menu(handle->config()));
    }
  });
}

Status build_tray(App& app) {
  const auto& config = app.config();
  std::vector<platform::MenuEntry> menu = tray_menu(config);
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
  // What a notice about the connection gives back when it ends, until the page sets its own.
  (void)app.set_tray_tooltip(kMainTray, config.display_name());
  return {};
}

void show_connection_in_tray(App& app, std::chrono::milliseconds after) {
  // Main thread only: the state changes and the timer's end both arrive there.
  struct Watch {
    std::uint64_t generation = 0;
    bool away = false;
    bool notice_shown = false;
    std::string cause;
  };
  auto watch = std::make_shared<Watch>();
  App* handle = &app;
  const std::string prefix =
      fill(tr("{product}: not connected: "), {{"product", app.config().display_name()}});
  app.on_service_state(
      [handle, watch, after, prefix](const std::optional<platform::LoadFailure>& failure) {
        if (!failure) {
          ++watch->generation;
          watch->away = false;
          if (watch->notice_shown) handle->set_tray_notice(kMainTray, std::nullopt);
          watch->notice_shown = false;
          return;
        }
        watch->cause = platform::failure_summary(*failure, &tr);
        if (watch->notice_shown) {
          handle->set_tray_notice(kMainTray, prefix + watch->cause);
          return;
        }
        if (watch->away) return;
        watch->away = true;
        std::uint64_t generation = ++watch->generation;
        Runtime::global().spawn_after(after, [handle, watch, generation, prefix] {
          handle->dispatch([handle, watch, generation, prefix] {
            if (watch->generation != generation || !watch->away) return;
            watch->notice_shown = true;
            handle->set_tray_notice(kMainTray, prefix + watch->cause);
          });
        });
      });
}

}  // namespace parvell::app
