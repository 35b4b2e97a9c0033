// The session-bus owner against a real dbus-daemon that the test ends and starts again: the
// process lives on when the bus closes its connection, a new bus is connected to, and the owner
// gives up after its tries when none comes.
#include "platform/gtk/session_bus.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace parvell::platform::gtk {
namespace {

using namespace std::chrono_literals;
using Change = SessionBus::Change;

TEST(SessionBusRetry, PausesDoubleUpToTheLongest) {
  const SessionBus::Retry retry{250ms, 30000ms, 30};
  const std::vector<std::pair<unsigned, std::chrono::milliseconds>> cases = {
      {1, 250ms}, {2, 500ms}, {3, 1000ms}, {7, 16000ms}, {8, 30000ms}, {30, 30000ms}};
  for (const auto& [attempt, pause] : cases) {
    EXPECT_EQ(SessionBus::pause_before(retry, attempt), pause) << "attempt " << attempt;
  }
}

// A private bus daemon on a socket in a fresh directory; end() and start() keep the address.
class BusDaemon {
 public:
  BusDaemon() {
    char pattern[] = "/tmp/parvell-bus-XXXXXX";
    directory_ = mkdtemp(pattern);
    socket_ = directory_ + "/bus";
    address_ = "unix:path=" + socket_;
  }
  ~BusDaemon() {
    end();
    std::filesystem::remove_all(directory_);
  }

  const std::string& address() const { return address_; }

  void start() {
    std::filesystem::remove(socket_);
    const std::string option = "--address=" + address_;
    gchar* argv[] = {const_cast<gchar*>("dbus-daemon"),  const_cast<gchar*>("--session"),
                     const_cast<gchar*>("--nofork"),     const_cast<gchar*>("--nopidfile"),
                     const_cast<gchar*>(option.c_str()), nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(g_spawn_async(nullptr, argv, nullptr,
                              GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                          G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                              nullptr, nullptr, &pid_, &error))
        << (error != nullptr ? error->message : "");
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(socket_) && std::chrono::steady_clock::now() < deadline) {
      g_usleep(10000);
    }
    ASSERT_TRUE(std::filesystem::exists(socket_)) << "dbus-daemon made no socket";
  }

  void end() {
    if (pid_ == 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    g_spawn_close_pid(pid_);
    pid_ = 0;
  }

 private:
  std::string directory_;
  std::string socket_;
  std::string address_;
  GPid pid_ = 0;
};

class SessionBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    daemon_.start();
    g_setenv("DBUS_SESSION_BUS_ADDRESS", daemon_.address().c_str(), TRUE);
  }

  // Runs the main loop until the owner has told `count` changes, or for ten seconds.
  void run_until_changes(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (changes_.size() < count && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(1000);
    }
    ASSERT_GE(changes_.size(), count);
  }

  // The daemon's own id, which differs from one daemon to the next.
  static std::string bus_id(GDBusConnection* connection) {
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return "";
    const gchar* id = nullptr;
    g_variant_get(reply, "(&s)", &id);
    std::string out = id;
    g_variant_unref(reply);
    return out;
  }

  SessionBus::Listener recorder() {
    return [this](Change change, GDBusConnection* connection) {
      changes_.push_back(change);
      if (change == Change::Connected) ids_.push_back(bus_id(connection));
    };
  }

  BusDaemon daemon_;
  std::vector<Change> changes_;
  std::vector<std::string> ids_;
};

TEST_F(SessionBusTest, ANewBusAtTheSameAddressIsConnectedTo) {
  SessionBus bus(SessionBus::Retry{20ms, 100ms, 50});
  bus.subscribe(recorder());
  bus.connect();
  run_until_changes(1);

  // Twice: the connection got after a restart survives the next restart too.
  for (std::size_t restart = 1; restart <= 2; ++restart) {
    daemon_.end();
    run_until_changes(2 * restart);
    EXPECT_EQ(bus.connection(), nullptr);
    daemon_.start();
    run_until_changes(2 * restart + 1);
  }

  EXPECT_EQ(changes_, (std::vector<Change>{Change::Connected, Change::Lost, Change::Connected,
                                           Change::Lost, Change::Connected}));
  ASSERT_EQ(ids_.size(), 3u);
  for (const std::string& id : ids_) EXPECT_FALSE(id.empty());
  EXPECT_NE(ids_[0], ids_[1]) << "the connection is still to the first daemon";
  EXPECT_NE(ids_[1], ids_[2]) << "the connection is still to the second daemon";
  ASSERT_NE(bus.connection(), nullptr);
  EXPECT_FALSE(g_dbus_connection_is_closed(bus.connection()));
  EXPECT_FALSE(g_dbus_connection_get_exit_on_close(bus.connection()));
}

TEST_F(SessionBusTest, GivesUpAfterItsTriesAndConnectsWhenAskedAgain) {
  SessionBus bus(SessionBus::Retry{5ms, 20ms, 3});
  const unsigned gone = bus.subscribe([](Change, GDBusConnection*) { FAIL() << "unsubscribed"; });
  bus.unsubscribe(gone);
  bus.subscribe(recorder());
  ASSERT_TRUE(bus.connect_sync());

  daemon_.end();
  run_until_changes(3);
  EXPECT_EQ(changes_, (std::vector<Change>{Change::Connected, Change::Lost, Change::GaveUp}));
  EXPECT_EQ(bus.connection(), nullptr);
  EXPECT_NE(bus.error().find("no session bus"), std::string::npos) << bus.error();

  // Given up means no more tries of its own; a caller that asks again gets the new bus.
  daemon_.start();
  for (int i = 0; i < 50; ++i) {
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
  EXPECT_EQ(changes_.size(), 3u);
  bus.connect();
  run_until_changes(4);
  EXPECT_EQ(changes_.back(), Change::Connected);
  EXPECT_TRUE(bus.error().empty());
}

}  // namespace
}  // namespace parvell::platform::gtk
