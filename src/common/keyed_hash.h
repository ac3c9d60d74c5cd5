// The hash of every table keyed by text from the input (symbol names, import,
// export and hidden names, segment, class and group names): SipHash-1-3
// under a secret key drawn once per process. Names come from object and
// definition files that anybody may have written; with a fixed hash anyone
// can compute offline any number of names that share one slot and turn each
// look-up into a walk. Under a key nobody outside the process knows, a set
// of names crafted in advance spreads like random names.
//
// Nothing the linker writes or prints depends on the key: the tables only
// answer look-ups, and every order that shows is the order of a list beside
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/bytes.h"

namespace doriduz {

struct HashKey {
  uint64_t k0, k1;
};

namespace hash_detail {
// Set before main() from the system's random source, or from
// DORIDUZ_HASH_KEY; only set_hash_key changes it later.
extern HashKey process_key;

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  SipState(uint64_t k0, uint64_t k1)
      : v0(k0 ^ 0x736F6D6570736575ull),
        v1(k1 ^ 0x646F72616E646F6Dull),
        v2(k0 ^ 0x6C7967656E657261ull),
        v3(k1 ^ 0x7465646279746573ull) {}
  [[gnu::always_inline]] void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
};



// The last n & 7 bytes of an n-byte message as a little-endian word, read
// with whole-word loads that stay inside the message (a longer message's
// last word overlaps the one before it, a short one is read as overlapping
// halves): no byte-by-byte assembly, no jump on the length.
inline uint64_t load_tail(const unsigned char* p, size_t n) {
  const size_t r = n & 7;
  if (r == 0) return 0;
  if (n >= 8) return load_word64(p + n - 8) >> (64 - 8 * r);
  if (n >= 4) return load_word32(p) | uint64_t{load_word32(p + n - 4)} << (8 * (n - 4));
  return p[0] | uint64_t{p[n / 2]} << (8 * (n / 2)) | uint64_t{p[n - 1]} << (8 * (n - 1));
}
}  // namespace hash_detail

// SipHash with `c` rounds per message word and `d` finishing rounds, for
// little-endian machines (the word loads are the message's byte order).
template <int c, int d>
[[gnu::always_inline]] inline uint64_t siphash(HashKey key, const void* data, size_t n) {
  static_assert(c >= 1 && d >= 1);
  using namespace hash_detail;
  const auto* p = static_cast<const unsigned char*>(data);
  SipState s(key.k0, key.k1);
  const unsigned char* const end = p + (n & ~size_t{7});
  for (; p != end; p += 8) {
    const uint64_t m = load_word64(p);
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  }
  const uint64_t last = load_tail(static_cast<const unsigned char*>(data), n) | uint64_t{n} << 56;
  s.v3 ^= last;
  for (int i = 0; i < c; ++i) s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The hash of a name under the process key; `tweak` gives each scope (or
// each part of a composite key) a key of its own.
inline uint64_t keyed_hash(std::string_view text, uint64_t tweak = 0) {
  const HashKey& k = hash_detail::process_key;
  return siphash<1, 3>(HashKey{k.k0, k.k1 ^ tweak}, text.data(), text.size());
}

// The process key. Tests change it between links to show that the output
// does not depend on it; a table built under one key must not be used
// under another.
HashKey hash_key();
void set_hash_key(HashKey key);

// Reads a key written as 32 hexadecimal digits (k0 then k1, most
// significant digit first); false for any other text.
bool parse_hash_key(std::string_view text, HashKey& key);

// For unordered containers of names looked up by string_view.
struct KeyedNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return keyed_hash(s); }
};

}  // namespace doriduz
