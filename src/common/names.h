// Symbol names under the NAMELEN limit, and sets of names looked up by
// string_view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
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

// A symbol's name in 16 bytes, half a std::string: up to 15 characters
// are kept in the object itself with a NUL behind them, a longer name in a
// block of its own. c_str() always ends in a NUL.
class SymbolName {
 public:
  SymbolName() { set_short(0); }
  SymbolName(std::string_view text) { assign(text); }  // NOLINT: implicit like a string's
  SymbolName(const char* text) { assign(std::string_view(text)); }  // NOLINT
  SymbolName(const std::string& text) { assign(std::string_view(text)); }  // NOLINT
  SymbolName(const SymbolName& other) { assign(other.view()); }
  SymbolName& operator=(const SymbolName& other) {
    if (this != &other) {
      release();
      assign(other.view());
    }
    return *this;
  }
  ~SymbolName() { release(); }

  const char* c_str() const { return is_long() ? long_.data : short_; }
  const char* data() const { return c_str(); }
  size_t size() const { return is_long() ? long_.size : kShortLimit - static_cast<uint8_t>(short_[kShortLimit]); }
  size_t length() const { return size(); }
  bool empty() const { return size() == 0; }
  char operator[](size_t i) const { return c_str()[i]; }
  std::string_view view() const { return {c_str(), size()}; }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  operator std::string() const { return str(); }  // NOLINT
  const char* begin() const { return c_str(); }
  const char* end() const { return c_str() + size(); }
  std::string substr(size_t at, size_t n = std::string_view::npos) const { return std::string(view().substr(at, n)); }
  size_t find(char c, size_t at = 0) const { return view().find(c, at); }
  int compare(std::string_view other) const { return view().compare(other); }

  friend bool operator==(const SymbolName& a, const SymbolName& b) { return a.view() == b.view(); }
  friend bool operator==(const SymbolName& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const SymbolName& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const SymbolName& a, const char* b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const SymbolName& name) { return out << name.view(); }
  friend std::string operator+(const std::string& a, const SymbolName& b) { return a + b.str(); }
  friend std::string operator+(const SymbolName& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const char* a, const SymbolName& b) { return a + b.str(); }
  friend std::string operator+(const SymbolName& a, const char* b) { return a.str() + b; }

 private:
  static constexpr size_t kShortLimit = 15;
  static constexpr uint8_t kLongTag = 0xFF;

  bool is_long() const { return static_cast<uint8_t>(short_[kShortLimit]) == kLongTag; }
  // A short name keeps 15 minus its length in the last byte: 0, the NUL,
  // when it fills all 15.
  void set_short(size_t n) {
    short_[n] = '\0';
    short_[kShortLimit] = static_cast<char>(kShortLimit - n);
  }
  void assign(std::string_view text) {
    if (text.size() <= kShortLimit) {
      if (!text.empty()) std::memcpy(short_, text.data(), text.size());
      set_short(text.size());
      return;
    }
    char* p = new char[text.size() + 1];
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    long_.data = p;
    long_.size = static_cast<uint32_t>(text.size());
    short_[kShortLimit] = static_cast<char>(kLongTag);
  }
  void release() {
    if (is_long()) delete[] long_.data;
  }

  struct Long {
    char* data;
    uint32_t size;
  };
  union {
    char short_[kShortLimit + 1];
    Long long_;
  };
};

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
