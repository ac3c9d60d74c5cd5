// The built-in runtime's names against the runtime headers that module
// authors compile with: every function that stdio.h and stdlib.h declare as
// coming from the server's C library module is served, plain and under the
// runtime's prefix, and no other prefix is taken for it.
#include <gtest/gtest.h>

#include <regex>

#include "loader/runtime.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

TEST(RuntimeNames, EveryImportTheHeadersDeclareIsServed) {
  const std::regex declaration(R"(^[a-z][a-z ]*[ *]([a-z_]+)\()");
  int declared = 0;
  for (const char* header : {"stdio.h", "stdlib.h"}) {
    std::string text = test::read_file(test::source_path(std::string("runtime/include/") + header));
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      at = end == std::string::npos ? text.size() : end + 1;
      std::smatch m;
      if (line.rfind("static ", 0) == 0 || !std::regex_search(line, m, declaration)) continue;
      SCOPED_TRACE(header + (": " + line));
      ++declared;
      EXPECT_EQ(loader::Runtime::served(m[1]), m[1].str());
      EXPECT_EQ(loader::Runtime::served("KRTS@" + m[1].str()), m[1].str());
      EXPECT_FALSE(loader::Runtime::served("GFX@" + m[1].str()));
    }
  }
  EXPECT_GE(declared, 14) << "the headers' declarations were found";
  EXPECT_FALSE(loader::Runtime::served("console_width"));
}

}  // namespace
}  // namespace doriduz
