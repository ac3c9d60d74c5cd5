// Growing and clearing the symbol index.
#include "objread/symbol_index.h"

namespace doriduz {

namespace {
constexpr size_t kFirstSlots = 1024;
}  // namespace

void SymbolIndex::insert(uint32_t h, size_t key_length, Symbol* symbol) {
  // At most half the slots are taken, so probe runs stay short.
  if ((count_ + 1) * 2 > mask_ + 1 || !slots_) grow();
  size_t i = h & mask_;
  while (slots_[i].symbol) i = (i + 1) & mask_;
  slots_[i] = Slot{symbol, h, static_cast<uint32_t>(key_length)};
  ++count_;
}

void SymbolIndex::grow() {
  size_t slots = slots_ ? (mask_ + 1) * 2 : kFirstSlots;
  std::unique_ptr<Slot[]> fresh(new Slot[slots]());
  size_t mask = slots - 1;
  if (slots_) {
    for (size_t k = 0; k <= mask_; ++k) {
      const Slot& s = slots_[k];
      if (!s.symbol) continue;
      size_t i = s.hash & mask;
      while (fresh[i].symbol) i = (i + 1) & mask;
      fresh[i] = s;
    }
  }
  slots_ = std::move(fresh);
  mask_ = mask;
}

void SymbolIndex::clear() {
  slots_.reset();
  mask_ = 0;
  count_ = 0;
}

}  // namespace doriduz
