// Single-instance handling over a Unix-domain socket (POSIX; no toolkit code).
//
// The first launch listens on a rendezvous socket; a later launch connects, hands over its
// working directory and arguments, and ends with status 0 before it creates any window or tray
// icon. The socket lives in $XDG_RUNTIME_DIR (else /tmp) as "<identifier with '.' and '-' as
// '_'>_si.sock", with mode 0600. Both ends check the other's user id (SO_PEERCRED): the
// listener ignores connections from other users, and a launch never hands its arguments to a
// listener run by another user. An exclusive lock on "<socket>.lock" around the
// connect/remove/bind sequence makes two launches at the same instant end with exactly one
// listener.
//
// Relaunch after an update: the old instance is still listening when the new version starts,
// and a normal start would hand over to it and end. The relaunching code therefore sets the
// environment variable kTakeOverVariable ("1") for the new process; `launch_mode_from_environment`
// reads and clears it, and with LaunchMode::TakeOver `start` does not hand over: it waits
// (bounded by Options::take_over_wait) for the old listener to go away and then removes the
// socket and listens itself, whether or not the old instance has gone by then.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvell::app {

// What a later launch sends: its working directory and its arguments, the program path first.
struct HandOver {
  std::string cwd;
  std::vector<std::string> args;

  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The message on the wire: cwd, two NUL bytes, the arguments separated by single NUL bytes, no
// terminator. Every part is made valid UTF-8 first (invalid bytes become U+FFFD).
std::string encode_hand_over(const HandOver& message);

// Reads a message. Invalid UTF-8 is replaced by U+FFFD; the text is split at the first pair of
// NUL bytes, and the rest at every NUL byte (an empty rest gives no arguments). Returns nullopt
// for a message without a pair of NUL bytes, which is not a hand-over (an empty connection is
// also how a relaunch probes whether the old listener is still there).
std::optional<HandOver> decode_hand_over(std::string_view bytes);

// Replaces every maximal invalid UTF-8 sequence with U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The current process's launch: getcwd (empty if it fails) and argv.
HandOver current_launch(int argc, const char* const* argv);

// "<dir>/<identifier with '.' and '-' replaced by '_'>_si.sock".
std::string socket_path_in(std::string_view dir, std::string_view identifier);
// socket_path_in($XDG_RUNTIME_DIR if set and absolute, else "/tmp", identifier).
std::string socket_path(std::string_view identifier);

inline constexpr const char* kTakeOverVariable = "PARVELL_SINGLE_INSTANCE_TAKE_OVER";

enum class LaunchMode { Normal, TakeOver };

// LaunchMode::TakeOver when kTakeOverVariable is "1". Clears the variable either way, so that
// programs started later by this one do not inherit it. Call on the main thread before any
// other thread reads the environment.
LaunchMode launch_mode_from_environment();

enum class Outcome {
  HandedOver,  // another instance has the launch; the caller exits with status 0
  Listening,   // this process is the instance; hand-overs reach the callback
  Unmanaged,   // neither: the process runs without single-instance handling
};

class SingleInstance {
 public:
  // Called on a background-runtime thread, once per hand-over, one after another.
  using Callback = std::function<void(std::vector<std::string> args, std::string cwd)>;

  struct Options {
    std::string socket_path;
    LaunchMode mode = LaunchMode::Normal;
    std::chrono::milliseconds take_over_wait{10000};
    std::chrono::milliseconds lock_wait{5000};
  };

  SingleInstance();
  // Stops the listener (see stop()).
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Decides this launch: hands `launch` over to a running instance, or becomes the instance
  // and starts the listener on the background runtime. Call once, from the main thread, before
  // any window exists. Failures are logged; the outcome says what to do next.
  Outcome start(const Options& options, const HandOver& launch, Callback callback);

  // Stops listening and waits until the listener has returned; the callback is not called
  // after stop() returns. The socket file stays in place. The program never calls it (the
  // listener lives as long as the process); tests do. Any thread but the callback's.
  void stop();

 private:
  struct Listener;
  std::shared_ptr<Listener> listener_;
};

}  // namespace parvell::app
