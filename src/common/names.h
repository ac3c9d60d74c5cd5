// Symbol names under the NAMELEN limit, and sets of names looked up by
// string_view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/keyed_hash.h"

namespace doriduz {

// Sets of names looked up by string_view without building a string, and
// maps from names (views into tables that never move) to what they name;
// both hashed under the process key.
using NameSet = std::unordered_set<std::string, KeyedNameHash, std::equal_to<>>;
template <typename T>
using NameMap = std::unordered_map<std::string_view, T, KeyedNameHash>;
using NameViewSet = std::unordered_set<std::string_view, KeyedNameHash>;

// Symbol names compared under the NAMELEN limit: at most `limit` characters
// (all when 0), stopping at the end of both texts; case-sensitive. Result 0
// when equal, else the difference of the first differing unsigned bytes.
inline int names_match(std::string_view a, std::string_view b, int32_t limit) {
  size_t n = limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX;
  for (size_t i = 0; i < n; ++i) {
    int x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    int y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
  return 0;
}

// The part of a name that names_match looks at: two names match exactly when
// their keys are equal. Indexes beside the symbol and import lists use it.
inline std::string_view name_key(std::string_view name, int32_t limit) {
  if (limit > 0 && name.size() > static_cast<size_t>(limit)) return name.substr(0, static_cast<size_t>(limit));
  return name;
}

// What the NAMELEN comparison sees of a name from an object file: the
// characters before its first NUL (a NUL ends the comparison like the end
// of the text), cut to the limit. Two names match (names_match gives 0)
// exactly when these parts are equal, so one hash lookup answers what a
// list walk would.
inline std::string_view match_key(std::string_view name, int32_t limit) {
  return name_key(name.substr(0, name.find('\0')), limit);
}

}  // namespace doriduz
