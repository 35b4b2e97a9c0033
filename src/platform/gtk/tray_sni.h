// The Linux tray icon: a StatusNotifierItem on the session bus (GIO's GDBus), registered with
// org.kde.StatusNotifierWatcher, with its menu served over com.canonical.dbusmenu
// (libdbusmenu-glib). Everything here runs on the main thread, the thread that iterates the
// default GLib main context; the bus traffic is driven by that loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/gtk/session_bus.h"
#include "platform/tray.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GVariant GVariant;
typedef struct _DbusmenuServer DbusmenuServer;
typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace parvell::platform {

class SniTrayIcon final : public TrayIcon {
 public:
  // The object paths of the first item and of its menu on our connection. Every further item
  // alive at the same time gets paths of its own below them ("/StatusNotifierItem/2", ...).
  static constexpr const char* kItemPath = "/StatusNotifierItem";
  static constexpr const char* kMenuPath = "/MenuBar";

  // Connects to the session bus, exports the item and its menu under a name of the form
  // org.kde.StatusNotifierItem-<pid>-<n>, and starts watching for a watcher to register with.
  // The item at the standard path registers with the watcher by that name; the others, which
  // hosts could not find by a name alone, register by their object path. Fails when the bus is
  // unreachable, the image is malformed or the menu cannot be built. When the bus closes the
  // connection later, the item is published again, under the same name, on the next one.
  static Result<std::unique_ptr<SniTrayIcon>> create(TrayIconSpec spec, TrayHandlers handlers);

  ~SniTrayIcon() override;
  SniTrayIcon(const SniTrayIcon&) = delete;
  SniTrayIcon& operator=(const SniTrayIcon&) = delete;

  const std::string& id() const override { return spec_.id; }
  Status set_tooltip(std::optional<std::string> tooltip) override;
  Status set_title(std::optional<std::string> title) override;
  Status set_icon(TrayImage image) override;
  Status set_attention(std::optional<std::vector<TrayImage>> icon) override;
  Status set_icon_as_template(bool as_template) override;
  Status set_menu(std::vector<MenuEntry> menu) override;
  Status set_visible(bool visible) override;
  Status set_show_menu_on_left_click(bool show) override;
  bool host_available() const override { return registered_ && host_registered_; }

  // The well-known bus name under which the item is published.
  const std::string& bus_name() const { return bus_name_; }

 private:
  struct Callbacks;  // the C callbacks handed to GIO and libdbusmenu
  friend struct Callbacks;

  SniTrayIcon(TrayIconSpec spec, TrayHandlers handlers);
  // One IconPixmap entry: a size and its pixels as ARGB32 in network byte order.
  struct Pixmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<std::uint8_t> argb;
  };
  static Result<std::vector<Pixmap>> pixmaps_of(const std::vector<TrayImage>& images);
  const char* status() const;

  Status start(std::vector<Pixmap> pixmaps);
  // Exports the item and its menu on `connection` and keeps a reference to it.
  Status export_on(GDBusConnection* connection);
  // Once the bus name is ours: follows the watcher and the hosts it announces.
  void watch_for_watcher();
  // Drops everything that belongs to a connection the bus has closed.
  void withdraw();
  void bus_changed(gtk::SessionBus::Change change, GDBusConnection* connection);
  Result<DbusmenuMenuitem*> build_menu(const std::vector<MenuEntry>& menu);
  void replace_menu_root(DbusmenuMenuitem* root);
  void emit_item_signal(const char* name, GVariant* parameters);
  std::string effective_title() const;

  // Watcher life cycle, driven by the bus name watch.
  void watcher_appeared();
  void watcher_vanished();
  void query_host_registered();

  TrayIconSpec spec_;
  TrayHandlers handlers_;
  std::vector<Pixmap> pixmaps_;  // spec_.image and its further sizes
  // While set, the item asks for attention with this icon.
  std::optional<std::vector<Pixmap>> attention_;
  bool visible_ = true;

  std::string bus_name_;
  unsigned slot_ = 0;  // 0 for the standard paths
  std::string item_path_;
  std::string menu_path_;
  unsigned bus_listener_ = 0;
  GDBusConnection* connection_ = nullptr;  // nullptr while the bus is away
  GCancellable* cancellable_ = nullptr;    // the calls made on connection_
  unsigned object_id_ = 0;
  bool owns_name_ = false;
  unsigned watch_id_ = 0;
  unsigned host_signal_id_ = 0;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;

  // Each appearance of the watcher starts a new generation; replies that belong to an older one
  // are dropped, so a reply from a watcher that has since gone cannot mark us registered.
  unsigned watcher_generation_ = 0;
  bool watcher_present_ = false;
  bool registered_ = false;
  bool host_registered_ = false;
};

}  // namespace parvell::platform
