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
  // Whether an entered symbol has this scope and key, as the link tables
  // answer it.
  auto is = [](uint32_t scope, std::string_view key) {
    return [scope, key](const Symbol* s) { return s->scope == scope && std::string_view(s->name) == key; };
  };
  auto enter = [&](const std::string& name, uint32_t scope) {
    const uint32_t h = SymbolIndex::hash(scope, name);
    ASSERT_EQ(index.find(h, scope, name, is(scope, name)), nullptr) << name;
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
  // One key in several scopes, short and long: each scope finds its own.
  for (uint32_t scope : {0u, 5u, 9u}) {
    enter("shared", scope);
    enter("shared_by_scopes", scope);
  }
  for (int i = 0; i < 5000; ++i) enter(format("n%d%s", i, i % 3 == 0 ? "_with_a_longer_tail" : ""), i % 2);
  for (Symbol& s : symbols) {
    EXPECT_EQ(index.find(SymbolIndex::hash(s.scope, s.name), s.scope, s.name, is(s.scope, s.name)), &s) << s.name;
    // One byte longer, one byte shorter, another scope: none of them entered.
    for (const std::string& other : {s.name + "z", s.name.empty() ? std::string("q") : s.name.substr(1)}) {
      Symbol* found = index.find(SymbolIndex::hash(s.scope, other), s.scope, other, is(s.scope, other));
      EXPECT_TRUE(!found || found->name == other) << other;
    }
    EXPECT_EQ(index.find(SymbolIndex::hash(3, s.name), 3, s.name, is(3, s.name)), nullptr);
  }
  for (uint32_t scope : {0u, 5u, 9u})
    for (std::string_view key : {"shared", "shared_by_scopes"}) {
      Symbol* found = index.find(SymbolIndex::hash(scope, key), scope, key, is(scope, key));
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->scope, scope);
      EXPECT_EQ(std::string_view(found->name), key);
    }
  EXPECT_EQ(index.size(), symbols.size());
}

}  // namespace
}  // namespace doriduz
