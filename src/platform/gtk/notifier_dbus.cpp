// Desktop notifications over org.freedesktop.Notifications on the session bus (GDBus).
#include <gio/gio.h>

#include <deque>
#include <memory>
#include <utility>

#include "logging/log.h"
#include "platform/gtk/session_bus.h"
#include "platform/notifier.h"

namespace parvell::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A server that takes longer than this to answer is treated as failed; the page never waits.
constexpr int kCallTimeoutMs = 10000;
// At most this many calls wait for the server's answer at once; further posts wait in order in
// the notifier (as they do while the bus connection is being opened, or opened again after the
// bus closed it), up to kMaxWaitingPosts, beyond which they are dropped. So a burst from the
// page is shown in full, and a server that stops answering cannot make a busy page pile up calls
// or memory without end.
constexpr std::size_t kMaxCallsInFlight = 64;
constexpr std::size_t kMaxWaitingPosts = 4096;

// The urgency levels of the notification protocol's "urgency" hint.
constexpr guint8 kUrgencyLow = 0;
constexpr guint8 kUrgencyNormal = 1;
constexpr guint8 kUrgencyCritical = 2;

// One Notify call in flight; owns what its callback needs.
struct PostCall {
  class DbusNotifier* notifier;
  Notifier::Posted posted;
};

// The GetCapabilities call for the server of one generation.
struct CapabilitiesCall {
  class DbusNotifier* notifier;
  unsigned generation;
};

guint8 urgency_byte(DesktopNotification::Urgency urgency) {
  switch (urgency) {
    case DesktopNotification::Urgency::Low:
      return kUrgencyLow;
    case DesktopNotification::Urgency::Normal:
      return kUrgencyNormal;
    case DesktopNotification::Urgency::Critical:
      return kUrgencyCritical;
  }
  return kUrgencyNormal;
}

class DbusNotifier final : public Notifier {
 public:
  explicit DbusNotifier(NotifierIdentity identity)
      : identity_(std::move(identity)), cancellable_(g_cancellable_new()) {
    const std::size_t row = std::size_t{identity_.icon_width} * 4;
    if (!identity_.icon_file.empty()) {
      if (gchar* uri = g_filename_to_uri(identity_.icon_file.c_str(), nullptr, nullptr)) {
        identity_.icon = uri;
        g_free(uri);
      }
    } else if (row != 0 && identity_.icon_rgba.size() == row * identity_.icon_height) {
      // The freedesktop "image-data" form: width, height, row stride, alpha, bits per sample,
      // channels, pixels. Built once and shared by every notification.
      GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, identity_.icon_rgba.data(),
                                                   identity_.icon_rgba.size(), 1);
      image_data_ =
          g_variant_ref_sink(g_variant_new("(iiibii@ay)", static_cast<gint32>(identity_.icon_width),
                                           static_cast<gint32>(identity_.icon_height),
                                           static_cast<gint32>(row), TRUE, 8, 4, pixels));
    }
    gtk::SessionBus& bus = gtk::SessionBus::shared();
    listener_ = bus.subscribe([this](gtk::SessionBus::Change change, GDBusConnection* connection) {
      bus_changed(change, connection);
    });
    if (bus.connection() != nullptr) {
      attach(bus.connection());
    } else {
      bus.connect();
    }
  }

  ~DbusNotifier() override {
    gtk::SessionBus::shared().unsubscribe(listener_);
    g_cancellable_cancel(cancellable_);
    detach();
    g_object_unref(cancellable_);
    if (image_data_ != nullptr) g_variant_unref(image_data_);
  }

  bool available() const override { return !owner_.empty(); }

  void post(const DesktopNotification& notification, Posted posted) override {
    if (!bus_error_.empty()) {
      if (posted) posted(make_error(bus_error_));
      return;
    }
    if (bus_ != nullptr && capabilities_ == Capabilities::Known && in_flight_ < kMaxCallsInFlight &&
        waiting_.empty()) {
      send(notification, std::move(posted));
      return;
    }
    if (waiting_.size() >= kMaxWaitingPosts) {
      report_failure("too many notifications waiting for the notification server");
      if (posted) posted(make_error("too many notifications waiting for the notification server"));
      return;
    }
    waiting_.emplace_back(notification, std::move(posted));
    pump();
  }

  void close(NotificationId id) override {
    if (bus_ == nullptr || owner_.empty()) return;
    g_dbus_connection_call(bus_, kName, kPath, kInterface, "CloseNotification",
                           g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                           kCallTimeoutMs, cancellable_, nullptr, nullptr);
  }

  void set_handlers(ActionHandler on_action, ClosedHandler on_closed) override {
    on_action_ = std::move(on_action);
    on_closed_ = std::move(on_closed);
  }

 private:
  GVariant* notify_parameters(const DesktopNotification& n) const {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    // The body's click: servers offer it without a button of its own.
    g_variant_builder_add(&actions, "s", kDefaultAction);
    g_variant_builder_add(&actions, "s", "");
    for (const auto& [key, label] : n.actions) {
      g_variant_builder_add(&actions, "s", key.c_str());
      g_variant_builder_add(&actions, "s", label.c_str());
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(identity_.desktop_entry.c_str()));
    if (image_data_ != nullptr) g_variant_builder_add(&hints, "{sv}", "image-data", image_data_);
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(urgency_byte(n.urgency)));
    if (n.sound && !n.silent) {
      g_variant_builder_add(&hints, "{sv}", "sound-name", g_variant_new_string(n.sound->c_str()));
    } else {
      // Some servers play a sound of their own for every notification unless told not to.
      g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    }
    // The body is the page's text: a server that renders markup in bodies would otherwise show
    // the page's links and load the images it names (file URIs included).
    gchar* escaped = body_markup_ ? g_markup_escape_text(n.body.c_str(), -1) : nullptr;
    const bool critical = n.urgency == DesktopNotification::Urgency::Critical;
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", identity_.app_name.c_str(), n.replaces,
                                         identity_.icon.c_str(), n.title.c_str(),
                                         escaped != nullptr ? escaped : n.body.c_str(), &actions,
                                         &hints, critical ? 0 : -1);
    g_free(escaped);
    return parameters;
  }

  // Sends waiting posts while calls may be added, once the server has said whether it renders
  // markup in bodies.
  void pump() {
    if (bus_ == nullptr || waiting_.empty()) return;
    if (capabilities_ == Capabilities::Unknown) ask_capabilities();
    while (capabilities_ == Capabilities::Known && in_flight_ < kMaxCallsInFlight &&
           !waiting_.empty()) {
      auto [notification, posted] = std::move(waiting_.front());
      waiting_.pop_front();
      send(notification, std::move(posted));
    }
  }

  void send(const DesktopNotification& notification, Posted posted) {
    ++in_flight_;
    auto* call = new PostCall{this, std::move(posted)};
    g_dbus_connection_call(bus_, kName, kPath, kInterface, "Notify",
                           notify_parameters(notification), G_VARIANT_TYPE("(u)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_,
                           &DbusNotifier::on_notify_reply, call);
  }

  void ask_capabilities() {
    capabilities_ = Capabilities::Asking;
    // Allowed to start a server that the bus can activate, as the Notify call would.
    g_dbus_connection_call(bus_, kName, kPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
                           cancellable_, &DbusNotifier::on_capabilities,
                           new CapabilitiesCall{this, server_generation_});
  }

  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CapabilitiesCall> call(static_cast<CapabilitiesCall*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);
      return;
    }
    DbusNotifier* self = call->notifier;
    if (call->generation != self->server_generation_) {
      if (reply != nullptr) g_variant_unref(reply);
      if (error != nullptr) g_error_free(error);
      return;
    }
    // A server that cannot say is taken to render markup: escaped text is at worst shown with
    // its entities, raw markup could load what the page names.
    bool markup = true;
    if (reply != nullptr) {
      markup = false;
      GVariantIter* names = nullptr;
      g_variant_get(reply, "(as)", &names);
      const gchar* name = nullptr;
      while (g_variant_iter_loop(names, "&s", &name)) {
        if (g_strcmp0(name, "body-markup") == 0) markup = true;
      }
      g_variant_iter_free(names);
      g_variant_unref(reply);
    } else {
      logging::debug(logging::kAppTarget,
                     std::string("notifications: no capabilities: ") + error->message);
      g_error_free(error);
    }
    self->body_markup_ = markup;
    self->capabilities_ = Capabilities::Known;
    self->pump();
  }

  static void on_notify_reply(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<PostCall*>(data);
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      std::string text = error->message;
      g_error_free(error);
      if (!cancelled) {
        DbusNotifier* self = call->notifier;
        --self->in_flight_;
        self->report_failure(text);
        if (call->posted) call->posted(make_error(text));
        self->pump();
      }
      delete call;
      return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    DbusNotifier* self = call->notifier;
    --self->in_flight_;
    if (call->posted) call->posted(id);
    delete call;
    self->pump();
  }

  // One record per stretch without a working server, not one per notification.
  void report_failure(const std::string& text) {
    if (warned_) {
      logging::debug(logging::kAppTarget, "notification not shown: " + text);
      return;
    }
    warned_ = true;
    logging::warn(logging::kAppTarget, "notifications cannot be shown: " + text);
  }

  void bus_changed(gtk::SessionBus::Change change, GDBusConnection* connection) {
    switch (change) {
      case gtk::SessionBus::Change::Connected:
        if (bus_ == nullptr) attach(connection);
        pump();
        break;
      case gtk::SessionBus::Change::Lost:
        // Calls in flight fail on their own with the closed connection; later posts wait for
        // the next one. The server went with the bus.
        detach();
        on_vanished(nullptr, kName, this);
        break;
      case gtk::SessionBus::Change::GaveUp: {
        bus_error_ = gtk::SessionBus::shared().error();
        report_failure(bus_error_);
        auto waiting = std::move(waiting_);
        waiting_.clear();
        for (auto& [notification, posted] : waiting) {
          if (posted) posted(make_error(bus_error_));
        }
        break;
      }
    }
  }

  void attach(GDBusConnection* bus) {
    bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
    bus_error_.clear();
    // Every signal of the interface is taken and checked against the server's unique name, so
    // that no other client of the bus can fake a click.
    signal_id_ = g_dbus_connection_signal_subscribe(bus_, nullptr, kInterface, nullptr, kPath,
                                                    nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                    &DbusNotifier::on_signal, this, nullptr);
    watch_id_ = g_bus_watch_name_on_connection(bus_, kName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               &DbusNotifier::on_appeared,
                                               &DbusNotifier::on_vanished, this, nullptr);
  }

  // The next server, or the same one on the next connection, may render bodies differently.
  void forget_capabilities() {
    ++server_generation_;
    capabilities_ = Capabilities::Unknown;
  }

  void detach() {
    forget_capabilities();
    if (bus_ == nullptr) return;
    if (watch_id_ != 0) g_bus_unwatch_name(watch_id_);
    watch_id_ = 0;
    g_dbus_connection_signal_unsubscribe(bus_, signal_id_);
    signal_id_ = 0;
    g_object_unref(bus_);
    bus_ = nullptr;
  }

  static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (self->owner_ != owner) self->forget_capabilities();
    self->owner_ = owner;
    self->warned_ = false;
    logging::debug(logging::kAppTarget, std::string("notifications: server ") + owner);
    self->pump();
  }

  static void on_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    self->forget_capabilities();
    if (self->owner_.empty()) return;
    self->owner_.clear();
    logging::debug(logging::kAppTarget, "notifications: the server has left the bus");
    // Its ids mean nothing to the next server.
    if (self->on_closed_) self->on_closed_(0);
  }

  static void on_signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                        const gchar* member, GVariant* parameters, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    if (sender == nullptr || self->owner_ != sender) return;
    if (g_strcmp0(member, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      if (self->on_action_ && id != 0) self->on_action_(id, action);
    } else if (g_strcmp0(member, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      if (self->on_closed_ && id != 0) self->on_closed_(id);
    }
  }

  NotifierIdentity identity_;
  GVariant* image_data_ = nullptr;
  GCancellable* cancellable_;
  unsigned listener_ = 0;
  GDBusConnection* bus_ = nullptr;
  std::string bus_error_;
  guint watch_id_ = 0;
  guint signal_id_ = 0;
  std::string owner_;
  bool warned_ = false;
  std::size_t in_flight_ = 0;
  // Whether the server's capabilities are known, and whether it renders markup in bodies.
  enum class Capabilities { Unknown, Asking, Known };
  Capabilities capabilities_ = Capabilities::Unknown;
  bool body_markup_ = false;
  unsigned server_generation_ = 0;
  std::deque<std::pair<DesktopNotification, Posted>> waiting_;
  ActionHandler on_action_;
  ClosedHandler on_closed_;
};

}  // namespace

std::unique_ptr<Notifier> create_notifier(NotifierIdentity identity) {
  return std::make_unique<DbusNotifier>(std::move(identity));
}

}  // namespace parvell::platform
