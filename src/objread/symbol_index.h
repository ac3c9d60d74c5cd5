// The symbol index: symbols by scope and by the part of their name that the
// NAMELEN comparison looks at (the key). Open addressing with linear probing
// over one array of 16-byte slots, four to a cache line. Each slot keeps,
// beside the symbol, whether its scope is the global one, whether its key is
// longer than kInlineKey bytes, and the key's first kInlineKey bytes (zeros
// behind a shorter key; no key holds a NUL). So a look-up of a short global
// key (most names) touches only the slots it probes, never a symbol; any
// other key is confirmed by the symbol itself only when everything in the
// slot agrees. At most one symbol per scope and key is entered (the caller
// looks before it adds).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>

#include "common/bytes.h"
#include "common/keyed_hash.h"

namespace doriduz {

struct Symbol;

class SymbolIndex {
 public:
  // Key bytes kept in a slot; a longer key is confirmed by the symbol.
  static constexpr size_t kInlineKey = 10;

  // The hash of a key in a scope; computed once per look-up and handed to
  // find and insert. Keyed per process, so that no set of names made in
  // advance crowds one run of slots.
  static uint32_t hash(uint32_t scope, std::string_view key) {
    return static_cast<uint32_t>(keyed_hash(key, scope));
  }

  // The symbol entered under this scope and key (h is hash(scope, key));
  // nullptr if none. `is_it(symbol)` tells whether an entered symbol has
  // this very scope and key; it is asked only for a key longer than
  // kInlineKey or a scope other than the global one.
  template <typename IsIt>
  Symbol* find(uint32_t h, uint32_t scope, std::string_view key, IsIt is_it) const {
    if (count_ == 0) return nullptr;
    const Probe probe(scope, key);
    const bool slot_decides = scope == 0 && key.size() <= kInlineKey;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.word[0] == 0) return nullptr;
      if (probe.matches(s)) {
        Symbol* symbol = symbol_of(s);
        if (slot_decides || is_it(symbol)) return symbol;
      }
    }
  }

  // A hint for a batch of look-ups: fetch the slot where a hash starts.
  // Nothing changes.
  void prefetch_slot(uint32_t h) const {
    if (count_ != 0) __builtin_prefetch(&slots_[h & mask_]);
  }

  // A second hint, once the slots have been fetched: fetch the symbol that
  // the first slot agreeing with the key points at (without the symbol's
  // confirmation), for a look-up that goes on to change the symbol found.
  // Nothing changes.
  void prefetch_symbol(uint32_t h, uint32_t scope, std::string_view key) const {
    if (Symbol* s = find(h, scope, key, [](const Symbol*) { return true; })) __builtin_prefetch(s, 1);
  }

  // True when one more entry needs a larger slot array: the caller grows
  // the index before it inserts.
  bool full() const { return !slots_ || (count_ + 1) * 4 > (mask_ + 1) * 3; }

  // Takes a slot array twice as large (the first one when there is none) and
  // enters every symbol again: each_entry(enter) must call
  // enter(hash, scope, key, symbol) once for each symbol entered so far. The
  // old array is given back before the new one is taken, so a growing index
  // never holds both, and the hashes come from the caller (the symbols keep
  // theirs), so none is worked out again.
  template <typename EachEntry>
  void grow(EachEntry each_entry) {
    const size_t slots = slots_ ? (mask_ + 1) * 2 : kFirstSlots;
    clear();
    slots_ = allocate(slots);
    mask_ = slots - 1;
    // The entries come in the symbols' order and land at random: each slot
    // is fetched a few entries ahead of its placing, so that the misses of
    // a large array overlap.
    struct Pending {
      uint32_t h, scope;
      std::string_view key;
      Symbol* symbol;
    };
    constexpr size_t kAhead = 16;
    Pending pending[kAhead];
    size_t n = 0;
    each_entry([&](uint32_t h, uint32_t scope, std::string_view key, Symbol* symbol) {
      Pending& p = pending[n++ % kAhead];
      if (n > kAhead) place(p.h, p.scope, p.key, p.symbol);
      __builtin_prefetch(&slots_[h & mask_], 1);
      p = Pending{h, scope, key, symbol};
    });
    for (size_t i = n > kAhead ? n - kAhead : 0; i < n; ++i) {
      const Pending& p = pending[i % kAhead];
      place(p.h, p.scope, p.key, p.symbol);
    }
  }

  // Enters a symbol whose scope and key are not in the index yet (h is
  // hash(scope, key)); the index must not be full().
  void insert(uint32_t h, uint32_t scope, std::string_view key, Symbol* symbol) { place(h, scope, key, symbol); }

  size_t size() const { return count_; }
  void clear();

  SymbolIndex() = default;
  SymbolIndex(const SymbolIndex&) = delete;
  SymbolIndex& operator=(const SymbolIndex&) = delete;
  ~SymbolIndex() { clear(); }

 private:
  // word[0]: the symbol's address divided by 16 in bits 0-43, the global
  // scope in bit 44, a key longer than kInlineKey in bit 45, key bytes 8
  // and 9 in bits 48-63; word[1]: key bytes 0-7. A free slot is all zeros.
  struct Slot {
    uint64_t word[2];
  };
  static_assert(std::endian::native == std::endian::little, "slots hold key bytes as little-endian words");
  static constexpr uint64_t kAddressBits = (uint64_t{1} << 44) - 1;
  static constexpr uint64_t kGlobal = uint64_t{1} << 44;
  static constexpr uint64_t kLongKey = uint64_t{1} << 45;

  static Symbol* symbol_of(const Slot& s) {
    return reinterpret_cast<Symbol*>(static_cast<uintptr_t>((s.word[0] & kAddressBits) << 4));
  }

  // What a slot must hold for a key, beside the symbol's address: built
  // once per look-up from whole-word loads of the key.
  struct Probe {
    uint64_t tag;  // word[0] without the address
    uint64_t lo;   // word[1]
    Probe(uint32_t scope, std::string_view key) {
      const auto* p = reinterpret_cast<const unsigned char*>(key.data());
      const size_t n = std::min(key.size(), kInlineKey);
      uint64_t hi = 0;  // bytes 8 and 9
      if (n >= 8) {
        lo = load_word64(p);
        if (n == 9) hi = p[8];
        if (n == 10) hi = p[8] | uint64_t{p[9]} << 8;
      } else if (n >= 4) {
        lo = load_word32(p) | (uint64_t{load_word32(p + n - 4)} >> (8 * (8 - n))) << 32;
      } else {
        lo = n == 0 ? 0 : p[0] | (n > 1 ? uint64_t{p[1]} << 8 : 0) | (n > 2 ? uint64_t{p[2]} << 16 : 0);
      }
      tag = (scope == 0 ? kGlobal : 0) | (key.size() > kInlineKey ? kLongKey : 0) | hi << 48;
    }
    bool matches(const Slot& s) const { return (s.word[0] & ~kAddressBits) == tag && s.word[1] == lo; }
    Slot slot(Symbol* symbol) const {
      const auto address = reinterpret_cast<uintptr_t>(symbol);
      // Symbols are 16-byte aligned and lie below 2^48, as user addresses
      // do; anything else cannot be held, like memory refused.
      if ((address & 15) != 0 || (address >> 48) != 0) throw std::bad_alloc();
      return Slot{{tag | address >> 4, lo}};
    }
  };

  // At most three slots in four are taken (full()), so probe runs stay
  // short (a few cache lines at worst, four slots to a line) and a free slot
  // is always found; a fuller array halves the largest links' index.
  void place(uint32_t h, uint32_t scope, std::string_view key, Symbol* symbol) {
    const Slot entry = Probe(scope, key).slot(symbol);
    size_t i = h & mask_;
    while (slots_[i].word[0] != 0) i = (i + 1) & mask_;
    slots_[i] = entry;
    ++count_;
  }

  static constexpr size_t kFirstSlots = 1024;
  // A zeroed array of slots.
  static Slot* allocate(size_t slots);

  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace doriduz
