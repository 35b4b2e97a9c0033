/*
 * Tests that a launch becomes the listener on a Unix socket, hands its working directory and
 * arguments to the one already there, or runs unmanaged when the path is unusable. The first cases
 * check message bytes, environment and socket path by plain calls; the rest use real sockets in a
 * fresh temporary directory. Some launches are real processes: spawn_child re-executes this binary
 * with two environment variables set, and a static initialiser turns that copy into one launch
 * before any test starts. Hand-overs arrive on the listener's thread, so cases collect them in a
 * locked record and wait for the count.
 */
#include "single_instance/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace parvell::single_instance {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- Child helper: the test binary re-executed with kChildMode set runs one launch. ----

constexpr const char* kChildMode = "PARVELL_SI_TEST_CHILD";
constexpr const char* kChildSocket = "PARVELL_SI_TEST_SOCKET";

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::HandedOver:
      return "HandedOver";
    case Outcome::Listening:
      return "Listening";
    case Outcome::Unmanaged:
      return "Unmanaged";
  }
  return "?";
}

// Writes the whole line with one unbuffered call: the child ends by _Exit or a kill, which would
// lose buffered output, and a short write to a pipe is not mixed with one from the listener's
// thread.
void write_line(const std::string& line) {
  std::string text = line + "\n";
  (void)!::write(STDOUT_FILENO, text.data(), text.size());
}

// "send": one launch; exit status 0 when handed over.
// "race": waits for stdin to close (the starting signal), launches, prints the outcome; the
// listener then prints one line per hand-over and runs until it is killed.
[[noreturn]] void run_child(const std::string& mode) {
  HandOver launch;
  // This runs before main, so there is no argc or argv to use and the arguments come from the
  // platform call. From current_launch just the working directory is taken.
  launch.args = platform::program_arguments();
  launch.cwd = current_launch(0, nullptr).cwd;
  SingleInstance::Options options;
  options.socket_path = std::getenv(kChildSocket);
  if (mode == "race") {
    char byte;
    // read returns 0 once the parent closes its end of the pipe, which is what releases the
    // waiting children. Bytes that arrive before that are thrown away.
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
  }
  SingleInstance instance;
  Outcome outcome = instance.start(options, launch, [](HandOver) { write_line("handover"); });
  write_line(outcome_name(outcome));
  // A racing listener stays alive to take the other launches. In "send" mode, becoming the
  // listener means that the hand-over failed, so it falls through to exit status 10.
  if (outcome == Outcome::Listening && mode == "race") {
    while (true) ::pause();
  }
  std::_Exit(outcome == Outcome::HandedOver ? 0 : 10);
}

// The initialiser runs before main; in a child run_child does not return, so no tests run there.
// Objects defined further down, such as kLaunch, are not yet constructed at that point, so
// run_child must not use them.
const bool kChildRan = [] {
  if (const char* mode = std::getenv(kChildMode)) run_child(mode);
  return false;
}();

// The parent's side of a child: the write end of its stdin and the read end of its stdout, which
// the caller closes. A pid of -1 means that it was not started.
struct Child {
  pid_t pid = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
};

// Starts this test binary as a child helper. Everything the child needs is prepared before
// fork, so that only async-signal-safe calls run between fork and exec.
Child spawn_child(const std::string& mode, const std::string& socket,
                  const std::vector<std::string>& args, const std::string& cwd = "/") {
  std::vector<std::string> env_text = {std::string(kChildMode) + "=" + mode,
                                       std::string(kChildSocket) + "=" + socket};
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  std::vector<char*> env;
  // Pointers are taken after the last string is added, since growth of env_text would move the
  // strings and could leave earlier data() pointers dangling. The same order is kept for argv
  // below.
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  std::vector<std::string> arg_text = args;
  std::vector<char*> argv;
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  int in[2], out[2];
  // O_CLOEXEC keeps these pipe ends out of children started later: a copy of another child's stdin
  // write end would hold back the end of file that starts the race. dup2 clears the flag on
  // descriptors 0 and 1, so those two survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    // The exit status tells the failed step: 126 for the directory, 127 for the exec. _exit is
    // used so that the forked copy runs none of the parent's exit handlers.
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve("/proc/self/exe", argv.data(), env.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  return {pid, in[1], out[0]};
}

// Reads the child's output until `lines` lines have arrived or the timeout passes.
std::vector<std::string> read_lines(int fd, std::size_t lines, std::chrono::milliseconds timeout,
                                    std::string& pending) {
  std::vector<std::string> result;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    std::size_t nl;
    // Lines are taken out of `pending` first. If "Listening" and "handover" come in one read and
    // one line is asked for, the result is "Listening", and "handover" stays in `pending` for the
    // next call.
    while (result.size() < lines && (nl = pending.find('\n')) != std::string::npos) {
      result.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    if (result.size() >= lines) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[256];
    ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  return result;
}

// Reaps the child. A death by signal gives 128 plus its number, such as 137 for SIGKILL (9), so it
// is not mistaken for exit status 0; -1 means that waitpid failed.
int wait_exit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Checks about every 10 ms instead of sleeping for a fixed time. A predicate that already holds
// returns at once; on timeout the result is false, and the caller has to assert it.
template <class Predicate>
bool wait_for(Predicate predicate, std::chrono::milliseconds timeout = 10s) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Records hand-overs from the listener thread.
struct Received {
  std::mutex mutex;
  std::vector<HandOver> messages;

  SingleInstance::Callback callback() {
    // The callback holds `this`, so a Received must outlive the SingleInstance that uses it; the
    // cases declare it first, so it is destroyed last.
    return [this](HandOver launch) {
      std::lock_guard lock(mutex);
      messages.push_back(std::move(launch));
    };
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return messages.size();
  }
  HandOver at(std::size_t i) {
    std::lock_guard lock(mutex);
    return messages.at(i);
  }
};

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so this has to be a writable array. The directory it
    // makes is open to its owner alone, which is why the cases with another user change its mode.
    char tmpl[] = "/tmp/parvell-si-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    socket_ = socket_path_in(dir_.string(), "net.parvell-test.desktop");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  SingleInstance::Options options(int inherited_listener = -1) {
    SingleInstance::Options o;
    o.socket_path = socket_;
    o.inherited_listener = inherited_listener;
    return o;
  }

  fs::path dir_;
  std::string socket_;
};

const HandOver kLaunch{"/home/user", {"/opt/parvell/parvell-desktop"}};

// ---- The message ----

TEST(HandOverMessage, EncodesExactlyAsDefined) {
  // The directory, two NULs, then the arguments parted by single NULs: 2 + 2 + 6 + 1 + 3 + 1 + 0 +
  // 1 + 1 = 17 bytes. The length is spelled out because the literal has NULs inside it.
  EXPECT_EQ(encode_hand_over({"/w", {"/bin/p", "--x", "", "y"}}),
            std::string("/w\0\0/bin/p\0--x\0\0y", 17));
  EXPECT_EQ(encode_hand_over({"", {}}), std::string("\0\0", 2));
  // Invalid bytes are replaced in every part.
  EXPECT_EQ(encode_hand_over({"/tmp/\xff", {"a\xc3"}}),
            std::string("/tmp/\xEF\xBF\xBD\0\0a\xEF\xBF\xBD", 14));
}

// The first pair of NULs ends the directory; NULs after it just part arguments. So "a", NUL, NUL,
// "b" is three arguments with an empty one in the middle, and a single NUL after the pair is two
// empty ones. Nothing after the pair means no arguments, and without a pair the message is
// rejected.
TEST(HandOverMessage, DecodeTable) {
  struct Case {
    std::string bytes;
    std::optional<HandOver> expected;
  };
  const Case cases[] = {
      {std::string("/home/u\0\0/bin/p\0--flag\0site 4", 29),
       HandOver{"/home/u", {"/bin/p", "--flag", "site 4"}}},
      {std::string("\0\0", 2), HandOver{"", {}}},
      {std::string("\0\0/bin/p", 8), HandOver{"", {"/bin/p"}}},
      {std::string("/c\0\0a\0\0b", 8), HandOver{"/c", {"a", "", "b"}}},
      {std::string("/c\0\0\0", 5), HandOver{"/c", {"", ""}}},
      {std::string("/d\xff\0\0\xfe", 6), HandOver{"/d\xEF\xBF\xBD", {"\xEF\xBF\xBD"}}},
      {"", std::nullopt},
      {"no separator", std::nullopt},
      {std::string("/c\0a\0b", 6), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_hand_over(c.bytes), c.expected) << testing::PrintToString(c.bytes);
  }
  HandOver round{"/home/ü", {"/opt/p", "", "--x=y z", "日本"}};
  EXPECT_EQ(decode_hand_over(encode_hand_over(round)), round);
}

TEST(HandOverMessage, CarriesTheActivationTokenInAHeaderOlderMessagesLackNot) {
  const std::string token = "launcher-1234-host-parvell-desktop-0_TIME5678";
  // The literal is split after \x1e because a hex escape takes in every hex digit that follows:
  // written together, it would swallow the "ac" of "activation".
  const std::string header =
      "\x1e"
      "activation-token=" +
      token + "\x1e";
  EXPECT_EQ(encode_hand_over({"/w", {"/bin/p"}, token}), header + std::string("/w\0\0/bin/p", 10));
  // A token that could not be sent is left out, header and all.
  EXPECT_EQ(encode_hand_over({"/w", {}, "bad\ntoken"}), std::string("/w\0\0", 4));

  struct Case {
    std::string bytes;
    std::optional<HandOver> expected;
  };
  const std::string longest(kMaxActivationToken, 'x');
  const Case cases[] = {
      {header + std::string("/w\0\0/bin/p", 10), HandOver{"/w", {"/bin/p"}, token}},
      // An older launch's message, without a header.
      {std::string("/w\0\0/bin/p", 10), HandOver{"/w", {"/bin/p"}, ""}},
      {"\x1e"
       "activation-token=" +
           longest + "\x1e" + std::string("\0\0", 2),
       HandOver{"", {}, longest}},
      // A token that fails the check is dropped; the launch still counts.
      {"\x1e"
       "activation-token=" +
           longest + "x\x1e" + std::string("\0\0", 2),
       HandOver{"", {}, ""}},
      {"\x1e"
       "activation-token=a\tb\x1e" +
           std::string("\0\0", 2),
       HandOver{"", {}, ""}},
      {"\x1e"
       "activation-token=caf\xc3\xa9\x1e" +
           std::string("\0\0", 2),
       HandOver{"", {}, ""}},
      {"\x1e"
       "activation-token=\x1e" +
           std::string("\0\0", 2),
       HandOver{"", {}, ""}},
      // Fields of later versions are ignored.
      {"\x1e"
       "colour=blue\x1e" +
           std::string("/w\0\0", 4),
       HandOver{"/w", {}, ""}},
      // A header that never closes, or runs on and on, is no launch.
      {"\x1e"
       "activation-token=abc" +
           std::string("\0\0", 2),
       std::nullopt},
      {"\x1e" + std::string(5000, 'y') + "\x1e" + std::string("\0\0", 2), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_hand_over(c.bytes), c.expected) << testing::PrintToString(c.bytes);
  }
}

// DESKTOP_STARTUP_ID wins when both variables are set; an empty one counts as unset and gives way
// to XDG_ACTIVATION_TOKEN. A DEL character makes a token invalid, and the launch then carries
// none.
TEST(HandOverMessage, TakesTheLaunchersTokenFromTheEnvironment) {
  struct Case {
    const char* startup_id;
    const char* activation_token;
    std::string expected;
  };
  const Case cases[] = {
      {"x11-id_TIME1", "wayland-token", "x11-id_TIME1"},
      {nullptr, "wayland-token", "wayland-token"},
      {"", "wayland-token", "wayland-token"},
      {"with\x7f"
       "delete",
       nullptr, ""},
      {nullptr, nullptr, ""},
  };
  const char* argv[] = {"/bin/p"};
  for (const Case& c : cases) {
    auto set = [](const char* name, const char* value) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    set("DESKTOP_STARTUP_ID", c.startup_id);
    set("XDG_ACTIVATION_TOKEN", c.activation_token);
    EXPECT_EQ(current_launch(1, argv).activation_token, c.expected);
  }
  ::unsetenv("DESKTOP_STARTUP_ID");
  ::unsetenv("XDG_ACTIVATION_TOKEN");
}

TEST(HandOverMessage, ReplacesInvalidUtf8ByMaximalSubparts) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in;
    std::string out;
  };
  // One replacement stands for the longest run of bytes that could still begin a valid character.
  // E2 82 is such a start, so it gives one. After E0 the next byte must be at least A0, so E0 80
  // AF breaks into three; after F4 it may be at most 8F, so F4 90 80 80 gives four.
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"\xC0\xAF", r + r},                  // overlong lead byte
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xE2\x82", r},                      // truncated at the end
      {"\xE2\x82"
       "A",
       r + "A"},  // truncated before ASCII
      {"\x80", r},
      {"a\xFF"
       "b",
       "a" + r + "b"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_hand_over(c.in + std::string("\0\0", 2));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->cwd, c.out) << testing::PrintToString(c.in);
  }
}

TEST(SocketPath, NameAndDirectory) {
  // The identifier's dots and hyphens become underscores before "_si.sock" is added, and a
  // directory that ends in a slash does not get a second one.
  EXPECT_EQ(socket_path_in("/run/user/1000", "net.parvell-desktop.app"),
            "/run/user/1000/net_parvell_desktop_app_si.sock");
  EXPECT_EQ(socket_path_in("/tmp/", "a.b"), "/tmp/a_b_si.sock");

  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  std::string saved_value = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/42", 1);
  EXPECT_EQ(socket_path("x.y"), "/run/user/42/x_y_si.sock");
  ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
  EXPECT_EQ(socket_path("x.y"), "/tmp/x_y_si.sock");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(socket_path("x.y"), "/tmp/x_y_si.sock");
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
}

// ---- Real sockets and processes ----

TEST_F(SingleInstanceTest, ListenerReceivesHandOversFromOtherProcesses) {
  Received received;
  SingleInstance instance;
  ASSERT_EQ(instance.start(options(), kLaunch, received.callback()), Outcome::Listening);

  struct stat st {};
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  fs::create_directory(dir_ / "work dir");
  Child first = spawn_child("send", socket_, {"parvell-desktop", "--open", "site 4", "bad\xff"},
                            (dir_ / "work dir").string());
  // Status 0 says that the child handed over. Waiting here, before the second child starts, fixes
  // the order in which the two messages arrive.
  EXPECT_EQ(wait_exit(first.pid), 0);
  Child second = spawn_child("send", socket_, {"parvell-desktop"});
  EXPECT_EQ(wait_exit(second.pid), 0);
  for (int fd : {first.stdin_fd, first.stdout_fd, second.stdin_fd, second.stdout_fd}) ::close(fd);

  ASSERT_TRUE(wait_for([&] { return received.count() == 2; }));
  EXPECT_EQ(received.at(0), (HandOver{(dir_ / "work dir").string(),
                                      {"parvell-desktop", "--open", "site 4", "bad\xEF\xBF\xBD"}}));
  EXPECT_EQ(received.at(1), (HandOver{"/", {"parvell-desktop"}}));

  // The listener stops on request; the file stays for the next start to replace.
  instance.stop();
  EXPECT_TRUE(fs::exists(socket_));
}

TEST_F(SingleInstanceTest, WhateverIsLeftAtThePathIsReplaced) {
  enum class Leftover { StaleSocket, RegularFile, Symlink };
  for (Leftover leftover : {Leftover::StaleSocket, Leftover::RegularFile, Leftover::Symlink}) {
    fs::remove(socket_);
    fs::path target = dir_ / "target";
    if (leftover == Leftover::StaleSocket) {
      // A socket that was bound and whose process has gone: connecting is refused.
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strcpy(address.sun_path, socket_.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
      ::close(fd);
    } else if (leftover == Leftover::RegularFile) {
      std::ofstream(socket_) << "junk";
    } else {
      std::ofstream(target) << "keep me";
      fs::create_symlink(target, socket_);
    }
    Received received;
    SingleInstance instance;
    ASSERT_EQ(instance.start(options(), kLaunch, received.callback()), Outcome::Listening)
        << static_cast<int>(leftover);
    if (leftover == Leftover::Symlink) {
      // The link itself was removed; what it pointed at is untouched.
      std::ifstream in(target);
      std::string content;
      std::getline(in, content);
      EXPECT_EQ(content, "keep me");
    }
    // The outcome Listening alone does not prove that the path leads to the new socket; a second
    // launch that hands over does. It gets no callback because it is not expected to listen.
    SingleInstance second;
    EXPECT_EQ(second.start(options(), {"/", {"p", "again"}}, nullptr), Outcome::HandedOver);
    ASSERT_TRUE(wait_for([&] { return received.count() == 1; }));
    EXPECT_EQ(received.at(0).args, (std::vector<std::string>{"p", "again"}));
  }
}

TEST_F(SingleInstanceTest, UnusablePathsRunWithoutSingleInstance) {
  fs::create_directory(dir_ / "in-the-way_si.sock");
  // A socket address holds 108 bytes of path on Linux, so a 120-character name cannot fit. For
  // each of these paths start must report Unmanaged, which leaves the program free to run on its
  // own.
  const std::string cases[] = {
      (dir_ / "missing" / "x_si.sock").string(),  // directory does not exist
      (dir_ / std::string(120, 'a')).string(),    // too long for a socket address
      (dir_ / "in-the-way_si.sock").string(),     // a directory sits at the path
      "",
  };
  for (const std::string& path : cases) {
    SingleInstance instance;
    SingleInstance::Options o = options();
    o.socket_path = path;
    EXPECT_EQ(instance.start(o, kLaunch, [](auto) {}), Outcome::Unmanaged) << path;
  }
}

TEST_F(SingleInstanceTest, EmptyAndMalformedConnectionsAreIgnored) {
  Received received;
  SingleInstance instance;
  ASSERT_EQ(instance.start(options(), kLaunch, received.callback()), Outcome::Listening);
  // Nothing at all, text without a NUL, and one NUL without its partner: three inputs that hold no
  // launch. They go through a raw socket because SingleInstance would send a well-formed message.
  for (std::string bytes : {std::string(), std::string("no pair"), std::string("a\0b", 3)}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, socket_.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
  }
  SingleInstance later;
  EXPECT_EQ(later.start(options(), {"/", {"p", "real"}}, nullptr), Outcome::HandedOver);
  // Connections are served in order, so once the real one is in, the others were seen.
  ASSERT_TRUE(wait_for([&] { return received.count() >= 1; }));
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.at(0).args, (std::vector<std::string>{"p", "real"}));
}

// Forks a child that drops to the unprivileged user `nobody` and runs `body`, which must only
// make async-signal-safe calls. Returns the child's exit status.
constexpr uid_t kNobody = 65534;

template <class Body>
pid_t fork_as_nobody(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The group goes first: after setuid the process no longer has the right to change it. Status
    // 90 marks a failed drop, apart from the values that the bodies return.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(90);
    ::_exit(body());
  }
  return pid;
}

// The result becomes the child's exit status: 0 for connected, 13 for refused by file permissions
// (EACCES), 1 for another connect error, 2 for an unexpected send error.
int connect_and_send(const char* path, const char* bytes, std::size_t size) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    return errno == EACCES ? 13 : 1;
  }
  // A refusing listener may close the connection before the write: that is no failure here.
  ssize_t sent = ::send(fd, bytes, size, MSG_NOSIGNAL);
  // With MSG_NOSIGNAL a closed peer gives EPIPE here; without it SIGPIPE would kill the child and
  // wait_exit would return 141 (128 + 13).
  if (sent < 0) return errno == EPIPE || errno == ECONNRESET ? 0 : 2;
  ::close(fd);
  return 0;
}

TEST_F(SingleInstanceTest, ListenerRefusesPeersOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  Received received;
  SingleInstance instance;
  ASSERT_EQ(instance.start(options(), kLaunch, received.callback()), Outcome::Listening);
  ::chmod(dir_.c_str(), 0755);
  // A well-formed message of 1 + 2 + 8 = 11 bytes, so its absence from `received` comes from the
  // refusal and not from decoding. It is built before the fork because the child must not
  // allocate.
  const std::string message("/\0\0intruder", 11);

  // Mode 0600 keeps the other user out at the file.
  pid_t blocked = fork_as_nobody(
      [&] { return connect_and_send(socket_.c_str(), message.data(), message.size()); });
  EXPECT_EQ(wait_exit(blocked), 13);

  // With the file opened up by hand, the user-id check is what refuses the connection.
  ASSERT_EQ(::chmod(socket_.c_str(), 0666), 0);
  pid_t intruder = fork_as_nobody(
      [&] { return connect_and_send(socket_.c_str(), message.data(), message.size()); });
  EXPECT_EQ(wait_exit(intruder), 0);  // it connected (and wrote, unless already refused)

  SingleInstance later;
  EXPECT_EQ(later.start(options(), {"/", {"p", "own user"}}, nullptr), Outcome::HandedOver);
  ASSERT_TRUE(wait_for([&] { return received.count() >= 1; }));
  std::this_thread::sleep_for(50ms);
  ASSERT_EQ(received.count(), 1u);
  EXPECT_EQ(received.at(0).args, (std::vector<std::string>{"p", "own user"}));
}

TEST_F(SingleInstanceTest, LaunchDoesNotHandOverToAnotherUsersListener) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string path = socket_;
  pid_t other = fork_as_nobody([&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return 3;
    ::chmod(path.c_str(), 0666);
    if (::listen(fd, 4) != 0) return 4;
    (void)!::write(ready[1], "r", 1);
    while (true) ::pause();
  });
  char byte = 0;
  // Blocks until the child reports that it is listening; a launch started earlier could find no
  // listener and take the path itself.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);

  SingleInstance instance;
  // The path is in use, so this launch does not listen there, and the peer is another user, so it
  // must not hand over: what remains is to run unmanaged.
  EXPECT_EQ(instance.start(options(), kLaunch, [](auto) {}), Outcome::Unmanaged);
  ::kill(other, SIGKILL);
  wait_exit(other);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(SingleInstanceTest, ConcurrentStartsLeaveExactlyOneListener) {
  constexpr int kLaunches = 8;
  std::vector<Child> children;
  // Whatever fails below, no helper may outlive the test.
  struct Reaper {
    std::vector<Child>& children;
    ~Reaper() {
      for (Child& child : children) {
        // 0 means still running. A child that wait_exit has already reaped gives -1 here, so its
        // pid, which the system may have given to another process, is not signalled.
        if (::waitpid(child.pid, nullptr, WNOHANG) == 0) {
          ::kill(child.pid, SIGKILL);
          ::waitpid(child.pid, nullptr, 0);
        }
        ::close(child.stdout_fd);
      }
    }
  } reaper{children};
  for (int i = 0; i < kLaunches; ++i) {
    children.push_back(spawn_child("race", socket_, {"parvell-desktop", std::to_string(i)}));
    ASSERT_GT(children.back().pid, 0);
  }
  // A child is either blocked in read or will find the end of input when it gets there, so closing
  // these starts the race. This depends on the O_CLOEXEC in spawn_child.
  for (Child& child : children) ::close(child.stdin_fd);  // go

  int listening = 0, handed_over = 0;
  Child* listener = nullptr;
  std::string listener_pending;
  for (Child& child : children) {
    std::string pending;
    auto lines = read_lines(child.stdout_fd, 1, 20s, pending);
    ASSERT_EQ(lines.size(), 1u);
    if (lines[0] == "Listening") {
      ++listening;
      listener = &child;
      listener_pending = pending;
    } else if (lines[0] == "HandedOver") {
      ++handed_over;
      EXPECT_EQ(wait_exit(child.pid), 0);
    } else {
      ADD_FAILURE() << "unexpected outcome " << lines[0];
    }
  }
  EXPECT_EQ(listening, 1);
  EXPECT_EQ(handed_over, kLaunches - 1);
  ASSERT_NE(listener, nullptr);
  auto handovers = read_lines(listener->stdout_fd, kLaunches - 1, 20s, listener_pending);
  EXPECT_EQ(handovers, std::vector<std::string>(kLaunches - 1, "handover"));
}

// A listening socket bound at `path`, as a running instance holds it.
int listen_at(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof(address.sun_path) - 1);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(fd, 4) != 0) {
    ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
  }
  return fd;
}

TEST_F(SingleInstanceTest, RelaunchAdoptsTheSocketItWasHandedAndNeverHandsOver) {
  // The old instance's socket, handed down: the new process listens on it at once, even while
  // the old process still holds it too.
  int handed_down = listen_at(socket_);
  Received received;
  SingleInstance relaunched;
  // A live listener is at the path, so an ordinary launch would connect and hand over. With its
  // descriptor passed in, start takes the role of listener instead.
  ASSERT_EQ(relaunched.start(options(handed_down), kLaunch, received.callback()),
            Outcome::Listening);
  EXPECT_EQ(relaunched.listening_descriptor(), handed_down);
  // listen_at created the socket with this flag; it must survive the adoption, or programs started
  // later would inherit the socket.
  EXPECT_NE(::fcntl(handed_down, F_GETFD) & FD_CLOEXEC, 0);

  SingleInstance later;
  EXPECT_EQ(later.start(options(), {"/", {"p", "later"}}, nullptr), Outcome::HandedOver);
  ASSERT_TRUE(wait_for([&] { return received.count() == 1; }));
  EXPECT_EQ(received.at(0).args, (std::vector<std::string>{"p", "later"}));
}

TEST_F(SingleInstanceTest, ADescriptorThatIsNotTheListenerChangesNothing) {
  // Whatever a launch finds at the inherited descriptor, unless it is the running instance's
  // own listening socket, the launch hands over as usual.
  Received received;
  SingleInstance running;
  ASSERT_EQ(running.start(options(), kLaunch, received.callback()), Outcome::Listening);

  int pipe_ends[2];
  ASSERT_EQ(::pipe2(pipe_ends, O_CLOEXEC), 0);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  int elsewhere = listen_at((dir_ / "other.sock").string());
  int not_listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // To be adopted, a descriptor must be open, be a socket, be listening and be bound to this path;
  // each row fails at least one of these. The last does listen, but elsewhere. Descriptor 1000 is
  // taken to be unused.
  struct Case {
    const char* what;
    int fd;
  } cases[] = {{"no descriptor", -1},
               {"a closed descriptor", 1000},
               {"a pipe", pipe_ends[0]},
               {"a connected socket", pair[0]},
               {"a socket that does not listen", not_listening},
               {"a listener bound elsewhere", elsewhere}};
  std::size_t expected = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SingleInstance launch;
    EXPECT_EQ(launch.start(options(c.fd), {"/", {"p", c.what}}, nullptr), Outcome::HandedOver);
    ++expected;
    EXPECT_TRUE(wait_for([&] { return received.count() == expected; }));
  }
  for (int fd : {pipe_ends[0], pipe_ends[1], pair[0], pair[1], elsewhere, not_listening}) {
    ::close(fd);
  }
}

}  // namespace
}  // namespace parvell::single_instance
