// The launcher entry over com.canonical.Unity.LauncherEntry on the session bus (GDBus): an
// Update signal for every change, and the Query method that a dock starting later calls.
#include <gio/gio.h>

#include "logging/log.h"
#include "platform/gtk/session_bus.h"
#include "platform/launcher.h"

namespace parvell::platform {
namespace {

// Keeps the docks informed of the application's count and urgent flag. The latest state is stored
// whether or not there is a bus, and goes out at once when there is a connection. The class
// follows the shared session bus: a new connection gets the Query object and, if the state is not
// the default one, a fresh signal, and any other change drops the connection. Signal and Query
// reply are built from the same stored state, so they agree.
constexpr const char* kInterface = "com.canonical.Unity.LauncherEntry";
constexpr const char* kPath = "/com/canonical/unity/launcherentry/parvell";

// GDBus checks incoming calls against this description. Its argument types must match the
// "(s@a{sv})" tuples built below.
constexpr const char* kXml = R"xml(<node>
  <interface name="com.canonical.Unity.LauncherEntry">
    <method name="Query">
      <arg name="app_uri" type="s" direction="out"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <signal name="Update">
      <arg name="app_uri" type="s"/>
      <arg name="properties" type="a{sv}"/>
    </signal>
  </interface>
</node>)xml";

// Parsed once and kept for the life of the process, because the node owns the interface it
// returns. On a parse failure the result is null and attach registers no object, though signals
// can still be sent.
GDBusInterfaceInfo* interface_info() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return node != nullptr ? node->interfaces[0] : nullptr;
}

// The bus listener and the registered object both hold a plain pointer to this object, so both
// must be removed before it goes.
class UnityLauncher final : public Launcher {
 public:
  explicit UnityLauncher(const std::string& desktop_id)
      : app_uri_("application://" + desktop_id + ".desktop") {
    gtk::SessionBus& bus = gtk::SessionBus::shared();
    listener_ = bus.subscribe([this](gtk::SessionBus::Change change, GDBusConnection* c) {
      if (change == gtk::SessionBus::Change::Connected) {
        attach(c);
        // The docks on a new bus have not heard of the entry yet.
        if (state_ != LauncherState{}) emit();
      } else {
        detach();
      }
    });
    // The bus may have been connected before the subscription. Nothing is emitted here, as the
    // state is still the default one.
    if (bus.connection() != nullptr) attach(bus.connection());
  }

  ~UnityLauncher() override {
    // Unsubscribing comes first, so that no bus change can attach again during the teardown.
    gtk::SessionBus::shared().unsubscribe(listener_);
    detach();
  }

  void update(const LauncherState& state) override {
    // An unchanged state sends no signal.
    if (state == state_) return;
    state_ = state;
    emit();
  }

 private:
  GVariant* properties() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    // Without a count this sends 0 with count-visible false; a count of 3 sends 3 with true, and a
    // real count of 0 is sent as visible.
    g_variant_builder_add(&builder, "{sv}", "count", g_variant_new_int64(state_.count.value_or(0)));
    g_variant_builder_add(&builder, "{sv}", "count-visible",
                          g_variant_new_boolean(state_.count.has_value()));
    g_variant_builder_add(&builder, "{sv}", "urgent", g_variant_new_boolean(state_.urgent));
    return g_variant_builder_end(&builder);
  }

  void emit() {
    if (connection_ == nullptr) return;
    GError* error = nullptr;
    // The null destination broadcasts to every listener. g_variant_new takes over the floating
    // dictionary from properties().
    if (!g_dbus_connection_emit_signal(connection_, nullptr, kPath, kInterface, "Update",
                                       g_variant_new("(s@a{sv})", app_uri_.c_str(), properties()),
                                       &error)) {
      logging::debug(logging::kAppTarget, std::string("launcher entry: ") + error->message);
      g_error_free(error);
    }
  }

  void attach(GDBusConnection* connection) {
    if (connection_ != nullptr) return;
    // Holds a reference of its own, so that detach can still unregister the object on this
    // connection.
    connection_ = G_DBUS_CONNECTION(g_object_ref(connection));
    static const GDBusInterfaceVTable vtable = {&UnityLauncher::method_call, nullptr, nullptr, {}};
    if (interface_info() != nullptr) {
      // Returns 0 on failure, which detach reads as nothing to unregister.
      object_id_ = g_dbus_connection_register_object(connection_, kPath, interface_info(), &vtable,
                                                     this, nullptr, nullptr);
    }
  }

  void detach() {
    if (connection_ == nullptr) return;
    if (object_id_ != 0) g_dbus_connection_unregister_object(connection_, object_id_);
    object_id_ = 0;
    g_object_unref(connection_);
    connection_ = nullptr;
  }

  static void method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<UnityLauncher*>(data);
    // The method name needs no check, as Query is the only method in the description. This call
    // also uses up the invocation.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(s@a{sv})", self->app_uri_.c_str(), self->properties()));
  }

  std::string app_uri_;
  LauncherState state_;
  unsigned listener_ = 0;
  GDBusConnection* connection_ = nullptr;
  unsigned object_id_ = 0;
};

}  // namespace

std::unique_ptr<Launcher> create_launcher(const std::string& desktop_id) {
  return std::make_unique<UnityLauncher>(desktop_id);
}

}  // namespace parvell::platform
