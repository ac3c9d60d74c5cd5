#include "common/heap.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace doriduz {

void prefer_huge_pages_for_heap() {
#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr size_t kHugePage = size_t{2} << 20;
  // Address space the heap takes at each growth; only touched pages become
  // memory, so a small link stays small.
  constexpr size_t kGrowth = size_t{256} << 20;
  // One heap for every thread (the reader thread allocates little), blocks
  // below 32 MB from the heap rather than from mappings of their own, and
  // freed space kept for reuse instead of given back and faulted in again.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  mallopt(M_TOP_PAD, static_cast<int>(kGrowth));
  // A block larger than what the heap has left makes it grow now, by
  // kGrowth; the whole new range is then advised at once.
  char* const before = static_cast<char*>(sbrk(0));
  void* volatile probe = std::malloc(size_t{256} << 10);
  std::free(probe);
  char* const after = static_cast<char*>(sbrk(0));
  if (before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1)) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(before) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  const uintptr_t end = reinterpret_cast<uintptr_t>(after) & ~uintptr_t{kHugePage - 1};
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

}  // namespace doriduz
