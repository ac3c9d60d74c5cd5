// The symbol index: symbols by scope and by the part of their name that the
// NAMELEN comparison looks at (the key). Open addressing with linear probing
// over one array of slots. Each slot keeps, beside the symbol, its scope, its
// key length and the first bytes of its key, so a look-up of a short key
// (most names) touches only the slots it probes, never a symbol; a longer key
// is compared with the symbol's own name only when everything in the slot
// agrees. At most one symbol per scope and key is entered (the caller looks
// before it adds).
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "common/bytes.h"
#include "common/keyed_hash.h"

namespace doriduz {

struct Symbol;

class SymbolIndex {
 public:
  // Key bytes kept in a slot; a longer key is compared with the symbol.
  static constexpr size_t kInlineKey = 11;

  // The hash of a key in a scope; computed once per look-up and handed to
  // find and insert. Keyed per process, so that no set of names made in
  // advance crowds one run of slots.
  static uint32_t hash(uint32_t scope, std::string_view key) {
    return static_cast<uint32_t>(keyed_hash(key, scope));
  }

  // The symbol entered under this scope and key (h is hash(scope, key));
  // nullptr if none. `key_of(symbol)` gives an entered symbol's key; it is
  // called only for keys longer than kInlineKey.
  template <typename KeyOf>
  Symbol* find(uint32_t h, uint32_t scope, std::string_view key, KeyOf key_of) const {
    if (count_ == 0) return nullptr;
    const Probe probe(scope, key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.symbol) return nullptr;
      if (probe.matches(s) && (key.size() <= kInlineKey || key_of(s.symbol) == key)) return s.symbol;
    }
  }

  // A hint for a batch of look-ups: fetch the slot where a hash starts.
  // Nothing changes.
  void prefetch_slot(uint32_t h) const {
    if (count_ != 0) __builtin_prefetch(&slots_[h & mask_]);
  }

  // True when one more entry needs a larger slot array: the caller grows
  // the index before it inserts.
  bool full() const { return !slots_ || (count_ + 1) * 8 > (mask_ + 1) * 5; }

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
    each_entry([this](uint32_t h, uint32_t scope, std::string_view key, Symbol* symbol) {
      place(h, scope, key, symbol);
    });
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
  struct Slot {
    Symbol* symbol;  // null: a free slot
    uint32_t scope;
    uint8_t length;         // key length, 255 for 255 and more
    char key[kInlineKey];  // its first bytes, zeros behind a shorter key
  };
  static_assert(std::endian::native == std::endian::little, "slots compare key bytes as little-endian words");
  static_assert(sizeof(Slot) == 24 && offsetof(Slot, scope) == 8 && offsetof(Slot, key) + kInlineKey == 24);

  // What a slot must hold for a key, as the two words of its last 16 bytes
  // (scope, length and key bytes): built once per look-up from whole-word
  // loads of the key.
  struct Probe {
    uint64_t word[2];
    Probe(uint32_t scope, std::string_view key) {
      uint64_t lo, hi;  // key bytes 0-7 and 8-10, zeros past the key's end
      key_bytes(key, lo, hi);
      const uint64_t length = std::min<size_t>(key.size(), 255);
      word[0] = scope | length << 32 | (lo & 0xFFFFFF) << 40;
      word[1] = lo >> 24 | hi << 40;
    }
    bool matches(const Slot& s) const {
      uint64_t a[2];
      memcpy(a, &s.scope, 16);
      return a[0] == word[0] && a[1] == word[1];
    }
    Slot slot(Symbol* symbol) const {
      Slot s;
      s.symbol = symbol;
      memcpy(&s.scope, word, 16);
      return s;
    }
  };

  // The first eleven bytes of a key: 0-7 in `lo`, 8-10 in `hi`, each byte
  // at its place in a little-endian word, zeros behind the key.
  static void key_bytes(std::string_view key, uint64_t& lo, uint64_t& hi) {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    const size_t n = std::min(key.size(), kInlineKey);
    hi = 0;
    if (n >= 8) {
      lo = load_word64(p);
      // Bytes n-4 .. n-1 hold the tail 8 .. n-1 in their top n-8 bytes.
      if (n > 8) hi = uint64_t{load_word32(p + n - 4)} >> (8 * (12 - n));
    } else if (n >= 4) {
      lo = load_word32(p) | (uint64_t{load_word32(p + n - 4)} >> (8 * (8 - n))) << 32;
    } else {
      lo = n == 0 ? 0 : p[0] | (n > 1 ? uint64_t{p[1]} << 8 : 0) | (n > 2 ? uint64_t{p[2]} << 16 : 0);
    }
  }

  // At most five slots in eight are taken (full()), so probe runs stay
  // short and a free slot is always found.
  void place(uint32_t h, uint32_t scope, std::string_view key, Symbol* symbol) {
    size_t i = h & mask_;
    while (slots_[i].symbol) i = (i + 1) & mask_;
    slots_[i] = Probe(scope, key).slot(symbol);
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
