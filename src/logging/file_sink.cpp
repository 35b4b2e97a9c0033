#include "logging/file_sink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parvell::logging {
namespace {

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return make_error(std::string(what) + " " + path.string() + ": " + std::strerror(err) +
                    " (os error " + std::to_string(err) + ")");
}

}  // namespace

LogFileSink::LogFileSink(std::filesystem::path path, std::uint64_t size_limit)
    : path_(std::move(path)), size_limit_(size_limit) {}

LogFileSink::~LogFileSink() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<LogFileSink>> LogFileSink::open(std::filesystem::path path,
                                                       std::uint64_t size_limit) {
  std::unique_ptr<LogFileSink> sink(new LogFileSink(std::move(path), size_limit));
  std::lock_guard lock(sink->mutex_);
  if (auto opened = sink->open_locked(); !opened) return Error{opened.error()};
  if (sink->size_ >= sink->size_limit_) {
    if (auto fresh = sink->start_new_file_locked(); !fresh) return Error{fresh.error()};
  }
  return sink;
}

Status LogFileSink::open_locked() {
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return os_error("cannot open log file", path_, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int err = errno;
    ::close(fd);
    return os_error("cannot read the size of log file", path_, err);
  }
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(info.st_size);
  return {};
}

// The limit action: no older file is kept. Closing first means a failure below leaves the sink
// closed, and the next line tries to open the file again.
Status LogFileSink::start_new_file_locked() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    return os_error("cannot delete log file", path_, errno);
  }
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return os_error("cannot open log file", path_, errno);
  fd_ = fd;
  size_ = 0;
  return {};
}

Status LogFileSink::flush_locked() {
  if (pending_.empty()) return {};
  if (fd_ < 0) {
    if (auto opened = open_locked(); !opened) return opened;
  }
  // A line is never split across files: the check is made between lines only, and a single
  // line longer than the limit still goes whole into an empty file.
  if (size_ > 0 && size_ + pending_.size() > size_limit_) {
    if (auto fresh = start_new_file_locked(); !fresh) return fresh;
  }
  std::size_t done = 0;
  Status status;
  while (done < pending_.size()) {
    ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      status = os_error("cannot write to log file", path_, errno);
      break;
    }
    if (n == 0) {
      status = make_error("cannot write to log file " + path_.string() + ": no bytes written");
      break;
    }
    done += static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  // Bytes that reached the file are not written twice; the rest waits for the next line.
  pending_.erase(0, done);
  return status;
}

Status LogFileSink::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  pending_.append(line);
  return flush_locked();
}

std::uint64_t LogFileSink::current_size() const {
  std::lock_guard lock(mutex_);
  return size_;
}

std::size_t LogFileSink::pending_size() const {
  std::lock_guard lock(mutex_);
  return pending_.size();
}

}  // namespace parvell::logging
