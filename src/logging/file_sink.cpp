#include "logging/file_sink.h"

#include "logging/gathered_write.h"
#include "platform/file.h"

namespace parvell::logging {
namespace {

Error os_error(std::string_view what, const std::filesystem::path& path, int err) {
  return make_error(std::string(what) + " " + path.string() + ": " + platform::error_text(err) +
                    " (os error " + std::to_string(err) + ")");
}

}  // namespace

LogFileSink::LogFileSink(std::filesystem::path path, std::uint64_t size_limit)
    : path_(std::move(path)), size_limit_(size_limit) {}

LogFileSink::~LogFileSink() = default;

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
  int error = 0;
  platform::OwnedFd fd = platform::open_for_appending(path_, error);
  if (!fd) return os_error("cannot open log file", path_, error);
  std::uint64_t size = 0;
  if (int failed = platform::file_size(fd.get(), size); failed != 0) {
    return os_error("cannot read the size of log file", path_, failed);
  }
  fd_ = std::move(fd);
  size_ = size;
  return {};
}

// The limit action: no older file is kept. Closing first means a failure below leaves the sink
// closed, and the next line tries to open the file again.
Status LogFileSink::start_new_file_locked() {
  fd_.reset();
  if (int failed = platform::remove_file(path_); failed != 0) {
    return os_error("cannot delete log file", path_, failed);
  }
  int error = 0;
  platform::OwnedFd fd = platform::open_for_appending(path_, error);
  if (!fd) return os_error("cannot open log file", path_, error);
  fd_ = std::move(fd);
  size_ = 0;
  return {};
}

// The rest of a line that an earlier write left part-way goes out first, into the same file, so
// that the file holds whole lines. That rest is all that is ever kept: a line of which nothing
// reached the file is lost for the file, so a disk that stays full costs no memory.
Status LogFileSink::finish_pending_locked() {
  if (pending_.empty()) return {};
  if (!fd_) {
    // The file that holds the line's beginning is gone.
    pending_.clear();
    return {};
  }
  std::string_view data = pending_;
  GatheredWrite outcome = write_gathered(fd_.get(), std::span(&data, 1), size_);
  size_ += outcome.written;
  pending_.erase(0, outcome.written);
  if (outcome.error != 0) return os_error("cannot write to log file", path_, outcome.error);
  return {};
}

Status LogFileSink::write_line_locked(std::string_view line) {
  if (auto finished = finish_pending_locked(); !finished) return finished;
  if (!fd_) {
    if (auto opened = open_locked(); !opened) return opened;
  }
  // The limit is checked for each line, before it: a line is never split across files, and a
  // single line longer than the limit still goes whole into an empty file.
  if (size_ > 0 && size_ + line.size() > size_limit_) {
    if (auto fresh = start_new_file_locked(); !fresh) return fresh;
  }
  // Positional writes at the counted size: the file is open for appending, so Linux writes at
  // its end whatever the offset (see pwrite(2)), and the call skips the lock on the shared file
  // position that write(2) takes in a process with threads.
  GatheredWrite outcome = write_gathered(fd_.get(), std::span(&line, 1), size_);
  size_ += outcome.written;
  if (outcome.error == 0) return {};
  if (outcome.written > 0) pending_.assign(line.substr(outcome.written));
  return os_error("cannot write to log file", path_, outcome.error);
}

Status LogFileSink::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  return write_line_locked(line);
}

void LogFileSink::write_lines(std::span<const std::string_view> lines, std::span<Status> results) {
  std::lock_guard lock(mutex_);
  std::size_t i = 0;
  while (i < lines.size()) {
    // Anything out of the ordinary (bytes pending from a failure, no open file, the limit
    // reached) takes the one-line path.
    if (!pending_.empty() || !fd_ || (size_ > 0 && size_ + lines[i].size() > size_limit_)) {
      results[i] = write_line_locked(lines[i]);
      ++i;
      continue;
    }
    // The run of lines that fits in the current file: the first always does here.
    std::size_t end = i + 1;
    std::uint64_t run = lines[i].size();
    while (end < lines.size() && size_ + run + lines[end].size() <= size_limit_) {
      run += lines[end].size();
      ++end;
    }
    auto batch = lines.subspan(i, end - i);
    GatheredWrite outcome = write_gathered(fd_.get(), batch, size_);
    size_ += outcome.written;
    std::size_t stopped = outcome.error == 0 ? batch.size() : line_at(batch, outcome.written);
    for (std::size_t k = 0; k < stopped; ++k) results[i + k] = Status{};
    if (stopped < batch.size()) {
      // As with one line: the rest of a line cut part-way waits for the next line.
      std::size_t before = 0;
      for (std::size_t k = 0; k < stopped; ++k) before += batch[k].size();
      if (outcome.written > before)
        pending_.assign(batch[stopped].substr(outcome.written - before));
      results[i + stopped] = os_error("cannot write to log file", path_, outcome.error);
      ++stopped;
    }
    i += stopped;
  }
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
