/*
 * Settles at start-up whether this process hands its launch to a running instance, becomes the
 * listening instance, or runs without either. The launch is packed into one byte string, sent over
 * a local socket, and unpacked by the listener, which passes it to the callback. A listening
 * socket handed down by a restarting instance is tried first; otherwise connecting, removing the
 * leftover socket file and binding happen in that order under a file lock. The listener runs on a
 * background thread and shares its state with the owning object, whose stop waits for that thread
 * before closing the socket.
 */
#include "single_instance/single_instance.h"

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
#include "platform/file.h"
#include "platform/local_socket.h"
#include "platform/system.h"

namespace parvell::single_instance {
namespace {

constexpr std::string_view kTarget = "single_instance";
// Far above any real command line; a peer that sends more is not a launch of this program.
constexpr std::size_t kMaxMessage = std::size_t{4} << 20;
// One listener serves every launch in turn, so a peer that never closes must not hold it.
constexpr int kReadTimeoutSeconds = 5;

std::string errno_text(int err) {
  return std::system_category().message(err);
}

using platform::OwnedFd;

std::optional<unsigned> peer_uid(int fd) {
  return platform::peer_user(fd);
}

// An exclusive flock on "<socket>.lock", held around connect/remove/bind so that launches at
// the same instant take turns. The file is never removed: removing lock files reopens the race.
class RendezvousLock {
 public:
  // Polls with a non-blocking attempt every 10 ms until `wait` has passed. The constructor reports
  // no failure to its caller: without the lock, fd_ is empty and the start goes on.
  RendezvousLock(const std::string& socket_path, std::chrono::milliseconds wait) {
    std::string path = socket_path + ".lock";
    int error = 0;
    fd_ = platform::open_lock_file(path, error);
    if (!fd_) {
      logging::debug(kTarget, "no lock file " + path + ": " + errno_text(error));
      return;
    }
    auto deadline = std::chrono::steady_clock::now() + wait;
    while ((error = platform::try_lock(fd_.get())) != 0) {
      // Only a lock held elsewhere or an interrupted call is tried again; any other error gives up
      // at once. The deadline is checked after a failed attempt, so even a zero wait tries once.
      if ((error != EWOULDBLOCK && error != EINTR) || std::chrono::steady_clock::now() > deadline) {
        logging::warn(kTarget, "could not lock " + path + "; going on without the lock");
        fd_.reset();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Closing the file releases the lock.

 private:
  OwnedFd fd_;
};

constexpr char kHeaderMark = '\x1e';
constexpr std::string_view kTokenField = "activation-token=";
// Room for the token field and a few fields of later versions; more is not a launch.
constexpr std::size_t kMaxHeader = 4096;

}  // namespace

// The range shuts out RS (0x1e) and NUL, so a token can neither close the header early nor be
// taken for a separator. Bytes from 0x80 up fail too, whether char is signed or not.
bool is_activation_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxActivationToken) return false;
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// For cwd "/a" and arguments "p" and "x" without a token, the bytes are "/a", NUL, NUL, "p", NUL,
// "x". A token that fails the check is left out together with its header, and the launch is still
// sent.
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
  std::string decoded = to_valid_utf8(bytes);
  std::string_view text = decoded;
  HandOver message;
  if (!text.empty() && text.front() == kHeaderMark) {
    // The search starts at 1 to pass the opening mark. With the token "abc" the field takes
    // indexes 1 to 20, the closing mark is at 21, and 22 bytes are removed below.
    std::size_t end = text.find(kHeaderMark, 1);
    if (end == std::string_view::npos || end > kMaxHeader) return std::nullopt;
    std::string_view field = text.substr(1, end - 1);
    if (field.starts_with(kTokenField)) {
      std::string_view token = field.substr(kTokenField.size());
      if (is_activation_token(token)) message.activation_token = token;
    }
    text.remove_prefix(end + 1);
  }
  // The explicit length 2 is needed: built from the bare literal, the view would end at the first
  // NUL, be empty, and match at index 0.
  std::size_t pair = text.find(std::string_view("\0\0", 2));
  if (pair == std::string::npos) return std::nullopt;
  message.cwd = text.substr(0, pair);
  std::string_view rest = text.substr(pair + 2);
  if (rest.empty()) return message;
  while (true) {
    std::size_t nul = rest.find('\0');
    // When no NUL is left, substr(0, npos) takes the whole remainder, so the last argument is
    // stored before the loop ends. A trailing NUL therefore yields a final empty argument.
    message.args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }
  return message;
}

HandOver current_launch(int argc, const char* const* argv) {
  HandOver launch;
  launch.cwd = platform::working_directory();
  for (int i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
  for (const char* name : {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"}) {
    const char* token = std::getenv(name);
    // An empty variable counts as unset, so the next name is tried. A non-empty one ends the
    // search even when its value is rejected.
    if (token == nullptr || *token == '\0') continue;
    if (is_activation_token(token)) {
      launch.activation_token = token;
    } else {
      logging::debug(kTarget, std::string("ignored the launch's ") + name + ": not a token");
    }
    break;
  }
  return launch;
}

// For example, "/run/user/1000" and "org.example.my-app" give
// "/run/user/1000/org_example_my_app_si.sock". The slash is added only when `dir` does not already
// end in one.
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
  auto runtime_dir = platform::resolve_base_directory(platform::BaseDirectory::Runtime, identifier,
                                                      platform::process_directory_environment());
  return socket_path_in(runtime_dir ? *runtime_dir : "/tmp", identifier);
}

bool is_listener_for(int fd, const std::string& path) {
  return platform::is_local_listener_for(fd, path);
}

// Held jointly by SingleInstance and the background task, so it outlives whichever lets go first.
// The socket and callback are set before the task starts; the mutex guards the two flags.
struct SingleInstance::Listener {
  OwnedFd socket;
  Callback callback;
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool stopping = false;
  bool finished = false;

  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  void run() {
    const unsigned own_uid = platform::own_user();
    while (true) {
      int err = 0;
      OwnedFd client = platform::accept_local(socket.get(), err);
      if (!client) {
        // Must come before the error is classified: the shutdown in stop() also makes accept fail,
        // and that is a normal end, not an error to log.
        if (is_stopping()) break;
        const auto failure = platform::classify_accept_failure(err);
        if (failure == platform::AcceptFailure::Again) continue;
        if (failure == platform::AcceptFailure::Exhausted) {
          // The pause keeps the loop from spinning while accept keeps failing for want of
          // resources.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          continue;
        }
        logging::warn(kTarget, "the single-instance listener stops: " + errno_text(err));
        break;
      }
      std::optional<unsigned> peer = peer_uid(client.get());
      // A peer whose user cannot be determined is refused like one of another user, before
      // anything is read from it.
      if (!peer || *peer != own_uid) {
        logging::warn(kTarget, "ignored a connection from another user");
        continue;
      }
      std::optional<HandOver> message = read_message(client.get());
      if (!message) {
        logging::debug(kTarget, "ignored a connection that sent no launch");
        continue;
      }
      // Runs without the mutex held, and the next connection is accepted only after it returns, so
      // a slow callback delays later launches.
      callback(std::move(*message));
    }
    std::lock_guard lock(mutex);
    // Also reached when the loop ends on an accept error, so a later stop() finds the flag set and
    // does not wait.
    finished = true;
    finished_changed.notify_all();
  }

  static std::optional<HandOver> read_message(int fd) {
    auto bytes = platform::receive_all(fd, kMaxMessage, std::chrono::seconds(kReadTimeoutSeconds));
    // A read that timed out or was reset is not a complete launch.
    if (!bytes) return std::nullopt;
    return decode_hand_over(*bytes);
  }
};

SingleInstance::SingleInstance() = default;

int SingleInstance::listening_descriptor() const {
  return listener_ ? listener_->socket.get() : -1;
}

SingleInstance::~SingleInstance() {
  stop();
}

// The order matters: the flag is set before the shutdown so that the woken loop sees it, and the
// descriptor is closed only once the loop no longer uses it. Called from the callback, it would
// wait for itself forever. A second call does nothing.
void SingleInstance::stop() {
  if (!listener_) return;
  {
    std::lock_guard lock(listener_->mutex);
    listener_->stopping = true;
  }
  // Wakes the blocked accept (it fails with EINVAL) without closing the descriptor under it.
  platform::shut_down(listener_->socket.get());
  std::unique_lock lock(listener_->mutex);
  listener_->finished_changed.wait(lock, [&] { return listener_->finished; });
  listener_->socket.reset();
  // The mutex is part of the Listener, which the next line may destroy, so it must be unlocked
  // first.
  lock.unlock();
  listener_.reset();
}

Outcome SingleInstance::start(const Options& options, const HandOver& launch, Callback callback) {
  const std::string& path = options.socket_path;
  if (!platform::fits_local_socket_address(path)) {
    logging::warn(kTarget, "single-instance socket path unusable: " + path);
    return Outcome::Unmanaged;
  }

  // This path takes no lock, since it neither connects nor touches the socket file. Ownership of
  // the descriptor is taken only after the check has passed.
  if (is_listener_for(options.inherited_listener, path)) {
    // The instance that relaunched this process handed its socket down: listen on it, so that
    // no launch is ever refused in between. It must not reach programs started later.
    platform::keep_from_children(options.inherited_listener);
    auto listener = std::make_shared<Listener>();
    listener->socket = OwnedFd(options.inherited_listener);
    listener->callback = std::move(callback);
    listener_ = listener;
    Runtime::global().spawn_blocking([listener] { listener->run(); });
    logging::debug(kTarget, "took over the single-instance socket " + path);
    return Outcome::Listening;
  }

  // Held until the function returns, so a launch waiting for it finds this one already listening
  // or gone on without a socket.
  RendezvousLock lock(path, options.lock_wait);

  {
    int connect_error = 0;
    OwnedFd connection = platform::connect_local(path, connect_error);
    if (connection) {
      // Checked before sending, so that the arguments and directory do not reach another user's
      // process.
      std::optional<unsigned> peer = peer_uid(connection.get());
      if (!peer || *peer != platform::own_user()) {
        logging::warn(kTarget, "the single-instance socket " + path +
                                   " belongs to another user; running without single instance");
        return Outcome::Unmanaged;
      }
      int err = platform::send_all(connection.get(), encode_hand_over(launch));
      if (err == 0) {
        // The message has no terminator; closing the connection marks its end for the listener.
        connection.reset();
        return Outcome::HandedOver;
      }
      // The listener may vanish between the connect and the send. That case falls through, and
      // this launch takes the socket path over.
      if (!platform::is_absent_listener(err)) {
        logging::warn(kTarget, "could not hand the launch over: " + errno_text(err));
        return Outcome::Unmanaged;
      }
    } else if (!platform::is_absent_listener(connect_error)) {
      logging::warn(kTarget, "could not reach the single-instance socket " + path + ": " +
                                 errno_text(connect_error));
      return Outcome::Unmanaged;
    }
  }

  // Nobody listens: whatever is at the path is left over from an earlier run.
  if (int failed = platform::remove_file(path); failed != 0) {
    // Not fatal here: if the leftover file still blocks the path, the attempt to listen below
    // fails and decides the outcome.
    logging::debug(kTarget, "could not remove " + path + ": " + errno_text(failed));
  }
  auto listener = std::make_shared<Listener>();
  int listen_error = 0;
  std::string_view step;
  listener->socket = platform::listen_local(path, listen_error, step);
  if (!listener->socket) {
    logging::warn(kTarget, std::string(step) + " " + path + ": " + errno_text(listen_error) +
                               "; running without single instance");
    return Outcome::Unmanaged;
  }

  listener->callback = std::move(callback);
  listener_ = listener;
  // The lambda's copy of the pointer keeps the Listener alive while the loop runs.
  Runtime::global().spawn_blocking([listener] { listener->run(); });
  return Outcome::Listening;
}

}  // namespace parvell::single_instance
