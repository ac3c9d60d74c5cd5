// A symbol's compact name: short names inside the object, long ones in a
// block of their own; the bytes, the length and the NUL behind them must
// survive every copy and assignment across the 15-character boundary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/names.h"

namespace doriduz {
namespace {

TEST(SymbolName, KeepsEveryLengthAcrossCopiesAndAssignments) {
  std::vector<std::string> texts;
  for (size_t n : {0, 1, 14, 15, 16, 17, 300}) {
    std::string t;
    for (size_t i = 0; i < n; ++i) t += static_cast<char>('a' + i % 26);
    texts.push_back(t);
  }
  texts.push_back(std::string("ab\0cd", 5));  // a NUL inside counts as a byte
  for (const std::string& a : texts) {
    SymbolName name(a);
    EXPECT_EQ(name.view(), a);
    EXPECT_EQ(name.size(), a.size());
    EXPECT_EQ(name.c_str()[a.size()], '\0');
    SymbolName copy(name);
    EXPECT_EQ(copy.view(), a);
    for (const std::string& b : texts) {
      SymbolName other(b);
      other = name;
      EXPECT_EQ(other.view(), a) << a.size() << " over " << b.size();
      EXPECT_EQ(other.c_str()[a.size()], '\0');
      other = b;
      EXPECT_EQ(other.view(), b);
    }
    name = name;
    EXPECT_EQ(name.view(), a);
  }
  EXPECT_TRUE(SymbolName().empty());
  EXPECT_STREQ(SymbolName().c_str(), "");
}

}  // namespace
}  // namespace doriduz
