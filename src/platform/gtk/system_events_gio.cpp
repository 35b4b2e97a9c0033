// Binds the platform's system events to logind's PrepareForSleep signal (GDBus, system bus)
// and GIO's GNetworkMonitor.
#include <gio/gio.h>

#include <string>

#include "logging/log.h"
#include "platform/system.h"
#include "platform/system_events.h"

namespace parvell::platform {
namespace {

// Turns two desktop notifications into calls of one listener: Resumed when logind reports the end
// of a sleep, NetworkBack when the network goes from unavailable to available. The network handler
// is connected in the constructor, while the sleep subscription waits for the system bus
// connection to arrive asynchronously, so without that bus the network half still works. Both
// signal callbacks get the raw object pointer, so the destructor detaches them and cancels a
// connect still in flight.
constexpr const char* kLogind = "org.freedesktop.login1";

class SystemEventsGio final : public SystemEvents {
 public:
  explicit SystemEventsGio(std::function<void(SystemEvent)> listener)
      : listener_(std::move(listener)), cancellable_(g_cancellable_new()) {
    monitor_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
    available_ = g_network_monitor_get_network_available(monitor_);
    addresses_ = network_addresses();
    network_handler_ = g_signal_connect(monitor_, "network-changed",
                                        G_CALLBACK(&SystemEventsGio::on_network_changed), this);
    g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, &SystemEventsGio::on_system_bus, this);
  }

  ~SystemEventsGio() override {
    // A connect still in flight then ends in G_IO_ERROR_CANCELLED, which on_system_bus takes as
    // the sign to leave the object alone.
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    g_signal_handler_disconnect(monitor_, network_handler_);
    g_object_unref(monitor_);
    // Null when the bus never arrived, and then there is no subscription to remove either.
    if (system_bus_) {
      g_dbus_connection_signal_unsubscribe(system_bus_, sleep_subscription_);
      g_object_unref(system_bus_);
    }
  }

 private:
  static void on_network_changed(GNetworkMonitor*, gboolean available, gpointer self_ptr) {
    auto* self = static_cast<SystemEventsGio*>(self_ptr);
    // The monitor reports every change of the routes; only the edge from none to some counts.
    bool was = self->available_;
    self->available_ = available;
    if (available && !was) {
      logging::debug(logging::kAppTarget, "the network is back");
      self->listener_(SystemEvent::NetworkBack);
      self->addresses_ = network_addresses();
      return;
    }
    // The monitor repeats itself (it reports every route it learns of); only an interface or
    // an address that came or went is news.
    std::string addresses = network_addresses();
    if (addresses == self->addresses_) return;
    self->addresses_ = std::move(addresses);
    self->listener_(SystemEvent::NetworkChanged);
  }

  static void on_system_bus(GObject*, GAsyncResult* result, gpointer self_ptr) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (!bus) {
      // Cancelled means the watcher is gone: self_ptr must not be touched.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        logging::debug(logging::kAppTarget,
                       std::string("no system bus, so no resume events: ") + error->message);
      }
      g_error_free(error);
      return;
    }
    auto* self = static_cast<SystemEventsGio*>(self_ptr);
    self->system_bus_ = bus;
    // Only logind's own connection can send under its name; the bus checks the sender.
    self->sleep_subscription_ = g_dbus_connection_signal_subscribe(
        bus, kLogind, "org.freedesktop.login1.Manager", "PrepareForSleep",
        "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        &SystemEventsGio::on_prepare_for_sleep, self, nullptr);
  }

  static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                   const gchar*, GVariant* parameters, gpointer self_ptr) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    // The "b" format writes an int-sized gboolean, so a C++ bool would be too small here.
    gboolean going_to_sleep = FALSE;
    g_variant_get(parameters, "(b)", &going_to_sleep);
    // logind sends true before the sleep and false after the wake.
    if (going_to_sleep) return;
    logging::debug(logging::kAppTarget, "the machine woke from sleep");
    static_cast<SystemEventsGio*>(self_ptr)->listener_(SystemEvent::Resumed);
  }

  std::function<void(SystemEvent)> listener_;
  GCancellable* cancellable_ = nullptr;
  GNetworkMonitor* monitor_ = nullptr;
  gulong network_handler_ = 0;
  bool available_ = true;
  std::string addresses_;
  GDBusConnection* system_bus_ = nullptr;
  guint sleep_subscription_ = 0;
};

}  // namespace

// Events stop when the returned object is destroyed, so the caller keeps it for as long as it
// wants them. The listener is called without a check for emptiness, so it must hold a callable.
std::unique_ptr<SystemEvents> watch_system_events(std::function<void(SystemEvent)> listener) {
  return std::make_unique<SystemEventsGio>(std::move(listener));
}

}  // namespace parvell::platform
