// format(): printf into a string of the text's own length.
#include <gtest/gtest.h>

#include <string>

#include "common/format.h"

namespace doriduz {
namespace {

TEST(Format, KeepsTextsOfEveryLength) {
  for (size_t length : {size_t{0}, size_t{1}, size_t{510}, size_t{511}, size_t{512}, size_t{5000}}) {
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    EXPECT_EQ(format("[%s]", name.c_str()), "[" + name + "]");
  }
  EXPECT_EQ(format("%d-%s", 7, "x"), "7-x");
}

}  // namespace
}  // namespace doriduz
