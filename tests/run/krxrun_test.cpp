// krxrun, the built tool: the example module's procedures with their import
// calls, arguments and results; faults reported with their kind, the
// instruction, the nearest symbol and the frame-pointer chain, runaway loops
// with where they looped; usage errors.
#include <gtest/gtest.h>

#include <filesystem>

#include "disasm/disassemble.h"
#include "loader/module_runner.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

// Assembles `sources` of `folder` into `dir` and links `def` there.
void link_program(const TempDir& dir, const std::string& folder, const std::vector<std::string>& sources,
                  const std::string& def) {
  // Each object takes its source's name, which is how the definition file's inputs find it in the
  // folder.
  for (const std::string& s : sources) {
    test::AssembleResult a =
        test::assemble_obj(dir.path(), s + ".obj", test::read_file(test::source_path(folder + "/" + s + ".asm")));
    // ASSERT_TRUE needs a function returning void, and on failure it leaves this function alone:
    // the test is marked failed, but a test body that called this goes on to its next statement.
    ASSERT_TRUE(a.ok) << a.messages;
  }
  std::filesystem::copy_file(test::source_path(folder + "/" + def), dir.file(def));
  test::RunResult r = test::run_executable(dir.path(), {def});
  ASSERT_EQ(r.status, 0) << r.console;
}

// The module's folder is the working directory, so tests give modules, maps and scripts by bare
// file name.
test::RunResult krxrun(const TempDir& dir, const std::vector<std::string>& args) {
  return test::run_program(test::kKrxrunExe, dir.path(), args);
}

// The module runs twice, once with printf served and once with it only logged. Both runs return 15
// from start, although the stub gives printf a result of 0, so that value does not depend on
// printf's.
TEST(Krxrun, ExampleModuleCallsItsImportAndReturns) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
  TempDir dir;
  link_program(dir, "examples", {"main", "counter"}, "example.def");
  // The built-in runtime prints the greeting; without it, a logging stub
  // shows the call.
  test::RunResult served = krxrun(dir, {"EXAMPLE.KRX", "start"});
  EXPECT_EQ(served.status, 0);
  EXPECT_EQ(served.console,
            "EXAMPLE.KRX loaded: code image at 0x00100000 (70 bytes), data image at 0x00800000 (44 bytes)\n"
            "start\n"
            "Hello from the example module\n"
            "start returned 0x0000000F (15)\n");
  // The procedures are called in one loaded module, in the order given, so GetCount comes after
  // start and sees what it left: both give 15. The option stands after the calls and still applies
  // to the first.
  test::RunResult r = krxrun(dir, {"EXAMPLE.KRX", "start", "GetCount", "exit", "--no-runtime"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console,
            "EXAMPLE.KRX loaded: code image at 0x00100000 (70 bytes), data image at 0x00800000 (44 bytes)\n"
            "start\n"
            "  KRTS@printf(0x00800000 \"Hello from the example module\\n\", 0x00F0FFF0, 0x00000000, 0x00000000) = 0\n"
            "start returned 0x0000000F (15)\n"
            "GetCount\n"
            "GetCount returned 0x0000000F (15)\n"
            "exit\n"
            "exit returned 0x00000001 (1)\n");
}

// An import bound to a data cell: the calc program adds the value it reads.
TEST(Krxrun, DataImportsReadTheirCells) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
  TempDir dir;
  link_program(dir, "tests/run/programs", {"calc_main", "calc_ops"}, "calc.def");
  test::RunResult r = krxrun(dir, {"--data", "KRTS@base_value=100", "CALC.KRX", "Compute:10,2"});
  EXPECT_EQ(r.status, 0) << r.console;
  // 0x8C is 140, of which 100 is the value in the cell and 40 comes from the arguments 10 and 2.
  EXPECT_NE(r.console.find("Compute:10,2 returned 0x0000008C (140)\n"), std::string::npos) << r.console;
  // One import cannot be both a data cell and a procedure stub, so the second binding is a usage
  // error.
  EXPECT_EQ(krxrun(dir, {"--data", "KRTS@base_value=1", "--stub", "KRTS@base_value=2", "CALC.KRX"}).status, 2);
  // The name after the prefix finds the import as the whole name does, for
  // data as for procedures, and still binds it only once.
  test::RunResult bare = krxrun(dir, {"--data", "base_value=100", "--stub", "puts=7", "CALC.KRX", "Compute:10,2"});
  EXPECT_EQ(bare.status, 0) << bare.console;
  EXPECT_NE(bare.console.find("Compute:10,2 returned 0x0000008C (140)\n"), std::string::npos) << bare.console;
  // Both spellings lead to the same import, so this is a second binding even though the texts
  // differ.
  EXPECT_EQ(krxrun(dir, {"--data", "KRTS@base_value=1", "--data", "base_value=2", "CALC.KRX"}).status, 2);
}

class FaultyModule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
    if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
    // A failed assertion inside link_program also counts as a failure of SetUp, so no test body
    // starts without FAULTY.KRX.
    link_program(dir_, "tests/run/programs", {"faulty"}, "faulty.def");
  }
  TempDir dir_;
};

TEST_F(FaultyModule, StubValuesArgumentsAndBases) {
  // Add2 gives 40 + -38 = 2, which shows that negative numbers are accepted. The stub's 0x2A comes
  // back as the result of start, and the string passed to ask lies right at the data base chosen
  // here.
  test::RunResult r = krxrun(dir_, {"--code-base", "0x400000", "--data-base", "0x200000", "--stub", "ask=0x2A",
                                    "FAULTY.KRX", "Add2:40,-38", "start"});
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(r.console.find("Add2:40,-38 returned 0x00000002 (2)\n"), std::string::npos) << r.console;
  // The text ends after the second argument because the words that follow are not fixed by this
  // test.
  EXPECT_NE(r.console.find("  ask(0x00200000 \"ready?\", 0x00F0FFF0, "), std::string::npos) << r.console;
  EXPECT_NE(r.console.find(") = 42\nstart returned 0x0000002A (42)\n"), std::string::npos) << r.console;
  // The same options after the module and among the calls.
  test::RunResult after = krxrun(dir_, {"FAULTY.KRX", "Add2:40,-38", "--code-base", "0x400000", "--stub", "ask=0x2A",
                                        "start", "--data-base", "0x200000"});
  EXPECT_EQ(after.status, 0) << after.console;
  // Equal output to the byte means the bases were applied before Add2 ran, although --data-base is
  // the last option on the line.
  EXPECT_EQ(after.console, r.console);
}

// Each row makes its own run and pins down one part of the report. Addresses are the default code
// base 0x00100000 plus the offset, so Crash+0x1 is at 0x0010001B. Spin stays on one address, hence
// 1000 of 1000 instructions there. Leap ends up at 0x00000030, outside the images, where no symbol
// applies, so the backtrace's return address, Leap+0x7, is what names the caller.
TEST_F(FaultyModule, FaultsNameTheNearestSymbol) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  };
  const Case cases[] = {
      {{"FAULTY.KRX", "Crash"},
       "Crash: fault at 0x0010001B (code:0x0000001B, Crash+0x1): invalid memory read of 4 bytes at 0x00000010 (not "
       "mapped)\n"},
      {{"--limit", "1000", "FAULTY.KRX", "Spin"},
       "(code:0x00000021, Spin+0x0): no return within 1000 instructions (or 10 seconds)\n"},
      {{"--limit", "1000", "FAULTY.KRX", "Spin"},
       "  looping in:  Spin: 0x00100021-0x00100021 (Spin+0x0 to Spin+0x0), 1000 of the last 1000 instructions\n"},
      {{"FAULTY.KRX", "Poke"}, "Poke+0x0): invalid memory write of 4 bytes at 0x00000020 (not mapped)\n"},
      {{"FAULTY.KRX", "Leap"}, "fault at 0x00000030 (outside the images): invalid memory fetch of 1 byte at 0x00000030"},
      {{"FAULTY.KRX", "Leap"}, "  backtrace:   #0 0x00000030 outside the images\n               #1 0x00100055 Leap+0x7\n"},
      {{"FAULTY.KRX", "Trap"}, "Trap+0x1): breakpoint (exception 3)\n"},
      {{"FAULTY.KRX", "Bad"}, "Bad+0x0): invalid instruction\n"},
      {{"FAULTY.KRX", "Divide"}, "Divide+0x2): divide error (exception 0)\n"},
      {{"FAULTY.KRX", "Add2:1,2", "Crash", "exit"}, "Add2:1,2 returned 0x00000003 (3)\nCrash\nCrash: fault at"},
  };
  for (const Case& c : cases) {
    // The last argument names the procedure in most rows, which tells the rows apart when one
    // fails.
    SCOPED_TRACE(c.args.back());
    test::RunResult r = krxrun(dir_, c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find(c.expected), std::string::npos) << r.console;
    // Only the last row asks for exit, after Add2 has returned 3 and Crash has faulted; there this
    // shows that the run stops at the fault.
    EXPECT_EQ(r.console.find("exit returned"), std::string::npos) << "no call after a fault";
  }
}

// A read through a bad pointer two frames deep: the instruction, the
// registers and both frames of the chain, each named.
TEST_F(FaultyModule, FaultReportShowsInstructionRegistersAndFrames) {
  // ECX holds 0xDEAD0000 and the instruction reads at ECX + 4, hence the address 0xDEAD0004. The
  // offsets put Deep at 0x2D (0x35 - 8) and Nested at 0x23 (0x2B - 8).
  test::RunResult r = krxrun(dir_, {"FAULTY.KRX", "Nested"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("Nested: fault at 0x00100035 (code:0x00000035, Deep+0x8): invalid memory read of 4 bytes "
                           "at 0xDEAD0004 (not mapped)\n"),
            std::string::npos)
      << r.console;
  // A build without the disassembler prints raw bytes instead. The first three, 8b 41 04, are the
  // same instruction, and 5d c3 already belong to what follows it.
  EXPECT_NE(r.console.find(disasm::disassembler_available()
                               ? "  instruction: 0x00100035  mov eax, dword ptr [ecx + 4]  (8b 41 04)\n"
                               : "  instruction: 0x00100035  bytes 8b 41 04 5d c3 "),
            std::string::npos)
      << r.console;
  EXPECT_NE(r.console.find(" ECX=DEAD0000 "), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("EIP=00100035 EFLAGS="), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("  backtrace:   #0 0x00100035 Deep+0x8\n"
                           "               #1 0x0010002B Nested+0x8\n"),
            std::string::npos)
      << r.console;
  EXPECT_EQ(r.console.find("#2"), std::string::npos) << "the chain ends at the call's entry\n" << r.console;
}

// A runaway loop over a call names both procedures it ran in.
TEST_F(FaultyModule, RunawayNamesWhereItLooped) {
  // The limit lies far above the 4096 instructions that the loop report looks back on, so the
  // counts come from that window and not from the whole run. One of the two ranges takes exactly
  // half of it, 2048. With the limit of 1000 in the Spin rows, the report covers just those 1000.
  test::RunResult r = krxrun(dir_, {"--limit", "100000", "FAULTY.KRX", "Churn"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("no return within 100000 instructions"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("  looping in:  Churn: 0x"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find(" Step: 0x"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("2048 of the last 4096 instructions"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("  hottest:     0x"), std::string::npos) << r.console;
}

// Without debug records the exports name only Nested; the map file names
// Deep, whichever bases the link gave its publics.
TEST_F(FaultyModule, MapFileNamesWhatTheExportsDoNot) {
  // This links the faulty.obj that SetUp assembled a second time, with Nested as its single export
  // and a map file asked for.
  test::write_file(dir_.file("bare.def"), std::string("DESCRIPTION \"bare\"\r\nOUTPUT bare\r\nINPUT faulty\r\nIMPORT ask\r\nEXPORT Nested\r\nMAP\r\n"));
  ASSERT_EQ(test::run_executable(dir_.path(), {"bare.def"}).status, 0);
  test::RunResult without = krxrun(dir_, {"BARE.KRX", "Nested"});
  // The nearest name below offset 0x35 is now Nested at 0x23, which gives 0x35 - 0x23 = 0x12.
  EXPECT_NE(without.console.find("(code:0x00000035, Nested+0x12)"), std::string::npos) << without.console;
  test::RunResult with = krxrun(dir_, {"--map", "BARE.MAP", "BARE.KRX", "Nested"});
  EXPECT_NE(with.console.find("(code:0x00000035, Deep+0x8)"), std::string::npos) << with.console;
  // The map adds Deep at 0x2D without taking over the caller's frame: 0x2B lies below it and still
  // belongs to Nested.
  EXPECT_NE(with.console.find("#1 0x0010002B Nested+0x8\n"), std::string::npos) << with.console;
}

TEST_F(FaultyModule, UsageErrorsAndUnloadableFiles) {
  // This file exists and can be opened, so it must be refused for its content, unlike MISSING.KRX,
  // which is not there.
  test::write_file(dir_.file("NOT.KRX"), std::string("not a module"));
  // Bad options, bad calls and files that do not load all share status 2, which keeps them apart
  // from status 1 for a fault in the module. Among them are a stub without a value, a stub for a
  // name that is no import, an argument that is not a number, and 17 arguments.
  const std::vector<std::vector<std::string>> cases = {
      {"--frobnicate", "FAULTY.KRX"},
      {},
      {"--stub", "nothing", "FAULTY.KRX"},
      {"--stub", "unknown=1", "FAULTY.KRX"},
      {"--map", "MISSING.MAP", "FAULTY.KRX"},
      {"--code-base", "0x1234", "FAULTY.KRX"},
      {"--code-base", "0xE00000", "FAULTY.KRX"},
      {"--limit", "0", "FAULTY.KRX"},
      {"FAULTY.KRX", "NoSuchExport"},
      {"FAULTY.KRX", "check"},
      {"FAULTY.KRX", "Add2:1,x"},
      {"FAULTY.KRX", "Add2:1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17"},
      {"MISSING.KRX"},
      {"NOT.KRX"},
  };
  for (const std::vector<std::string>& args : cases) {
    // One row is an empty command line, and front() or back() on an empty vector is undefined, so
    // it gets an empty label.
    SCOPED_TRACE(args.empty() ? "" : args.front() + " " + args.back());
    EXPECT_EQ(krxrun(dir_, args).status, 2);
  }
  // Help and version need no module and succeed, whereas the empty command line above is an error.
  EXPECT_EQ(krxrun(dir_, {"--help"}).status, 0);
  test::RunResult v = krxrun(dir_, {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_NE(v.console.find("krxrun"), std::string::npos);
}

}  // namespace
}  // namespace doriduz
