// The slot array of the symbol index.
#include "objread/symbol_index.h"

#include <cstdlib>
#include <new>

namespace doriduz {

SymbolIndex::Slot* SymbolIndex::allocate(size_t slots) {
  void* p = std::calloc(slots, sizeof(Slot));
  if (!p) throw std::bad_alloc();
  return static_cast<Slot*>(p);
}

void SymbolIndex::clear() {
  std::free(slots_);
  slots_ = nullptr;
  mask_ = 0;
  count_ = 0;
}

}  // namespace doriduz
