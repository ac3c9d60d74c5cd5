// The symbol index: symbols by scope and by the part of their name that the
// NAMELEN comparison looks at (the key). Open addressing with linear probing
// over one array of slots; each slot keeps the key's hash and length beside
// the symbol, so a look-up touches one slot line and, on a hash match, the
// symbol whose name it compares. At most one symbol per scope and key is
// entered (the caller looks before it adds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

namespace doriduz {

struct Symbol;

class SymbolIndex {
 public:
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

  // The symbol entered under this hash and key length for which `matches`
  // (its scope and key compared) holds; nullptr if none.
  template <typename Matches>
  Symbol* find(uint32_t h, size_t key_length, Matches matches) const {
    if (count_ == 0) return nullptr;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.symbol) return nullptr;
      if (s.hash == h && s.key_length == key_length && matches(s.symbol)) return s.symbol;
    }
  }

  // Hints for a batch of look-ups: fetch the slot where a hash starts, and
  // then (once that slot has arrived) the first symbol entered under the hash
  // and key length, whose scope and name the look-up will compare (`touch`
  // prefetches those parts of it). Nothing changes.
  void prefetch_slot(uint32_t h) const {
    if (count_ != 0) __builtin_prefetch(&slots_[h & mask_]);
  }
  template <typename Touch>
  void prefetch_symbol(uint32_t h, size_t key_length, Touch touch) const {
    if (count_ == 0) return;
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (!s.symbol) return;
      if (s.hash == h && s.key_length == key_length) {
        touch(s.symbol);
        return;
      }
    }
  }

  // Enters a symbol whose scope and key are not in the index yet.
  void insert(uint32_t h, size_t key_length, Symbol* symbol);

  size_t size() const { return count_; }
  void clear();

 private:
  struct Slot {
    Symbol* symbol;
    uint32_t hash;
    uint32_t key_length;
  };
  void grow();

  std::unique_ptr<Slot[]> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace doriduz
