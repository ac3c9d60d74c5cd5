// The symbol index on its own: keys of every length around the bytes a slot
// keeps, keys that differ only far in or only in length, and scopes.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "objread/symbol_index.h"
#include "objread/tables.h"

namespace doriduz {
namespace {

TEST(SymbolIndex, FindsEveryKeyItWasGivenAndNoOther) {
  SymbolIndex index;
  std::deque<Symbol> symbols;
  auto key_of = [](const Symbol* s) { return std::string_view(s->name); };
  // Each length from 0 to 40 twice: keys that agree in everything but their
  // last byte, in two scopes; the index grows several times on the way.
  for (uint32_t scope : {0u, 7u}) {
    for (size_t length = 0; length <= 40; ++length) {
      for (char last : {'x', 'y'}) {
        if (length == 0 && last == 'y') continue;
        std::string name;
        for (size_t i = 0; i < length; ++i) name += static_cast<char>('a' + (i * 7 + scope) % 26);
        if (length > 0) name.back() = last;
        Symbol& s = symbols.emplace_back();
        s.name = name;
        s.scope = scope;
        ASSERT_EQ(index.find(SymbolIndex::hash(scope, name), scope, name, key_of), nullptr) << name;
        index.insert(SymbolIndex::hash(scope, name), scope, name, &s);
      }
    }
  }
  for (Symbol& s : symbols) {
    EXPECT_EQ(index.find(SymbolIndex::hash(s.scope, s.name), s.scope, s.name, key_of), &s) << s.name;
    // One byte longer, one byte shorter, another scope: none of them entered.
    for (const std::string& other : {s.name + "z", s.name.empty() ? std::string("q") : s.name.substr(1)}) {
      Symbol* found = index.find(SymbolIndex::hash(s.scope, other), s.scope, other, key_of);
      EXPECT_TRUE(!found || found->name == other) << other;
    }
    EXPECT_EQ(index.find(SymbolIndex::hash(3, s.name), 3, s.name, key_of), nullptr);
  }
  EXPECT_EQ(index.size(), symbols.size());
}

}  // namespace
}  // namespace doriduz
