// The keyed hash of the name tables: SipHash against published reference
// values, the whole-word reading of every message length against a reading
// byte by byte, and the key's text form.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/keyed_hash.h"

namespace doriduz {
namespace {

// The reference key 00 01 .. 0F and messages 00 01 .. (n-1).
HashKey reference_key() {
  unsigned char bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(i);
  HashKey key;
  memcpy(&key, bytes, 16);
  return key;
}

std::string counting_message(size_t n) {
  std::string m;
  for (size_t i = 0; i < n; ++i) m += static_cast<char>(i);
  return m;
}

TEST(KeyedHash, SipHashGivesTheReferenceValues) {
  // SipHash-2-4 from the designers' table of test values.
  const struct {
    size_t length;
    uint64_t value;
  } v24[] = {{0, 0x726FDB47DD0E0E31ull}, {1, 0x74F839C593DC67FDull}, {2, 0x0D6C8009D9A94F5Aull},
             {3, 0x85676696D7FB7E2Dull}, {15, 0xA129CA6149BE45E5ull}, {63, 0x958A324CEB064572ull}};
  for (const auto& v : v24) {
    const std::string m = counting_message(v.length);
    EXPECT_EQ((siphash<2, 4>(reference_key(), m.data(), m.size())), v.value) << v.length;
  }
  // SipHash-1-3 under the zero key, as another implementation computes it.
  const struct {
    size_t length;
    int64_t value;
  } v13[] = {{1, 7541581120933061747}, {7, 3389392686435873370}, {8, -1525574692105212182},
             {9, 8471974163824919394}, {15, -932606700130547222}, {16, -8542738587087157833},
             {17, 5225236159122152477}, {31, 1627832755361535131}};
  for (const auto& v : v13) {
    const std::string m = counting_message(v.length);
    EXPECT_EQ((siphash<1, 3>(HashKey{0, 0}, m.data(), m.size())), static_cast<uint64_t>(v.value)) << v.length;
  }
}

// SipHash-1-3 as written in its description: the message padded to whole
// words byte by byte, its length in the top byte of the last word.
uint64_t siphash13_bytewise(HashKey key, const std::string& m) {
  auto rotl = [](uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
  uint64_t v0 = key.k0 ^ 0x736F6D6570736575ull, v1 = key.k1 ^ 0x646F72616E646F6Dull;
  uint64_t v2 = key.k0 ^ 0x6C7967656E657261ull, v3 = key.k1 ^ 0x7465646279746573ull;
  auto round = [&] {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  };
  const size_t words = m.size() / 8 + 1;
  for (size_t w = 0; w < words; ++w) {
    uint64_t word = 0;
    for (size_t b = 0; b < 8; ++b) {
      const size_t i = w * 8 + b;
      if (i < m.size()) word |= uint64_t{static_cast<unsigned char>(m[i])} << (8 * b);
    }
    if (w + 1 == words) word |= uint64_t{m.size() & 0xFF} << 56;
    v3 ^= word;
    round();
    v0 ^= word;
  }
  v2 ^= 0xFF;
  round();
  round();
  round();
  return v0 ^ v1 ^ v2 ^ v3;
}

TEST(KeyedHash, EveryLengthReadsExactlyItsOwnBytes) {
  const HashKey key{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
  // Each message sits in a larger buffer whose bytes around it differ, so a
  // read past either end would change the value.
  std::string buffer(100, '\xAA');
  for (size_t n = 0; n <= 64; ++n) {
    std::string m;
    for (size_t i = 0; i < n; ++i) m += static_cast<char>(0x80 + 7 * i);
    buffer.replace(16, n, m);
    EXPECT_EQ((siphash<1, 3>(key, buffer.data() + 16, n)), siphash13_bytewise(key, m)) << n;
    buffer.assign(100, static_cast<char>(n));
  }
}

TEST(KeyedHash, KeyTextAndTweaks) {
  HashKey k{1, 2};
  EXPECT_TRUE(parse_hash_key("0123456789abcdefFEDCBA9876543210", k));
  EXPECT_EQ(k.k0, 0x0123456789ABCDEFull);
  EXPECT_EQ(k.k1, 0xFEDCBA9876543210ull);
  for (const char* bad : {"", "0123456789abcdef", "0123456789abcdefFEDCBA987654321g",
                          "0123456789abcdefFEDCBA98765432100"})
    EXPECT_FALSE(parse_hash_key(bad, k)) << bad;

  const HashKey saved = hash_key();
  set_hash_key(HashKey{5, 6});
  const uint64_t a = keyed_hash("name"), b = keyed_hash("name", 1);
  set_hash_key(HashKey{5, 7});
  EXPECT_EQ(keyed_hash("name"), b);  // a tweak is part of the key
  EXPECT_NE(a, b);
  set_hash_key(saved);
}

}  // namespace
}  // namespace doriduz
