#include "support/colliding_names.h"

#include <cstring>
#include <random>
#include <unordered_set>

namespace doriduz::test {

namespace {

constexpr size_t kLength = 16;

uint64_t load64(const char* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

// The inverse of an odd number modulo 2^64 (Newton's iteration doubles the
// correct low bits each step).
uint64_t inverse(uint64_t a) {
  uint64_t x = a;
  for (int i = 0; i < 6; ++i) x *= 2 - a * x;
  return x;
}

bool allowed(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return false;
  switch (c) {
    case '#': case ',': case '(': case ')': case '@': case '"': case ';':
      return false;
    default:
      return true;
  }
}

bool allowed_word(uint64_t w) {
  for (int i = 0; i < 8; ++i)
    if (!allowed(static_cast<unsigned char>(w >> (8 * i)))) return false;
  return true;
}

uint64_t random_word(std::mt19937_64& rng) {
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) {
    unsigned char c;
    do c = static_cast<unsigned char>(rng()); while (!allowed(c));
    w |= uint64_t{c} << (8 * i);
  }
  return w;
}

std::string name_of(uint64_t first, uint64_t second) {
  std::string s(kLength, '\0');
  memcpy(s.data(), &first, 8);
  memcpy(s.data() + 8, &second, 8);
  return s;
}

// Names whose first word is random and whose second word is chosen so the
// hash state after it is `target`: `second_word(first)` gives that word.
template <typename SecondWord>
std::vector<std::string> colliding(size_t count, uint64_t seed, SecondWord second_word) {
  std::mt19937_64 rng(seed);
  std::unordered_set<std::string> seen;
  std::vector<std::string> names;
  while (names.size() < count) {
    const uint64_t first = random_word(rng);
    const uint64_t second = second_word(first);
    if (!allowed_word(second)) continue;
    std::string name = name_of(first, second);
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

// The symbol index's former word step: h = (h ^ w) * C, then h ^= h >> 32.
constexpr uint64_t kSymbolMul = 0x9E3779B97F4A7C15ull;
uint64_t symbol_mix(uint64_t h, uint64_t w) {
  h = (h ^ w) * kSymbolMul;
  return h ^ (h >> 32);
}

// The string hash: one step per 8-byte word, a tail step, a final mix.
constexpr uint64_t kStringMul = (uint64_t{0xC6A4A793} << 32) + 0x5BD1E995;
constexpr uint64_t kStringSeed = 0xC70F6907;
uint64_t shift_mix(uint64_t v) { return v ^ (v >> 47); }

}  // namespace

uint32_t former_symbol_hash(uint32_t scope, std::string_view key) {
  const char* p = key.data();
  const size_t n = key.size();
  uint64_t h = (uint64_t{scope} << 32) ^ n;
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) h = symbol_mix(h, load64(p + i));
    h = symbol_mix(h, load64(p + n - 8));
  } else if (n >= 4) {
    uint32_t a, b;
    memcpy(&a, p, 4);
    memcpy(&b, p + n - 4, 4);
    h = symbol_mix(h, a | uint64_t{b} << 32);
  } else if (n > 0) {
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    h = symbol_mix(h, u[0] | uint64_t{u[n / 2]} << 8 | uint64_t{u[n - 1]} << 16);
  }
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h);
}

uint64_t former_string_hash(std::string_view text) {
  const char* p = text.data();
  const size_t n = text.size();
  uint64_t h = kStringSeed ^ (n * kStringMul);
  const char* end = p + (n & ~size_t{7});
  for (; p != end; p += 8) {
    h ^= shift_mix(load64(p) * kStringMul) * kStringMul;
    h *= kStringMul;
  }
  if (n & 7) {
    uint64_t tail = 0;
    for (size_t i = n & 7; i-- > 0;) tail = (tail << 8) + static_cast<unsigned char>(p[i]);
    h ^= tail;
    h *= kStringMul;
  }
  h = shift_mix(h) * kStringMul;
  return shift_mix(h);
}

std::vector<std::string> names_colliding_in_symbol_hash(size_t count, uint64_t seed) {
  // Both word steps are invertible: for any first word, the second word
  // that leads to the fixed state is h1 ^ C^-1 * unmix(target) (the
  // xor-shift by 32 is its own inverse).
  const uint64_t target = 0x0123456789ABCDEFull;
  const uint64_t before_mix = (target ^ (target >> 32)) * inverse(kSymbolMul);
  return colliding(count, seed, [&](uint64_t first) { return symbol_mix(kLength, first) ^ before_mix; });
}

std::vector<std::string> names_colliding_in_string_hash(size_t count, uint64_t seed) {
  // The state after the second word is (h1 ^ d(w2)) * M with
  // d(w) = shift_mix(w * M) * M; both steps invert (the xor-shift by 47 is
  // its own inverse), so any first word has a second word that reaches the
  // fixed state.
  const uint64_t inv = inverse(kStringMul);
  const uint64_t target = 0x0F1E2D3C4B5A6978ull;
  return colliding(count, seed, [&](uint64_t first) {
    uint64_t h1 = kStringSeed ^ (kLength * kStringMul);
    h1 = (h1 ^ shift_mix(first * kStringMul) * kStringMul) * kStringMul;
    const uint64_t d2 = target * inv ^ h1;
    return shift_mix(d2 * inv) * inv;
  });
}

std::vector<std::string> random_names(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::unordered_set<std::string> seen;
  std::vector<std::string> names;
  while (names.size() < count) {
    std::string name = name_of(random_word(rng), random_word(rng));
    if (seen.insert(name).second) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace doriduz::test
