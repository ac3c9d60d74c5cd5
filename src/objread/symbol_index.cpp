// The slot array of the symbol index.
#include "objread/symbol_index.h"

#include <cstdlib>
#include <new>

#include "common/huge_pages.h"

namespace doriduz {

// A large array lies in whole huge pages fresh from the system (zeroed
// already); given back, its pages serve the stores that fill after it.
SymbolIndex::Slot* SymbolIndex::allocate(size_t slots) {
  const size_t bytes = slots * sizeof(Slot);
  if (bytes >= kHugePage) return static_cast<Slot*>(take_huge_pages(bytes));
  void* p = std::calloc(slots, sizeof(Slot));
  if (!p) throw std::bad_alloc();
  return static_cast<Slot*>(p);
}

void SymbolIndex::release() {
  if (!slots_) return;
  const size_t bytes = (mask_ + 1) * sizeof(Slot);
  if (bytes >= kHugePage)
    give_huge_pages(slots_, bytes);
  else
    std::free(slots_);
  slots_ = nullptr;
}

void SymbolIndex::clear() {
  release();
  mask_ = 0;
  count_ = 0;
}

}  // namespace doriduz
