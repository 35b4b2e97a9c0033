#include "platform/gtk/tray_sni.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <set>
#include <string>
#include <utility>

#include "logging/log.h"
#include "platform/linux/tray_values.h"

namespace parvell::platform {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr const char* kMenuIdKey = "parvell-menu-id";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface_info() {
  // Parsed once and kept for the life of the process: GDBus holds a reference to it for every
  // registration anyway.
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

template <class Pixmaps>
GVariant* pixmap_variant(const Pixmaps& pixmaps) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& pixmap : pixmaps) {
    if (pixmap.argb.empty()) continue;
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, pixmap.argb.data(),
                                                pixmap.argb.size(), sizeof(guint8));
    g_variant_builder_add(&builder, "(ii@ay)", pixmap.width, pixmap.height, bytes);
  }
  return g_variant_builder_end(&builder);
}

GVariant* empty_pixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

std::string next_bus_name() {
  // Only ever touched on the main thread; the number keeps names unique when an icon is
  // recreated within one process.
  static unsigned counter = 0;
  return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" + std::to_string(++counter);
}

// The path slots of the items alive in this process; slot 0 is the standard paths. Only ever
// touched on the main thread.
std::set<unsigned>& slots_in_use() {
  static std::set<unsigned> slots;
  return slots;
}

unsigned take_slot() {
  unsigned slot = 0;
  while (slots_in_use().count(slot) != 0) ++slot;
  slots_in_use().insert(slot);
  return slot;
}

constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;

// The bus daemon's RequestName call for `name`; the answer is kPrimaryOwner when it is ours.
GVariant* request_name_parameters(const std::string& name) {
  return g_variant_new("(su)", name.c_str(), kDoNotQueue);
}

// The outcome of a call made with the icon's cancellable; the reply and the error are the
// caller's. A cancelled call belongs to nothing any more: its icon may be gone.
struct CallOutcome {
  GVariant* reply = nullptr;
  GError* error = nullptr;
  bool cancelled = false;
};

CallOutcome finish_call(GObject* source, GAsyncResult* result) {
  CallOutcome out;
  out.reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &out.error);
  if (out.error != nullptr && g_error_matches(out.error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_clear_error(&out.error);
    out.cancelled = true;
  }
  return out;
}

// Identifies one asynchronous call to the watcher: the icon and the watcher generation it was
// made for. The icon pointer is only used when the call was not cancelled, and the destructor
// cancels every call before the icon goes away.
struct WatcherCall {
  SniTrayIcon* icon;
  unsigned generation;
};

}  // namespace

struct SniTrayIcon::Callbacks {
  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* method, GVariant* parameters,
                          GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* self = static_cast<SniTrayIcon*>(user_data);
    gint32 x = 0;
    gint32 y = 0;
    std::optional<MouseButton> button;
    if (g_strcmp0(method, "Activate") == 0) {
      button = MouseButton::Left;
    } else if (g_strcmp0(method, "SecondaryActivate") == 0) {
      button = MouseButton::Middle;
    } else if (g_strcmp0(method, "ContextMenu") == 0) {
      // The host opens the menu from the Menu property itself; the program only hears of a
      // right click, which must never raise the window.
      button = MouseButton::Right;
    }
    if (button) g_variant_get(parameters, "(ii)", &x, &y);
    // Scroll has no meaning for this icon. Answer first: the handler may end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (!button || !self->handlers_.on_event) return;

    // A copy, because the handler may destroy the icon while it runs.
    auto on_event = self->handlers_.on_event;
    TrayEvent event;
    event.kind = TrayEvent::Kind::Click;
    event.id = self->spec_.id;
    event.button = *button;
    event.x = x;
    event.y = y;
    // A host reports a finished click; the program sees it as the press and the release.
    event.state = ButtonState::Down;
    on_event(event);
    event.state = ButtonState::Up;
    on_event(event);
  }

  static GVariant* get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* name, GError** error, gpointer user_data) {
    auto* self = static_cast<SniTrayIcon*>(user_data);
    const std::string property = name;
    if (property == "Category") return g_variant_new_string("ApplicationStatus");
    if (property == "Id") return g_variant_new_string(self->spec_.id.c_str());
    if (property == "Title") return g_variant_new_string(self->effective_title().c_str());
    if (property == "Status") return g_variant_new_string(self->status());
    if (property == "WindowId") return g_variant_new_int32(0);
    if (property == "IconPixmap") return pixmap_variant(self->pixmaps_);
    if (property == "AttentionIconPixmap") {
      return self->attention_ ? pixmap_variant(*self->attention_) : empty_pixmaps();
    }
    if (property == "OverlayIconPixmap") return empty_pixmaps();
    if (property == "IconThemePath" || property == "IconName" || property == "OverlayIconName" ||
        property == "AttentionIconName" || property == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    if (property == "ToolTip") {
      const std::string text = self->spec_.tooltip.value_or("");
      return g_variant_new("(s@a(iiay)ss)", "", empty_pixmaps(), text.c_str(), "");
    }
    if (property == "ItemIsMenu") return g_variant_new_boolean(self->spec_.menu_on_left_click);
    if (property == "Menu") return g_variant_new_object_path(self->menu_path_.c_str());
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }

  static void menu_item_activated(DbusmenuMenuitem* item, guint, gpointer user_data) {
    auto* self = static_cast<SniTrayIcon*>(user_data);
    const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kMenuIdKey));
    if (id == nullptr || !self->handlers_.on_menu) return;
    // A host that ignores "enabled" must still not trigger a disabled entry.
    if (!dbusmenu_menuitem_property_get_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED)) return;
    auto on_menu = self->handlers_.on_menu;
    on_menu(id);
  }

  static void watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer user_data) {
    static_cast<SniTrayIcon*>(user_data)->watcher_appeared();
  }

  static void watcher_vanished(GDBusConnection*, const gchar*, gpointer user_data) {
    static_cast<SniTrayIcon*>(user_data)->watcher_vanished();
  }

  static void watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* signal, GVariant*, gpointer user_data) {
    auto* self = static_cast<SniTrayIcon*>(user_data);
    // Registration and departure of any host: ask again whether one is left.
    if (g_strcmp0(signal, "StatusNotifierHostRegistered") == 0 ||
        g_strcmp0(signal, "StatusNotifierHostUnregistered") == 0) {
      if (self->registered_) self->query_host_registered();
    }
  }

  static void name_requested(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WatcherCall> call(static_cast<WatcherCall*>(data));
    auto [reply, error, cancelled] = finish_call(source, result);
    if (cancelled) return;
    SniTrayIcon* self = call->icon;
    guint32 answer = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &answer);
      g_variant_unref(reply);
    }
    if (answer != kPrimaryOwner) {
      const std::string reason = error != nullptr ? take_error(error) : "the name is taken";
      logging::warn(logging::kAppTarget, "tray icon: cannot own " + self->bus_name_ +
                                             " on the new session bus: " + reason);
      return;
    }
    self->owns_name_ = true;
    self->watch_for_watcher();
  }

  static void register_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WatcherCall> call(static_cast<WatcherCall*>(data));
    auto [reply, error, cancelled] = finish_call(source, result);
    if (reply != nullptr) g_variant_unref(reply);
    if (cancelled) return;
    SniTrayIcon* self = call->icon;
    if (call->generation != self->watcher_generation_) {
      if (error != nullptr) g_error_free(error);
      return;
    }
    if (error != nullptr) {
      logging::debug(logging::kAppTarget,
                     "tray icon: the watcher refused the item: " + take_error(error));
      return;
    }
    self->registered_ = true;
    logging::debug(logging::kAppTarget, "tray icon: registered as " + self->bus_name_);
    self->query_host_registered();
  }

  static void host_query_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<WatcherCall> call(static_cast<WatcherCall*>(data));
    auto [reply, error, cancelled] = finish_call(source, result);
    if (cancelled) return;
    SniTrayIcon* self = call->icon;
    bool host = true;  // a watcher without the property is taken to have its host built in
    if (reply != nullptr) {
      GVariant* value = nullptr;
      g_variant_get(reply, "(v)", &value);
      if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        host = g_variant_get_boolean(value) != FALSE;
      }
      g_variant_unref(value);
      g_variant_unref(reply);
    }
    if (error != nullptr) g_error_free(error);
    if (call->generation != self->watcher_generation_ || !self->registered_) return;
    if (host != self->host_registered_) {
      logging::debug(logging::kAppTarget, host ? "tray icon: a tray host shows the item"
                                               : "tray icon: no tray host is registered");
    }
    self->host_registered_ = host;
  }
};

Result<std::vector<SniTrayIcon::Pixmap>> SniTrayIcon::pixmaps_of(
    const std::vector<TrayImage>& images) {
  std::vector<Pixmap> pixmaps;
  for (const TrayImage& image : images) {
    auto argb = tray::argb32_from_rgba(image);
    PARVELL_RETURN_IF_ERROR(argb);
    pixmaps.push_back({static_cast<std::int32_t>(image.width),
                       static_cast<std::int32_t>(image.height), std::move(argb).value()});
  }
  return pixmaps;
}

const char* SniTrayIcon::status() const {
  if (!visible_) return "Passive";
  return attention_ ? "NeedsAttention" : "Active";
}

Result<std::unique_ptr<SniTrayIcon>> SniTrayIcon::create(TrayIconSpec spec, TrayHandlers handlers) {
  std::vector<TrayImage> images = {spec.image};
  images.insert(images.end(), spec.more_sizes.begin(), spec.more_sizes.end());
  auto pixmaps = pixmaps_of(images);
  PARVELL_RETURN_IF_ERROR(pixmaps);
  std::unique_ptr<SniTrayIcon> icon(new SniTrayIcon(std::move(spec), std::move(handlers)));
  // On failure the destructor undoes whatever start() had done.
  if (Status started = icon->start(std::move(pixmaps).value()); !started) {
    return make_error("tray icon: " + started.error());
  }
  return icon;
}

SniTrayIcon::SniTrayIcon(TrayIconSpec spec, TrayHandlers handlers)
    : spec_(std::move(spec)), handlers_(std::move(handlers)), cancellable_(g_cancellable_new()) {}

Status SniTrayIcon::start(std::vector<Pixmap> pixmaps) {
  pixmaps_ = std::move(pixmaps);
  if (item_interface_info() == nullptr) {
    return make_error("the item's interface description does not parse");
  }
  slot_ = take_slot();
  item_path_ = kItemPath;
  menu_path_ = kMenuPath;
  if (slot_ != 0) {
    item_path_ += "/" + std::to_string(slot_ + 1);
    menu_path_ += "/" + std::to_string(slot_ + 1);
  }
  auto root = build_menu(spec_.menu);
  PARVELL_RETURN_IF_ERROR(root);
  replace_menu_root(*root);

  gtk::SessionBus& bus = gtk::SessionBus::shared();
  auto connection = bus.connect_sync();
  PARVELL_RETURN_IF_ERROR(connection);
  if (Status exported = export_on(*connection); !exported) return exported;

  // Asked for synchronously so that a name we cannot have is an error of creation.
  bus_name_ = next_bus_name();
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "RequestName", request_name_parameters(bus_name_), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  if (reply == nullptr) return make_error("cannot own " + bus_name_ + ": " + take_error(error));
  guint32 answer = 0;
  g_variant_get(reply, "(u)", &answer);
  g_variant_unref(reply);
  if (answer != kPrimaryOwner) return make_error("cannot own " + bus_name_);
  owns_name_ = true;
  watch_for_watcher();
  bus_listener_ = bus.subscribe(
      [this](gtk::SessionBus::Change change, GDBusConnection* c) { bus_changed(change, c); });
  return {};
}

Status SniTrayIcon::export_on(GDBusConnection* connection) {
  connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
  static const GDBusInterfaceVTable vtable = {
      Callbacks::method_call, Callbacks::get_property, nullptr, {}};
  GError* error = nullptr;
  object_id_ = g_dbus_connection_register_object(
      connection_, item_path_.c_str(), item_interface_info(), &vtable, this, nullptr, &error);
  if (object_id_ == 0) return make_error(take_error(error));
  // libdbusmenu exports the menu on GDBus's shared connection, which is this one.
  menu_server_ = dbusmenu_server_new(menu_path_.c_str());
  dbusmenu_server_set_root(menu_server_, menu_root_);
  return {};
}

void SniTrayIcon::watch_for_watcher() {
  host_signal_id_ = g_dbus_connection_signal_subscribe(
      connection_, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, Callbacks::watcher_signal, this, nullptr);
  watch_id_ = g_bus_watch_name_on_connection(
      connection_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, Callbacks::watcher_appeared,
      Callbacks::watcher_vanished, this, nullptr);
}

void SniTrayIcon::withdraw() {
  // Replies still to come on the closed connection belong to nothing any more.
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  cancellable_ = g_cancellable_new();
  watcher_vanished();
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  watch_id_ = 0;
  if (host_signal_id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, host_signal_id_);
  host_signal_id_ = 0;
  if (object_id_ != 0) g_dbus_connection_unregister_object(connection_, object_id_);
  object_id_ = 0;
  // The menu's items stay with the icon; the next server shows them.
  if (menu_server_ != nullptr) g_object_unref(menu_server_);
  menu_server_ = nullptr;
  owns_name_ = false;
  if (connection_ != nullptr) g_object_unref(connection_);
  connection_ = nullptr;
}

void SniTrayIcon::bus_changed(gtk::SessionBus::Change change, GDBusConnection* connection) {
  if (change == gtk::SessionBus::Change::Lost) {
    withdraw();
    return;
  }
  if (change != gtk::SessionBus::Change::Connected || connection_ != nullptr) return;
  if (Status exported = export_on(connection); !exported) {
    logging::warn(logging::kAppTarget,
                  "tray icon: cannot publish the item on the new session bus: " + exported.error());
    withdraw();
    return;
  }
  // The same name as before: hosts that remember items by name find this one again.
  g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "RequestName", request_name_parameters(bus_name_),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         Callbacks::name_requested, new WatcherCall{this, watcher_generation_});
}

SniTrayIcon::~SniTrayIcon() {
  if (bus_listener_ != 0) gtk::SessionBus::shared().unsubscribe(bus_listener_);
  if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
  if (host_signal_id_ != 0) g_dbus_connection_signal_unsubscribe(connection_, host_signal_id_);
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  if (owns_name_) {
    // No reply is awaited: the name goes with the connection at exit anyway, and the watcher
    // drops the item when it sees the name released.
    g_dbus_connection_call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ReleaseName",
                           g_variant_new("(s)", bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           -1, nullptr, nullptr, nullptr);
  }
  if (object_id_ != 0) {
    // A watcher forgets an item registered by its path only when this connection goes; until
    // then hosts are told to hide it.
    if (slot_ != 0 && visible_) emit_item_signal("NewStatus", g_variant_new("(s)", "Passive"));
    g_dbus_connection_unregister_object(connection_, object_id_);
  }
  if (!item_path_.empty()) slots_in_use().erase(slot_);
  replace_menu_root(nullptr);
  if (menu_server_ != nullptr) g_object_unref(menu_server_);
  if (connection_ != nullptr) {
    g_dbus_connection_flush(connection_, nullptr, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

Result<DbusmenuMenuitem*> SniTrayIcon::build_menu(const std::vector<MenuEntry>& menu) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new_with_id(0);
  dbusmenu_menuitem_property_set(root, DBUSMENU_MENUITEM_PROP_CHILD_DISPLAY,
                                 DBUSMENU_MENUITEM_CHILD_DISPLAY_SUBMENU);
  for (const MenuEntry& entry : menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    if (entry.kind == MenuEntry::Kind::Separator) {
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE,
                                     DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      const std::string label = tray::escape_menu_label(entry.label);
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      if (entry.checked) {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE,
                                       DBUSMENU_MENUITEM_TOGGLE_CHECK);
        dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                           *entry.checked
                                               ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                               : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
      }
      if (entry.accelerator) {
        auto keys = tray::shortcut_keys(*entry.accelerator);
        if (!keys) {
          g_object_unref(item);
          g_object_unref(root);
          return make_error("menu entry \"" + entry.id + "\": " + keys.error());
        }
        GVariantBuilder combo;
        g_variant_builder_init(&combo, G_VARIANT_TYPE("as"));
        for (const std::string& key : *keys) g_variant_builder_add(&combo, "s", key.c_str());
        GVariantBuilder shortcuts;
        g_variant_builder_init(&shortcuts, G_VARIANT_TYPE("aas"));
        g_variant_builder_add_value(&shortcuts, g_variant_builder_end(&combo));
        dbusmenu_menuitem_property_set_variant(item, DBUSMENU_MENUITEM_PROP_SHORTCUT,
                                               g_variant_builder_end(&shortcuts));
      }
      g_object_set_data_full(G_OBJECT(item), kMenuIdKey, g_strdup(entry.id.c_str()), g_free);
      g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                       G_CALLBACK(Callbacks::menu_item_activated), this);
    }
    dbusmenu_menuitem_child_append(root, item);
    g_object_unref(item);  // the root holds it now
  }
  return root;
}

void SniTrayIcon::replace_menu_root(DbusmenuMenuitem* root) {
  if (menu_server_ != nullptr && root != nullptr) dbusmenu_server_set_root(menu_server_, root);
  if (menu_root_ != nullptr) {
    // The server may keep the old items a little longer; they must not call back into us.
    for (GList* child = dbusmenu_menuitem_get_children(menu_root_); child != nullptr;
         child = child->next) {
      g_signal_handlers_disconnect_by_data(child->data, this);
    }
    g_object_unref(menu_root_);
  }
  menu_root_ = root;
}

void SniTrayIcon::emit_item_signal(const char* name, GVariant* parameters) {
  // Sent to everyone on the bus: hosts listen for these broadcasts. A failed emission only
  // means the host shows stale data until it reads the properties again; while the bus is
  // away there is nobody to tell, and hosts read the properties when the item comes back.
  if (connection_ == nullptr) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  g_dbus_connection_emit_signal(connection_, nullptr, item_path_.c_str(), kItemInterface, name,
                                parameters, nullptr);
}

std::string SniTrayIcon::effective_title() const {
  // Hosts show the Title as the item's name (in lists of tray items and to screen readers),
  // never beside the image, so an item without a title of its own is named after the program.
  if (spec_.title) return *spec_.title;
  if (!spec_.item_name.empty()) return spec_.item_name;
  const char* name = g_get_application_name();
  return name != nullptr ? name : spec_.id;
}

Status SniTrayIcon::set_tooltip(std::optional<std::string> tooltip) {
  spec_.tooltip = std::move(tooltip);
  emit_item_signal("NewToolTip", nullptr);
  return {};
}

Status SniTrayIcon::set_title(std::optional<std::string> title) {
  spec_.title = std::move(title);
  emit_item_signal("NewTitle", nullptr);
  return {};
}

Status SniTrayIcon::set_icon(TrayImage image) {
  auto pixmaps = pixmaps_of({image});
  PARVELL_RETURN_IF_ERROR(pixmaps);
  spec_.image = std::move(image);
  spec_.more_sizes.clear();
  pixmaps_ = std::move(pixmaps).value();
  emit_item_signal("NewIcon", nullptr);
  return {};
}

Status SniTrayIcon::set_attention(std::optional<std::vector<TrayImage>> icon) {
  const char* before = status();
  if (icon) {
    auto pixmaps = pixmaps_of(*icon);
    PARVELL_RETURN_IF_ERROR(pixmaps);
    attention_ = std::move(pixmaps).value();
    emit_item_signal("NewAttentionIcon", nullptr);
  } else {
    attention_.reset();
  }
  if (g_strcmp0(before, status()) != 0) {
    emit_item_signal("NewStatus", g_variant_new("(s)", status()));
  }
  return {};
}

Status SniTrayIcon::set_icon_as_template(bool as_template) {
  // Tray hosts draw pixmaps in their own colours; there is nothing to recolour on this side.
  spec_.icon_as_template = as_template;
  return {};
}

Status SniTrayIcon::set_menu(std::vector<MenuEntry> menu) {
  auto root = build_menu(menu);
  PARVELL_RETURN_IF_ERROR(root);
  spec_.menu = std::move(menu);
  replace_menu_root(*root);
  return {};
}

Status SniTrayIcon::set_visible(bool visible) {
  if (visible == visible_) return {};
  visible_ = visible;
  emit_item_signal("NewStatus", g_variant_new("(s)", status()));
  return {};
}

Status SniTrayIcon::set_show_menu_on_left_click(bool show) {
  // ItemIsMenu has no change signal; hosts read it when they next look at the item.
  spec_.menu_on_left_click = show;
  return {};
}

void SniTrayIcon::watcher_appeared() {
  ++watcher_generation_;
  watcher_present_ = true;
  registered_ = false;
  host_registered_ = false;
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, kWatcherInterface,
                         "RegisterStatusNotifierItem",
                         g_variant_new("(s)", slot_ == 0 ? bus_name_.c_str() : item_path_.c_str()),
                         nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         Callbacks::register_done, new WatcherCall{this, watcher_generation_});
}

void SniTrayIcon::watcher_vanished() {
  if (watcher_present_) logging::debug(logging::kAppTarget, "tray icon: the watcher has gone");
  ++watcher_generation_;
  watcher_present_ = false;
  registered_ = false;
  host_registered_ = false;
}

void SniTrayIcon::query_host_registered() {
  g_dbus_connection_call(connection_, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties",
                         "Get",
                         g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, cancellable_,
                         Callbacks::host_query_done, new WatcherCall{this, watcher_generation_});
}

Result<std::unique_ptr<TrayIcon>> create_tray_icon(TrayIconSpec spec, TrayHandlers handlers) {
  auto icon = SniTrayIcon::create(std::move(spec), std::move(handlers));
  PARVELL_RETURN_IF_ERROR(icon);
  return std::unique_ptr<TrayIcon>(std::move(icon).value());
}

}  // namespace parvell::platform
