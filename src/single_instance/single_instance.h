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
// Relaunch (after an update, or a restart the page asked for): the old instance is still
// listening when the new process starts, and a normal start would hand over to it and end. The
// old instance therefore passes its listening socket itself to the new process, as descriptor
// Options::inherited_listener. `start` adopts a descriptor there only when it is a listening Unix
// socket bound to this very path, in a socket file of this user: something a launch can only
// have when the running instance gave it. Nothing in the environment decides it.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvell::single_instance {

// What a later launch sends: its working directory, its arguments (the program path first) and
// the activation token its launcher gave it, if any.
struct HandOver {
  std::string cwd;
  std::vector<std::string> args;
  // The launcher's startup-notification id (X11) or activation token (Wayland), with which the
  // running instance presents its window; empty for none. Always passes is_activation_token().
  std::string activation_token = {};

  friend bool operator==(const HandOver&, const HandOver&) = default;
};

// The longest activation token accepted.
inline constexpr std::size_t kMaxActivationToken = 256;

// Whether `token` may be used as an activation token: 1 to kMaxActivationToken bytes of
// printable ASCII (0x20 to 0x7e). Anything else is dropped, not repaired.
bool is_activation_token(std::string_view token);

// The message on the wire: an optional header, then cwd, two NUL bytes, the arguments separated
// by single NUL bytes, no terminator. Every part is made valid UTF-8 first (invalid bytes become
// U+FFFD). The header is there only when the launch has a token: an RS byte (0x1e),
// "activation-token=" and the token, another RS byte. A working directory never starts with RS
// (getcwd answers absolute paths), so a message of an older launch, without the header, reads
// as before; an older instance reads the header as part of a working directory it ignores.
std::string encode_hand_over(const HandOver& message);

// Reads a message. Invalid UTF-8 is replaced by U+FFFD; a leading header is taken off (a token
// that fails is_activation_token() is dropped, unknown fields are ignored); the text is split at
// the first pair of NUL bytes, and the rest at every NUL byte (an empty rest gives no
// arguments). Returns nullopt for a message without a pair of NUL bytes or with an unclosed
// header, which is not a hand-over (an empty connection is also how a relaunch probes whether
// the old listener is still there).
std::optional<HandOver> decode_hand_over(std::string_view bytes);

// The current process's launch: getcwd (empty if it fails), argv, and the launcher's token from
// DESKTOP_STARTUP_ID, else XDG_ACTIVATION_TOKEN (dropped unless is_activation_token()).
HandOver current_launch(int argc, const char* const* argv);

// "<dir>/<identifier with '.' and '-' replaced by '_'>_si.sock".
std::string socket_path_in(std::string_view dir, std::string_view identifier);
// socket_path_in($XDG_RUNTIME_DIR if set and absolute, else "/tmp", identifier).
std::string socket_path(std::string_view identifier);

// Whether `fd` is a listening Unix stream socket bound to `path`, whose socket file belongs to
// this user.
bool is_listener_for(int fd, const std::string& path);

enum class Outcome {
  HandedOver,  // another instance has the launch; the caller exits with status 0
  Listening,   // this process is the instance; hand-overs reach the callback
  Unmanaged,   // neither: the process runs without single-instance handling
};

class SingleInstance {
 public:
  // Called on a background-runtime thread, once per hand-over, one after another.
  using Callback = std::function<void(HandOver launch)>;

  struct Options {
    std::string socket_path;
    // A descriptor that may hold the listening socket handed down by a relaunch (-1: none).
    // It is adopted only when is_listener_for() says so; anything else there is left alone.
    int inherited_listener = -1;
    std::chrono::milliseconds lock_wait{5000};
  };

  SingleInstance();
  // Stops the listener (see stop()).
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Decides this launch: adopts a listening socket handed down by a relaunch, hands `launch`
  // over to a running instance, or becomes the instance and starts the listener on the
  // background runtime. Call once, from the main thread, before
  // any window exists. Failures are logged; the outcome says what to do next.
  Outcome start(const Options& options, const HandOver& launch, Callback callback);

  // Stops listening and waits until the listener has returned; the callback is not called
  // after stop() returns. The socket file stays in place. The program never calls it (the
  // listener lives as long as the process); tests do. Any thread but the callback's.
  void stop();

  // The listening socket while this instance listens (else -1), for a relaunch to hand down.
  int listening_descriptor() const;

 private:
  struct Listener;
  std::shared_ptr<Listener> listener_;
};

}  // namespace parvell::single_instance
