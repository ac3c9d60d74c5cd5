// The process key of the name tables: random per process, or fixed through
// DORIDUZ_HASH_KEY (32 hexadecimal digits) so that a run can be repeated
// with the same table layout.
#include "common/keyed_hash.h"

#include <sys/random.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace doriduz {

namespace {

HashKey random_key() {
  HashKey key{};
  size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&key);
  while (got < sizeof key) {
    ssize_t n = getrandom(bytes + got, sizeof key - got, 0);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got < sizeof key) {
    // No random source (a very old kernel or a sandbox that forbids it):
    // the clock, the process number and where the system placed this
    // process still differ from run to run and are not known in advance.
    const uint64_t t = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    const uint64_t w = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    HashKey mix{t ^ reinterpret_cast<uintptr_t>(&key), w ^ (uint64_t{static_cast<uint32_t>(getpid())} << 32)};
    key.k0 ^= siphash<2, 4>(mix, &w, sizeof w);
    key.k1 ^= siphash<2, 4>(mix, &t, sizeof t);
  }
  return key;
}

HashKey initial_key() {
  HashKey key;
  const char* fixed = std::getenv("DORIDUZ_HASH_KEY");
  if (fixed && parse_hash_key(fixed, key)) return key;
  return random_key();
}

}  // namespace

namespace hash_detail {
HashKey process_key = initial_key();
}

HashKey hash_key() { return hash_detail::process_key; }

void set_hash_key(HashKey key) { hash_detail::process_key = key; }

bool parse_hash_key(std::string_view text, HashKey& key) {
  if (text.size() != 32) return false;
  uint64_t word[2] = {0, 0};
  for (size_t i = 0; i < 32; ++i) {
    const int digit = hex_digit_value(text[i]);
    if (digit < 0) return false;
    word[i / 16] = word[i / 16] << 4 | static_cast<unsigned>(digit);
  }
  key = HashKey{word[0], word[1]};
  return true;
}

}  // namespace doriduz
