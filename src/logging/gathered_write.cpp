#include "logging/gathered_write.h"

#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <unistd.h>

namespace parvell::logging {

GatheredWrite write_gathered(int fd, std::span<const std::string_view> lines) {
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
    // write(2) for one piece: it is the cheaper call.
    ssize_t n = count == 1 ? ::write(fd, vectors[0].iov_base, vectors[0].iov_len)
                           : ::writev(fd, vectors.data(), static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      outcome.error = errno;
      return outcome;
    }
    if (n == 0) {
      outcome.error = EIO;
      return outcome;
    }
    outcome.written += static_cast<std::size_t>(n);
    auto left = static_cast<std::size_t>(n);
    while (first < lines.size() && left >= lines[first].size() - skip) {
      left -= lines[first].size() - skip;
      skip = 0;
      ++first;
    }
    skip += left;
  }
  return outcome;
}

std::size_t line_at(std::span<const std::string_view> lines, std::size_t offset) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (offset < lines[i].size()) return i;
    offset -= lines[i].size();
  }
  return lines.size();
}

}  // namespace parvell::logging
