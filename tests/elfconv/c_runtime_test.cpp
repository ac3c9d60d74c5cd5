// C modules on the emulated loader: the CPU state every call starts with,
// and krxrun's built-in runtime serving the C library to them. Sources are
// compiled with gcc at test time, converted by the built elf2omf and linked
// by the built linker.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "c_build.h"
#include "loader/module_runner.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using loader::ModuleRunner;
using test::TempDir;

#ifdef KRXRUN_EXE
const char kKrxrun[] = KRXRUN_EXE;
#else
const char kKrxrun[] = "";
#endif

// Writes `source` as NAME.c and `def` as NAME.def into `dir`, compiles,
// converts and links them; the module file's bytes (empty on a failure,
// which the expectations report).
std::string build_c_module(const TempDir& dir, const std::string& name, const std::string& source,
                           const std::string& def) {
  test::ShellResult c = test::compile_c(dir.path(), "gcc", name + ".c", source);
  EXPECT_EQ(c.status, 0) << c.output;
  test::ShellResult e = test::run_elf2omf(dir.path(), name + ".o");
  EXPECT_EQ(e.status, 0) << e.output;
  test::write_file(dir.file(name + ".def"), def);
  test::RunResult link = test::run_executable(dir.path(), {name + ".def"});
  EXPECT_EQ(link.status, 0) << link.console;
  std::string file = name + ".KRX";
  for (char& ch : file) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  return test::read_file(dir.file(file));
}

// A double-to-int conversion loads its own x87 control word and restores
// the one it found: a call that starts with a control word other than
// 0x037F (64-bit precision) leaves every later call rounding to that one.
const char* const kFpuC = R"(
static volatile double a = 0.89522387654321, b = 2.5;
int _Prelude(void) { return 0; }
void _Stop(void) {}
int to_int(void) { return (int)b; }
unsigned frac9(void) { return (unsigned)(long long)(a * 1e9); }
unsigned control_word(void) { unsigned short w; __asm__ volatile("fnstcw %0" : "=m"(w)); return w; }
unsigned mxcsr(void) { unsigned w; __asm__ volatile("stmxcsr %0" : "=m"(w)); return w; }
unsigned x87_tags(void) { unsigned short e[14]; __asm__ volatile("fnstenv %0" : "=m"(e)); return e[4]; }
unsigned flags(void) { unsigned f; __asm__ volatile("pushfl; popl %0" : "=r"(f)); return f; }
unsigned stack_at_entry(void) { return (unsigned)__builtin_frame_address(0) + 8; }
/* Removes its own arguments: called as cdecl, that shows. */
__attribute__((stdcall)) int popper(int x, int y) { return x - y; }
/* Leaves a dirty state behind: the next call must not see it. */
unsigned dirty(void) {
  unsigned short w = 0x007F;
  unsigned m = 0x0000;
  __asm__ volatile("fldcw %0; ldmxcsr %1; fld1; fld1; std" : : "m"(w), "m"(m));
  return 0;
}
)";

const char* const kFpuDef = R"(DESCRIPTION "FPU"
OUTPUT fpu
INPUT fpu
EXPORT to_int frac9 control_word mxcsr x87_tags flags stack_at_entry dirty popper
)";

TEST(CallStartState, EveryCallStartsAsTheCallingConventionSays) {
  if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
  if (!test::compiler_available("gcc")) GTEST_SKIP() << "gcc not found";
  TempDir dir;
  std::string bytes = build_c_module(dir, "fpu", kFpuC, kFpuDef);
  ASSERT_FALSE(bytes.empty());
  ModuleRunner run(bytes);
  auto call = [&](const char* name, const std::vector<uint32_t>& args = {}) {
    return run.call(run.image().exports.at(name) & 0x7FFFFFFFu, args);
  };
  EXPECT_EQ(call("frac9"), 895223876u);
  EXPECT_EQ(call("to_int"), 2u);
  EXPECT_EQ(call("frac9"), 895223876u) << "the conversion in to_int left a 24-bit control word behind";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "after a call that left a dirty state" : "first calls");
    EXPECT_EQ(call("control_word"), 0x037Fu);
    EXPECT_EQ(call("mxcsr"), 0x1F80u);
    EXPECT_EQ(call("x87_tags") & 0xFFFFu, 0xFFFFu) << "the x87 stack is empty";
    EXPECT_EQ(call("flags") & 0x400u, 0u) << "the direction flag is clear";
    for (size_t n = 0; n <= 3; ++n)
      EXPECT_EQ(call("stack_at_entry", std::vector<uint32_t>(n, 7)) % 16, 0u)
          << "ESP+4 is a multiple of 16 at entry, with " << n << " arguments";
    call("dirty");
  }
  EXPECT_EQ(call("frac9"), 895223876u);
  EXPECT_EQ(run.last_stack_difference(), 0);
  EXPECT_EQ(call("popper", {50, 8}), 42u);
  EXPECT_EQ(run.last_stack_difference(), 8);

  if (!*kKrxrun) return;
  test::RunResult r = test::run_program(kKrxrun, dir.path(), {"FPU.KRX", "frac9", "to_int", "frac9", "popper:50,8"});
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("to_int returned 0x00000002 (2)\nfrac9\nfrac9 returned 0x355C0844 (895223876)\n"),
            std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find("popper:50,8 returned 0x0000002A (42)\nwarning: popper:50,8 left the stack pointer 8 "
                           "bytes higher than a cdecl return does (it removed its own arguments, as a stdcall "
                           "procedure does)\n"),
            std::string::npos)
      << r.console;
}

}  // namespace
}  // namespace doriduz
