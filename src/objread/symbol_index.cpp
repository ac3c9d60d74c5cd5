// The slot array of the symbol index.
#include "objread/symbol_index.h"

#include <new>

#include "common/heap.h"

namespace doriduz {

SymbolIndex::Slot* SymbolIndex::allocate(size_t slots) {
  void* p = allocate_table(slots * sizeof(Slot));
  if (!p) throw std::bad_alloc();
  return static_cast<Slot*>(p);
}

void SymbolIndex::clear() {
  if (slots_) free_table(slots_, (mask_ + 1) * sizeof(Slot));
  slots_ = nullptr;
  mask_ = 0;
  count_ = 0;
}

}  // namespace doriduz
