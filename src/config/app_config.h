// The build-time configuration of the program: identity, the window definition, the facility
// settings and the embedded icon. Built once at start-up, read-only afterwards, shared by all
// threads without a lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "common/semver.h"
#include "config/access_list.h"

namespace parvell::config {

// The run-time identity record handed to every facility.
struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

enum class TitleBarStyle { Visible, Transparent, Overlay };
enum class ScrollBarStyle { Default, FluentOverlay };

// Settings from which the shell creates one window.
struct WindowDefinition {
  std::string label;
  bool create = true;
  std::string url;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width, min_height;
  std::optional<double> max_width, max_height;
  std::optional<double> x, y;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool visible = true;
  bool focus = true;
  bool focusable = true;
  bool decorations = true;
  bool transparent = false;
  bool shadow = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool hidden_title = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool skip_taskbar = false;
  bool accept_first_mouse = false;
  std::optional<std::string> parent;
  std::optional<std::string> user_agent;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  std::optional<bool> devtools;
  bool javascript_disabled = false;
  bool allow_link_preview = true;
  bool browser_extensions_enabled = false;
  std::optional<std::string> proxy_url;
  std::optional<std::string> additional_browser_args;
  bool use_https_scheme = false;
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::Default;
  bool limit_navigations_to_app_bound_domains = false;
  bool general_autofill_enabled = true;
};

// One size of the application's icon: `size` by `size` pixels of 8-bit straight-alpha RGBA.
struct AppIconImage {
  std::uint32_t size = 0;
  std::span<const std::uint8_t> rgba;
};

struct AppConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  PackageInfo package;

  std::vector<WindowDefinition> windows;

  std::string service_domain;  // e.g. parvell.example
  std::string webapp_url;      // https://app.<domain>/
  std::string home_page_url;   // https://<domain>

  // The page permissions that the bridge checks before every call.
  std::shared_ptr<const AccessList> access;

  // Facility settings by registration key; only "updater" is set.
  nlohmann::json plugins;

  // The property names of the facility bindings, in the order the page-side interface lists
  // them; bindings not named here come last.
  std::vector<std::string> binding_order;

  // What a window shows until its page paints (a CSS colour); empty for the engine's default.
  std::string background_color;

  // The embedded default window icon: 32 by 32 pixels of 8-bit RGBA.
  std::span<const std::uint8_t> app_icon;
  static constexpr std::uint32_t kAppIconSize = 32;
  // The same icon drawn at every embedded size, smallest first (kAppIconSize among them), so
  // that a tray host or window manager at any scale finds one that is not blurred.
  std::vector<AppIconImage> app_icons;

  const WindowDefinition* window(std::string_view label) const;
  std::string display_name() const { return product_name.value_or(package.name); }
};

// The product's fixed user-agent string, stored whole.
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/124.0.0.0 Safari/537.36 ParvellDesktop/1.0.0";

inline constexpr const char* kProductName = "Parvell";
inline constexpr const char* kPackageName = "parvell-desktop";

// The deployment settings of a build (see build_config.h.in).
struct BuildSettings {
  std::string version;
  std::string service_domain;
  std::string webapp_url;
  std::string identifier;
  std::string authors;
  std::string description;
  std::string update_pubkey;
};

// The settings this program was built with.
BuildSettings this_build();

// Builds the configuration from deployment settings. Fails when the version is not a semantic
// version or the page permissions cannot be compiled from the addresses.
Result<AppConfig> build_app_config(const BuildSettings& settings);
inline Result<AppConfig> build_app_config() {
  return build_app_config(this_build());
}

// The embedded icon (defined in generated code).
std::span<const std::uint8_t> app_icon_rgba();
// The embedded icon in all its sizes, smallest first.
std::vector<AppIconImage> app_icon_images();

}  // namespace parvell::config
