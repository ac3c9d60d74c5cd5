// C modules on the emulated loader: the CPU state every call starts with,
// and krxrun's built-in runtime serving the C library to them. Sources are
// compiled with gcc at test time, converted by the built elf2omf and linked
// by the built linker.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "c_build.h"
#include "loader/module_runner.h"
#include "loader/runtime.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using loader::ModuleRunner;
using test::TempDir;

// Writes `source` as NAME.c and `def` as NAME.def into `dir`, compiles,
// converts and links them; the module file's bytes (empty on a failure,
// which the expectations report).
std::string build_c_module(const TempDir& dir, const std::string& name, const std::string& source,
                           const std::string& def) {
  test::ShellResult c = test::compile_c(dir.path(), "gcc", name + ".c", source);
  // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, so they do not compile in
  // a function that returns a string. The later steps therefore still run after a failure, and the
  // caller has to stop when the bytes come back empty.
  EXPECT_EQ(c.status, 0) << c.output;
  test::ShellResult e = test::run_elf2omf(dir.path(), name + ".o");
  EXPECT_EQ(e.status, 0) << e.output;
  test::write_file(dir.file(name + ".def"), def);
  test::RunResult link = test::run_executable(dir.path(), {name + ".def"});
  EXPECT_EQ(link.status, 0) << link.console;
  std::string file = name + ".KRX";
  // The module file is looked up in upper case: "fpu" becomes FPU.KRX. The cast to unsigned char
  // is needed because toupper is undefined for a negative char.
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

// The test finds its procedures by name in the image's export table, so a procedure added to kFpuC
// for a call from here has to be listed under EXPORT too.
const char* const kFpuDef = R"(DESCRIPTION "FPU"
OUTPUT fpu
INPUT fpu
EXPORT to_int frac9 control_word mxcsr x87_tags flags stack_at_entry dirty popper
)";

// One runner serves all the calls, so CPU state that one call leaves behind would reach the next
// if the runner did not set it afresh. The probe procedures return registers as they find them,
// and to_int and dirty are the calls that disturb them.
TEST(CallStartState, EveryCallStartsAsTheCallingConventionSays) {
  if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
  if (!test::compiler_available("gcc")) GTEST_SKIP() << "gcc not found";
  TempDir dir;
  std::string bytes = build_c_module(dir, "fpu", kFpuC, kFpuDef);
  ASSERT_FALSE(bytes.empty());
  ModuleRunner run(bytes);
  // The top bit of an export word marks the code image and is masked off to leave the offset that
  // run.call takes. at() throws for a name that is not exported.
  auto call = [&](const char* name, const std::vector<uint32_t>& args = {}) {
    return run.call(run.image().exports.at(name) & 0x7FFFFFFFu, args);
  };
  // 0.89522387654321 * 1e9 is 895223876.54..., cut to 895223876. With a 24-bit significand,
  // numbers of this size lie 64 apart, and the product would come out as 895223872; the value
  // therefore shows which precision was in force.
  EXPECT_EQ(call("frac9"), 895223876u);
  EXPECT_EQ(call("to_int"), 2u);
  EXPECT_EQ(call("frac9"), 895223876u) << "the conversion in to_int left a 24-bit control word behind";
  // The first round ends with a call of dirty, which leaves another control word, a zero MXCSR,
  // two values on the x87 stack and the direction flag set. The second round repeats the same
  // probes and must see none of that.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "after a call that left a dirty state" : "first calls");
    EXPECT_EQ(call("control_word"), 0x037Fu);
    // 0x1F80 masks all SSE exceptions, rounds to nearest and has no exception flag raised.
    EXPECT_EQ(call("mxcsr"), 0x1F80u);
    // In the 32-bit environment that fnstenv stores, the tag word is at byte 8, hence e[4] in the
    // probe. Two bits describe each of the eight registers and 11 means empty, so an empty stack
    // reads 0xFFFF.
    EXPECT_EQ(call("x87_tags") & 0xFFFFu, 0xFFFFu) << "the x87 stack is empty";
    EXPECT_EQ(call("flags") & 0x400u, 0u) << "the direction flag is clear";
    // The arguments take 0, 4, 8 or 12 bytes, so the runner needs a different padding for each
    // count to keep the alignment. The probe adds 8 to its frame address: the saved EBP lies at
    // ESP-4 of the entry, which makes the result ESP+4.
    for (size_t n = 0; n <= 3; ++n)
      EXPECT_EQ(call("stack_at_entry", std::vector<uint32_t>(n, 7)) % 16, 0u)
          << "ESP+4 is a multiple of 16 at entry, with " << n << " arguments";
    call("dirty");
  }
  // The second round also ended with dirty, so this checks the precision of a real computation
  // after it, and not just the control word.
  EXPECT_EQ(call("frac9"), 895223876u);
  // The difference belongs to the call just made. frac9 is cdecl and leaves its arguments to the
  // caller, which gives 0; popper below removes two dwords itself, which gives 8.
  EXPECT_EQ(run.last_stack_difference(), 0);
  EXPECT_EQ(call("popper", {50, 8}), 42u);
  EXPECT_EQ(run.last_stack_difference(), 8);

  // A plain return keeps the checks above as a passed test when there is no krxrun to start;
  // GTEST_SKIP here would report the whole test as skipped.
  if (!*test::kKrxrunExe) return;
  // The same sequence from the command line, where a call's arguments follow its name after a
  // colon. frac9 is given on both sides of to_int, so that the second one would show a control
  // word left behind.
  test::RunResult r = test::run_program(test::kKrxrunExe, dir.path(), {"FPU.KRX", "frac9", "to_int", "frac9", "popper:50,8"});
  EXPECT_EQ(r.status, 0) << r.console;
  // The searched text starts at to_int's result, so it can match only the frac9 that runs after
  // the conversion. 0x355C0844 is 895223876.
  EXPECT_NE(r.console.find("to_int returned 0x00000002 (2)\nfrac9\nfrac9 returned 0x355C0844 (895223876)\n"),
            std::string::npos)
      << r.console;
  // A stack pointer that is off is a warning and not a failure: the status checked above stays 0.
  EXPECT_NE(r.console.find("popper:50,8 returned 0x0000002A (42)\nwarning: popper:50,8 left the stack pointer 8 "
                           "bytes higher than a cdecl return does (it removed its own arguments, as a stdcall "
                           "procedure does)\n"),
            std::string::npos)
      << r.console;
}

// A module that uses the C library the built-in runtime serves. Its
// declarations are written out: the module imports every one of them.
const char* const kLibC = R"(
#include <stdarg.h>
typedef unsigned size_t;
int printf(const char *f, ...);
int sprintf(char *b, const char *f, ...);
int snprintf(char *b, size_t n, const char *f, ...);
int vprintf(const char *f, va_list a);
int vsprintf(char *b, const char *f, va_list a);
int vsnprintf(char *b, size_t n, const char *f, va_list a);
int putchar(int c);
int puts(const char *s);
void *malloc(size_t n);
void *calloc(size_t n, size_t m);
void *realloc(void *p, size_t n);
void free(void *p);
void *memcpy(void *d, const void *s, size_t n);
void *memmove(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strcpy(char *d, const char *s);
char *strncpy(char *d, const char *s, size_t n);
char *strcat(char *d, const char *s);
char *strncat(char *d, const char *s, size_t n);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
char *strstr(const char *h, const char *n);
void *memchr(const void *s, int c, size_t n);
size_t strnlen(const char *s, size_t n);
int atoi(const char *s);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);
void abort(void);
void exit(int status);

char fmt[128];
char out[512];
const char text[] = "hello, world";

int _Prelude(void) { return 0; }
void _Stop(void) {}

unsigned args[12];

/* snprintf into `out` of room `n` with the dwords of `args` as variable
   arguments: a long long or a double takes two of them, as on the stack. */
int format_args(size_t n) {
  unsigned *a = args;
  return snprintf(out, n, fmt, a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]);
}

static int vs(char *b, size_t n, const char *f, ...) {
  va_list a;
  va_start(a, f);
  int r = n ? vsnprintf(b, n, f, a) : vsprintf(b, f, a);
  va_end(a);
  return r;
}

static void vp(const char *f, ...) {
  va_list a;
  va_start(a, f);
  vprintf(f, a);
  va_end(a);
}

/* Writes to standard output through every output function. */
int say(void) {
  int n = printf("%s=%d %.3f %lld|", "x", -5, 2.5, -1234567890123LL);
  vp("[%5s|%-4d]", "ab", 7);
  puts("line");
  putchar('!');
  putchar('\n');
  return n;
}

/* Each check that fails clears a bit: 0 means all passed. */
int strings(void) {
  char b[64], c[64];
  int failed = 0, bit = 1;
#define CHECK(x) do { if (!(x)) failed |= bit; bit <<= 1; } while (0)
  CHECK(strlen(text) == 12);
  CHECK(strcmp("abc", "abd") < 0 && strcmp("b", "a") > 0 && strcmp("same", "same") == 0);
  CHECK(strncmp("abcX", "abcY", 3) == 0 && strncmp("abcX", "abcY", 4) < 0);
  CHECK(strcpy(b, text) == b && memcmp(b, "hello, world", 13) == 0);
  CHECK(strcat(b, "!!") == b && strcmp(b, "hello, world!!") == 0);
  CHECK(strncat(b, "abcdef", 2) == b && strcmp(b, "hello, world!!ab") == 0);
  memset(c, 'x', sizeof c);
  CHECK(strncpy(c, "hi", 5) == c && c[0] == 'h' && c[2] == 0 && c[4] == 0 && c[5] == 'x');
  CHECK(strchr(text, 'o') == text + 4 && strrchr(text, 'o') == text + 8 && strchr(text, 'z') == 0);
  CHECK(strchr(text, 0) == text + 12);
  CHECK(strstr(text, "wor") == text + 7 && strstr(text, "xyz") == 0 && strstr(text, "") == text);
  memcpy(b, "0123456789", 11);
  memmove(b + 2, b, 5);
  CHECK(memcmp(b, "0101234789", 10) == 0);
  memmove(b, b + 3, 5);
  CHECK(memcmp(b, "1234734789", 10) == 0);
  CHECK(memset(b, 'q', 3) == b && memcmp(b, "qqq4", 4) == 0);
  CHECK(memcmp("\x01", "\xff", 1) < 0);
  CHECK(sprintf(b, "%05d|%s", 42, "z") == 7 && strcmp(b, "00042|z") == 0);
  CHECK(vs(b, 0, "%x-%c", 255, 'k') == 4 && strcmp(b, "ff-k") == 0);
  CHECK(vs(b, 4, "%d", 123456) == 6 && strcmp(b, "123") == 0);
  CHECK(memchr(text, 'w', 12) == text + 7 && memchr(text, 'w', 7) == 0);
  CHECK(strnlen(text, 5) == 5 && strnlen(text, 50) == 12);
  char *end = 0;
  const char *num = "  -12abc";
  CHECK(atoi("-42x") == -42 && strtol(num, &end, 10) == -12 && end == num + 5);
  CHECK(strtol("0x7fffffffff", 0, 0) == 0x7fffffff && strtol("-99999999999", 0, 10) == -0x7fffffff - 1);
  const char *bad = "xyz";
  CHECK(strtoul("-1", 0, 10) == 0xffffffffu && strtoul("ff", 0, 16) == 255);
  CHECK(strtol(bad, &end, 10) == 0 && end == bad);
  return failed;
}

/* The heap used well: no fault, the contents carried over. */
int heap_ok(void) {
  char *p = malloc(10);
  if (!p) return 1;
  strcpy(p, "123456789");
  p = realloc(p, 1000);
  if (!p || strcmp(p, "123456789") != 0) return 2;
  int *z = calloc(50, 4);
  for (int i = 0; i < 50; ++i)
    if (z[i]) return 3;
  free(p);
  free(z);
  free(0);
  char *q = malloc(0);
  if (!q) return 4;
  free(q);
  return 0;
}

int double_free(void) { char *p = malloc(8); free(p); free(p); return 0; }
int overrun(void) { char *p = malloc(8); memset(p, 0, 9); free(p); return 0; }
int overrun_kept(void) { char *p = malloc(24); p[24] = 'A'; return 0; }
int foreign(void) { free((void *)text); return 0; }
int inside(void) { char *p = malloc(32); free(p + 4); return 0; }
int wild_format(void) { return printf((const char *)0x7FFF0000); }
int wild_copy(void) { memcpy(out, text, 0xFFFFFFFFu); return 0; }
int wild_width(void) { return snprintf(out, 8, "%*d", 0x7FFFFFFF, 1); }
int ends(int status) { exit(status); return 99; }
int aborts(void) { abort(); return 0; }
)";

// fmt, args, out and text are variables, exported so that the tests can reach them in the module's
// memory. DEBUG supplies the records from which the fault lines take procedure names such as
// double_free+0x. A C library function newly used in kLibC needs its place in an IMPORT line as
// well.
const char* const kLibDef = R"(DESCRIPTION "Lib"
OUTPUT lib
INPUT lib
IMPORT (KRTS) printf sprintf snprintf vprintf vsprintf vsnprintf putchar puts
IMPORT (KRTS) malloc calloc realloc free abort exit
IMPORT (KRTS) memchr strnlen atoi strtol strtoul
IMPORT memcpy memmove memset memcmp strlen strcmp strncmp strcpy strncpy strcat strncat strchr strrchr strstr
EXPORT format_args args say strings heap_ok double_free overrun overrun_kept foreign inside ends aborts
EXPORT wild_format wild_copy wild_width fmt out text
DEBUG
)";

// Compiles and links the module anew for each test, since gtest makes a fresh fixture every time.
// The directory lives as long as the fixture, so krxrun can still open LIB.KRX in it after SetUp
// has returned. A skip or a fatal failure in SetUp keeps the test body from running.
class LibModule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!loader::emulator_available()) GTEST_SKIP() << "built without the unicorn emulator";
    if (!test::compiler_available("gcc")) GTEST_SKIP() << "gcc not found";
    bytes_ = build_c_module(dir_, "lib", kLibC, kLibDef);
    ASSERT_FALSE(bytes_.empty());
  }
  TempDir dir_;
  std::string bytes_;
};

// The dwords of a 64-bit integer and of a double, as they lie on the stack.
std::vector<uint32_t> ll(unsigned long long v) { return {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32)}; }
// Copies the bits and does not convert the number: 1.0 becomes {0x00000000, 0x3FF00000}, low dword
// first as on the stack.
std::vector<uint32_t> dwords(double d) {
  uint64_t v;
  memcpy(&v, &d, 8);
  return ll(v);
}
// Appends the parts from left to right, so their order must be that of the directives in the
// format. join(ll(a), dwords(b)) gives four dwords, the two of a first.
template <typename... T>
std::vector<uint32_t> join(T... parts) {
  std::vector<uint32_t> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}
// The expected text from the host's own snprintf. The arguments here are host values, while the
// module gets dwords, so a case states its values twice and both forms must agree. Text longer
// than 511 characters would be cut off.
template <typename... T>
std::string host(const char* f, T... v) {
  char b[512];
  snprintf(b, sizeof b, f, v...);
  return b;
}

// The served snprintf against the host's over a table of formats: every
// length modifier, flags, widths and precisions (also *), doubles in every
// style, strings and pointers.
TEST_F(LibModule, SnprintfFormatsAsTheHostDoes) {
  ModuleRunner run(bytes_);
  loader::Runtime runtime(run);
  runtime.bind_all();
  // Loaded here because the addresses of text, fmt, out and args are needed before the first call;
  // the runtime's procedures are bound before that.
  run.load();
  auto at = [&](const char* name) { return run.image().exports.at(name) & 0x7FFFFFFFu; };
  // A %s argument must be an address in the module's memory, which a host pointer is not. That is
  // why the cases pass this address to the module and the literal "hello, world" to the host.
  const uint32_t text = run.data_base() + at("text");
  const double x = 42.89522387654321;
  // Both halves of these numbers are filled and differ, so a swapped or dropped dword changes the
  // printed text.
  const long long big = -1234567890123456789LL;
  const unsigned long long ubig = 0xFEDCBA9876543210ULL;
  struct Case {
    const char* format;
    std::vector<uint32_t> args;
    std::string expected;
  };
  // Values are chosen so that ignoring a modifier shows: 0x1FF prints as -1 under %hhd and 255
  // under %hhu, and 0x18000 as -32768 under %hd. A negative * width means left alignment, so -6
  // with 42 gives "42" and four spaces, and a negative * precision counts as none given. A 0 for
  // %s expects "(null)". The last case has its text written out, because C does not define such
  // directives and the host is no measure for them.
  const Case cases[] = {
      {"%d|%i|%u|%d", {uint32_t(-5), 7, 3000000000u, 0x80000000u}, host("%d|%i|%u|%d", -5, 7, 3000000000u, INT32_MIN)},
      {"%hhd %hd %hhu %hu %hhx", {0x1FF, 0x18000, 0x1FF, 0x18000, 0x1AB},
       host("%hhd %hd %hhu %hu %hhx", 0x1FF, 0x18000, 0x1FF, 0x18000, 0x1AB)},
      {"%ld %lu %lx %zu %zd %td", {uint32_t(-7), 4000000000u, 0xABCDEFu, 4000000000u, uint32_t(-3), uint32_t(-9)},
       host("%ld %lu %lx %zu %zd %td", -7L, 4000000000UL, 0xABCDEFUL, size_t{4000000000u}, ptrdiff_t{-3}, ptrdiff_t{-9})},
      {"%lld|%llu", join(ll(big), ll(ubig)), host("%lld|%llu", big, ubig)},
      {"%llx %llX %llo", join(ll(ubig), ll(ubig), ll(077777777777777ULL)),
       host("%llx %llX %llo", ubig, ubig, 077777777777777ULL)},
      {"%jd %jx", join(ll(big), ll(ubig)), host("%jd %jx", intmax_t{big}, uintmax_t{ubig})},
      {"%#x %#o %#X %08.3x %-6d| %+d % d %+5d", {255, 8, 0xBEEF, 0x1F, 42, 3, 4, 0},
       host("%#x %#o %#X %08.3x %-6d| %+d % d %+5d", 255, 8, 0xBEEF, 0x1F, 42, 3, 4, 0)},
      {"%c%c%5c|%-3c|", {'a', 'b', 'c', 'd'}, host("%c%c%5c|%-3c|", 'a', 'b', 'c', 'd')},
      {"%s|%15s|%-15s|%.3s|%*.*s|%s", {text, text, text, text, 8, 4, text, 0},
       host("%s|%15s|%-15s|%.3s|%*.*s|%s", "hello, world", "hello, world", "hello, world", "hello, world", 8, 4,
            "hello, world", "(null)")},
      {"%p|%p|%12p|%-12p|", {0x1234, 0, 0xDEAD, 0xBEEF},
       host("%p|%p|%12p|%-12p|", reinterpret_cast<void*>(0x1234), static_cast<void*>(nullptr),
            reinterpret_cast<void*>(0xDEAD), reinterpret_cast<void*>(0xBEEF))},
      {"%f %e %g %E %G", join(dwords(x), dwords(x), dwords(x), dwords(x), dwords(x)),
       host("%f %e %g %E %G", x, x, x, x, x)},
      {"%.12f|%.0f|%#.0f|%.15g", join(dwords(x), dwords(2.5), dwords(2.5), dwords(0.1)),
       host("%.12f|%.0f|%#.0f|%.15g", x, 2.5, 2.5, 0.1)},
      {"%10.3f|%-10.2e|%+.1f|%010.2f", join(dwords(-3.14159), dwords(1e-5), dwords(-0.0), dwords(-7.5)),
       host("%10.3f|%-10.2e|%+.1f|%010.2f", -3.14159, 1e-5, -0.0, -7.5)},
      {"%g %g %g %g %#g", join(dwords(1e300), dwords(123456789.0), dwords(1e-300), dwords(100000.0), dwords(1.5)),
       host("%g %g %g %g %#g", 1e300, 123456789.0, 1e-300, 100000.0, 1.5)},
      {"%f %F %e %a", join(dwords(HUGE_VAL), dwords(-HUGE_VAL), dwords(std::nan("")), dwords(1.0)),
       host("%f %F %e %a", HUGE_VAL, -HUGE_VAL, std::nan(""), 1.0)},
      {"%*d|%-*d|%*d|%.*f|%.*d", join(std::vector<uint32_t>{6, 42, 6, 42, uint32_t(-6), 42, 2}, dwords(x),
                                      std::vector<uint32_t>{uint32_t(-1), 5}),
       host("%*d|%-*d|%*d|%.*f|%.*d", 6, 42, 6, 42, -6, 42, 2, x, -1, 5)},
      {"%d %lld %f %s", join(std::vector<uint32_t>{17}, ll(big), dwords(x), std::vector<uint32_t>{text}),
       host("%d %lld %f %s", 17, big, x, "hello, world")},
      {"100%% %5% %y %", {}, "100% % %y %"},
  };
  const uint32_t fmt = run.data_base() + at("fmt"), out = run.data_base() + at("out"),
                 args = run.data_base() + at("args");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // The terminating zero is written along with the format; without it, a short format would run
    // on into the rest of a longer one from an earlier case.
    std::string f = std::string(c.format) + '\0';
    ASSERT_TRUE(run.write_bytes(fmt, f.data(), f.size()));
    // The module's args array holds twelve dwords, and a longer case would overwrite what lies
    // behind it. format_args passes all twelve each time; those beyond the format's needs hold
    // leftovers and are ignored.
    ASSERT_LE(c.args.size(), 12u);
    ASSERT_TRUE(run.write_bytes(args, c.args.data(), 4 * c.args.size()));
    // 512 takes the whole text, 7 cuts it to six characters and a zero, and 0 must write nothing
    // at all. For the last case, "100% % %y %", room 7 leaves "100% %" while the returned length
    // stays 11.
    for (uint32_t room : {512u, 7u, 0u}) {
      SCOPED_TRACE(room);
      // Ten bytes are the nine letters and their zero. This marker is what has to be found again
      // when the room is 0.
      ASSERT_TRUE(run.write_bytes(out, "unchanged", 10));
      EXPECT_EQ(run.call(at("format_args"), {room}), c.expected.size()) << "the length it would have written";
      std::string written = room ? c.expected.substr(0, room - 1) : "unchanged";
      EXPECT_EQ(run.read_string(out), written);
    }
  }
}

// Output goes to the callback instead of the console, so it can be compared as one string. That
// string is declared before the runtime, whose callback refers to it, and so outlives it.
TEST_F(LibModule, OutputStringsAndTheHeapWhenUsedWell) {
  ModuleRunner run(bytes_);
  std::string printed;
  loader::Runtime runtime(run, [&](const std::string& s) { printed += s; });
  runtime.bind_all();
  auto call = [&](const char* name) { return run.call(run.image().exports.at(name) & 0x7FFFFFFFu); };
  // 26 is the length of the printf part alone, "x=-5 2.500 -1234567890123|". What vprintf, puts
  // and putchar add appears only in the printed text, where puts supplies its own newline.
  EXPECT_EQ(call("say"), 26u);
  EXPECT_EQ(printed, "x=-5 2.500 -1234567890123|[   ab|7   ]line\n!\n");
  // The bits follow the order of the CHECK lines in strings(): a result of 8 is bit 3, so the
  // fourth check failed, the one of strcpy.
  EXPECT_EQ(call("strings"), 0u) << "a set bit is a check that failed";
  // A result from 1 to 4 tells which step of heap_ok gave up, for instance 2 when realloc failed
  // or lost the old contents.
  EXPECT_EQ(call("heap_ok"), 0u);
  // No block may remain, neither the one that realloc grew nor the one from malloc(0). The count
  // comes from the runtime, so a leak shows even though the module itself noticed nothing.
  EXPECT_EQ(runtime.heap().live_blocks(), 0u);
}

// Heap faults, exit and abort through krxrun, and wild arguments of the
// served functions: each a fault line naming the call and the module's
// procedure that made it (from the debug records), never a crash.
TEST_F(LibModule, HeapFaultsExitAndAbortThroughKrxrun) {
  if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
  // status is the exit status of krxrun, and expected holds pieces of its output. Code addresses
  // and offsets fall between the pieces, so a change in the generated code does not break the
  // cases.
  struct Case {
    const char* call;
    int status;
    std::vector<std::string> expected;
  };
  // overrun writes byte 8 of an 8-byte block and is caught by the free that follows; overrun_kept
  // never frees, so its 'A' (0x41) at byte 24 is found when the call returns. For foreign and
  // wild_copy only the start of the address is given, as the rest depends on where the linker puts
  // the data. ends:3 has status 0: exit ends that call alone, its 3 does not become krxrun's
  // status, and heap_ok still runs.
  const Case cases[] = {
      {"double_free", 1, {"double_free: fault at 0x", ", double_free+0x", "): free(0x01000000): a double free: the block of 8 bytes was freed before\n"}},
      {"overrun", 1, {", overrun+0x", "): free(0x01000000): a write past the block of 8 bytes: byte 8 after its start is 0x00, not the guard byte 0xFD\n"}},
      {"overrun_kept", 1, {", overrun_kept+0x", "): a write past the block of 24 bytes at 0x01000000 that was allocated here: byte 24 after its start is 0x41, not the guard byte 0xFD (found when the call returned)\n"}},
      {"foreign", 1, {", foreign+0x", "): free(0x0080"}},
      {"inside", 1, {"): free(0x01000004): not a block of the heap but 4 bytes into the live block of 32 bytes at 0x01000000\n"}},
      {"aborts", 1, {", aborts+0x", "): abort() was called\n"}},
      {"wild_format", 1, {", wild_format+0x", "): printf: a string runs into unmapped memory at 0x7FFF0000\n"}},
      {"wild_copy", 1, {", wild_copy+0x", "): memcpy: reads unmapped memory at 0x008"}},
      {"wild_width", 1, {", wild_width+0x", "): snprintf: a width or precision above 16 MB\n"}},
      {"ends:3", 0, {"ends:3 ended by exit(3)\nheap_ok\nheap_ok returned 0x00000000 (0)\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    test::RunResult r = test::run_program(test::kKrxrunExe, dir_.path(), {"LIB.KRX", c.call, "heap_ok"});
    EXPECT_EQ(r.status, c.status) << r.console;
    // Each piece is searched for in the whole output on its own, so neither their order nor their
    // being on one line is checked.
    for (const std::string& e : c.expected) EXPECT_NE(r.console.find(e), std::string::npos) << e << "\n" << r.console;
  }
  test::RunResult help = test::run_program(test::kKrxrunExe, dir_.path(), {"--help"});
  // Ties the help text to the runtime's own list, so a newly served function must be named there
  // too. The space in front and the space or newline behind keep printf from being found inside
  // snprintf.
  for (const std::string& name : loader::Runtime::names())
    EXPECT_TRUE(help.console.find(" " + name + " ") != std::string::npos ||
                help.console.find(" " + name + "\n") != std::string::npos)
        << name;
}

}  // namespace
}  // namespace doriduz
