// Files and descriptors of the operating system, for the portable code: a descriptor that is
// closed with its owner, what a file is and who owns it, writing several buffers at once,
// appending, flushing to the disk, a lock on a directory, new work directories, and replacing a
// file or exchanging two directories in one atomic step. Each platform implements them
// (platform/linux/file_linux.cpp). Every function may be called from any thread.
//
// Functions that answer an `int` answer 0 on success, else the error number of the failure
// (errno on Linux), so that a caller names the failure in its own words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell::platform {

// An open descriptor (a file, a directory, a socket, a pipe's end), closed when its owner goes.
class OwnedFd {
 public:
  OwnedFd() = default;
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(OwnedFd&& other) noexcept : fd_(other.release()) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held, if any, and holds `fd` instead.
  void reset(int fd = -1);
  // Closes the descriptor; answers 0 or the error of the close (which a file written through
  // must not ignore).
  int close();

 private:
  int fd_ = -1;
};

// The process's standard streams.
inline constexpr int kStandardInput = 0;
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// The text of an error number, as the system describes it ("No space left on device").
std::string error_text(int error);

struct GatheredWrite {
  std::size_t written = 0;  // bytes that reached the descriptor, from the first buffer on
  int error = 0;            // error number of the failure that stopped the write; 0: all went out
};

// Writes the buffers in order in as few system calls as the system allows, continuing after
// short writes and interruptions. A write that reports no progress stops it with EIO. With `at`,
// they are written at that offset instead, leaving the descriptor's file position alone.
GatheredWrite write_gathered(int fd, std::span<const std::string_view> buffers,
                             std::optional<std::uint64_t> at = std::nullopt);

// Opens `path` for appending, creating it (mode 0666 before the umask). On failure the
// descriptor is empty and `error` holds why.
OwnedFd open_for_appending(const std::filesystem::path& path, int& error);

// The size of the open file `fd`, in `size`.
int file_size(int fd, std::uint64_t& size);

enum class FileKind { Regular, Directory, SymbolicLink, Other };

// What the file system records of a file.
struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t device = 0;  // the file system that holds it: equal for files on the same one
  unsigned owner = 0;        // user id
  unsigned group = 0;        // group id
  // The permission bits as chmod sets them: 0777 for reading, writing and searching by the
  // owner, the group and others, kSticky, and the set-id bits.
  std::uint32_t permissions = 0;
  std::uint64_t links = 0;  // how many names (hard links) it has
  std::uint64_t size = 0;   // bytes
};
inline constexpr std::uint32_t kGroupWrite = 0020;
inline constexpr std::uint32_t kOthersWrite = 0002;
// On a directory: only the owner of an entry (or of the directory) may rename or remove it.
inline constexpr std::uint32_t kSticky = 01000;

// Whether to look through a symbolic link at the end of a path, or at the link itself.
enum class Links { Follow, DoNotFollow };

// What the file at `path` is, in `status`.
int file_status(const std::filesystem::path& path, FileStatus& status, Links links);
// What the open file `fd` is, in `status`.
int file_status(int fd, FileStatus& status);

// Whether this process may add and remove entries in the directory at `path` (it may write it
// and search it).
bool may_change_entries(const std::filesystem::path& path);

// Creates a new directory in `parent`, open to its owner only, named `prefix` and characters
// that make the name unique; its path in `made`.
int make_temporary_directory(const std::filesystem::path& parent, std::string_view prefix,
                             std::filesystem::path& made);

// Gives the file at `path` (the link itself, for a symbolic link) to `user` and `group`.
int set_owner(const std::filesystem::path& path, unsigned user, unsigned group);

// Sets the times the file at `path` (through symbolic links) was last read and changed to now.
int touch(const std::filesystem::path& path);

// A descriptor that names the file at `path` (through symbolic links) without opening it for
// reading or writing, so that a device or a FIFO there does nothing and never waits; for
// file_status(int) and reopen_for_reading. On failure the descriptor is empty and `error` holds
// why.
OwnedFd open_for_inspection(const std::filesystem::path& path, int& error);

// The file that `fd` names (from open_for_inspection), opened now for reading, its permission
// checked anew, never waiting and never taken as the controlling terminal. On failure the
// descriptor is empty and `error` holds why.
OwnedFd reopen_for_reading(int fd, int& error);

// Reads what `fd` has, at most `buffer.size()` bytes, waiting until something is there; `got` is
// 0 at the end of the input. Interruptions are retried.
int read_some(int fd, std::span<char> buffer, std::size_t& got);

// Opens the file (or, with `directory`, the directory) at `path` for reading, never through a
// symbolic link at its end and never waiting (a FIFO opens at once). On failure the descriptor is
// empty and `error` holds why.
OwnedFd open_read_only(const std::filesystem::path& path, int& error, bool directory = false);

// The whole contents of the open file `fd`, from its first byte whatever its file position (which
// stays where it was), when it is a regular file of at most `max_size` bytes; nothing otherwise,
// or when a read fails.
std::optional<std::string> read_whole(int fd, std::size_t max_size);

// Takes over the descriptor `fd` that the process which started this one handed down, and keeps
// it from programs this process starts. Empty when nothing is open at `fd` (or `fd` is
// negative), so that the owner never closes a number that something else opens later.
OwnedFd adopt_inherited(int fd);

// Opens the file at `path` to hold a lock on it (created owner-only when missing, never through a
// symbolic link). On failure the descriptor is empty and `error` holds why.
OwnedFd open_lock_file(const std::string& path, int& error);

// Takes the exclusive lock on the file open as `fd` without waiting; it is held as long as the
// descriptor is open. Answers EWOULDBLOCK when another holds it.
int try_lock(int fd);

// Removes the file at `path`; a file that is not there is no failure.
int remove_file(const std::filesystem::path& path);

// Writes the file or directory open as `fd` through to the disk.
int flush(int fd);

// Writes the directory's entries through to the disk, so that a rename in it survives a power
// cut.
int flush_directory(const std::filesystem::path& directory);

// Opens the directory at `path` and takes an exclusive lock on it that lasts as long as the
// descriptor is open; with `wait`, waits for another holder to let it go. An empty descriptor
// when it cannot be opened or (without `wait`) another process holds the lock.
OwnedFd lock_directory(const std::filesystem::path& path, bool wait);

// Gives the file or directory at `from` the name `to` on the same file system in one step,
// replacing a file (or an empty directory) there.
int rename_path(const std::filesystem::path& from, const std::filesystem::path& to);

// Exchanges two directories on the same file system in one atomic step: each takes the other's
// name. Answers 0, or the error of the failure (ENOSYS or EINVAL where the file system cannot,
// and the caller falls back to two renames).
int exchange_directories(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes `contents` to the file at `target` so that a reader, or the next start after a crash,
// sees either the old contents or the new ones, never a part. A symbolic link there is
// followed: the file it ends at is the one written, and the link stays. The new contents go to a
// new file beside that file, which is flushed to the disk, given the old file's permission bits
// (0666 before the umask for a new file) and renamed over it; then the directory is flushed. On
// failure the old file is left as it was and the new one removed. A file with other hard links
// is rewritten in place instead, since a rename would part it from them. A link that ends at
// something other than a regular file is refused.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents);

// The contents of the regular file at `path`, read without blocking: nothing for a missing or
// unreadable file, for anything that is not a regular file (a FIFO or a device would hang or
// have side effects when read), and for a file larger than `max_size`.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_size);

// Removes the new files that writers of replace_file_atomically killed part-way left beside
// `target`, those whose process is gone. Files of a running process are left alone: it may be
// writing them.
void remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace parvell::platform
