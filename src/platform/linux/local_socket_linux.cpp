// Local stream sockets on Linux: AF_UNIX sockets, SO_PEERCRED, SO_RCVTIMEO and poll(2) for the
// bounded reads.
#include "platform/local_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace parvell::platform {
namespace {

// Opens, accepts, checks and reads AF_UNIX stream sockets that are named by a file path.
// connect_local and listen_local build the address with make_address, which refuses a path that is
// empty or too long before any socket is made. A server goes from listen_local to accept_local and
// puts a failed accept's error to classify_accept_failure; a client puts a failed connect's error
// to is_absent_listener. Errors travel as errno values, and OwnedFd carries the descriptors, so an
// early return leaves none open.
bool make_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // sun_path has 108 bytes on Linux, so a path of 107 fits with its NUL and one of 108 is refused.
  // An empty path would start with that NUL, which marks an abstract name instead of a file.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

}  // namespace

bool fits_local_socket_address(const std::string& path) {
  sockaddr_un address;
  return make_address(path, address);
}

OwnedFd connect_local(const std::string& path, int& error) {
  error = 0;
  sockaddr_un address;
  if (!make_address(path, address)) {
    error = ENAMETOOLONG;
    return {};
  }
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) {
    error = errno;
    return {};
  }
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = errno;
    return {};
  }
  return fd;
}

// ENOENT means no file at the path, ECONNREFUSED a socket file that nobody listens on, as an ended
// server can leave behind.
bool is_absent_listener(int error) {
  return error == ENOENT || error == ECONNREFUSED;
}

// Binding fails if the path already exists, because nothing is unlinked here first. On failure
// step holds the words to go before the path, and error the errno; on success step is left as it
// was.
OwnedFd listen_local(const std::string& path, int& error, std::string_view& step) {
  error = 0;
  sockaddr_un address;
  if (!make_address(path, address)) {
    error = ENAMETOOLONG;
    step = "could not bind";
    return {};
  }
  OwnedFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Use this straight after the failing call: it reads errno, which a later call may change.
  auto fail = [&](std::string_view failed) {
    error = errno;
    step = failed;
    return OwnedFd();
  };
  if (!fd) return fail("could not create a socket for");
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return fail("could not bind");
  }
  // Owner only, before anyone can connect: until listen() a connection is refused.
  if (::chmod(path.c_str(), 0600) != 0) return fail("could not restrict");
  if (::listen(fd.get(), 16) != 0) return fail("could not listen on");
  return fd;
}

bool is_local_listener_for(int fd, const std::string& path) {
  if (fd < 0) return false;
  struct stat fd_status {};
  if (::fstat(fd, &fd_status) != 0 || !S_ISSOCK(fd_status.st_mode)) return false;
  int value = 0;
  socklen_t length = sizeof(value);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX) {
    return false;
  }
  // getsockopt overwrites length with the size it wrote, so it is set again before the next call.
  length = sizeof(value);
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &value, &length) != 0 || value != SOCK_STREAM) {
    return false;
  }
  length = sizeof(value);
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &value, &length) != 0 || value != 1) {
    return false;
  }
  sockaddr_un bound{};
  socklen_t bound_length = sizeof(bound);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) return false;
  if (bound.sun_family != AF_UNIX || bound_length <= offsetof(sockaddr_un, sun_path)) return false;
  // An abstract name begins with NUL, so it reads as empty here and matches no real path.
  std::string_view bound_path(bound.sun_path, ::strnlen(bound.sun_path, sizeof(bound.sun_path)));
  if (bound_path != path) return false;
  struct stat file_status {};
  if (::lstat(path.c_str(), &file_status) != 0) return false;
  return S_ISSOCK(file_status.st_mode) && file_status.st_uid == ::geteuid();
}

OwnedFd accept_local(int listener, int& error) {
  OwnedFd client(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
  error = client ? 0 : errno;
  return client;
}

AcceptFailure classify_accept_failure(int error) {
  if (error == EINTR || error == ECONNABORTED) return AcceptFailure::Again;
  if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
    return AcceptFailure::Exhausted;
  }
  return AcceptFailure::Fatal;
}

// Wakes a thread blocked in accept_local with EINVAL, which classify_accept_failure answers as
// Fatal. The descriptor stays open, so its number cannot go to another file while that thread
// still uses it.
void shut_down(int listener) {
  ::shutdown(listener, SHUT_RDWR);
}

void keep_from_children(int fd) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

std::optional<unsigned> peer_user(int socket) {
  auto peer = peer_of(socket);
  if (!peer) return std::nullopt;
  return peer->user;
}

std::optional<Peer> peer_of(int socket) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  return Peer{credentials.uid, static_cast<int>(credentials.pid)};
}

int make_socket_pair(OwnedFd& one, OwnedFd& other) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return errno;
  one.reset(ends[0]);
  other.reset(ends[1]);
  return 0;
}

SocketType socket_type(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0) return SocketType::NotASocket;
  return type == SOCK_STREAM ? SocketType::Stream : SocketType::Other;
}

int send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE.
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return 0;
}

// Reads until the peer closes its sending side. The timeout bounds each wait for bytes, and a zero
// one sets no limit.
std::optional<std::string> receive_all(int fd, std::size_t max_bytes,
                                       std::chrono::seconds timeout) {
  timeval limit{static_cast<time_t>(timeout.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  std::string bytes;
  char buffer[16384];
  while (true) {
    ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // timed out or reset
    }
    bytes.append(buffer, static_cast<std::size_t>(got));
    if (bytes.size() > max_bytes) return std::nullopt;
  }
  return bytes;
}

// Returns what came before the first newline and drops what arrived after it. A timeout, an end or
// an error returns the bytes so far, so a cut-off line looks like a whole one.
std::string receive_line(int fd, std::size_t max_bytes,
                         std::optional<std::chrono::milliseconds> timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = timeout ? Clock::now() + *timeout : Clock::time_point::max();
  std::string line;
  while (line.find('\n') == std::string::npos && line.size() <= max_bytes) {
    if (timeout) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      // The cast cuts 0.6 ms to 0, which ends the wait here; a negative value would make poll wait
      // without limit.
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
    }
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line.substr(0, line.find('\n'));
}

unsigned own_user() {
  return ::geteuid();
}

std::string working_directory() {
  std::string buffer(256, '\0');
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.c_str();
    // Sizes double from 256 bytes; 2 MiB is the last one tried.
    if (errno != ERANGE || buffer.size() > (std::size_t{1} << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace parvell::platform
