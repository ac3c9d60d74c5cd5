// The huge page pool: one per process, shared by every link the process
// runs, holding at most kPoolPages pages.
#include "common/huge_pages.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <sys/mman.h>

namespace doriduz {

namespace {

constexpr size_t kPoolPages = 32;

std::mutex pool_lock;
std::vector<void*>& pool() {
  static std::vector<void*> pages = [] {
    std::vector<void*> v;
    v.reserve(kPoolPages);
    return v;
  }();
  return pages;
}

size_t whole_pages(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

void* take_huge_pages(size_t bytes) {
  bytes = whole_pages(bytes);
  // Mapped a page larger, then cut to a huge page boundary at both ends.
  void* mapped = mmap(nullptr, bytes + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) munmap(mapped, aligned - start);
  const uintptr_t tail = start + bytes + kHugePage - (aligned + bytes);
  if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
  void* memory = reinterpret_cast<void*>(aligned);
#if defined(MADV_HUGEPAGE)
  madvise(memory, bytes, MADV_HUGEPAGE);  // only a hint; refused is fine
#endif
  return memory;
}

void* take_huge_chunk() {
  {
    std::lock_guard<std::mutex> hold(pool_lock);
    if (!pool().empty()) {
      void* page = pool().back();
      pool().pop_back();
      return page;
    }
  }
  return take_huge_pages(kHugePage);
}

void give_huge_pages(void* memory, size_t bytes) {
  if (!memory) return;
  bytes = whole_pages(bytes);
  auto* at = static_cast<char*>(memory);
  std::lock_guard<std::mutex> hold(pool_lock);
  while (bytes > 0 && pool().size() < kPoolPages) {
    pool().push_back(at);
    at += kHugePage;
    bytes -= kHugePage;
  }
  if (bytes > 0) munmap(at, bytes);
}

}  // namespace doriduz
