// Local stream sockets (Unix domain sockets on Linux): at a path of the file system for the
// single instance (connecting, listening owner-only, accepting, the user at the other end), and
// as a connected pair for the installation's privileged helper; sending and receiving with
// bounds in time and size. Each platform implements them (platform/linux/local_socket_linux.cpp).
// Every descriptor made here is kept from programs the process starts. Any thread.
//
// Functions that answer an `int` answer 0 on success, else the error number of the failure.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace parvell::platform {

// Whether `path` can be a local socket's address (not empty, and short enough).
bool fits_local_socket_address(const std::string& path);

// Connects to the socket listening at `path`. On failure the descriptor is empty and `error`
// holds why; is_absent_listener(error) tells that nobody listens there.
OwnedFd connect_local(const std::string& path, int& error);

// Whether a failure of connect_local or send_all means that nothing listens at the path any more.
bool is_absent_listener(int error);

// A socket listening at `path` (which must not exist), which only its owner may connect to:
// its mode is set before it listens, and until then connections are refused. On failure the
// descriptor is empty, `error` holds why and `step` names the step that failed, in the words
// "could not create a socket for", "could not bind", "could not restrict", "could not listen on".
OwnedFd listen_local(const std::string& path, int& error, std::string_view& step);

// Whether `fd` is a socket listening at `path`, and the file at `path` a socket of this user.
bool is_local_listener_for(int fd, const std::string& path);

// The next connection to `listener`. On failure the descriptor is empty and `error` holds why.
OwnedFd accept_local(int listener, int& error);

// What a failed accept_local means for the listener.
enum class AcceptFailure {
  Again,      // interrupted, or the peer went before it was taken: accept again
  Exhausted,  // out of descriptors or memory for now: accept again after a pause
  Fatal,      // the listener cannot go on
};
AcceptFailure classify_accept_failure(int error);

// Wakes a thread blocked in accept_local on `listener` (its call fails) without closing it.
void shut_down(int listener);

// Keeps an inherited descriptor from programs this process starts.
void keep_from_children(int fd);

// The user id of the process at the other end of a connected local socket.
std::optional<unsigned> peer_user(int socket);

// Who is at the other end of a connected local socket: its user id and its process id, as they
// were when it connected.
struct Peer {
  unsigned user = 0;
  int process = -1;
};
std::optional<Peer> peer_of(int socket);

// Two connected local stream sockets, both kept from programs this process starts (hand one
// down explicitly).
int make_socket_pair(OwnedFd& one, OwnedFd& other);

enum class SocketType { NotASocket, Stream, Other };
// What kind of socket `fd` is, if it is one.
SocketType socket_type(int fd);

// Writes all of `data`; a peer that has gone raises no signal, the call answers the error.
int send_all(int fd, std::string_view data);

// Reads what the peer sent until it closes its end, at most `max_bytes` (nothing when it sends
// more), each read waiting at most `timeout`. Nothing when a read timed out or failed.
std::optional<std::string> receive_all(int fd, std::size_t max_bytes, std::chrono::seconds timeout);

// Reads from `fd` up to the first newline and answers the text before it: all that came when the
// peer closed its end, a read failed, more than `max_bytes` came without a newline, or
// `timeout` (none: no limit) ran out first.
std::string receive_line(int fd, std::size_t max_bytes,
                         std::optional<std::chrono::milliseconds> timeout);

// The user this process runs as, as peer_user names a peer.
unsigned own_user();

// The process's working directory; empty when it cannot be read.
std::string working_directory();

}  // namespace parvell::platform
