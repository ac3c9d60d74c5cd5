// The runtime of C modules: krxcc, the headers in build/krxrt/include and
// KRXRT.LIB. A module compiled by krxcc (tests/elfconv/runtime/checks.c)
// checks every string and memory function from inside at every alignment,
// copies structures and divides 64-bit numbers; it is linked with the
// library's members and run on the emulated loader at two placements.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "c_build.h"
#include "loader/module_runner.h"
#include "omflib/library.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using loader::ModuleRunner;
using test::TempDir;

const std::string kLibrary = std::string(KRXRT_DIR) + "/KRXRT.LIB";

bool runtime_built() { return test::file_exists(kLibrary); }

// The members of a library by their module (THEADR) names.
std::map<std::string, std::string> library_members(const std::string& bytes) {
  std::map<std::string, std::string> members;
  omflib::LibraryHeader h;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  if (omflib::read_library_header(data, bytes.size(), h) != omflib::LibraryFault::None) return members;
  size_t pos = h.page_size;
  while (pos + 4 < h.dictionary_offset && data[pos] == 0x80) {
    size_t end = pos;
    while (end + 3 <= h.dictionary_offset) {
      const uint8_t type = data[end];
      end += 3 + (data[end + 1] | data[end + 2] << 8);
      if (type == 0x8A || type == 0x8B) break;
    }
    members[std::string(bytes, pos + 4, data[pos + 3])] = bytes.substr(pos, end - pos);
    pos += (end - pos + h.page_size - 1) / h.page_size * h.page_size;
  }
  return members;
}

// Everything the checks module exports, called and compared.
void run_checks(const std::string& module) {
  const std::pair<uint32_t, uint32_t> placements[] = {{0x00100000, 0x00800000}, {0x00400000, 0x00200000}};
  for (auto [code, data] : placements) {
    SCOPED_TRACE(code);
    ModuleRunner run(module, code, data);
    run.set_instruction_limit(100'000'000);  // the checks run a few million instructions each
    auto call = [&](const char* name, const std::vector<uint32_t>& args = {}) {
      return run.call(run.image().exports.at(name) & 0x7FFFFFFFu, args);
    };
    EXPECT_EQ(run.call_start(), 0u);
    for (const char* check : {"CheckMove", "CheckCopyAndSet", "CheckSearchAndCompare", "CheckCopyStrings"})
      EXPECT_EQ(static_cast<int32_t>(call(check)), 0) << check << ": the number tells the failing case";
    // words[499] + (char)1000 + INT_MAX / 1000000000
    EXPECT_EQ(call("CheckStructCopy", {1000}), 1000u + 499 - 24 + 2);

    const std::pair<uint64_t, uint64_t> numbers[] = {
        {1000000000000000007ull, 3},          {~0ull, 0x100000001ull},
        {0x123456789ABCDEF0ull, 0xFFFF},      {uint64_t(-1000000000000000ll), 7},
        {5, uint64_t(-3ll)},                  {uint64_t(-5ll), uint64_t(-3ll)},
        {0x8000000000000000ull, 0xFFFFFFFFull}, {42, 0x100000000000ull},
    };
    for (auto [a, b] : numbers) {
      SCOPED_TRACE(std::to_string(a) + " " + std::to_string(b));
      const int64_t sa = int64_t(a), sb = int64_t(b);
      const uint64_t want[] = {a / b, a % b, uint64_t(sa / sb), uint64_t(sa % sb),
                               uint64_t(__builtin_popcountll(a)), uint64_t(__builtin_ffsll(sa))};
      for (uint32_t op = 0; op < 6; ++op) {
        const uint32_t low = call("Divide", {uint32_t(a), uint32_t(a >> 32), uint32_t(b), uint32_t(b >> 32), op});
        EXPECT_EQ(uint64_t(call("High")) << 32 | low, want[op]) << "operation " << op;
      }
    }
    EXPECT_EQ(run.call_exit(), 0u);
    EXPECT_TRUE(run.calls().empty()) << "the module imports nothing";
  }
}

// Compiles the checks module with krxcc into dir.
void compile_checks(const TempDir& dir, const std::string& cc) {
  std::filesystem::copy_file(test::source_path("tests/elfconv/runtime/checks.c"), dir.file("checks.c"));
  test::ShellResult r = test::run_in(dir.path(), std::string(KRXCC_EXE) + " --cc=" + cc + " -Wall -Wextra -c checks.c");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output, "");
  ASSERT_TRUE(test::file_exists(dir.file("CHECKS.OBJ")));
}

// The library holds the runtime's functions and the compiler's helpers,
// each found through the dictionary.
TEST(Krxrt, LibraryHoldsRuntimeAndCompilerHelpers) {
  if (!runtime_built()) GTEST_SKIP() << "KRXRT.LIB was not built (no 32-bit libgcc.a)";
  const std::string bytes = test::read_file(kLibrary);
  omflib::LibraryHeader h;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  ASSERT_EQ(omflib::read_library_header(data, bytes.size(), h), omflib::LibraryFault::None);
  omflib::Dictionary dictionary(data + h.dictionary_offset, h);
  for (const char* name :
       {"memcpy", "memmove", "memset", "memcmp", "memchr", "strlen", "strnlen", "strcmp", "strncmp", "strcpy",
        "strncpy", "strcat", "strchr", "strrchr", "__udivdi3", "__umoddi3", "__divdi3", "__moddi3", "__udivmoddi4",
        "__divmoddi4", "__ashldi3", "__lshrdi3", "__ashrdi3", "__popcountsi2", "__popcountdi2", "__clzdi2",
        "__ctzdi2", "__ffsdi2", "__muldi3", "__negdi2", "__cmpdi2", "__ucmpdi2"}) {
    uint16_t page = 0;
    EXPECT_EQ(dictionary.find(name, page), omflib::Dictionary::Result::Found) << name;
  }
}

// krxcc's objects, from gcc and clang, linked with the members of KRXRT.LIB
// that the module needs, named as inputs.
TEST(Krxrt, ChecksModuleRunsWithLibraryMembers) {
  if (!runtime_built()) GTEST_SKIP() << "KRXRT.LIB was not built (no 32-bit libgcc.a)";
  if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
  const std::map<std::string, std::string> members = library_members(test::read_file(kLibrary));
  for (const char* cc : {"gcc", "clang"}) {
    if (!test::compiler_available(cc)) continue;
    SCOPED_TRACE(cc);
    TempDir dir;
    compile_checks(dir, cc);
    std::string inputs = "checks";
    for (const char* m : {"memcpy.o", "memset.o", "memcmp.o", "memchr.o", "strlen.o", "strchr.o", "strcmp.o",
                          "strcpy.o", "_udivdi3.o", "_umoddi3.o", "_divdi3.o", "_moddi3.o", "_popcountdi2.o",
                          "_ffsdi2.o"}) {
      ASSERT_EQ(members.count(m), 1u) << m;
      const std::string name = std::string(m).substr(0, std::string(m).size() - 2);
      test::write_file(dir.file(name + ".OBJ"), members.at(m));
      inputs += " " + name;
    }
    test::write_file(dir.file("checks.def"),
                     test::read_file(test::source_path("tests/elfconv/runtime/checks.def")) + "INPUT " + inputs + "\n");
    test::RunResult link = test::run_executable(dir.path(), {"checks.def"});
    ASSERT_EQ(link.status, 0) << link.console;
    run_checks(test::read_file(dir.file("CHECKS.KRX")));
  }
}

// The way modules are built: krxcc's object and LIBRARY KRXRT, which the
// linker finds beside itself and takes only the members the module needs.
TEST(Krxrt, ChecksModuleRunsThroughLibraryKrxrt) {
  if (!runtime_built()) GTEST_SKIP() << "KRXRT.LIB was not built (no 32-bit libgcc.a)";
  for (const char* cc : {"gcc", "clang"}) {
    if (!test::compiler_available(cc)) continue;
    SCOPED_TRACE(cc);
    TempDir dir;
    compile_checks(dir, cc);
    test::write_file(dir.file("checks.def"), test::read_file(test::source_path("tests/elfconv/runtime/checks.def")) +
                                                 "INPUT checks\nLIBRARY KRXRT\nMAP\n");
    test::RunResult link = test::run_executable(dir.path(), {"checks.def"});
    ASSERT_EQ(link.status, 0) << link.console;
    const std::string map = test::read_file(dir.file("CHECKS.MAP"));
    for (const char* wanted : {"memcpy.o", "strlen.o", "memcmp.o", "_udivdi3.o", "_divdi3.o"})
      EXPECT_NE(map.find(wanted), std::string::npos) << wanted << " linked from the library";
    for (const char* unused : {"_muldi3.o", "_clzdi2.o", "_negdi2.o"})
      EXPECT_EQ(map.find(unused), std::string::npos) << unused << " is not needed";
    if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
    run_checks(test::read_file(dir.file("CHECKS.KRX")));
  }
}

// The headers work with -nostdinc on a machine without a 32-bit C library:
// every one compiles, and limits.h gives the values of 32-bit x86.
TEST(Krxrt, HeadersCompileWithEachCompiler) {
  for (const char* cc : {"gcc", "clang"}) {
    if (!test::compiler_available(cc)) continue;
    SCOPED_TRACE(cc);
    TempDir dir;
    test::write_file(dir.file("h.c"), std::string(R"(
#include <ctype.h>
#include <limits.h>
#include <memory.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
_Static_assert(CHAR_BIT == 8 && SCHAR_MIN == -128 && UCHAR_MAX == 255, "char");
_Static_assert(SHRT_MIN == -32768 && USHRT_MAX == 65535, "short");
_Static_assert(INT_MAX == 2147483647 && INT_MIN == -INT_MAX - 1 && UINT_MAX == 4294967295u, "int");
_Static_assert(LONG_MAX == 2147483647L && ULONG_MAX == 4294967295ul, "long");
_Static_assert(LLONG_MAX == 9223372036854775807ll && ULLONG_MAX == 18446744073709551615ull, "long long");
_Static_assert(CHAR_MIN == SCHAR_MIN && CHAR_MAX == SCHAR_MAX, "char is signed");
int use(const char *s) { return (int)strlen(s) + toupper(s[0]) + abs(-3) + isdigit(s[1]) + (SIZE_MAX > 0); }
)"));
    test::ShellResult r = test::run_in(dir.path(), std::string(KRXCC_EXE) + " --cc=" + cc + " -Wall -Wextra -Werror -c h.c");
    EXPECT_EQ(r.status, 0) << r.output;
  }
}

// The command line: -o, -D passed through, several sources, and the
// refusals with their statuses.
TEST(Krxrt, KrxccCommandLine) {
  TempDir dir;
  test::write_file(dir.file("a.c"), std::string("int VALUE_NAME(void) { return 1; }\n"));
  test::write_file(dir.file("b.c"), std::string("#include <missing.h>\n"));
  test::write_file(dir.file("t.c"), std::string("__thread int x; int f(void) { return x; }\n"));
  test::write_file(dir.file("c.c"), std::string("int c(void) { return 3; }\n"));
  auto krxcc = [&](const std::string& args) { return test::run_in(dir.path(), std::string(KRXCC_EXE) + " " + args); };

  test::ShellResult r = krxcc("-c -DVALUE_NAME=renamed a.c -o named.obj");
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<OmfRecord> records;
  std::string why;
  const std::string obj = test::read_file(dir.file("named.obj"));
  EXPECT_TRUE(test::read_records(std::vector<uint8_t>(obj.begin(), obj.end()), records, why)) << why;
  EXPECT_NE(obj.find("renamed"), std::string::npos);

  EXPECT_EQ(krxcc("-c a.c c.c").status, 0);
  EXPECT_TRUE(test::file_exists(dir.file("A.OBJ")));
  EXPECT_TRUE(test::file_exists(dir.file("C.OBJ")));

  r = krxcc("-c b.c");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("missing.h"), std::string::npos) << r.output;
  r = krxcc("-c t.c");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("elf2omf: t.o: error: section .tbss holds thread-local storage"), std::string::npos)
      << r.output;
  EXPECT_FALSE(test::file_exists(dir.file("T.OBJ")));
  EXPECT_EQ(krxcc("-c a.c c.c -o one.obj").status, 2);
  EXPECT_EQ(krxcc("-c").status, 2);
  r = krxcc("--cc=no-such-compiler-here -c a.c");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.output.find("cannot run no-such-compiler-here"), std::string::npos) << r.output;
  // Arguments reach the compiler as they are: no shell reads them.
  test::write_file(dir.file("odd name;x.c"), std::string("int odd(void) { return 4; }\n"));
  r = krxcc("-c 'odd name;x.c' -o 'out $(x).obj'");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(test::file_exists(dir.file("out $(x).obj")));
}

// Dependency files: -MD or -MMD writes one that names the object (never the
// temporary ELF file) and the headers read; -MF, -MT and -MQ take their
// value joined or as the next argument, which is never taken for a source.
TEST(Krxrt, KrxccDependencyFile) {
  TempDir dir;
  test::write_file(dir.file("h.h"), std::string("#define ANSWER 42\n"));
  test::write_file(dir.file("d.c"), std::string("#include \"h.h\"\nint answer(void) { return ANSWER; }\n"));
  struct Case {
    const char* args;
    const char* file;  // the dependency file
    const char* target;
    const char* object;
  };
  const Case cases[] = {
      {"-MD -c d.c", "D.d", "D.OBJ:", "D.OBJ"},
      {"-MMD -c d.c -o sub.obj", "sub.d", "sub.obj:", "sub.obj"},
      {"-MD -MF deps.txt -MT custom.obj -c d.c -o two.obj", "deps.txt", "custom.obj:", "two.obj"},
      {"-MD -MFjoined.txt -MQjoined.obj -c d.c -o three.obj", "joined.txt", "joined.obj:", "three.obj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const test::ShellResult r = test::run_in(dir.path(), std::string(KRXCC_EXE) + " " + c.args);
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(test::file_exists(dir.file(c.object)));
    const std::string deps = test::read_file(dir.file(c.file));
    EXPECT_EQ(deps.rfind(c.target, 0), 0u) << deps;
    EXPECT_NE(deps.find("h.h"), std::string::npos) << deps;
  }
}

}  // namespace
}  // namespace doriduz
