// The symbol index on its own: keys of every length around the bytes a slot
// keeps, keys that differ only far in or only in length, and scopes, across
// the growths of the slot array.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "common/format.h"
#include "objread/symbol_index.h"
#include "objread/tables.h"

namespace doriduz {
namespace {

TEST(SymbolIndex, FindsEveryKeyItWasGivenAndNoOther) {
  SymbolIndex index;
  std::deque<Symbol> symbols;
  auto key_of = [](const Symbol* s) { return std::string_view(s->name); };
  auto enter = [&](const std::string& name, uint32_t scope) {
    const uint32_t h = SymbolIndex::hash(scope, name);
    ASSERT_EQ(index.find(h, scope, name, key_of), nullptr) << name;
    // As the link tables do: a full index enters the symbols again from
    // their own hashes before the new one goes in.
    if (index.full())
      index.grow([&](auto again) {
        for (Symbol& s : symbols) again(s.index_hash, s.scope, std::string_view(s.name), &s);
      });
    Symbol& s = symbols.emplace_back();
    s.name = name;
    s.scope = scope;
    s.index_hash = h;
    index.insert(h, scope, name, &s);
  };
  // Each length from 0 to 40 twice: keys that agree in everything but their
  // last byte, in two scopes; then enough numbered names to make the index
  // grow several times.
  for (uint32_t scope : {0u, 7u}) {
    for (size_t length = 0; length <= 40; ++length) {
      for (char last : {'x', 'y'}) {
        if (length == 0 && last == 'y') continue;
        std::string name;
        for (size_t i = 0; i < length; ++i) name += static_cast<char>('a' + (i * 7 + scope) % 26);
        if (length > 0) name.back() = last;
        enter(name, scope);
      }
    }
  }
  for (int i = 0; i < 5000; ++i) enter(format("n%d%s", i, i % 3 == 0 ? "_with_a_longer_tail" : ""), i % 2);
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
