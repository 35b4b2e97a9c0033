// LogFileSink: the size-limited log file. Each line is written at once; when the file already
// holds bytes and the line would take it past the limit, the file is deleted and started anew
// first. The size is counted, not asked of the file system on each write. When a write fails,
// the line is lost for the file, except the rest of a line that was written part-way: that rest
// is kept and written before the next line, so the file holds whole lines and at most one line
// is ever held in memory, however long the disk stays full. Every member may be called from any
// thread; writes are serialised by the sink's own lock, so lines never interleave.
//
// Several lines handed over together are written with one system call for each run of them that
// fits in the current file; the outcome, line by line, is the same as writing them one by one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/file.h"

namespace parvell::logging {

inline constexpr std::uint64_t kLogSizeLimit = 40000;

class LogFileSink {
 public:
  // Opens `path` for appending (creating it, mode 0666 before the umask) and takes its size from
  // the file system. A file already at the limit or beyond is started anew at once.
  static Result<std::unique_ptr<LogFileSink>> open(std::filesystem::path path,
                                                   std::uint64_t size_limit = kLogSizeLimit);

  ~LogFileSink();
  LogFileSink(const LogFileSink&) = delete;
  LogFileSink& operator=(const LogFileSink&) = delete;

  // Writes one whole line (its terminator included). On failure the line is lost for the file;
  // when part of it reached the file, the rest is pending and goes out before the next line.
  Status write_line(std::string_view line);

  // Writes whole lines in order; results[i] is the outcome of lines[i], as write_line would
  // give it. `results` has the size of `lines`.
  void write_lines(std::span<const std::string_view> lines, std::span<Status> results);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t current_size() const;
  // The bytes of a part-written line still to go out: never more than one line.
  std::size_t pending_size() const;

 private:
  LogFileSink(std::filesystem::path path, std::uint64_t size_limit);

  Status open_locked();
  Status start_new_file_locked();
  Status finish_pending_locked();
  Status write_line_locked(std::string_view line);

  const std::filesystem::path path_;
  const std::uint64_t size_limit_;
  mutable std::mutex mutex_;
  platform::OwnedFd fd_;
  std::uint64_t size_ = 0;
  std::string pending_;
};

}  // namespace parvell::logging
