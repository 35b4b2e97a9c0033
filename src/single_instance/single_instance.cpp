/*
 * Lets one running instance per user and path receive the later launches over a Unix stream
 * socket. A launch first looks for a listening socket it inherited; otherwise, under a file lock,
 * it connects to the path and sends its encoded working directory, arguments and activation token,
 * or binds the path itself when nobody answers. The listening side accepts on a background task,
 * reads one message per connection up to its end, decodes it and passes it to the callback on that
 * task. Stopping wakes the task and waits for it before the socket is closed.
 */
#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "common/runtime.h"
#include "common/unicode.h"
#include "logging/log.h"
#include "platform/base_directories.h"
#include "platform/system.h"

namespace parvell::app {
namespace {

constexpr std::string_view kTarget = "single_instance";
// Far above any real command line; a peer that sends more is not a launch of this program.
constexpr std::size_t kMaxMessage = std::size_t{4} << 20;
// One listener serves every launch in turn, so a peer that never closes must not hold it.
constexpr int kReadTimeoutSeconds = 5;

std::string errno_text(int err) {
  return std::system_category().message(err);
}

// Sole owner of a descriptor, with -1 for none. Declaring the moves removes the copies, so two
// objects cannot close the same number.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// Refuses an empty path and one that leaves no room for the closing NUL, which the zeroed
// structure supplies. With the 108 bytes Linux gives sun_path, 107 characters fit and 108 are
// refused.
bool make_address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  path.copy(address.sun_path, path.size());
  return true;
}

std::optional<uid_t> peer_uid(int fd) {
  return platform::peer_user(fd);
}

// An exclusive flock on "<socket>.lock", held around connect/remove/bind so that launches at
// the same instant take turns. The file is never removed: removing lock files reopens the race.
class RendezvousLock {
 public:
  // Polls every 10 ms because a blocking flock has no time limit. The first attempt comes before
  // the deadline is looked at, so a wait of zero still takes a free lock. An errno other than
  // EWOULDBLOCK or EINTR gives up at once.
  RendezvousLock(const std::string& socket_path, std::chrono::milliseconds wait) {
    std::string path = socket_path + ".lock";
    fd_ = Fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd_.valid()) {
      logging::debug(kTarget, "no lock file " + path + ": " + errno_text(errno));
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > deadline) {
        logging::warn(kTarget, "could not lock " + path + "; going on without the lock");
        fd_.reset();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Closing the file releases the lock.

 private:
  Fd fd_;
};

struct Connection {
  Fd fd;
  int error = 0;  // 0 when connected
};

// Leaves either a valid descriptor with error 0, or no descriptor and the errno that start()
// judges with is_absent(). An unusable path, even an empty one, is reported as ENAMETOOLONG.
Connection connect_to(const std::string& path) {
  Connection result;
  sockaddr_un address;
  if (!make_address(path, address)) {
    result.error = ENAMETOOLONG;
    return result;
  }
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    result.error = errno;
    return result;
  }
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    result.error = errno;
    return result;
  }
  result.fd = std::move(fd);
  return result;
}

// Writes everything; MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE. Returns 0 or the
// errno of the failure.
int send_all(int fd, std::string_view data) {
  // A stream socket may take only part of the data, so each round drops what was sent and goes on
  // with the rest.
  while (!data.empty()) {
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return 0;
}

// ENOENT means there is no socket file, ECONNREFUSED that a file is there but nobody listens on
// it. Only these two let start() replace what is at the path; after another error someone may
// still be using it.
bool is_absent(int err) {
  return err == ENOENT || err == ECONNREFUSED;
}

// Opens and closes the optional header in front of the working directory. A message without it
// starts directly with the directory.
constexpr char kHeaderMark = '\x1e';
constexpr std::string_view kTokenField = "activation-token=";
// Room for the token field and a few fields of later versions; more is not a launch.
constexpr std::size_t kMaxHeader = 4096;

}  // namespace

// The printable ASCII range keeps out both the header mark (0x1e) and NUL, so a token can neither
// end the header early nor be mistaken for a separator. Bytes above 0x7e fail whether char is
// signed or not.
bool is_activation_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxActivationToken) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Layout: optional header, working directory, two NULs, then the arguments with one NUL between
// them. With token "abc", directory "/tmp" and arguments "p" and "-x" the bytes are 0x1e,
// "activation-token=abc", 0x1e, "/tmp", NUL, NUL, "p", NUL, "-x". An invalid token only drops the
// header; the launch is still sent.
std::string encode_hand_over(const HandOver& message) {
  std::string out;
  if (is_activation_token(message.activation_token)) {
    out += kHeaderMark;
    out += kTokenField;
    out += message.activation_token;
    out += kHeaderMark;
  }
  out += to_valid_utf8(message.cwd);
  out.append(2, '\0');
  for (std::size_t i = 0; i < message.args.size(); ++i) {
    if (i > 0) out += '\0';
    out += to_valid_utf8(message.args[i]);
  }
  return out;
}

std::optional<HandOver> decode_hand_over(std::string_view bytes) {
  // The views below point into this string, so it has to live until the function returns.
  std::string decoded = to_valid_utf8(bytes);
  std::string_view text = decoded;
  HandOver message;
  if (!text.empty() && text.front() == kHeaderMark) {
    std::size_t end = text.find(kHeaderMark, 1);
    // For the token "abc" the field has 17 + 3 = 20 characters and the closing mark is at index
    // 21. A header that is never closed, or is too long, rejects the whole message.
    if (end == std::string_view::npos || end > kMaxHeader) return std::nullopt;
    std::string_view field = text.substr(1, end - 1);
    // An unknown field or an invalid token is skipped without rejecting the launch, so headers
    // with other fields can still be read.
    if (field.starts_with(kTokenField)) {
      std::string_view token = field.substr(kTokenField.size());
      if (is_activation_token(token)) message.activation_token = token;
    }
    text.remove_prefix(end + 1);
  }
  // The length is given because a view built from the bare literal would end at its first NUL. The
  // first pair ends the directory; an empty directory gives position 0.
  std::size_t pair = text.find(std::string_view("\0\0", 2));
  if (pair == std::string::npos) return std::nullopt;
  message.cwd = text.substr(0, pair);
  std::string_view rest = text.substr(pair + 2);
  // Nothing after the pair means no arguments; the loop below would turn it into one empty
  // argument.
  if (rest.empty()) return message;
  while (true) {
    std::size_t nul = rest.find('\0');
    // Without a further NUL, substr takes the whole remainder as the last argument. "a" followed
    // by a NUL thus gives "a" and then an empty argument.
    message.args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return message;
}

// Collects what encode_hand_over() sends, with argv[0] as the first argument.
HandOver current_launch(int argc, const char* const* argv) {
  HandOver launch;
  std::string buffer(256, '\0');
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      launch.cwd = buffer.c_str();
      break;
    }
    // ERANGE means the buffer is too small, so it doubles from 256 bytes. At exactly 1 MiB it
    // grows once more, so 2 MiB is the last size tried. After another error, or past that size,
    // the directory stays empty.
    if (errno != ERANGE || buffer.size() > (std::size_t{1} << 20)) break;
    buffer.resize(buffer.size() * 2);
  }
  for (int i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* token = std::getenv(name);
    if (token == nullptr || *token == '\0') continue;
    if (is_activation_token(token)) {
      launch.activation_token = token;
    } else {
      logging::debug(kTarget, std::string("ignored the launch's ") + name + ": not a token");
    }
    // The first variable that is set and not empty decides, even when its value was refused above;
    // the second is then not consulted.
    break;
  }
  return launch;
}

// Dots and dashes of the identifier become underscores: "/run/user/1000" and "a.b-c" give
// "/run/user/1000/a_b_c_si.sock". Each launch has to arrive at the same path, or it will not find
// the running instance.
std::string socket_path_in(std::string_view dir, std::string_view identifier) {
  std::string name(identifier);
  for (char& c : name) {
    if (c == '.' || c == '-') c = '_';
  }
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  return path + name + "_si.sock";
}

std::string socket_path(std::string_view identifier) {
  auto runtime_dir = paths::resolve_base_directory(paths::BaseDirectory::Runtime, identifier,
                                                   paths::process_directory_environment());
  return socket_path_in(runtime_dir ? *runtime_dir : "/tmp", identifier);
}

// Tells whether an inherited number really is the listening socket for this path. A process
// started normally may have something unrelated open at that number, so domain, type, listening
// state and bound address are each checked before start() adopts it.
bool is_listener_for(int fd, const std::string& path) {
  if (fd < 0) return false;
  struct stat fd_status {};
  if (::fstat(fd, &fd_status) != 0 || !S_ISSOCK(fd_status.st_mode)) return false;
  int value = 0;
  socklen_t length = sizeof(value);
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &value, &length) != 0 || value != AF_UNIX) {
    return false;
  }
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
  // A length that does not reach past the family field means the socket was never bound to a name.
  if (bound.sun_family != AF_UNIX || bound_length <= offsetof(sockaddr_un, sun_path)) return false;
  // The kernel may fill sun_path without a closing NUL, so the search is limited to the array.
  std::string_view bound_path(bound.sun_path, ::strnlen(bound.sun_path, sizeof(bound.sun_path)));
  if (bound_path != path) return false;
  struct stat file_status {};
  // The path must still be a socket file of this user, since later launches connect through it.
  // lstat does not follow a symbolic link, so a link there fails the test.
  if (::lstat(path.c_str(), &file_status) != 0) return false;
  return S_ISSOCK(file_status.st_mode) && file_status.st_uid == ::geteuid();
}

// Shared between SingleInstance and the background task, so it outlives whichever lets go first.
// The mutex guards stopping and finished; the socket and callback are set before the task starts.
struct SingleInstance::Listener {
  Fd socket;
  Callback callback;
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool stopping = false;
  bool finished = false;

  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Serves one connection at a time, so a slow sender or a long callback delays the launches
  // queued behind it. Stopping is looked at only after accept fails; a connection already accepted
  // is handled to its end first.
  void run() {
    const uid_t own_uid = ::geteuid();
    while (true) {
      Fd client(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.valid()) {
        int err = errno;
        if (is_stopping()) break;
        if (err == EINTR || err == ECONNABORTED) continue;
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
          // The waiting connection stays queued when descriptors or memory run out, so accept
          // would fail again at once; the pause avoids a busy loop.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        logging::warn(kTarget, "the single-instance listener stops: " + errno_text(err));
        break;
      }
      std::optional<uid_t> peer = peer_uid(client.get());
      if (!peer || *peer != own_uid) {
        logging::warn(kTarget, "ignored a connection from another user");
        continue;
      }
      std::optional<HandOver> message = read_message(client.get());
      if (!message) {
        logging::debug(kTarget, "ignored a connection that sent no launch");
        continue;
      }
      callback(std::move(*message));
    }
    // Set on each way out of the loop, including an accept error, so that stop() does not wait for
    // a task that has already ended.
    std::lock_guard lock(mutex);
    finished = true;
    finished_changed.notify_all();
  }

  // The sender marks the end of its message by closing, so only a clean end of stream leads to
  // decoding. The timeout applies to each wait for data, and the size is checked after each block
  // of up to 16 KiB is appended.
  static std::optional<HandOver> read_message(int fd) {
    timeval timeout{kReadTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string bytes;
    char buffer[16384];
    while (true) {
      ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got == 0) break;
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;  // timed out or reset: not a complete launch
      }
      bytes.append(buffer, static_cast<std::size_t>(got));
      if (bytes.size() > kMaxMessage) return std::nullopt;
    }
    return decode_hand_over(bytes);
  }
};

SingleInstance::SingleInstance() = default;

// The listener keeps ownership: the caller may pass the number on but must not close it. Answers
// -1 when nothing is listening.
int SingleInstance::listening_descriptor() const {
  return listener_ ? listener_->socket.get() : -1;
}

SingleInstance::~SingleInstance() {
  stop();
}

// Must not be called from the callback, which runs on the very task this waits for. Calling it
// again does nothing. The socket file stays; the next launch is refused there and replaces it.
void SingleInstance::stop() {
  if (!listener_) return;
  {
    std::lock_guard lock(listener_->mutex);
    // Set before the shutdown, so that the woken task sees a requested stop and not an accept
    // error to warn about.
    listener_->stopping = true;
  }
  // Wakes the blocked accept (it fails with EINVAL) without closing the descriptor under it.
  ::shutdown(listener_->socket.get(), SHUT_RDWR);
  std::unique_lock lock(listener_->mutex);
  listener_->finished_changed.wait(lock, [&] { return listener_->finished; });
  // Closed only once the task has finished; earlier, the number could be reused while accept still
  // works on it.
  listener_->socket.reset();
  // The mutex lives inside the listener, so it has to be released before the last reference may
  // go.
  lock.unlock();
  listener_.reset();
}

// Listening means this process now receives launches, HandedOver that the launch was written to
// the running instance, which sends no reply. Unmanaged means neither could be arranged.
Outcome SingleInstance::start(const Options& options, const HandOver& launch, Callback callback) {
  const std::string& path = options.socket_path;
  sockaddr_un address;
  if (!make_address(path, address)) {
    logging::warn(kTarget, "single-instance socket path unusable: " + path);
    return Outcome::Unmanaged;
  }

  // Comes before the connect below: the inherited socket already listens, so connecting would
  // succeed and this process would hand its launch to itself.
  if (is_listener_for(options.inherited_listener, path)) {
    // The instance that relaunched this process handed its socket down: listen on it, so that
    // no launch is ever refused in between. It must not reach programs started later.
    ::fcntl(options.inherited_listener, F_SETFD, FD_CLOEXEC);
    auto listener = std::make_shared<Listener>();
    // From here the listener owns the inherited descriptor and closes it in stop().
    listener->socket = Fd(options.inherited_listener);
    listener->callback = std::move(callback);
    listener_ = listener;
    Runtime::global().spawn_blocking([listener] { listener->run(); });
    logging::debug(kTarget, "took over the single-instance socket " + path);
    return Outcome::Listening;
  }

  // Held until the function returns, past listen(). If it were released between bind and listen,
  // the next launch would be refused, take the new socket file for a leftover and remove it.
  RendezvousLock lock(path, options.lock_wait);

  {
    Connection connection = connect_to(path);
    if (connection.fd.valid()) {
      std::optional<uid_t> peer = peer_uid(connection.fd.get());
      if (!peer || *peer != ::geteuid()) {
        logging::warn(kTarget, "the single-instance socket " + path +
                                   " belongs to another user; running without single instance");
        return Outcome::Unmanaged;
      }
      int err = send_all(connection.fd.get(), encode_hand_over(launch));
      if (err == 0) {
        // Closing ends the stream, which tells the receiver that the message is complete.
        connection.fd.reset();
        return Outcome::HandedOver;
      }
      if (!is_absent(err)) {
        logging::warn(kTarget, "could not hand the launch over: " + errno_text(err));
        return Outcome::Unmanaged;
      }
    } else if (!is_absent(connection.error)) {
      logging::warn(kTarget, "could not reach the single-instance socket " + path + ": " +
                                 errno_text(connection.error));
      return Outcome::Unmanaged;
    }
  }

  // Nobody listens: whatever is at the path is left over from an earlier run.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    logging::debug(kTarget, "could not remove " + path + ": " + errno_text(errno));
  }
  auto listener = std::make_shared<Listener>();
  listener->socket = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // Reads errno when called, so it has to follow the failed call directly. Returning drops the
  // only reference to the listener and closes its socket.
  auto fail = [&](std::string_view step) {
    logging::warn(kTarget, std::string(step) + " " + path + ": " + errno_text(errno) +
                               "; running without single instance");
    return Outcome::Unmanaged;
  };
  if (!listener->socket.valid()) return fail("could not create a socket for");
  if (::bind(listener->socket.get(), reinterpret_cast<const sockaddr*>(&address),
             sizeof(address)) != 0) {
    return fail("could not bind");
  }
  // Owner only, before anyone can connect: until listen() a connection is refused.
  if (::chmod(path.c_str(), 0600) != 0) return fail("could not restrict");
  // Launches that arrive before the task runs, or while it serves another, wait in this queue.
  if (::listen(listener->socket.get(), 16) != 0) return fail("could not listen on");

  listener->callback = std::move(callback);
  listener_ = listener;
  // The task holds its own reference, and the callback is already in place, as a launch may be
  // waiting by now.
  Runtime::global().spawn_blocking([listener] { listener->run(); });
  return Outcome::Listening;
}

}  // namespace parvell::app
