// Real programs: NASM sources linked by the built linker, then loaded on the
// CPU emulator at two different image bases, relocated, bound and run.
#include <gtest/gtest.h>

#include <filesystem>

#include "loader/module_runner.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using loader::ModuleRunner;
using test::TempDir;

// Assembles the given sources of `folder` into `dir` and links `def`.
test::RunResult assemble_and_link(const TempDir& dir, const std::string& folder, const std::vector<std::string>& sources,
                                  const std::string& def) {
  for (const std::string& s : sources) {
    std::string text = test::read_file(test::source_path(folder + "/" + s + ".asm"));
    auto a = test::assemble_obj(dir.path(), s + ".obj", text);
    // A failed assembly is recorded but doesn't stop the helper, because ASSERT_TRUE needs a void
    // function. The link still runs, so callers must check the returned status before using the
    // output.
    EXPECT_TRUE(a.ok) << a.messages;
  }
  // The linker runs inside `dir` and is given a bare file name, so the definition file has to sit
  // beside the objects.
  std::filesystem::copy_file(test::source_path(folder + "/" + def), dir.file(def));
  return test::run_executable(dir.path(), {def});
}

TEST(ModuleRun, ExampleModuleGreetsCountsAndExports) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  test::RunResult r = assemble_and_link(dir, "examples", {"main", "counter"}, "example.def");
  ASSERT_EQ(r.status, 0) << r.console;
  // This check comes after the link assertion, so a build without the emulator still tests
  // assembling and linking.
  if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
  std::string bytes = test::read_file(dir.file("EXAMPLE.KRX"));
  ModuleRunner run(bytes);
  std::string printed;
  run.bind("KRTS@printf", [&](ModuleRunner& m) {
    // Only the first argument's text is collected, with no printf formatting applied.
    printed += m.read_string(m.arg(0));
    return 0u;
  });
  run.call_start();
  EXPECT_EQ(printed, "Hello from the example module\n");
  ASSERT_EQ(run.image().exports.count("GetCount"), 1u);
  uint32_t get_count = run.image().exports.at("GetCount");
  // The top bit of an export value marks the code image and the low 31 bits are the address handed
  // to call(), so 0x80000010 would be called as 0x10.
  ASSERT_TRUE(get_count & 0x80000000u) << "GetCount lies in the code image";
  EXPECT_EQ(run.call(get_count & 0x7FFFFFFFu), 15u);
  EXPECT_EQ(run.call_exit(), 1u);
  // The list spans start, GetCount and exit, so an import call from any of them beyond the single
  // printf fails here.
  EXPECT_EQ(run.calls(), std::vector<std::string>{"KRTS@printf"});
}

TEST(ModuleRun, CalcProgramRunsAtAnyBase) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  test::RunResult r = assemble_and_link(dir, "tests/run/programs", {"calc_main", "calc_ops"}, "calc.def");
  ASSERT_EQ(r.status, 0) << r.console;
  if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
  std::string bytes = test::read_file(dir.file("CALC.KRX"));
  // Two placements of the images: the relocations must make both run.
  for (auto [code, data] : {std::pair<uint32_t, uint32_t>{0x00100000, 0x00800000}, {0x00400000, 0x00200000}}) {
    SCOPED_TRACE(code);
    ModuleRunner run(bytes, code, data);
    std::string printed;
    run.bind("KRTS@puts", [&](ModuleRunner& m) {
      printed += m.read_string(m.arg(0));
      return 0u;
    });
    // Bound before call_start, whose total includes this 100.
    run.bind_data("KRTS@base_value", 100);
    EXPECT_EQ(run.call_start(), 127u);  // (3+7) + (3*7) + (3-7) + 100
    EXPECT_EQ(printed, "calc ready");
    EXPECT_EQ(run.call_exit(), 127u);
    uint32_t compute = run.image().exports.at("Compute") & 0x7FFFFFFFu;
    // The sum is 140.
    EXPECT_EQ(run.call(compute, {10, 2}), 12u + 20 + 8 + 100);  // (10+2) + (10*2) + (10-2) + 100
  }
}

}  // namespace
}  // namespace doriduz
