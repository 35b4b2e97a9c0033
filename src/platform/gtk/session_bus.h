// The program's connection to the D-Bus session bus (GDBus's shared connection), kept through a
// restart of the bus: the tray icon, the notifier and the opener take the connection from here and
// hear when it closes and when a new one is up. Main thread only; every callback runs there.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "common/result.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GCancellable GCancellable;

namespace parvell::platform::gtk {

class SessionBus {
 public:
  enum class Change {
    Connected,  // a connection is up (the one passed along)
    Lost,       // the connection closed; a new one is being sought
    GaveUp,     // there is no connection and none is being sought (error() says why)
  };
  // Called on the main thread. With Change::Connected the connection is valid until the next
  // call; a listener that keeps it takes a reference of its own and drops it on Change::Lost,
  // because GDBus makes a new shared connection only once every reference to the closed one
  // has gone.
  using Listener = std::function<void(Change change, GDBusConnection* connection)>;

  // How a closed connection is replaced: a first try after `first`, each further try after
  // twice the pause before it, never more than `longest`, and no more than `attempts` tries.
  struct Retry {
    std::chrono::milliseconds first{250};
    std::chrono::milliseconds longest{30000};
    unsigned attempts = 30;  // about twelve minutes with the pauses above
  };

  // The owner that the whole program shares, as GDBus shares one session connection per
  // process. Made on first use and kept until the process ends.
  static SessionBus& shared();

  explicit SessionBus(Retry retry);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // The connection now, or nullptr while there is none; no reference is added.
  GDBusConnection* connection() const { return connection_; }
  // Why there is no connection, once the owner has given up (or the first connect failed).
  const std::string& error() const { return error_; }

  // Connects in the background unless connected or already connecting; listeners hear the
  // outcome. A failed first connect is not tried again until connect() is called again.
  void connect();
  // Connects at once and waits for it, for callers that cannot go on without the bus. It blocks
  // the main loop while the bus answers, so it is for start-up only.
  Result<GDBusConnection*> connect_sync();

  unsigned subscribe(Listener listener);
  void unsubscribe(unsigned id);

  // The pause before try `attempt` (1 for the first try after a close).
  static std::chrono::milliseconds pause_before(const Retry& retry, unsigned attempt);

 private:
  struct Callbacks;
  friend struct Callbacks;

  void start_attempt();
  void attempt_done(GDBusConnection* connection, std::string error);
  bool adopt(GDBusConnection* connection, std::string& error);
  void closed(GDBusConnection* connection, const std::string& reason);
  void schedule_retry();
  void stop_retrying();
  void tell(Change change);

  Retry retry_;
  GDBusConnection* connection_ = nullptr;  // a reference of ours
  unsigned long closed_handler_ = 0;
  GCancellable* pending_ = nullptr;  // the connect in flight
  unsigned timer_ = 0;               // the pause before the next try
  unsigned attempt_ = 0;             // tries since the connection closed; 0 when not retrying
  std::string error_;
  std::map<unsigned, Listener> listeners_;
  unsigned next_listener_ = 1;
};

}  // namespace parvell::platform::gtk
