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
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace doriduz {

struct Symbol;

class SymbolIndex {
 public:
  // Key bytes kept in a slot; a longer key is compared with the symbol.
  static constexpr size_t kInlineKey = 11;

  // The hash of a key in a scope; computed once per look-up and handed to
  // find and insert.
  static uint32_t hash(uint32_t scope, std::string_view key) {
    const auto* p = reinterpret_cast<const unsigned char*>(key.data());
    size_t n = key.size();
    uint64_t h = (uint64_t{scope} << 32) ^ n;
    while (n >= 8) {
      uint64_t w;
      memcpy(&w, p, 8);
      h = (h ^ w) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 32;
      p += 8;
      n -= 8;
    }
    if (n > 0) {
      uint64_t w = 0;
      memcpy(&w, p, n);
      h = (h ^ w) * 0x9E3779B97F4A7C15ull;
      h ^= h >> 32;
    }
    // The last mixing spreads every input bit over the low bits, which pick
    // the slot.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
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

  // Hints for a batch of look-ups: fetch the slot where a hash starts, and
  // then (once that slot has arrived) the symbol the look-up of the key
  // would most likely return, for a caller that goes on to read it (`touch`
  // prefetches the parts it reads). Nothing changes.
  void prefetch_slot(uint32_t h) const {
    if (count_ != 0) __builtin_prefetch(&slots_[h & mask_]);
  }
  template <typename Touch>
  void prefetch_symbol(uint32_t h, uint32_t scope, std::string_view key, Touch touch) const {
    if (count_ == 0) return;
    const Probe probe(scope, key);
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.symbol) return;
      if (probe.matches(s)) {
        touch(s.symbol);
        return;
      }
    }
  }

  // Enters a symbol whose scope and key are not in the index yet; key_of as
  // for find (growing the array rehashes every entered key).
  template <typename KeyOf>
  void insert(uint32_t h, uint32_t scope, std::string_view key, Symbol* symbol, KeyOf key_of) {
    // At most half the slots are taken, so probe runs stay short.
    if ((count_ + 1) * 2 > mask_ + 1 || !slots_) grow(key_of);
    size_t i = h & mask_;
    while (slots_[i].symbol) i = (i + 1) & mask_;
    slots_[i] = Probe(scope, key).slot(symbol);
    ++count_;
  }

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
  static_assert(sizeof(Slot) == 24 && offsetof(Slot, scope) == 8 && offsetof(Slot, key) + kInlineKey == 24);

  // What a slot must hold for a key: built once per look-up.
  struct Probe {
    Slot want{};
    Probe(uint32_t scope, std::string_view key) {
      want.scope = scope;
      want.length = static_cast<uint8_t>(std::min<size_t>(key.size(), 255));
      memcpy(want.key, key.data(), std::min(key.size(), kInlineKey));
    }
    // Scope, length and key bytes lie in the slot's last 16 bytes: two
    // word compares.
    bool matches(const Slot& s) const {
      uint64_t a[2], b[2];
      memcpy(a, &s.scope, 16);
      memcpy(b, &want.scope, 16);
      return a[0] == b[0] && a[1] == b[1];
    }
    Slot slot(Symbol* symbol) const {
      Slot s = want;
      s.symbol = symbol;
      return s;
    }
  };

  template <typename KeyOf>
  void grow(KeyOf key_of) {
    size_t slots = slots_ ? (mask_ + 1) * 2 : kFirstSlots;
    Slot* fresh = allocate(slots);
    size_t mask = slots - 1;
    for (size_t k = 0; slots_ && k <= mask_; ++k) {
      const Slot& s = slots_[k];
      if (!s.symbol) continue;
      std::string_view key = s.length <= kInlineKey ? std::string_view(s.key, s.length) : key_of(s.symbol);
      size_t i = hash(s.scope, key) & mask;
      while (fresh[i].symbol) i = (i + 1) & mask;
      fresh[i] = s;
    }
    release();
    slots_ = fresh;
    mask_ = mask;
  }

  static constexpr size_t kFirstSlots = 1024;
  // A zeroed array of slots; a large one on huge pages where the system
  // offers them, since look-ups jump across all of it.
  static Slot* allocate(size_t slots);
  void release();

  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace doriduz
