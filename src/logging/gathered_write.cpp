#include "logging/gathered_write.h"

namespace parvell::logging {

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
