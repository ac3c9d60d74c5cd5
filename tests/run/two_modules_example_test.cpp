// The README's worked example of a test script over two modules, run from
// the files in examples/two-modules: both modules assembled and linked as
// the README says, the script run on TALLY.KRX, and its TAP report compared
// with tally.tap. The README must show each file and the report as they are
// in the repository, so the text cannot drift from what the tools do.
#include <gtest/gtest.h>

#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

// A file's lines indented by four spaces, as a README code block shows them.
std::string indented(const std::string& text) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (!line.empty()) out += "    ";
    out += line;
    out += '\n';
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return out;
}

TEST(TwoModulesExample, ScriptReportMatchesTheReadme) {
  const std::string folder = test::source_path("examples/two-modules/");
  const std::string readme = test::read_file(test::source_path("README.md"));
  for (const char* name : {"mathlib.asm", "mathlib.def", "tally.asm", "tally.def", "tally.krt", "tally.tap"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(readme.find(indented(test::read_file(folder + name))), std::string::npos)
        << "README.md does not show examples/two-modules/" << name << " as it is";
  }
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
  TempDir dir;
  for (const char* name : {"mathlib", "tally"}) {
    SCOPED_TRACE(name);
    test::AssembleResult a =
        test::assemble_obj(dir.path(), std::string(name) + ".obj", test::read_file(folder + name + ".asm"));
    ASSERT_TRUE(a.ok) << a.messages;
    test::write_file(dir.file(std::string(name) + ".def"), test::read_file(folder + name + ".def"));
    test::RunResult link = test::run_executable(dir.path(), {std::string(name) + ".def"});
    ASSERT_EQ(link.status, 0) << link.console;
  }
  test::write_file(dir.file("tally.krt"), test::read_file(folder + "tally.krt"));
  test::RunResult r = test::run_program(test::kKrxrunExe, dir.path(), {"--script", "tally.krt", "TALLY.KRX"});
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(r.console, test::read_file(folder + "tally.tap"));
}

}  // namespace
}  // namespace doriduz
