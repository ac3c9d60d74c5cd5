#include "common/heap.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__GLIBC__) && defined(__linux__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace doriduz {

#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE)

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
// Address space the heap takes at each growth; only touched pages become
// memory, so a small link stays small.
constexpr size_t kGrowth = size_t{256} << 20;
// Below this a step is not worth halving again: the heap then grows by
// what each request needs.
constexpr size_t kSmallestGrowth = size_t{1} << 20;

// Tables this large get a mapping of their own, as the C library gives
// any block from its mapping threshold on.
constexpr size_t kOwnMapping = size_t{32} << 20;

// Where the heap is offered as huge pages up to (0: not set up).
std::atomic<uintptr_t> advised_end{0};

// The heap's present step of growth (0: each growth takes what it needs).
std::atomic<size_t> growth{0};

void set_growth(size_t step) { mallopt(M_TOP_PAD, static_cast<int>(step)); }

// Halves the step of growth; false when it was down to nothing already.
// Both threads may come here at once: each halves the step it finds.
bool shrink_growth() {
  size_t step = growth.load();
  while (step != 0) {
    const size_t smaller = step / 2 >= kSmallestGrowth ? step / 2 : 0;
    if (growth.compare_exchange_weak(step, smaller)) {
      set_growth(smaller);
      return true;
    }
  }
  return false;
}

// Called by operator new when the heap could not grow for a request. Under
// a limit of address space (ulimit -v) or a system that refuses a large
// reservation, a step of 256 MB fails where the link's memory would fit: the
// step halves and the request is tried again, down to a growth of just the
// request, which failing is memory truly exhausted.
void heap_could_not_grow() {
  if (!shrink_growth()) throw std::bad_alloc();
}

}  // namespace

void prefer_huge_pages_for_heap() {
  // One heap for every thread (the reader thread allocates little), blocks
  // below 32 MB from the heap rather than from mappings of their own, and
  // freed space kept for reuse instead of given back and faulted in again.
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  growth.store(kGrowth);
  set_growth(kGrowth);
  std::set_new_handler(heap_could_not_grow);
  // A block larger than what the heap has left makes it grow now, by the
  // step; the whole new range is then advised at once. A step the system
  // refuses is halved until one is granted.
  char* const before = static_cast<char*>(sbrk(0));
  void* volatile probe = nullptr;  // volatile: the allocation must happen
  do {
    probe = std::malloc(size_t{256} << 10);
  } while (!probe && shrink_growth());
  std::free(probe);
  char* const after = static_cast<char*>(sbrk(0));
  if (!probe || before == reinterpret_cast<char*>(-1) || after == reinterpret_cast<char*>(-1)) return;
  const uintptr_t start = (reinterpret_cast<uintptr_t>(before) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  const uintptr_t end = reinterpret_cast<uintptr_t>(after) & ~uintptr_t{kHugePage - 1};
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  advised_end.store(std::max(start, end));
}

void advise_heap_growth() {
  uintptr_t from = advised_end.load(std::memory_order_relaxed);
  if (from == 0) return;
  const void* top = sbrk(0);  // the C library's own record of the break: no system call
  if (top == reinterpret_cast<void*>(-1)) return;
  const uintptr_t to = reinterpret_cast<uintptr_t>(top) & ~uintptr_t{kHugePage - 1};
  // Either thread may come here; a range advised twice is no harm.
  if (to > from && advised_end.compare_exchange_strong(from, to))
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

void* allocate_table(size_t bytes) {
  if (bytes < kOwnMapping) return std::calloc(bytes, 1);
  // A mapping is zeroed by the system; huge pages need it 2 MB aligned, so
  // it is taken a huge page larger and trimmed.
  const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
  void* p = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
  const uintptr_t aligned = (raw + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
  if (aligned > raw) munmap(p, aligned - raw);
  if (const uintptr_t tail = raw + length + kHugePage - (aligned + length); tail > 0)
    munmap(reinterpret_cast<void*>(aligned + length), tail);
  madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void free_table(void* table, size_t bytes) {
  if (!table) return;
  if (bytes < kOwnMapping) {
    std::free(table);
    return;
  }
  munmap(table, (bytes + kHugePage - 1) & ~(kHugePage - 1));
}

#else

void prefer_huge_pages_for_heap() {}
void advise_heap_growth() {}
void* allocate_table(size_t bytes) { return std::calloc(bytes, 1); }
void free_table(void* table, size_t) { std::free(table); }

#endif

}  // namespace doriduz
