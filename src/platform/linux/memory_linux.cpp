// Memory hints on Linux: madvise(2) for transparent huge pages.
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace parvell::platform {

// Asks the kernel for huge pages in the whole 2 MiB pages of a block, rounding its start up and
// its end down so that memory outside it is not advised.
void advise_large_pages(void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kLargePage = 2u << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace parvell::platform
