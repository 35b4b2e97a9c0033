// Replacing a file so that a reader, or the next start after a crash, sees either the old
// contents or the new ones, never a part. Any thread.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace parvell::window_state {

// Writes `contents` to a new file beside `target` (mode 0666 before the umask), flushes it to
// the disk, renames it over `target` and flushes the directory. On failure `target` is left as
// it was and the new file is removed.
Status replace_file_atomically(const std::filesystem::path& target, std::string_view contents);

// Removes the new files that writers killed part-way left beside `target`, those whose process
// is gone. Files of a running process are left alone: it may be writing them.
void remove_stale_temporaries(const std::filesystem::path& target);

}  // namespace parvell::window_state
