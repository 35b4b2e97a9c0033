// Processes of the operating system, for the portable code: starting a program with chosen
// descriptors handed down, replacing this process with another program, waiting for a process,
// ending it, the pipes between processes, and the users and surroundings a process runs with.
// Each platform implements them (platform/linux/process_linux.cpp). Any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/file.h"

namespace parvell::platform {

// A descriptor handed down to a started process: this process's `from` is what the new one
// finds at `to`. An entry whose `from` is negative hands nothing down.
struct HandDown {
  int from = -1;
  int to = -1;
};

// Starts `executable` with `arguments` (the program's name first; the executable's path when
// empty) and `environment` ("NAME=value" entries; none: this process's own), handing down
// `descriptors` at their places. Of the others, only the standard streams and descriptors not
// opened close-on-exec (this program opens none such) reach it. Answers the new process's id.
Result<int> start_process(const std::string& executable, const std::vector<std::string>& arguments,
                          const std::vector<HandDown>& descriptors,
                          const std::vector<std::string>* environment = nullptr);

// Replaces this process with `executable` run with `arguments` (the program's name first) and
// this process's environment, once buffered output is written. Only answers when that failed,
// with why.
Error replace_process(const std::string& executable, const std::vector<std::string>& arguments);

// This process's environment, as "NAME=value" entries.
std::vector<std::string> environment_entries();

// How a process ended.
struct ProcessEnd {
  std::optional<int> exit_status;  // when it exited
  std::optional<int> signal;       // when a signal ended it
};

// Reaps the child `pid` once it has ended: with `block`, waits for that; without, answers
// nothing while it still runs.
std::optional<ProcessEnd> wait_for_process(int pid, bool block);

// Whether the process `pid` still exists (a child that has ended but was not reaped does).
bool process_exists(int pid);

// Ends the process `pid` at once; it cannot refuse.
void kill_process(int pid);

// The id of this process.
int own_process_id();

// A running process, whether this one started it or not, held so that what is done through the
// handle reaches that process even once its id has been given to another.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  // A handle on the process `pid`; an empty one when it is gone or cannot be held.
  static ProcessHandle open(int pid);

  explicit operator bool() const { return static_cast<bool>(fd_); }
  // Waits at most `timeout` for the process to end; true once it has.
  bool wait_for_end(std::chrono::milliseconds timeout) const;
  // Ends the process at once; it cannot refuse.
  void kill() const;

 private:
  explicit ProcessHandle(OwnedFd fd) : fd_(std::move(fd)) {}
  OwnedFd fd_;
};

// Has a write to a pipe or socket whose reader has gone fail with an error, instead of ending the
// process. Call first thing in the process entry.
void ignore_broken_pipes();

// Reopens each of the standard streams that is closed at start on the null device, so that
// output meant for it cannot land in a file or socket that happens to get its descriptor. Ends
// the process when it cannot. Call first thing in the process entry.
void reopen_closed_standard_streams();

// Runs `work` on a thread of its own with a stack of `stack_bytes`, and waits for it. Answers
// false, without running it, when no such thread can be made.
bool run_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

// What the file at `path` (not through a symbolic link) is as a program: one this machine runs
// (its executable format, its word size, byte order and processor), or why not.
enum class ProgramCheck { Missing, NotAFile, NotExecutable, NotAProgram, OtherMachine, Runs };
ProgramCheck check_program(const std::filesystem::path& path);

// A pipe, both ends kept from programs this process starts (hand an end down explicitly).
int make_pipe(OwnedFd& read_end, OwnedFd& write_end);

// Waits until `fd` can be read (or its writer has closed it) for at most `timeout`. Answers
// true when it can, false when the time ran out or the wait failed.
bool wait_readable(int fd, std::chrono::milliseconds timeout);

// Waits at most `timeout` until one of `fds` can be read: data, a closed writer, a connection to
// accept or an error that the read reports; a negative entry never can. Answers for each whether
// it can (all false when the time ran out or a signal came first), or why the wait failed.
Result<std::vector<bool>> wait_any_readable(std::span<const int> fds,
                                            std::chrono::milliseconds timeout);

// ---- the process's identity and surroundings ---------------------------------------------------

// The user and the group that started this process (its real ids), whatever it now runs as.
unsigned real_user();
unsigned real_group();

// The primary group of `user` in the system's user database; nothing when the user has no entry.
std::optional<unsigned> primary_group_of(unsigned user);

// For as long as it lives, this process opens and creates files as `user` and `group` could,
// with none of its own supplementary groups; afterwards it opens them as itself again, but the
// supplementary groups stay dropped. Descriptors opened meanwhile stay as they are. For a
// process of one thread running as the administrator.
class FileIdentity {
 public:
  enum class Failure { None, Groups, Identity };
  FileIdentity(unsigned user, unsigned group);
  ~FileIdentity();
  FileIdentity(const FileIdentity&) = delete;
  FileIdentity& operator=(const FileIdentity&) = delete;

  // What could not be done: dropping the supplementary groups (nothing else was changed then),
  // or taking the user's identity. Files must not be opened unless it is None.
  Failure failure() const { return failure_; }

 private:
  Failure failure_ = Failure::None;
  bool changed_ = false;
  unsigned previous_user_ = 0;
  unsigned previous_group_ = 0;
};

// Empties this process's environment.
void clear_environment();

// Sets the permission bits that files and directories this process creates never get (the
// umask), such as 022 for none writable by the group or others.
void set_creation_mask(std::uint32_t bits);

// Runs `work` in a new process, a copy of this one, in a session of its own and with its
// standard output and error on the null device; the copy ends when `work` returns. Answers
// whether the copy could be made. For a process of one thread.
bool run_detached(const std::function<void()>& work);

}  // namespace parvell::platform
