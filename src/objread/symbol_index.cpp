// The slot array of the symbol index.
#include "objread/symbol_index.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace doriduz {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}  // namespace

SymbolIndex::Slot* SymbolIndex::allocate(size_t slots) {
  size_t bytes = slots * sizeof(Slot);
  void* p = nullptr;
  if (bytes >= kHugePage) {
    bytes = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, bytes);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p) madvise(p, bytes, MADV_HUGEPAGE);  // only a hint; refused is fine
#endif
  } else {
    p = std::malloc(bytes);
  }
  if (!p) throw std::bad_alloc();
  memset(p, 0, bytes);
  return static_cast<Slot*>(p);
}

void SymbolIndex::release() {
  std::free(slots_);
  slots_ = nullptr;
}

void SymbolIndex::clear() {
  release();
  mask_ = 0;
  count_ = 0;
}

}  // namespace doriduz
