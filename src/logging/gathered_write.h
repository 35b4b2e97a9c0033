// Lines written together to a descriptor (platform::write_gathered): which line a failure
// stopped in.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/file.h"

namespace parvell::logging {

using platform::GatheredWrite;
using platform::write_gathered;

// Index of the line that holds byte `offset` of the concatenation; lines.size() when none does.
std::size_t line_at(std::span<const std::string_view> lines, std::size_t offset);

}  // namespace parvell::logging
