// The tray (status item) of the platform layer: an icon with a tooltip and a menu, driven on the
// main thread. Backends: a StatusNotifierItem with a D-Bus menu on Linux.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace parvell::platform {

struct MenuEntry {
  enum class Kind { Item, Separator };
  Kind kind = Kind::Item;
  std::string id;
  std::string label;
  bool enabled = true;
  std::optional<std::string> accelerator;
  // Set for a check item: whether its check mark shows. A click reports the id as for any
  // item; the owner sets the menu again with the new state.
  std::optional<bool> checked = std::nullopt;
};

struct TrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, straight alpha
};

struct TrayIconSpec {
  std::string id;
  TrayImage image;
  // The same image in further sizes; hosts take the one that fits their panel and scale.
  std::vector<TrayImage> more_sizes;
  bool icon_as_template = false;
  std::optional<std::string> tooltip;
  std::optional<std::string> title;
  // The name under which hosts list the item (never drawn beside the image); the program's
  // name when empty.
  std::string item_name;
  std::vector<MenuEntry> menu;
  bool menu_on_left_click = false;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

struct TrayEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  Kind kind = Kind::Click;
  std::string id;
  MouseButton button = MouseButton::Left;
  ButtonState state = ButtonState::Up;
  double x = 0;
  double y = 0;
};

struct TrayHandlers {
  std::function<void(const std::string& menu_id)> on_menu;  // main thread
  std::function<void(const TrayEvent& event)> on_event;     // main thread
};

// Main thread only.
class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  virtual Status set_tooltip(std::optional<std::string> tooltip) = 0;
  virtual Status set_title(std::optional<std::string> title) = 0;
  // Replaces the image (and its further sizes) with this one.
  virtual Status set_icon(TrayImage image) = 0;
  // Asks for the user's attention: hosts show `icon` (the image in one or more sizes, marked
  // for what waits) in place of the normal one, and may make the item stand out. nullopt stops
  // asking, and the normal image is back.
  virtual Status set_attention(std::optional<std::vector<TrayImage>> icon) = 0;
  virtual Status set_icon_as_template(bool as_template) = 0;
  virtual Status set_menu(std::vector<MenuEntry> menu) = 0;
  virtual Status set_visible(bool visible) = 0;
  virtual Status set_show_menu_on_left_click(bool show) = 0;
  // True while a tray host shows the icon. Without one the user has no way back to a hidden
  // window, so callers fall back to minimizing.
  virtual bool host_available() const = 0;
};

// Creates the icon and publishes it. Main thread only.
Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec, TrayHandlers handlers);

}  // namespace parvell::platform
