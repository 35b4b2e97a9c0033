/*
 * Sends a list of lines to a descriptor and counts the bytes that got there. write_gathered picks
 * the route: several short lines are first joined in a per-thread buffer, while a single line or a
 * larger group is written from where it lies. Both routes end in the loop of write_pieces. After a
 * failure, line_at turns the byte count back into the line where writing stopped.
 */
#include "logging/gathered_write.h"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include <unistd.h>

namespace parvell::logging {

namespace {

// Groups up to this size are copied into one buffer and written with write(2) or pwrite(2),
// which cost less than gathering the pieces from several places.
constexpr std::size_t kJoinUpTo = 16 * 1024;

GatheredWrite write_pieces(int fd, std::span<const std::string_view> lines,
                           std::optional<std::uint64_t> at) {
  constexpr std::size_t kMaxVectors = 64;
  GatheredWrite outcome;
  std::size_t first = 0;  // first line not yet wholly written
  std::size_t skip = 0;   // bytes of that line already written
  while (first < lines.size()) {
    std::array<iovec, kMaxVectors> vectors;
    std::size_t count = 0;
    for (std::size_t i = first; i < lines.size() && count < kMaxVectors; ++i, ++count) {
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
    // Without this stop, a call that takes nothing would be repeated for ever.
    if (n == 0) {
      outcome.error = EIO;
      return outcome;
    }
    outcome.written += static_cast<std::size_t>(n);
    auto left = static_cast<std::size_t>(n);
    // Passes the lines this call finished. With sizes 5, 7 and 4 and n = 9, the first line is done
    // and the next round starts 4 bytes into the second.
    while (first < lines.size() && left >= lines[first].size() - skip) {
      left -= lines[first].size() - skip;
      skip = 0;
      ++first;
    }
    // Added, not assigned, because a second short write may end inside the same line.
    skip += left;
  }
  return outcome;
}

}  // namespace

GatheredWrite write_gathered(int fd, std::span<const std::string_view> lines,
                             std::optional<std::uint64_t> at) {
  std::size_t total = 0;
  for (auto line : lines) total += line.size();
  if (lines.size() < 2 || total > kJoinUpTo) return write_pieces(fd, lines, at);
  thread_local std::string joined;
  joined.clear();
  for (auto line : lines) joined += line;
  std::string_view whole = joined;
  return write_pieces(fd, std::span(&whole, 1), at);
}

std::size_t line_at(std::span<const std::string_view> lines, std::size_t offset) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // A line's end belongs to the next line: with sizes 5 and 7, offset 5 gives 1 and offset 12
    // gives 2.
    if (offset < lines[i].size()) return i;
    offset -= lines[i].size();
  }
  return lines.size();
}

}  // namespace parvell::logging
