// Names crafted against the hash functions the name tables used before they
// were keyed: every name of one set gives the same 64-bit hash, so under
// those functions all of them fall on one slot or one bucket. They stand for
// what anybody could compute offline and put into an object or definition
// file. Beside them, random names of the same count and length for
// comparison.
//
// Every name is 16 bytes long and its bytes avoid NUL, blanks, line ends,
// '#', ',', '(', ')', '@', '"' and ';', so the same names serve object files
// and definition-file lists.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doriduz::test {

// The symbol index's former hash of a key in a scope.
uint32_t former_symbol_hash(uint32_t scope, std::string_view key);
// The former hash of the other tables: the C++ library's string hash on this
// platform (a 64-bit multiplicative hash under a fixed seed). The tests check
// that it is reproduced exactly and skip where it is not.
uint64_t former_string_hash(std::string_view text);

// `count` distinct names with one former_symbol_hash in scope 0.
std::vector<std::string> names_colliding_in_symbol_hash(size_t count, uint64_t seed = 1);
// `count` distinct names with one former_string_hash.
std::vector<std::string> names_colliding_in_string_hash(size_t count, uint64_t seed = 1);
// `count` distinct random names of the same length and alphabet.
std::vector<std::string> random_names(size_t count, uint64_t seed = 1);

}  // namespace doriduz::test
