// krxrun with a module's dependency list: the modules it names loaded
// beside it at bases of their own, imports bound to other modules' code and
// data exports, start procedures in dependency order and exit procedures in
// reverse, and the refusals (a cycle, a missing module file, an import that
// nothing provides) with the names a person needs.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

// A module NAME of one source: its start and exit procedures print
// "NAME start" and "NAME exit" through the runtime's puts and return 0;
// `code` and `data` are added to its segments. `def_lines` completes the
// definition file (MODULE, IMPORT, EXPORT).
void make_module(const TempDir& dir, const std::string& name, const std::string& externs, const std::string& code,
                 const std::string& data, const std::string& def_lines) {
  std::string source =
      "        extern  puts\n" + externs +
      "        global  _Prelude, _Stop\n"
      "        segment _TEXT public align=16 class=CODE use32\n"
      "        segment _DATA public align=4 class=DATA use32\n"
      "        group   DGROUP _DATA\n"
      "        segment _TEXT\n"
      "_Prelude:\n"
      "        push    started\n"
      "        call    puts\n"
      "        add     esp, 4\n"
      "        xor     eax, eax\n"
      "        ret\n"
      "_Stop:\n"
      "        push    stopped\n"
      "        call    puts\n"
      "        add     esp, 4\n"
      "        xor     eax, eax\n"
      "        ret\n" +
      code +
      "        segment _DATA\n"
      "started db \"" + name + " start\", 0\n"
      "stopped db \"" + name + " exit\", 0\n" + data;
  test::AssembleResult a = test::assemble_obj(dir.path(), name + ".obj", source);
  ASSERT_TRUE(a.ok) << a.messages;
  test::write_file(dir.file(name + ".def"),
                   "DESCRIPTION \"" + name + "\"\nOUTPUT " + name + "\nINPUT " + name + "\nIMPORT (KRTS) puts\n" + def_lines + "\n");
  test::RunResult r = test::run_executable(dir.path(), {name + ".def"});
  ASSERT_EQ(r.status, 0) << r.console;
}

// krxrun in `dir`, standard error after standard output.
test::RunResult krxrun(const TempDir& dir, const std::vector<std::string>& args) {
  std::string command = std::string("'") + test::kKrxrunExe + "'";
  for (const std::string& a : args) command += " '" + a + "'";
  return test::run_program("/bin/sh", dir.path(), {"-c", command + " 2>&1"});
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// MAIN imports LIBA's procedure and variable under LIBA's prefix (the name
// after the prefix matches LIBA's export) and `scale` by its whole name;
// LIBA reads the variable that MAIN's start procedure changed.
TEST(ModuleSet, ImportsBindToAnotherModulesCodeAndDataExports) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
  TempDir dir;
  make_module(dir, "LIBA", "        global  add2, counter, scale, GetCounter\n",
              "add2:   mov     eax, [esp+4]\n"
              "        add     eax, [esp+8]\n"
              "        ret\n"
              "scale:  mov     eax, 1000\n"
              "        ret\n"
              "GetCounter:\n"
              "        mov     eax, [counter]\n"
              "        ret\n",
              "counter dd 40\n", "EXPORT add2 counter scale GetCounter");
  make_module(dir, "MAIN", "        extern  add2, counter, scale\n        global  Sum, Bump\n",
              "Sum:    push    dword [esp+8]\n"
              "        push    dword [esp+8]\n"
              "        call    add2\n"
              "        add     esp, 8\n"
              "        add     eax, [counter]\n"
              "        push    eax\n"
              "        call    scale\n"
              "        pop     ecx\n"
              "        add     eax, ecx\n"
              "        ret\n"
              "Bump:   inc     dword [counter]\n"
              "        mov     eax, counter\n"
              "        ret\n",
              "", "MODULE LIBA\nIMPORT (LIBA) add2 counter\nIMPORT scale\nEXPORT Sum Bump");
  test::RunResult r = krxrun(dir, {"MAIN.KRX", "start", "Sum:1,2", "Bump", "GetCounter", "LIBA:GetCounter"});
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_TRUE(contains(r.console, "LIBA.KRX loaded: code image at 0x02000000")) << r.console;
  EXPECT_TRUE(contains(r.console, "MAIN.KRX loaded: code image at 0x00100000")) << r.console;
  EXPECT_TRUE(contains(r.console, "LIBA:start\nLIBA start\nLIBA:start returned 0x00000000 (0)\n"
                                  "MAIN:start\nMAIN start\nMAIN:start returned 0x00000000 (0)\n"))
      << r.console;
  EXPECT_TRUE(contains(r.console, "Sum:1,2 returned 0x00000413 (1043)\n")) << r.console;  // 1 + 2 + 40 + 1000
  // The data import is the address of LIBA's variable, in LIBA's data image.
  EXPECT_TRUE(contains(r.console, "Bump returned 0x0200")) << r.console;
  EXPECT_TRUE(contains(r.console, "GetCounter returned 0x00000029 (41)\nLIBA:GetCounter\n"
                                  "LIBA:GetCounter returned 0x00000029 (41)\n"))
      << r.console;
  // Other bases for MAIN: LIBA's bindings do not depend on them.
  test::RunResult moved = krxrun(dir, {"--code-base", "0x00400000", "--data-base", "0x00300000", "MAIN.KRX", "Sum:1,2"});
  EXPECT_TRUE(contains(moved.console, "Sum:1,2 returned 0x00000413 (1043)\n")) << moved.console;
}

// TOP depends on LEFT and RIGHT, both on BASE: BASE starts first and exits
// last, each module once. RIGHT lies in a --path folder under a lower-case
// file name. LEFT and RIGHT both export Which: the one loaded first is the
// one TOP's import gets, and the warning says so once.
TEST(ModuleSet, DiamondStartsInDependencyOrderAndTheFirstExportWins) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
  TempDir dir;
  make_module(dir, "BASE", "", "", "", "");
  const char* which_code[] = {"Which:  mov     eax, 1\n        ret\n", "Which:  mov     eax, 2\n        ret\n"};
  make_module(dir, "LEFT", "        global  Which\n", which_code[0], "", "MODULE BASE\nEXPORT Which");
  make_module(dir, "RIGHT", "        global  Which\n", which_code[1], "", "MODULE BASE\nEXPORT Which");
  make_module(dir, "TOP", "        extern  Which\n        global  Ask\n",
              "Ask:    call    Which\n        ret\n", "", "MODULE LEFT RIGHT\nIMPORT Which\nEXPORT Ask");
  std::filesystem::create_directory(dir.file("lib"));
  std::filesystem::rename(dir.file("RIGHT.KRX"), dir.file("lib/right.krx"));

  test::RunResult missing = krxrun(dir, {"TOP.KRX"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(contains(missing.console, "RIGHT, which TOP depends on, is not found: no RIGHT.KRX in .\n"))
      << missing.console;

  test::RunResult r = krxrun(dir, {"--path", "lib", "TOP.KRX", "start", "Ask", "RIGHT:Which", "exit"});
  ASSERT_EQ(r.status, 0) << r.console;
  std::vector<std::string> started, stopped;
  for (size_t at = 0; (at = r.console.find(":start returned", at)) != std::string::npos; ++at)
    started.push_back(r.console.substr(r.console.rfind('\n', at) + 1, at - r.console.rfind('\n', at) - 1));
  for (size_t at = 0; (at = r.console.find(":exit returned", at)) != std::string::npos; ++at)
    stopped.insert(stopped.begin(), r.console.substr(r.console.rfind('\n', at) + 1, at - r.console.rfind('\n', at) - 1));
  // The module file's dependency list decides whether LEFT or RIGHT loads
  // first; BASE comes before both and TOP after, and exit is the reverse.
  ASSERT_EQ(started.size(), 4u) << r.console;
  EXPECT_EQ(started.front(), "BASE");
  EXPECT_EQ(started.back(), "TOP");
  EXPECT_EQ(stopped, started) << r.console;
  const std::string first = started[1], second = started[2];
  const std::string warning = "warning: Which is exported by " + first + " and " + second + ": " + first +
                              "'s is used (loaded first)\n";
  EXPECT_TRUE(contains(r.console, warning)) << r.console;
  EXPECT_EQ(r.console.find(warning), r.console.rfind(warning)) << r.console;
  EXPECT_TRUE(contains(r.console, first == "LEFT" ? "Ask returned 0x00000001 (1)\n" : "Ask returned 0x00000002 (2)\n"))
      << r.console;
  EXPECT_TRUE(contains(r.console, "RIGHT:Which returned 0x00000002 (2)\n")) << r.console;
  EXPECT_TRUE(contains(r.console, "lib/right.krx loaded")) << r.console;
  // A name two modules export is called through one of them.
  test::RunResult ambiguous = krxrun(dir, {"--path", "lib", "TOP.KRX", "Which"});
  EXPECT_EQ(ambiguous.status, 2);
  EXPECT_TRUE(contains(ambiguous.console, "Which: exported by " + first + ", " + second + ": name one as MODULE:Which"))
      << ambiguous.console;
}

// Modules that cannot be loaded together (a cycle, a damaged module file,
// imports that nothing provides): each refusal names what is wrong.
TEST(ModuleSet, RefusesCyclesAndImportsThatNothingProvides) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
  TempDir dir;
  make_module(dir, "ONE", "", "", "", "MODULE TWO");
  make_module(dir, "TWO", "", "", "", "MODULE THREE");
  make_module(dir, "THREE", "", "", "", "MODULE TWO");
  make_module(dir, "PROV", "        global  there\n", "there:  ret\n", "", "EXPORT there");
  make_module(dir, "NEEDY", "        extern  there, gone, elsewhere\n",
              "        call    there\n        call    gone\n        call    elsewhere\n", "",
              "MODULE PROV\nIMPORT (PROV) there gone\nIMPORT (OTHER) elsewhere");
  make_module(dir, "BROKEN", "", "", "", "MODULE JUNK");
  test::write_file(dir.file("JUNK.KRX"), "not a module at all");
  struct Case {
    const char* module;
    std::vector<std::string> lines;
  } cases[] = {
      {"ONE.KRX", {"a dependency cycle: TWO -> THREE -> TWO"}},
      {"BROKEN.KRX", {"JUNK.KRX (JUNK, needed by BROKEN): not a module file"}},
      {"NEEDY.KRX",
       {"NEEDY imports PROV@gone, which no loaded module exports (searched PROV) and the built-in runtime does not "
        "serve",
        "NEEDY imports OTHER@elsewhere, which no loaded module exports (searched PROV)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    test::RunResult r = krxrun(dir, {c.module});
    EXPECT_EQ(r.status, 2) << r.console;
    for (const std::string& line : c.lines) EXPECT_TRUE(contains(r.console, line)) << r.console;
    EXPECT_FALSE(contains(r.console, "loaded: code image")) << r.console;
  }
  // Without a dependency list the unserved imports are logging stubs as before.
  make_module(dir, "LONE", "        extern  gone\n        global  Go\n", "Go:     call    gone\n        ret\n", "",
              "IMPORT (PROV) gone\nEXPORT Go");
  test::RunResult lone = krxrun(dir, {"LONE.KRX", "Go"});
  EXPECT_EQ(lone.status, 0) << lone.console;
  EXPECT_TRUE(contains(lone.console, "  PROV@gone(")) << lone.console;
}

// A fault inside a dependency's code is named in that module's symbols, and
// the frame of the first module that called it follows; a stub's argument
// that points at a dependency's text shows the text.
TEST(ModuleSet, FaultsAndStubArgumentsNameEveryModulesSymbols) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
  TempDir dir;
  make_module(dir, "LIBA", "        global  Crash, greeting\n",
              "Crash:  push    ebp\n"
              "        mov     ebp, esp\n"
              "        mov     eax, [0x10]\n"
              "        pop     ebp\n"
              "        ret\n",
              "greeting db \"hello from LIBA\", 0\n", "EXPORT Crash greeting");
  make_module(dir, "MAIN", "        extern  Crash, greeting, note\n        global  Go, Tell\n",
              "Go:     push    ebp\n"
              "        mov     ebp, esp\n"
              "        call    Crash\n"
              "        pop     ebp\n"
              "        ret\n"
              "Tell:   push    greeting\n"
              "        call    note\n"
              "        add     esp, 4\n"
              "        ret\n",
              "", "MODULE LIBA\nIMPORT (LIBA) Crash greeting\nIMPORT note\nEXPORT Go Tell");
  test::RunResult r = krxrun(dir, {"--stub", "note=7", "MAIN.KRX", "Tell", "Go"});
  EXPECT_EQ(r.status, 1) << r.console;
  EXPECT_TRUE(contains(r.console, "\"hello from LIBA\", ")) << r.console;
  EXPECT_TRUE(contains(r.console, "Tell returned 0x00000007 (7)\n")) << r.console;
  EXPECT_TRUE(contains(r.console, "Go: fault at 0x02000023 (code:0x00000023 of LIBA, LIBA:Crash+0x3): invalid memory "
                                  "read of 4 bytes at 0x00000010"))
      << r.console;
  EXPECT_TRUE(contains(r.console, "  backtrace:   #0 0x02000023 LIBA:Crash+0x3\n"
                                  "               #1 0x00100028 Go+0x8\n"))
      << r.console;
  EXPECT_FALSE(contains(r.console, "outside the images")) << r.console;
}

// A script over a module and its dependency: MODULE:NAME lines call that
// module's procedure (its name in any case), `start` and `exit` run every
// module's procedure in dependency order, and a dependency's fault fails
// its line only.
TEST(ModuleSet, ScriptLinesNameAnyLoadedModule) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  if (!*test::kKrxrunExe) GTEST_SKIP() << "built without the unicorn emulator";
  TempDir dir;
  make_module(dir, "LIBA", "        global  add2, Crash\n",
              "add2:   mov     eax, [esp+4]\n"
              "        add     eax, [esp+8]\n"
              "        ret\n"
              "Crash:  mov     eax, [0x10]\n"
              "        ret\n",
              "", "EXPORT add2 Crash");
  make_module(dir, "MAIN", "        extern  add2\n        global  Twice\n",
              "Twice:  push    dword [esp+4]\n"
              "        push    dword [esp+8]\n"
              "        call    add2\n"
              "        add     esp, 8\n"
              "        ret\n",
              "", "MODULE LIBA\nIMPORT (LIBA) add2\nEXPORT Twice");
  test::write_file(dir.file("two.krt"),
                   "start => 0; prints \"LIBA start\\nMAIN start\\n\"\n"
                   "LIBA:add2:2,3 => 5\n"
                   "liba:add2:1,1 => 3\n"
                   "Twice:21 => 42\n"
                   "LIBA:start => prints \"LIBA start\\n\"\n"
                   "LIBA:Crash => fault \"LIBA:Crash+0x0\"\n"
                   "exit => prints \"MAIN exit\\nLIBA exit\\n\"\n");
  test::RunResult r = krxrun(dir, {"--script", "two.krt", "MAIN.KRX"});
  EXPECT_EQ(r.status, 1) << r.console;
  EXPECT_TRUE(contains(r.console, "1..7\n"
                                  "ok 1 - start => 0; prints \"LIBA start\\nMAIN start\\n\"\n"
                                  "ok 2 - LIBA:add2:2,3 => 5\n"
                                  "not ok 3 - liba:add2:1,1 => 3\n"))
      << r.console;
  EXPECT_TRUE(contains(r.console, "ok 4 - Twice:21 => 42\n"
                                  "ok 5 - LIBA:start => prints \"LIBA start\\n\"\n"
                                  "ok 6 - LIBA:Crash => fault \"LIBA:Crash+0x0\"\n"
                                  "ok 7 - exit => prints \"MAIN exit\\nLIBA exit\\n\"\n"))
      << r.console;
  // A module that is not loaded is no prefix: LIBB is read as the procedure
  // and what follows as its arguments.
  test::write_file(dir.file("other.krt"), "LIBB:add2:1,2 => 3\n");
  test::RunResult other = krxrun(dir, {"--script", "other.krt", "MAIN.KRX"});
  EXPECT_EQ(other.status, 2) << other.console;
  EXPECT_TRUE(contains(other.console, "other.krt: line 1: bad argument \"add2:1\"")) << other.console;
}

}  // namespace
}  // namespace doriduz
