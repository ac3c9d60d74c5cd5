// krxrun's arguments beside dword numbers (strings, byte buffers, output
// buffers), its 64-bit and floating-point results, --dump, and test scripts
// reported as TAP and JUnit XML.
#include <gtest/gtest.h>

#include <filesystem>

#include "loader/script.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

// The strings test module, assembled and linked in a temporary folder.
class StringsModule : public ::testing::Test {
 protected:
  // GoogleTest runs no test body after a skip or a failed ASSERT in SetUp, so the tests below can
  // count on STRINGS.KRX being in dir_.
  void SetUp() override {
    if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
    // kKrxrunExe is an empty string in a build without the emulator, so its first character is the
    // zero that this condition looks for.
    if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
    test::AssembleResult a = test::assemble_obj(dir_.path(), "strings.obj",
                                                test::read_file(test::source_path("tests/run/programs/strings.asm")));
    ASSERT_TRUE(a.ok) << a.messages;
    // The definition file is copied beside strings.obj because the linker runs in the temporary
    // folder and is given names relative to it.
    std::filesystem::copy_file(test::source_path("tests/run/programs/strings.def"), dir_.file("strings.def"));
    test::RunResult r = test::run_executable(dir_.path(), {"strings.def"});
    ASSERT_EQ(r.status, 0) << r.console;
  }
  test::RunResult krxrun(const std::vector<std::string>& args) { return test::run_program(test::kKrxrunExe, dir_.path(), args); }
  // The same with standard error in the console.
  test::RunResult krxrun_all(const std::vector<std::string>& args) {
    // The first word after the command text becomes $0 and the rest become "$@", so each argument
    // reaches krxrun unsplit, with its quotes and backslashes intact. The exec replaces the shell,
    // which makes the status returned krxrun's own.
    std::vector<std::string> sh = {"-c", "exec \"$0\" \"$@\" 2>&1", test::kKrxrunExe};
    sh.insert(sh.end(), args.begin(), args.end());
    return test::run_program("/bin/sh", dir_.path(), sh);
  }
  // GoogleTest builds a new fixture object for each test, so scripts, reports and modules written
  // here are not seen by another test.
  TempDir dir_;
};

// One run takes all the calls, with --wide and --st0 placed among them; even Length, which stands
// before both, shows the wide lines, so the options hold for the whole run. Length stops at the
// zero byte of "ab\x00cd" and gives 2. Sum adds 01, 02 and FF to 0x102, the space and underscore
// only separating digits. Mul64 gives 0x10000 * 0x10001 = 0x100010000, of which EAX alone shows
// 0x00010000. Fill writes five of its eight bytes, and the other three read as zero.
TEST_F(StringsModule, EachArgumentKindAndWideResults) {
  test::RunResult r = krxrun({"STRINGS.KRX", "Length:\"ab\\x00cd\"", "Greet:\"a \\\"b\\\", c\"", "Fill:out:8,5,0x41",
                              "Sum:hex:01 02_FF,3", "--wide", "Mul64:0x10000,0x10001", "--st0", "Ratio:1,-3",
                              "Bump", "--dump", "counter:4"});
  EXPECT_EQ(r.status, 0) << r.console;
  // EDX still holds what Length and Sum left in it: the result is the
  // registers', not a guess.
  EXPECT_EQ(r.console,
            "STRINGS.KRX loaded: code image at 0x00100000 (118 bytes), data image at 0x00800000 (16 bytes)\n"
            "Length:\"ab\\x00cd\"\n"
            "Length:\"ab\\x00cd\" returned 0x00000002 (2)\n"
            "  edx:eax 0x00C0000000000002 (54043195528445954)\n"
            "  st0 empty\n"
            "Greet:\"a \\\"b\\\", c\"\n"
            "Hello, a \"b\", c!\n"
            "Greet:\"a \\\"b\\\", c\" returned 0x00000011 (17)\n"
            "  edx:eax 0x0000000000000011 (17)\n"
            "  st0 empty\n"
            "Fill:out:8,5,0x41\n"
            "Fill:out:8,5,0x41 returned 0x00000005 (5)\n"
            "  edx:eax 0x0000000000000005 (5)\n"
            "  st0 empty\n"
            "  out1 (8 bytes): \"AAAAA\\0\\0\\0\"\n"
            "Sum:hex:01 02_FF,3\n"
            "Sum:hex:01 02_FF,3 returned 0x00000102 (258)\n"
            "  edx:eax 0x00C0000300000102 (54043208413348098)\n"
            "  st0 empty\n"
            "Mul64:0x10000,0x10001\n"
            "Mul64:0x10000,0x10001 returned 0x00010000 (65536)\n"
            "  edx:eax 0x0000000100010000 (4295032832)\n"
            "  st0 empty\n"
            "Ratio:1,-3\n"
            "Ratio:1,-3 returned 0x00000000 (0)\n"
            "  edx:eax 0x0000000000000000 (0)\n"
            "  st0 -0.33333333333333331\n"
            "Bump\n"
            "Bump returned 0x11223345 (287454021)\n"
            "  edx:eax 0x0000000011223345 (287454021)\n"
            "  st0 empty\n"
            "counter at 0x00800000 (4 bytes): 45 33 22 11\n"
            "  \"E3\\\"\\x11\"\n"
);
}

// --dump finds a name of the debug records as well as an export, or takes
// an address.
TEST_F(StringsModule, DumpsByNameOrAddress) {
  // The three dumps are a name with a size, an address without one, and an address that nothing is
  // mapped at. The 16 bytes from 0x00800000 are the whole data image: 4 of counter, then the 12 of
  // "Hello, %s!\n" with its closing zero, which is why hello is found at 0x00800004.
  test::RunResult r = krxrun({"STRINGS.KRX", "Bump", "--dump", "hello:7", "--dump", "0x00800000", "--dump", "0x10"});
  // An address that is not mapped is reported in the dump's own line and leaves the status at 0.
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("Bump returned 0x11223345 (287454021)\n"
                           "hello at 0x00800004 (7 bytes): 48 65 6C 6C 6F 2C 20\n"
                           "  \"Hello, \"\n"
                           "0x00800000 at 0x00800000 (16 bytes): 45 33 22 11 48 65 6C 6C 6F 2C 20 25 73 21 0A 00\n"
                           "  \"E3\\\"\\x11Hello, %s!\\n\\0\"\n"
                           "0x10 at 0x00000010: not mapped\n"),
            std::string::npos)
      << r.console;
}

// An output buffer that a call overran is cleared before the next call
// gets the same pages.
TEST_F(StringsModule, ArgumentPagesAreClearedBetweenCalls) {
  // Fill writes 12 bytes of 0x43 into a buffer of 4, so 8 land beyond it; the report still shows
  // just the 4 that were asked for. Sum then reads 16 bytes from the start of its own buffer.
  test::RunResult r = krxrun({"STRINGS.KRX", "Fill:out:4,12,0x43", "Sum:out:16,16"});
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("Fill:out:4,12,0x43 returned 0x0000000C (12)\n  out1 (4 bytes): \"CCCC\"\n"),
            std::string::npos)
      << r.console;
  // Zero proves the clearing: 12 bytes of 0x43 left behind would have summed to 12 * 67 = 804.
  EXPECT_NE(r.console.find("Sum:out:16,16 returned 0x00000000 (0)\n"), std::string::npos) << r.console;
  // Buffers that do not fit in the pages are the call's fault, not a crash.
  std::string big = "Sum:out:65536";
  // Sixteen buffers of 65536 bytes, the largest size out: takes, come to exactly 1 MB, and that is
  // already refused. Sixteen arguments are still accepted, while seventeen are a usage error with
  // status 2, so this call gets as far as the fault checked here.
  for (int i = 1; i < 16; ++i) big += ",out:65536";
  test::RunResult over = krxrun({"STRINGS.KRX", big});
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.console.find(": fault: the arguments need more than the 1 MB argument pages\n"), std::string::npos)
      << over.console;
}

// A script with a passing and a failing line of each kind of expectation:
// every line runs whatever the one before did, the failures carry what was
// expected and what came, and one failure makes the status 1.
TEST_F(StringsModule, ScriptReportsEachLineAsTap) {
  std::filesystem::copy_file(test::source_path("tests/run/programs/strings.krt"), dir_.file("strings.krt"));
  // The options stand on both sides of the module name, and the dump is taken once, after the last
  // line of the script has run.
  test::RunResult r = krxrun({"--script", "strings.krt", "STRINGS.KRX", "--dump", "counter:4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console,
            "TAP version 13\n"
            "1..14\n"
            "ok 1 - Length:\"hello\" => 5\n"
            "not ok 2 - Length:\"hello\" => 6\n"
            "  ---\n"
            "  line: 3\n"
            "  eax:\n"
            "    expected: '0x00000006 (6)'\n"
            "    got: 'returned 0x00000005 (5)'\n"
            "  ...\n"
            "ok 3 - Mul64:0xFFFFFFFF,2 => edx:eax 0x1FFFFFFFE\n"
            "not ok 4 - Mul64:0xFFFFFFFF,2 => edx:eax 0x1FFFFFFFF\n"
            "  ---\n"
            "  line: 5\n"
            "  edx:eax:\n"
            "    expected: '0x00000001FFFFFFFF (8589934591)'\n"
            "    got: '0x00000001FFFFFFFE (8589934590)'\n"
            "  ...\n"
            "ok 5 - Ratio:22,7 => st0 3.142857 ~ 0.000001\n"
            "not ok 6 - Ratio:22,7 => st0 3.14 ~ 0.001\n"
            "  ---\n"
            "  line: 7\n"
            "  st0:\n"
            "    expected: '3.14 ~ 0.001'\n"
            "    got: '3.1428571428571428'\n"
            "  ...\n"
            "ok 7 - Greet:\"you\" => 12; prints \"Hello, you!\\n\"\n"
            "not ok 8 - Greet:\"\\#1\" => prints \"Hello, me!\\n\"\n"
            "  ---\n"
            "  line: 9\n"
            "  prints:\n"
            "    expected: '\"Hello, me!\\n\"'\n"
            "    got: '\"Hello, #1!\\n\"'\n"
            "  ...\n"
            "ok 9 - Fill:out:6,3,0x7A => 3; out1 \"zzz\\0\"\n"
            "not ok 10 - Fill:out:4,4,0x41 => out1 hex:41414142\n"
            "  ---\n"
            "  line: 11\n"
            "  out1:\n"
            "    expected: '\"AAAB\"'\n"
            "    got: '\"AAAA\"'\n"
            "  ...\n"
            "ok 11 - Crash => fault \"read of 4 bytes at 0x00000010\"\n"
            "not ok 12 - Sum:hex:10 20 30,3 => 0x60; fault\n"
            "  ---\n"
            "  line: 13\n"
            "  result:\n"
            "    expected: 'a fault'\n"
            "    got: 'returned 0x00000060 (96)'\n"
            "  ...\n"
            "not ok 13 - Crash => 0\n"
            "  ---\n"
            "  line: 14\n"
            "  result:\n"
            "    expected: 'a return'\n"
            "    got: 'fault at 0x00100064 (code:0x00000064, Crash+0x0): invalid memory read of 4 bytes at 0x00000010 (not mapped)'\n"
            "  ...\n"
            "ok 14 - Bump\n"
            "# counter at 0x00800000 (4 bytes): 45 33 22 11\n"
            "#   \"E3\\\"\\x11\"\n"
);
}

// The report is checked as plain text: first the counts at its head, then the escaping in a name,
// and last the nesting of its elements, followed with a small stack.
TEST_F(StringsModule, JunitReportIsWellFormedWithItsCounts) {
  // Only the first line fails, as "a<b&c" has 5 characters and not 4; its text also carries the
  // quote, < and & that XML must have escaped. The last line has no expectation and passes by
  // returning.
  test::write_file(dir_.file("t.krt"), std::string("Length:\"a<b&c\" => 4\nBump => 0x11223345\nBump\n"));
  test::RunResult r = krxrun({"STRINGS.KRX", "--script", "t.krt", "--junit", "t.xml"});
  EXPECT_EQ(r.status, 1) << r.console;
  std::string xml = test::read_file(dir_.file("t.xml"));
  // Calling rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"3\" failures=\"1\"", 0), 0u)
      << xml;
  EXPECT_NE(xml.find("<testsuite name=\"t.krt\" tests=\"3\" failures=\"1\" errors=\"0\">"), std::string::npos) << xml;
  EXPECT_NE(xml.find("name=\"line 1: Length:&quot;a&lt;b&amp;c&quot; =&gt; 4\">\n      <failure message=\"eax: "),
            std::string::npos)
      << xml;
  // Every element opened is closed, in order.
  std::vector<std::string> open;
  // The search starts at 1 to step over the < of the XML declaration, which is never closed and
  // would upset the stack.
  for (size_t at = xml.find('<', 1); at != std::string::npos; at = xml.find('<', at + 1)) {
    // Taking the next > as the tag's end relies on every > inside an attribute being escaped, as
    // in "=&gt;" above.
    size_t end = xml.find('>', at);
    ASSERT_NE(end, std::string::npos);
    std::string tag = xml.substr(at + 1, end - at - 1);
    // The comparison with '/' counts as 1 for a closing tag and 0 otherwise, so it both skips the
    // slash and shortens the length. "testsuite name=..." stops at the space and gives
    // "testsuite"; "/testsuite" has no stop character after position 0, so the rest of the tag is
    // taken and gives the same name.
    std::string name = tag.substr(tag[0] == '/', tag.find_first_of(" />", 1) - (tag[0] == '/'));
    if (tag[0] == '/') {
      ASSERT_FALSE(open.empty()) << tag;
      EXPECT_EQ(open.back(), name);
      // A closing tag must match the element opened last, and an element ending in / is neither
      // pushed nor popped.
      open.pop_back();
    } else if (tag.back() != '/') {
      open.push_back(name);
    }
  }
  EXPECT_TRUE(open.empty());
}

// A script that cannot be read, or that names what the module lacks, is a
// usage error before any call, with the line it stopped at.
TEST_F(StringsModule, ScriptErrorsAreStatusTwo) {
  struct Case {
    const char* script;
    const char* message;
  };
  const Case cases[] = {
      {"Length:\"abc => 3\n", "line 1: a string without its closing \""},
      {"# only a comment\n\n", "the script has no call"},
      {"Bump\nLength:\"a\" => three\n", "line 2: unknown expectation \"three\""},
      {"Fill:out:4,1,0 => out2 \"a\"\n", "line 1: out2: the call has 1 out: argument"},
      {"Ratio:1,2 => st0 0.5 ~ -1\n", "line 1: st0 needs a number and, after ~, a tolerance of 0 or more"},
      {"Sum:hex:1,1 => 1\n", "line 1: bad argument \"hex:1\": hex: needs pairs of hexadecimal digits"},
      {"Sum:out:0,1 => 1\n", "line 1: bad argument \"out:0\": out: needs a size from 1 to 65536"},
      {"Length:\"\\q\" => 1\n", "line 1: bad argument \"\\\"\\\\q\\\"\": unknown escape \\q"},
      {"Mul64:1,2 => edx:eax\n", "line 1: edx:eax needs a 64-bit number"},
      {"Bump => 1;\n", "line 1: an empty expectation"},
      {"=> 1\n", "line 1: a line starts with the name of a procedure"},
      {"Bump\nNoSuch => 1\n", "line 2: the call above is not in the module"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    test::write_file(dir_.file("bad.krt"), std::string(c.script));
    test::RunResult r = krxrun_all({"--script", "bad.krt", "STRINGS.KRX"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.console.find(c.message), std::string::npos) << r.console;
    // The missing TAP header shows that no report was begun, even where an earlier line of the
    // script was good.
    EXPECT_EQ(r.console.find("TAP version"), std::string::npos) << r.console;
  }
  // From here the mistakes are on the command line: --junit without a script, a script file that
  // does not exist, a string left open, and 17 arguments.
  EXPECT_EQ(krxrun({"--junit", "x.xml", "STRINGS.KRX"}).status, 2);
  EXPECT_EQ(krxrun({"--script", "bad.krt", "STRINGS.KRX", "Bump"}).status, 2);
  EXPECT_EQ(krxrun({"--script", "missing.krt", "STRINGS.KRX"}).status, 2);
  EXPECT_EQ(krxrun({"STRINGS.KRX", "Length:\"abc"}).status, 2);
  EXPECT_EQ(krxrun({"STRINGS.KRX", "Sum:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"}).status, 2);
  // The name is looked up before any call is made, so the output must not even contain the line
  // that announces Bump.
  test::RunResult dump = krxrun({"STRINGS.KRX", "Bump", "--dump", "nothing"});
  EXPECT_EQ(dump.status, 2);
  EXPECT_EQ(dump.console.find("Bump"), std::string::npos) << "no call before a bad --dump is refused";
}

}  // namespace
}  // namespace doriduz
