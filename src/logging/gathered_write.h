// Writing several lines to a file descriptor in as few system calls as it allows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace parvell::logging {

struct GatheredWrite {
  std::size_t written = 0;  // bytes that reached the descriptor, from the first line on
  int error = 0;            // errno of the failure that stopped the write; 0 when all went out
};

// Writes the lines in order with writev(2), continuing after short writes and interruptions.
// A write that reports no progress stops it with EIO. With `at`, pwritev(2) writes them at that
// offset instead, leaving the descriptor's file position alone.
GatheredWrite write_gathered(int fd, std::span<const std::string_view> lines,
                             std::optional<std::uint64_t> at = std::nullopt);

// Index of the line that holds byte `offset` of the concatenation; lines.size() when none does.
std::size_t line_at(std::span<const std::string_view> lines, std::size_t offset);

}  // namespace parvell::logging
