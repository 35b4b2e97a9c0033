// Hints to the memory manager for large buffers. Each platform implements them
// (platform/linux/memory_linux.cpp).
#pragma once

#include <cstddef>

namespace parvell::platform {

// Asks for large pages behind a big buffer that is about to be filled, so that filling it takes
// a few hundred page faults instead of tens of thousands. A hint only: nothing happens where the
// system has no such thing.
void advise_large_pages(void* data, std::size_t size);

}  // namespace parvell::platform
