// Binds the program's session-bus connection to GDBus's shared connection and the GLib main loop.
#include "platform/gtk/session_bus.h"

#include <gio/gio.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "logging/log.h"

namespace parvell::platform::gtk {
namespace {

std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

// One connect in flight. The owner is only used when the connect was not cancelled, and the
// owner's destructor cancels it.
struct PendingGet {
  SessionBus* bus;
  GCancellable* cancellable;
};

}  // namespace

struct SessionBus::Callbacks {
  static void got(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingGet> pending(static_cast<PendingGet*>(data));
    GError* error = nullptr;
    GDBusConnection* connection = g_bus_get_finish(result, &error);
    const bool cancelled = g_cancellable_is_cancelled(pending->cancellable);
    g_object_unref(pending->cancellable);
    if (cancelled) {
      if (connection != nullptr) g_object_unref(connection);
      if (error != nullptr) g_error_free(error);
      return;
    }
    SessionBus* self = pending->bus;
    g_clear_object(&self->pending_);
    self->attempt_done(connection, connection != nullptr ? std::string() : take_error(error));
  }

  static gboolean retry(gpointer data) {
    auto* self = static_cast<SessionBus*>(data);
    self->timer_ = 0;
    self->start_attempt();
    return G_SOURCE_REMOVE;
  }

  // GDBus emits "closed" in the main context that was the thread's default when the connection
  // was made; the shared connection is made on the main thread or, by libraries, on threads
  // without a context of their own, so this runs on the main thread.
  static void closed(GDBusConnection* connection, gboolean, GError* error, gpointer data) {
    static_cast<SessionBus*>(data)->closed(
        connection, error != nullptr ? error->message : "closed on the program's side");
  }
};

SessionBus& SessionBus::shared() {
  // Never destroyed, like GDBus's own shared connection: objects destroyed at exit may still
  // unsubscribe from it.
  static SessionBus* bus = new SessionBus(Retry{});
  return *bus;
}

SessionBus::SessionBus(Retry retry) : retry_(retry) {}

SessionBus::~SessionBus() {
  if (pending_ != nullptr) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
  }
  if (timer_ != 0) g_source_remove(timer_);
  if (connection_ != nullptr) {
    g_signal_handler_disconnect(connection_, closed_handler_);
    g_object_unref(connection_);
  }
}

std::chrono::milliseconds SessionBus::pause_before(const Retry& retry, unsigned attempt) {
  std::chrono::milliseconds pause = retry.first;
  for (unsigned i = 1; i < attempt && pause < retry.longest; ++i) pause *= 2;
  return std::min(pause, retry.longest);
}

void SessionBus::connect() {
  if (connection_ != nullptr || pending_ != nullptr || timer_ != 0) return;
  start_attempt();
}

Result<GDBusConnection*> SessionBus::connect_sync() {
  if (connection_ != nullptr) return connection_;
  GError* error = nullptr;
  GDBusConnection* connection = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  std::string text;
  if (connection == nullptr) {
    text = take_error(error);
  } else if (adopt(connection, text)) {
    return connection_;
  }
  return make_error("no session bus: " + text);
}

unsigned SessionBus::subscribe(Listener listener) {
  const unsigned id = next_listener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void SessionBus::unsubscribe(unsigned id) {
  listeners_.erase(id);
}

void SessionBus::start_attempt() {
  pending_ = g_cancellable_new();
  g_bus_get(G_BUS_TYPE_SESSION, pending_, Callbacks::got,
            new PendingGet{this, G_CANCELLABLE(g_object_ref(pending_))});
}

void SessionBus::attempt_done(GDBusConnection* connection, std::string error) {
  if (connection != nullptr && connection == connection_) {
    // connect_sync() got the same connection while this connect was on its way.
    g_object_unref(connection);
    return;
  }
  if (connection != nullptr && adopt(connection, error)) return;
  if (connection_ != nullptr) return;
  if (attempt_ == 0) {
    error_ = "no session bus: " + error;
    tell(Change::GaveUp);
    return;
  }
  logging::debug(logging::kAppTarget, "session bus: try " + std::to_string(attempt_) +
                                          " to connect again failed: " + error);
  if (attempt_ >= retry_.attempts) {
    error_ = "no session bus: " + error;
    logging::warn(logging::kAppTarget,
                  "session bus: no connection after " + std::to_string(attempt_) +
                      " tries; the tray icon and desktop notifications stay off (" + error + ")");
    attempt_ = 0;
    tell(Change::GaveUp);
    return;
  }
  schedule_retry();
}

bool SessionBus::adopt(GDBusConnection* connection, std::string& error) {
  if (g_dbus_connection_is_closed(connection)) {
    // Something in the process still holds the closed shared connection, and GDBus hands that
    // one out until the last reference to it has gone.
    g_object_unref(connection);
    error = "the shared connection is still the closed one";
    return false;
  }
  // By default GDBus ends the whole process when the bus closes its shared connection; this
  // program keeps its window and page and gets a new connection instead.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  connection_ = connection;
  closed_handler_ = g_signal_connect(connection, "closed", G_CALLBACK(Callbacks::closed), this);
  const unsigned tries = attempt_;
  stop_retrying();
  error_.clear();
  if (tries > 0) {
    logging::info(logging::kAppTarget,
                  "session bus: connected again (try " + std::to_string(tries) + ")");
  }
  tell(Change::Connected);
  return true;
}

void SessionBus::closed(GDBusConnection* connection, const std::string& reason) {
  if (connection != connection_) return;
  g_signal_handler_disconnect(connection_, closed_handler_);
  closed_handler_ = 0;
  connection_ = nullptr;
  logging::warn(logging::kAppTarget,
                "session bus connection closed (" + reason + "); connecting again");
  // The listeners drop their references first: only then can GDBus make a new connection.
  tell(Change::Lost);
  g_object_unref(connection);
  schedule_retry();
}

void SessionBus::schedule_retry() {
  ++attempt_;
  const auto pause = pause_before(retry_, attempt_);
  timer_ = g_timeout_add(static_cast<guint>(pause.count()), Callbacks::retry, this);
}

void SessionBus::stop_retrying() {
  if (timer_ != 0) g_source_remove(timer_);
  timer_ = 0;
  attempt_ = 0;
}

void SessionBus::tell(Change change) {
  // A listener may unsubscribe itself or others while it runs.
  std::vector<unsigned> ids;
  ids.reserve(listeners_.size());
  for (const auto& entry : listeners_) ids.push_back(entry.first);
  for (unsigned id : ids) {
    auto it = listeners_.find(id);
    if (it == listeners_.end()) continue;
    Listener listener = it->second;
    listener(change, change == Change::Connected ? connection_ : nullptr);
  }
}

}  // namespace parvell::platform::gtk
