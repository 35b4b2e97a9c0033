// Files and descriptors of the operating system, for the portable code: a descriptor that is
// closed with its owner, writing several buffers at once, appending, flushing to the disk, a
// lock on a directory, and replacing a file in one atomic step. Each platform implements them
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

// Opens the file (or, with `directory`, the directory) at `path` for reading, never through a
// symbolic link at its end and never waiting (a FIFO opens at once). On failure the descriptor is
// empty and `error` holds why.
OwnedFd open_read_only(const std::filesystem::path& path, int& error, bool directory = false);

// The whole contents of the open file `fd` when it is a regular file of at most `max_size`
// bytes; nothing otherwise, or when a read fails.
std::optional<std::string> read_whole(int fd, std::size_t max_size);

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
