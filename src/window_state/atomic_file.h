// The window state's files are replaced in one atomic step and read without blocking: the
// platform's file functions (platform/file.h), by the names the window state uses.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/file.h"

namespace parvell::window_state {

using platform::remove_stale_temporaries;
using platform::replace_file_atomically;

// Far above any real window-state file, which is a few hundred bytes.
inline constexpr std::size_t kMaxStateFileSize = 1 << 20;

inline std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                                    std::size_t max_size = kMaxStateFileSize) {
  return platform::read_regular_file(path, max_size);
}

}  // namespace parvell::window_state
