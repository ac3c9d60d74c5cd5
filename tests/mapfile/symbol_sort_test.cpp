// The orders of the public symbol sections and the list quicksort behind
// them, including where it leaves equal keys; and the address bases.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "mapfile/mapfile.h"
#include "support/hand_built_link.h"

namespace doriduz {
namespace {

using test::HandBuiltLink;

int sign(int v) { return (v > 0) - (v < 0); }

Symbol named(const std::string& name) {
  Symbol s;
  s.name = name;
  return s;
}

Symbol placed(uint8_t kind, uint32_t value) {
  Symbol s;
  s.frame_kind = kind;
  s.value = value;
  return s;
}

TEST(SymbolOrder, ByNameFoldsCaseThenComparesExactly) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"Alpha", "alpha", -1},  // equal but for case: the capital letter first
      {"alpha", "Alpha", 1},
      {"alpha", "alpha", 0},
      {"B", "a", 1},           // b after a, whatever the case
      {"_x", "a", -1},         // '_' (0x5F) before 'a'
      {"Z", "_", 1},           // folded 'z' (0x7A) after '_', though 'Z' is 0x5A
      {"a", "ab", -1},         // a name that ends first comes first
      {"ab", "A", 1},
      {"\xE9", "z", 1},        // bytes compared unsigned
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(sign(compare_by_name(named(c.a), named(c.b))), c.want);
  }
}

TEST(SymbolOrder, ByAddressKindThenUnsignedValue) {
  struct Case {
    Symbol a, b;
    int want;
  };
  const Case cases[] = {
      {placed(kFrameData, 0x9000), placed(kFrameCode, 0), -1},  // data before code
      {placed(kFrameAbsolute, 0), placed(kFrameCode, 0xFFFFFFFF), 1},  // absolute last
      {placed(kFrameCode, 0x80000000), placed(kFrameCode, 1), 1},      // unsigned
      {placed(kFrameCode, 1), placed(kFrameCode, 0x80000000), -1},
      {placed(kFrameData, 4), placed(kFrameData, 4), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a.frame_kind) + ":" + std::to_string(c.a.value) + " / " +
                 std::to_string(c.b.frame_kind) + ":" + std::to_string(c.b.value));
    EXPECT_EQ(sign(compare_by_address(c.a, c.b)), c.want);
  }
}

// The partitioning written out over positions of an array: pivot at n / 2,
// i from the left while below the pivot, j from the right while above it,
// exchange, i one on, j stays; the left part first, then the right part.
void reference_sort(std::vector<const Symbol*>& v, size_t first, size_t last, SymbolCompare compare) {
  for (;;) {
    const Symbol* pivot = v[first + (last - first + 1) / 2];
    size_t i = first, j = last;
    for (;;) {
      bool met = false;
      while (compare(*v[i], *pivot) < 0) {
        if (++i == j) {
          met = true;
          break;
        }
      }
      if (met) break;
      while (compare(*v[j], *pivot) > 0) {
        if (--j == i) {
          met = true;
          break;
        }
      }
      if (met) break;
      std::swap(v[i], v[j]);
      if (++i == j) break;
    }
    size_t m = i;
    if (m - 1 != first) reference_sort(v, first, m - 1, compare);
    if (m == last) return;
    first = m;
  }
}

std::vector<const Symbol*> list_of(const LinkTables& t) {
  std::vector<const Symbol*> v;
  for (const Symbol* s = t.first_symbol; s; s = s->next) v.push_back(s);
  return v;
}

// The list ends at its tail.
void expect_sound_list(const LinkTables& t) {
  const Symbol* before = nullptr;
  for (const Symbol* s = t.first_symbol; s; s = s->next) before = s;
  EXPECT_EQ(t.last_symbol, before);
}

std::vector<std::string> names_of(const LinkTables& t) {
  std::vector<std::string> names;
  for (const Symbol* s : list_of(t)) names.push_back(s->name);
  return names;
}

TEST(SymbolSort, EqualKeysEndWhereThePartitioningLeavesThem) {
  // Three symbols at one address, listed A, B, C: the pivot is B; A and C
  // are exchanged, then B and A, then the left two once more.
  HandBuiltLink link;
  link.add_symbol("C", 1, kFrameData, 4);
  link.add_symbol("B", 1, kFrameData, 4);
  link.add_symbol("A", 1, kFrameData, 4);
  sort_symbol_list(link.st.tables.first_symbol, link.st.tables.last_symbol, compare_by_address);
  EXPECT_EQ(names_of(link.st.tables), (std::vector<std::string>{"A", "C", "B"}));
  expect_sound_list(link.st.tables);
}

TEST(SymbolSort, ShortListsStayAsTheyAre) {
  HandBuiltLink link;
  sort_symbol_list(link.st.tables.first_symbol, link.st.tables.last_symbol, compare_by_name);
  EXPECT_EQ(link.st.tables.first_symbol, nullptr);
  link.add_symbol("b", 1, kFrameData, 0);
  sort_symbol_list(link.st.tables.first_symbol, link.st.tables.last_symbol, compare_by_name);
  EXPECT_EQ(names_of(link.st.tables), (std::vector<std::string>{"b"}));
  link.add_symbol("c", 1, kFrameData, 0);
  sort_symbol_list(link.st.tables.first_symbol, link.st.tables.last_symbol, compare_by_name);
  EXPECT_EQ(names_of(link.st.tables), (std::vector<std::string>{"b", "c"}));
  expect_sound_list(link.st.tables);
}

// Random lists with many equal keys: the relinked list holds the same nodes
// in the same order as the procedure over an array, and both sorts in a row
// (as the map does them) agree too.
TEST(SymbolSort, MatchesTheProcedureOnRandomListsWithTies) {
  std::mt19937 random(1996);
  const char* const names[] = {"a", "A", "b", "_z", "ab", "Ab", "zz", "B"};
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    HandBuiltLink link;
    size_t n = random() % 70;
    for (size_t k = 0; k < n; ++k) {
      uint8_t kind = static_cast<uint8_t>(random() % 4);
      link.add_symbol(names[random() % 8], 1, kind, static_cast<uint32_t>(random() % 5) * 0x40000000u);
    }
    LinkTables& t = link.st.tables;
    for (SymbolCompare compare : {compare_by_name, compare_by_address}) {
      std::vector<const Symbol*> want = list_of(t);
      if (want.size() >= 2) reference_sort(want, 0, want.size() - 1, compare);
      sort_symbol_list(t.first_symbol, t.last_symbol, compare);
      ASSERT_EQ(list_of(t), want);
      expect_sound_list(t);
      for (size_t k = 1; k < want.size(); ++k) ASSERT_LE(compare(*want[k - 1], *want[k]), 0);
    }
  }
}

TEST(SymbolSort, LongSortedAndReversedListsSortWithoutDeepRecursion) {
  HandBuiltLink link;
  for (uint32_t k = 0; k < 200000; ++k) link.add_symbol("s", 1, kFrameCode, k);  // newest first: descending
  LinkTables& t = link.st.tables;
  sort_symbol_list(t.first_symbol, t.last_symbol, compare_by_address);
  uint32_t want = 0;
  for (const Symbol* s = t.first_symbol; s; s = s->next) ASSERT_EQ(s->value, want++);
  EXPECT_EQ(want, 200000u);
  expect_sound_list(t);
}

TEST(AddressBases, ByModuleType) {
  struct Case {
    uint32_t type, code_start, data_start, code_length;
    uint32_t want_code, want_data;
  };
  const Case cases[] = {
      {0, 0x1000, 0x2000, 0x5000, 0, 0x2000},  // CODESTART unused, data at DATASTART
      {3, 0, 0, 0x5000, 0, 0},
      {6, 0, 0, 0x1234, 0x100000, 0x102000},
      {6, 0x400000, 0x10, 0x1000, 0x400000, 0x401010},  // data page follows the code base given
      {6, 0, 0, 0, 0x100000, 0x100000},
      {7, 0, 0, 0x1234, 0xF0000000, 0x102000},
      {7, 0, 0x300, 0x1234, 0xF0000000, 0x102300},
      {7, 0x500000, 0, 0x1001, 0x500000, 0x102000},  // data page from 0x100000 all the same
      {10, 0, 0, 0x1000, 0x200000, 0x201000},
      {10, 0x700000, 8, 0x1001, 0x700000, 0x202008},  // likewise from 0x200000
      {6, 0xFFFFF000, 0, 0x2000, 0xFFFFF000, 0x1000},  // 32-bit arithmetic wraps
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + " code length " + std::to_string(c.code_length));
    AddressBases b = address_bases(c.type, c.code_start, c.data_start, c.code_length);
    EXPECT_EQ(b.code, c.want_code);
    EXPECT_EQ(b.data, c.want_data);
  }
}

}  // namespace
}  // namespace doriduz
