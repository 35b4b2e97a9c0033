// Replacing a file so that a reader, or the next start after a crash, sees either the old
// contents or the new ones, never a part. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace parvell::window_state {

// Writes `contents` to the file at `target`. A symbolic link there is followed: the file it ends
// at is the one written, and the link stays. The new contents go to a new file beside that file,
// which is flushed to the disk, given the old file's permission bits (0666 before the umask for
// a new file) and renamed over it; then the directory is flushed. On failure the old file is left
// as it was and the new one removed. A file with other hard links is rewritten in place instead,
// since a rename would part it from them. A link that ends at something other than a regular
// file is refused.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents);

// Far above any real window-state file, which is a few hundred bytes.
inline constexpr std::size_t kMaxStateFileSize = 1 << 20;

// The contents of the regular file at `path`, read without blocking: nothing for a missing or
// unreadable file, for anything that is not a regular file (a FIFO or a device would hang or
// have side effects when read), and for a file larger than `max_size`.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_size = kMaxStateFileSize);

// Removes the new files that writers killed part-way left beside `target`, those whose process
// is gone. Files of a running process are left alone: it may be writing them.
void remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace parvell::window_state
