// C modules end to end: sources compiled with gcc (and clang when it is
// installed) at test time, converted by the built elf2omf, linked by the
// built doriduz and run on the emulated loader at two placements of the
// images. A module that computes the right answers at both proves the
// converter's fixups, not only its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "c_build.h"
#include "loader/module_runner.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using loader::ModuleRunner;
using test::TempDir;

const std::pair<uint32_t, uint32_t> kPlacements[] = {{0x00100000, 0x00800000}, {0x00400000, 0x00200000}};

std::vector<std::string> compilers() {
  std::vector<std::string> found;
  for (const char* c : {"gcc", "clang"})
    if (test::compiler_available(c)) found.push_back(c);
  return found;
}

// Compiles each source in `dir` (already written there), converts each
// object with elf2omf and links `def`; the module file's bytes.
std::string build_module(const TempDir& dir, const std::string& compiler, const std::vector<std::string>& sources,
                         const std::string& def_name, const std::string& module_name,
                         const std::string& extra_flags = "") {
  for (const std::string& s : sources) {
    test::ShellResult c =
        test::run_in(dir.path(), compiler + " " + test::kModuleFlags + " " + extra_flags + " -c " + s + ".c");
    EXPECT_EQ(c.status, 0) << c.output;
    test::ShellResult e = test::run_elf2omf(dir.path(), s + ".o");
    EXPECT_EQ(e.status, 0) << e.output;
    EXPECT_EQ(e.output, "") << "clean module code converts without a word";
  }
  test::RunResult link = test::run_executable(dir.path(), {def_name});
  EXPECT_EQ(link.status, 0) << link.console;
  return test::read_file(dir.file(module_name));
}

// Two files that use everything a module written in C needs: calls across
// files, a jump table, function pointers in writable and read-only data,
// strings, BSS, imported calls, imported data (also at an offset into the
// imported cell), exports with arguments, and a data section of 3 KB whose
// pointers lie across, at and beside the places where the converter has to
// end its data records.
const char* const kMainC = R"(
extern int host_add(int a, int b);        /* imported procedure */
extern int host_base;                     /* imported data cell */
int twice(int x);
int pick(int how, int x);
int run_steps(int x);
const char *greeting(int i);
int far_sum(void);

static int calls;                 /* BSS */
static int history[300];          /* BSS, 1200 bytes */

int _Prelude(void) { return host_add(host_base, 1); }
int _Stop(void) { return calls; }

/* Exported with arguments. */
int Mix(int a, int b, int c) {
  history[calls % 300] = a;
  calls++;
  return host_add(twice(a), pick(b, c)) + run_steps(a);
}

/* Exported: byte 1 of the imported cell, read through a field that holds
   the addend 1. */
int SecondByte(void) { return ((const unsigned char *)&host_base)[1]; }

int History(int i) { return history[i]; }
int Letter(int i, int j) { return greeting(i)[j]; }
int Far(void) { return far_sum(); }
)";

const char* const kOpsC = R"(
int twice(int x) { return 2 * x; }
static int thrice(int x) { return 3 * x; }
static int negate(int x) { return -x; }

/* Function pointers in writable data. */
int (*steps[])(int) = {twice, thrice, negate};

int run_steps(int x) {
  for (int i = 0; i < 3; ++i) x = steps[i](x);
  return x;
}

static const char *const greetings[] = {"hello", "bonjour", "hej"};
const char *greeting(int i) { return greetings[i]; }

int pick(int how, int x) {
  switch (how) {
    case 0: return x + 11;
    case 1: return x * 3;
    case 2: return x - 7;
    case 3: return x << 4;
    case 4: return x ^ 0x55;
    case 5: return x / 3;
    case 6: return -x;
    case 7: return x * x;
    case 8: return x % 10;
    default: return 0;
  }
}

int value_a = 1000, value_b = 20;

/* Its own section of 3071 bytes: the converter ends a data record early at
   p1 (1021..1024 crosses 1024) and at p2 (crosses 1021 + 1024); p3 ends
   exactly where the next record ends, p4 starts the one after it. */
struct __attribute__((packed)) Far {
  char pad0[1021];
  int *p1;
  char pad1[1018];
  int *p2;
  char pad2[1016];
  int (*p3)(int);
  const char *p4;
};
struct Far far __attribute__((section(".data.far"))) = {{1}, &value_a, {2}, &value_b, {3}, thrice, "far"};

int far_sum(void) { return *far.p1 + *far.p2 + far.p3(5) + far.p4[1]; }
)";

const char* const kMixDef = R"(DESCRIPTION "Mix"
OUTPUT mix
INPUT main ops
IMPORT (HOST) host_add host_base
EXPORT Mix SecondByte History Letter Far
)";

int32_t pick(int how, int x) {
  switch (how) {
    case 0: return x + 11;
    case 1: return x * 3;
    case 2: return x - 7;
    case 3: return x << 4;
    case 4: return x ^ 0x55;
    case 5: return x / 3;
    case 6: return -x;
    case 7: return x * x;
    case 8: return x % 10;
    default: return 0;
  }
}

// Each compiler, with the README's flags and with unoptimised code in one
// section per function and per variable (many sections joined per segment).
TEST(CModule, RunsAtTwoPlacementsFromEachCompiler) {
  if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
  for (const std::string& compiler : compilers()) {
    for (const char* extra : {"", "-O0 -ffunction-sections -fdata-sections"}) {
      SCOPED_TRACE(compiler + " " + extra);
      TempDir dir;
      test::write_file(dir.file("main.c"), std::string(kMainC));
      test::write_file(dir.file("ops.c"), std::string(kOpsC));
      test::write_file(dir.file("mix.def"), std::string(kMixDef));
      std::string bytes = build_module(dir, compiler, {"main", "ops"}, "mix.def", "MIX.KRX", extra);
      ASSERT_FALSE(bytes.empty());
      for (auto [code, data] : kPlacements) {
        SCOPED_TRACE(code);
        ModuleRunner run(bytes, code, data);
        run.bind("HOST@host_add", [](ModuleRunner& m) { return m.arg(0) + m.arg(1); });
        run.bind_data("HOST@host_base", 0x4200 + 7);
        auto exported = [&](const char* name) {
          uint32_t word = run.image().exports.at(name);
          EXPECT_TRUE(word & 0x80000000u) << name << " lies in the code image";
          return word & 0x7FFFFFFFu;
        };
        EXPECT_EQ(run.call_start(), 0x4200u + 8);
        for (int how = 0; how <= 9; ++how) {
          SCOPED_TRACE(how);
          const int a = 5 + how, c = 40 - how;
          EXPECT_EQ(static_cast<int32_t>(run.call(exported("Mix"), {uint32_t(a), uint32_t(how), uint32_t(c)})),
                    2 * a + pick(how, c) + -(3 * (2 * a)));
        }
        EXPECT_EQ(run.call(exported("History"), {3}), 8u);
        EXPECT_EQ(run.call_exit(), 10u);
        EXPECT_EQ(run.call(exported("SecondByte")), 0x42u);
        EXPECT_EQ(run.call(exported("Letter"), {1, 3}), uint32_t('j'));
        EXPECT_EQ(run.call(exported("Letter"), {2, 2}), uint32_t('j'));
        EXPECT_EQ(run.call(exported("Far")), 1000u + 20 + 15 + 'a');
      }
    }
  }
}

// Tentative definitions (gcc -fcommon) in three files share one variable of
// the largest size; a weak definition gives way to a strong one in another
// file and stands when there is none.
TEST(CModule, CommonAndWeakSymbolsLinkAsInElf) {
  if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
  const char* const sources[][2] = {
      {"a", "int counter; int pad[2]; int hook(void); __attribute__((weak)) int hook(void) { return 7; }\n"
            "void bump(void); int Run(void) { counter = 40; bump(); return counter * 100 + hook(); }\n"},
      {"b", "int counter; int pad[4]; void bump(void) { counter += 2; pad[3] = 1; }\n"},
      {"c", "int counter; int Start(void) { return 0; }\n"},
      {"strong", "int hook(void) { return 9; }\n"},
  };
  for (bool strong : {false, true}) {
    SCOPED_TRACE(strong);
    TempDir dir;
    for (const auto& [name, text] : sources) test::write_file(dir.file(std::string(name) + ".c"), text);
    test::write_file(dir.file("cw.def"), std::string("DESCRIPTION \"common and weak\"\r\nOUTPUT cw\r\nINPUT a b c") +
                                             (strong ? " strong" : "") + "\r\nSTART Start\r\nEXIT Start\r\nEXPORT Run\r\nVERSION 1, 0\r\n");
    std::vector<std::string> objects{"a", "b", "c"};
    if (strong) objects.push_back("strong");
    std::string bytes = build_module(dir, "gcc", objects, "cw.def", "CW.KRX", "-fcommon -malign-data=abi");
    ASSERT_FALSE(bytes.empty());
    for (auto [code, data] : kPlacements) {
      ModuleRunner run(bytes, code, data);
      EXPECT_EQ(run.call(run.image().exports.at("Run") & 0x7FFFFFFFu), strong ? 4209u : 4207u);
    }
  }
}

// The example of the repository, built as the README says.
TEST(CModule, ExampleCalculatorRuns) {
  if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
  TempDir dir;
  for (const char* f : {"calc.h", "main.c", "ops.c", "calc.def"})
    std::filesystem::copy_file(test::source_path(std::string("examples/c/") + f), dir.file(f));
  std::string bytes = build_module(dir, "gcc", {"main", "ops"}, "calc.def", "CALC.KRX");
  ASSERT_FALSE(bytes.empty());
  for (auto [code, data] : kPlacements) {
    SCOPED_TRACE(code);
    ModuleRunner run(bytes, code, data);
    std::vector<std::string> printed;
    run.bind("KRTS@printf", [&](ModuleRunner& m) {
      std::string line = m.read_string(m.arg(0));
      if (line.rfind("%s", 0) == 0) line = m.read_string(m.arg(1)) + "|" + std::to_string(m.arg(5));
      printed.push_back(line);
      return 0u;
    });
    run.bind_data("KRTS@console_width", 80);
    EXPECT_EQ(run.call_start(), 0u);
    uint32_t calculate = run.image().exports.at("Calculate") & 0x7FFFFFFFu;
    EXPECT_EQ(run.call(calculate, {2, 3, 6, 7}), 672u);  // mul, then << 4
    EXPECT_EQ(run.call(calculate, {3, 0, 6, 7}), 18u);   // larger, then + 11
    EXPECT_EQ(run.call_exit(), 2u);
    EXPECT_EQ(printed, (std::vector<std::string>{"calc module ready, %d columns\n", "mul|672", "larger|18"}));
  }
}

}  // namespace
}  // namespace doriduz
