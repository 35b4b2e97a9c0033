// Files and descriptors on Linux: open(2) and its relatives, flock(2), renameat2(2) for the
// exchange, O_PATH descriptors reopened through /proc/self/fd.
#include "platform/file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace parvell::platform {
namespace {

// Takes the error number as an argument so that the caller reads errno before the string building
// here can change it.
Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(err) +
                    " (os error " + std::to_string(err) + ")");
}

// New files are hidden, as the window-state file itself is.
std::string temporary_prefix(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  // Both "state" and ".state" give ".state.". remove_stale_temporaries finds leftovers by this
  // same prefix, so the two must stay in step.
  return (name.starts_with('.') ? name : "." + name) + ".";
}

// A name no other writer uses: the process id tells processes apart, the counter and random
// part tell threads and earlier leftovers apart; O_EXCL settles any remaining clash.
std::filesystem::path temporary_name(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  // One generator per thread, because drawing from a shared one without a lock would be a data
  // race.
  thread_local std::mt19937 random{std::random_device{}()};
  // For the target /d/state.json, process 4321, counter 0 and random part 77, the name is
  // /d/.state.json.4321.0.77.tmp. The process id has to come first after the prefix, since
  // remove_stale_temporaries parses it there. Staying in the target's directory keeps the later
  // rename within one file system.
  std::string name = temporary_prefix(target) + std::to_string(::getpid()) + "." +
                     std::to_string(counter.fetch_add(1)) + "." +
                     std::to_string(random() % 100000) + ".tmp";
  return target.parent_path() / name;
}

// Writes from the descriptor's current position and goes on after a short write with what is left.
// On an error, the part already written stays in the file.
Status write_all(int fd, std::string_view data, const std::filesystem::path& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error("cannot write", path, errno);
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Follows symbolic links from `path` to the name they end at, which need not exist yet.
Result<std::filesystem::path> final_target(std::filesystem::path path) {
  // The bound ends a cycle of links, which is then reported as ELOOP.
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return os_error("cannot inspect", path, errno);
    }
    if (!S_ISLNK(info.st_mode)) return path;
    std::string link(4096, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return os_error("cannot read the link", path, errno);
    // readlink cuts a long target silently, so a completely filled buffer is treated as a
    // truncated one.
    if (static_cast<std::size_t>(n) >= link.size()) {
      return os_error("cannot read the link", path, ENAMETOOLONG);
    }
    link.resize(static_cast<std::size_t>(n));
    std::filesystem::path next(link);
    // A relative link counts from the directory that holds it: /a/b pointing to ../c continues at
    // /a/../c.
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
  return os_error("cannot follow", path, ELOOP);
}

// Rewrites the file in place: for a file that other hard links share.
Status rewrite_in_place(const std::filesystem::path& path, std::string_view contents) {
  // There is no O_TRUNC, so the old bytes stay until they are written over. The ftruncate below
  // then cuts the old tail: 4 new bytes over a 10-byte file leave 4.
  OwnedFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return os_error("cannot open", path, errno);
  Status status = write_all(fd.get(), contents, path);
  if (status && ::ftruncate(fd.get(), static_cast<off_t>(contents.size())) != 0) {
    status = os_error("cannot truncate", path, errno);
  }
  if (status && ::fsync(fd.get()) != 0) status = os_error("cannot flush", path, errno);
  // The descriptor is closed in any case, but a close error is reported only when no earlier step
  // failed, so the first cause is kept.
  if (const int failed = fd.close(); failed != 0 && status) {
    status = os_error("cannot close", path, failed);
  }
  return status;
}

// Groups up to this size are copied into one buffer and written with write(2) or pwrite(2),
// which cost less than gathering the pieces from several places.
constexpr std::size_t kJoinUpTo = 16 * 1024;

// Writes the lines in order, in batches, until all are out or a call fails. On failure
// outcome.written still counts the bytes that got through, so the caller can tell where the output
// stops. With `at` set, writes go to that offset and leave the descriptor's own position alone.
GatheredWrite write_pieces(int fd, std::span<const std::string_view> lines,
                           std::optional<std::uint64_t> at) {
  // Well below the kernel's limit of 1024 pieces for one call; longer groups take further rounds
  // of the loop.
  constexpr std::size_t kMaxVectors = 64;
  GatheredWrite outcome;
  std::size_t first = 0;  // first line not yet wholly written
  std::size_t skip = 0;   // bytes of that line already written
  while (first < lines.size()) {
    std::array<iovec, kMaxVectors> vectors;
    std::size_t count = 0;
    for (std::size_t i = first; i < lines.size() && count < kMaxVectors; ++i, ++count) {
      // Only the first line of a batch can be partly written already; the ones after it start at
      // their beginning.
      std::size_t offset = i == first ? skip : 0;
      vectors[count].iov_base = const_cast<char*>(lines[i].data() + offset);
      vectors[count].iov_len = lines[i].size() - offset;
    }
    ssize_t n;
    if (count == 1) {
      n = at ? ::pwrite(fd, vectors[0].iov_base, vectors[0].iov_len,
                        static_cast<off_t>(*at + outcome.written))
             : ::write(fd, vectors[0].iov_base, vectors[0].iov_len);
    } else {
      n = at ? ::pwritev(fd, vectors.data(), static_cast<int>(count),
                         static_cast<off_t>(*at + outcome.written))
             : ::writev(fd, vectors.data(), static_cast<int>(count));
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      return outcome;
    }
    // No progress without an error number would repeat the same call forever, so it ends as EIO.
    if (n == 0) {
      outcome.error = EIO;
      return outcome;
    }
    outcome.written += static_cast<std::size_t>(n);
    auto left = static_cast<std::size_t>(n);
    // Steps over the lines this call finished. With lines of 5, 3 and 4 bytes and n = 6, the first
    // is done and 1 byte is left, so the next round starts at byte 1 of the second line. Adding to
    // skip, not assigning it, keeps the count right when one line takes several short writes.
    while (first < lines.size() && left >= lines[first].size() - skip) {
      left -= lines[first].size() - skip;
      skip = 0;
      ++first;
    }
    skip += left;
  }
  return outcome;
}

}  // namespace

// Closes the descriptor held so far before taking the new one, so it must not be given the number
// it already holds.
void OwnedFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int OwnedFd::close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  // Forgotten even when close fails: Linux has released the number by then, and a second close
  // could hit a descriptor another thread has just opened.
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

std::string error_text(int error) {
  return std::strerror(error);
}

GatheredWrite write_gathered(int fd, std::span<const std::string_view> lines,
                             std::optional<std::uint64_t> at) {
  std::size_t total = 0;
  for (auto line : lines) total += line.size();
  // A single line has nothing to join. Two lines of 100 bytes go out through one buffer, while a
  // group of 16385 bytes is passed on as separate pieces. The byte count in the result means the
  // same either way.
  if (lines.size() < 2 || total > kJoinUpTo) return write_pieces(fd, lines, at);
  // Kept per thread so that its memory is reused from call to call; the limit above bounds how
  // much text it ever holds.
  thread_local std::string joined;
  joined.clear();
  for (auto line : lines) joined += line;
  std::string_view whole = joined;
  return write_pieces(fd, std::span(&whole, 1), at);
}

// O_APPEND moves each write to the current end of the file. Linux does so even for pwrite, so
// write_gathered's `at` has no effect on where data lands with this descriptor.
OwnedFd open_for_appending(const std::filesystem::path& path, int& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  error = fd < 0 ? errno : 0;
  return OwnedFd(fd);
}

namespace {

void describe(const struct stat& info, FileStatus& status) {
  status.kind = S_ISREG(info.st_mode)   ? FileKind::Regular
                : S_ISDIR(info.st_mode) ? FileKind::Directory
                : S_ISLNK(info.st_mode) ? FileKind::SymbolicLink
                                        : FileKind::Other;
  status.device = static_cast<std::uint64_t>(info.st_dev);
  status.owner = info.st_uid;
  status.group = info.st_gid;
  // Keeps the permission bits with setuid, setgid and sticky, and drops the file type: 0100644
  // becomes 0644.
  status.permissions = info.st_mode & 07777;
  status.links = static_cast<std::uint64_t>(info.st_nlink);
  status.size = static_cast<std::uint64_t>(info.st_size);
}

}  // namespace

// Returns 0 or the errno value; on failure `status` is left as it was. A symbolic link itself is
// described only when links are not followed.
int file_status(const std::filesystem::path& path, FileStatus& status, Links links) {
  struct stat info {};
  const int rc =
      links == Links::Follow ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (rc != 0) return errno;
  describe(info, status);
  return 0;
}

int file_status(int fd, FileStatus& status) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  describe(info, status);
  return 0;
}

bool may_change_entries(const std::filesystem::path& path) {
  // Creating, renaming or removing a name in a directory takes both write and search permission,
  // so one of them alone is not enough.
  return ::access(path.c_str(), W_OK | X_OK) == 0;
}

int make_temporary_directory(const std::filesystem::path& parent, std::string_view prefix,
                             std::filesystem::path& made) {
  // mkdtemp overwrites the six X characters in place, hence a modifiable string; `made` is set
  // only once the directory exists.
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return errno;
  made = pattern;
  return 0;
}

int set_owner(const std::filesystem::path& path, unsigned user, unsigned group) {
  // lchown changes a symbolic link itself, not the file it points at.
  return ::lchown(path.c_str(), user, group) == 0 ? 0 : errno;
}

int touch(const std::filesystem::path& path) {
  // The null times set both access and modification time to now; a symbolic link is followed.
  return ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0 ? 0 : errno;
}

OwnedFd open_for_inspection(const std::filesystem::path& path, int& error) {
  // O_PATH needs no read permission on the file and does not wait on a FIFO. The result can be
  // examined with file_status but not read; reopen_for_reading turns it into a readable one.
  OwnedFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  error = fd ? 0 : errno;
  return fd;
}

OwnedFd reopen_for_reading(int fd, int& error) {
  // Through the descriptor's own entry: the same file, whatever its name now holds, opened with
  // the permission of whoever opens it now.
  const std::string own = "/proc/self/fd/" + std::to_string(fd);
  // A separate descriptor with its own position; `fd` stays open and remains the caller's.
  // O_NONBLOCK keeps a FIFO from waiting for a writer, and O_NOCTTY keeps a terminal from becoming
  // the controlling one.
  OwnedFd reopened(::open(own.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  error = reopened ? 0 : errno;
  return reopened;
}

// Makes one successful read, which may fill only part of the buffer. A return of 0 with `got` at 0
// means the end of the file when the buffer is not empty.
int read_some(int fd, std::span<char> buffer, std::size_t& got) {
  got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    got = static_cast<std::size_t>(n);
    return 0;
  }
}

int rename_path(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int exchange_directories(const std::filesystem::path& a, const std::filesystem::path& b) {
  // Both names must exist. They swap in one step, so neither is missing at any moment; a file
  // system without support for the exchange gives an error instead.
  if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return 0;
  return errno;
}

int file_size(int fd, std::uint64_t& size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errno;
  size = static_cast<std::uint64_t>(info.st_size);
  return 0;
}

OwnedFd open_read_only(const std::filesystem::path& path, int& error, bool directory) {
  // O_NOFOLLOW refuses a link only in the last part of the path; links in the directories before
  // it are still followed.
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                                      (directory ? O_DIRECTORY : 0)));
  error = fd ? 0 : errno;
  return fd;
}

// Reads by offset, so the descriptor's position does not move. The size is fixed by the fstat: a
// file that shrinks meanwhile gives nullopt, and bytes added later are not read.
std::optional<std::string> read_whole(int fd, std::size_t max_size) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > max_size) {
    return std::nullopt;
  }
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n =
        ::pread(fd, text.data() + filled, text.size() - filled, static_cast<off_t>(filled));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(n);
  }
  return text;
}

OwnedFd adopt_inherited(int fd) {
  // Setting close-on-exec doubles as the test that the number is an open descriptor; if it is not,
  // nothing is adopted. On success the returned object owns it and will close it.
  if (fd < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return {};
  return OwnedFd(fd);
}

OwnedFd open_lock_file(const std::string& path, int& error) {
  OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  error = fd ? 0 : errno;
  return fd;
}

int try_lock(int fd) {
  // Does not wait: a lock held elsewhere comes back as EWOULDBLOCK. The lock belongs to the open
  // file, so it lasts until the descriptor and any duplicates are closed, and a second open in the
  // same process conflicts too.
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
}

int remove_file(const std::filesystem::path& path) {
  // A name that is already missing counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

int flush(int fd) {
  return ::fsync(fd) == 0 ? 0 : errno;
}

// Flushing a file does not cover its name; a created or renamed entry is made durable by flushing
// the directory that holds it.
int flush_directory(const std::filesystem::path& directory) {
  OwnedFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return errno;
  return flush(fd.get());
}

// The lock lasts as long as the returned object. An empty result means that the open or the lock
// failed, including a lock held elsewhere when `wait` is false.
OwnedFd lock_directory(const std::filesystem::path& path, bool wait) {
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fd;
  while (::flock(fd.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return OwnedFd();
  }
  return fd;
}

std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_size) {
  // A FIFO is not even opened: opening it for reading waits for a writer.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Should a FIFO have taken the name since the check above, O_NONBLOCK keeps this open from
  // hanging.
  const OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  // Checked again on what was opened: the name may have changed in between.
  bool ok = ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) &&
            static_cast<std::uint64_t>(info.st_size) <= max_size;
  std::string contents;
  if (ok) {
    // One byte more than the bound, to see a file that grew past it while it was read.
    contents.resize(max_size + 1);
    std::size_t filled = 0;
    while (filled < contents.size()) {
      ssize_t n = ::read(fd.get(), contents.data() + filled, contents.size() - filled);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ok = false;
      if (n <= 0) break;
      filled += static_cast<std::size_t>(n);
    }
    // With a bound of 100 the buffer has 101 bytes: a full one means the file is too large, while
    // exactly 100 is accepted. An empty file gives an empty string, not nullopt.
    ok = ok && filled <= max_size;
    contents.resize(filled);
    contents.shrink_to_fit();
  }
  if (!ok) return std::nullopt;
  return contents;
}

// Writes the contents to a temporary file beside the target, flushes it and renames it over the
// target, so a reader sees either the old file or the new one. Symbolic links are resolved first,
// so the links stay and the file they lead to is replaced. A file with several hard links is
// rewritten in place instead, without that guarantee.
Status replace_file_atomically(const std::filesystem::path& link, std::string_view contents) {
  auto resolved = final_target(link);
  PARVELL_RETURN_IF_ERROR(resolved);
  const std::filesystem::path& target = *resolved;
  mode_t mode = 0;
  bool keep_mode = false;
  struct stat existing {};
  if (::lstat(target.c_str(), &existing) == 0) {
    if (S_ISREG(existing.st_mode)) {
      // A rename would give only this name the new contents and leave the other hard links on the
      // old file.
      if (existing.st_nlink > 1) return rewrite_in_place(target, contents);
      mode = existing.st_mode & 07777;
      keep_mode = true;
    } else if (target != link) {
      // Renaming over a device or a FIFO that a link points at would replace it.
      return os_error("cannot replace", target, EINVAL);
    }
  }

  std::filesystem::path temp;
  OwnedFd fd;
  // Only a name clash is worth another try, since each round makes a new name; other errors return
  // at once.
  for (int attempt = 0; attempt < 8 && !fd; ++attempt) {
    temp = temporary_name(target);
    fd.reset(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd && errno != EEXIST) return os_error("cannot create", temp, errno);
  }
  if (!fd) return os_error("cannot create", temp, EEXIST);

  Status status = write_all(fd.get(), contents, temp);
  // fchmod is not subject to the umask that applied at creation: under umask 022 the temporary
  // starts as 0644, and a former mode of 0664 is restored here. With no former file, the creation
  // mode stays.
  if (status && keep_mode && ::fchmod(fd.get(), mode) != 0) {
    status = os_error("cannot set the mode of", temp, errno);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the target's
  // name on an incomplete file.
  if (status && ::fsync(fd.get()) != 0) status = os_error("cannot flush", temp, errno);
  if (const int failed = fd.close(); failed != 0 && status) {
    status = os_error("cannot close", temp, failed);
  }
  if (status && ::rename(temp.c_str(), target.c_str()) != 0) {
    status = os_error("cannot replace", target, errno);
  }
  if (!status) {
    ::unlink(temp.c_str());
    return status;
  }

  // The rename is durable only once the directory entry is on the disk. The new contents are
  // in place whatever this answers, so a failure here is not reported.
  (void)flush_directory(target.parent_path().empty() ? "." : target.parent_path());
  return {};
}

// Removes temporaries that temporary_name made for this target in processes that no longer run.
// Errors are ignored, and a name that does not parse is left alone.
void remove_stale_temporaries(const std::filesystem::path& target) {
  const std::string prefix = temporary_prefix(target);
  std::error_code ec;
  std::filesystem::directory_iterator it(
      target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path(), ec);
  if (ec) return;
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    // The name goes on with the writer's process id.
    std::size_t end = name.find('.', prefix.size());
    if (end == std::string::npos) continue;
    pid_t pid = 0;
    try {
      // In .state.json.4321.0.77.tmp the text up to the next dot is 4321. For a target named
      // "state" the prefix also matches that file, but there the text is "json", stol throws and
      // the file is skipped.
      pid = static_cast<pid_t>(std::stol(name.substr(prefix.size(), end - prefix.size())));
    } catch (const std::exception&) {
      continue;
    }
    // kill takes zero and negative numbers as process groups, so they are not passed on. This
    // process's own files are skipped because another thread may still be writing them.
    if (pid <= 0 || pid == ::getpid()) continue;
    // Signal 0 sends nothing and only tests for the process. EPERM would mean that it exists under
    // another user, so only ESRCH allows the removal.
    if (::kill(pid, 0) != 0 && errno == ESRCH) {
      std::error_code ignored;
      std::filesystem::remove(entry.path(), ignored);
    }
  }
}

}  // namespace parvell::platform
