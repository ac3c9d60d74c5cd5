// The run as a whole: the usage text, statuses and the early ends.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "common/diagnostics.h"
#include "common/files.h"
#include "common/format.h"
#include "support/nasm_support.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::RunResult;
using test::TempDir;

const char kBanner[] = "\r\nHalvex Korvane Loadable Module Linker, Version 2.87 X2R \r\n";

TEST(Driver, NoArgumentPrintsBannerAndUsageAndEndsWith255) {
  TempDir dir;
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"   "}}) {
    RunResult r = test::run_executable(dir.path(), args);
    EXPECT_EQ(r.status, 255);
    ASSERT_EQ(r.console.rfind(kBanner, 0), 0u) << r.console;
    std::string usage = r.console.substr(sizeof kBanner - 1);
    EXPECT_EQ(usage.rfind("Usage:\tdoriduz <def file name>\r\n  Valid def file commands:\r\n", 0), 0u);
    // The pause comes after line 22 and wipes its own prompt.
    const std::string pause =
        "    MODULE           <autoload KRX list>\r\nPress any key to continue . . .\r"
        "                               \r    MULTIPLE         \r\n";
    EXPECT_NE(usage.find(pause), std::string::npos) << usage;
    const std::string last = "    XDCDATA          <XDC data file path>\r\n";
    ASSERT_GE(usage.size(), last.size());
    EXPECT_EQ(usage.substr(usage.size() - last.size()), last);
  }
}

// --help and --version answer on standard output with status 0, no banner
// and no pause; a definition file of that name is reached as ./--help.
TEST(Driver, HelpAndVersionAnswerAndEndWithZero) {
  TempDir dir;
  RunResult help = test::run_executable(dir.path(), {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.console.rfind("Usage:\tdoriduz <def file name>\n\tdoriduz --help | --version\n", 0), 0u);
  for (const char* line : {"    LIBRARY          <library list> | @<library list file>\n    MAP ",
                           "    NAMELEN ", "\n    NODEFAULTLIB     \n    OS_DOMAIN ",
                           "\n    RELATIVEADDEND   \n    SCREENNAME ", "    XDCDATA          <XDC data file path>\n"})
    EXPECT_NE(help.console.find(line), std::string::npos) << line;
  EXPECT_EQ(help.console.find("Press any key"), std::string::npos);
  RunResult version = test::run_executable(dir.path(), {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.console.rfind("doriduz ", 0), 0u);
  EXPECT_EQ(version.console.find('\n'), version.console.size() - 1);
  // Anything else is a definition file, even a name that starts with "--".
  RunResult file = test::run_executable(dir.path(), {"./--help"});
  EXPECT_EQ(file.status, 1);
  EXPECT_NE(file.console.find("Can't open file ./--HELP"), std::string::npos) << file.console;
  RunResult other = test::run_executable(dir.path(), {"--version2"});
  EXPECT_NE(other.console.find("Can't open file --VERSION2"), std::string::npos) << other.console;
}

// After each unresolved external: the modules that refer to it, five at
// most, each with the first place its fixups patch in its own segment.
TEST(Driver, UnresolvedExternalsNameWhoRefersToThem) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  std::string inputs = "MAIN";
  auto main = test::assemble_obj(dir.path(), "MAIN.OBJ",
                                 "global _Prelude, _Stop\nextern gone\n"
                                 "segment _TEXT public align=16 class=CODE use32\n"
                                 "_Prelude: nop\n nop\n call gone\n_Stop: ret\n");
  ASSERT_TRUE(main.ok) << main.messages;
  for (int i = 1; i <= 6; ++i) {
    // Built with format(): gcc 12 at -O3 takes a concatenation with a
    // literal for an overlapping copy.
    const std::string name = format("M%d", i);
    auto m = test::assemble_obj(dir.path(), name + ".OBJ",
                                format("extern gone\nsegment _DATA public align=4 class=DATA use32\n"
                                       "dd 0\ndd %d\ndd gone\n", i));
    ASSERT_TRUE(m.ok) << m.messages;
    inputs += " " + name;
  }
  test::write_file(dir.file("P.DEF"), format("DESCRIPTION \"refs\"\r\nOUTPUT P\r\nINPUT %s\r\n", inputs.c_str()));
  RunResult r = test::run_executable(dir.path(), {"P.DEF"});
  EXPECT_EQ(r.status, 100);
  EXPECT_NE(r.console.find("ERROR: Unresolved external gone.\r\n\r\nINFORMATION:  gone is referenced by "
                           "MAIN.OBJ(MAIN.asm) _TEXT+3h, M1.OBJ(M1.asm) _DATA+8h, M2.OBJ(M2.asm) _DATA+8h, "
                           "M3.OBJ(M3.asm) _DATA+8h, M4.OBJ(M4.asm) _DATA+8h and 2 more.\r\n"),
            std::string::npos)
      << r.console;
}

// Whole console text and status of runs that end in the definition file.
TEST(Driver, EarlyEndsPrintExactlyTheirMessages) {
  struct Case {
    const char* name;
    const char* def_text;  // nullptr: no definition file at all
    int status;
    const char* console;   // after the banner
  };
  const Case cases[] = {
      {"missing definition file", nullptr, 1,
       "\nOpen Error: File not found\n\r\nFATAL: Can't open file T.DEF (error = 1).\r\n"},
      {"unknown keyword", "OUTPUT x\nBOGUS 1\n", 30,
       "\r\nERROR: Unexpected input \"BOGUS\" was found in file T.DEF.\r\n"},
      {"DATE out of range", "DATE 2 30 1999\nDATE 13 1 1999\n", 30,
       "\r\nERROR: Unexpected input \"13\" was found in file T.DEF.\r\n"},
      {"missing argument", "VERSION 4\n", 31,
       "\r\nERROR: Missing expected input following VERSION in the file T.DEF.\r\n"},
      {"no output name", "DESCRIPTION \"x\"\n", 27, "\r\nFATAL: No output file name was specified.\r\n"},
      {"no input files", "OUTPUT x\n", 28, "\r\nFATAL: No input file names were specified.\r\n"},
      {"no description", "OUTPUT x\nINPUT a\n", 41, "\r\nFATAL: No module description was given.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.def_text) test::write_file(dir.file("t.def"), c.def_text);
    RunResult r = test::run_executable(dir.path(), {"t"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.console, std::string(kBanner) + c.console);
    EXPECT_FALSE(test::file_exists(dir.file("X.KRX")));
  }
}

// A whole link whose only problem is a repeated NAMELEN: the warning is
// counted, the summary printed, the module file kept, status 1.
TEST(Driver, DuplicateNamelenWarnsAndEndsWithStatusOne) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  auto a = test::assemble_obj(dir.path(), "PROG.OBJ",
                              "global _Prelude, _Stop\n"
                              "segment _TEXT public align=16 class=CODE use32\n"
                              "_Prelude: xor eax, eax\n ret\n"
                              "_Stop: ret\n");
  ASSERT_TRUE(a.ok) << a.messages;
  test::write_file(dir.file("prog.def"),
                   "NAMELEN 20\nNAMELEN 0\nOUTPUT prog\nINPUT prog\nDESCRIPTION \"Test\"\nVERSION 3, 12, 2\n"
                   "DATE 12 5 1996\n");
  RunResult r = test::run_executable(dir.path(), {"prog"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.console, std::string(kBanner) +
                           "\r\nWARNING: Duplicate keyword: NAMELEN\r\n"
                           "Linking PROG.KRX\r\n"
                           "    Version: 3.12B  (12\\05\\96)\r\n"
                           "\r\n0 Error(s).\r\n1 Warning(s).\r\n");
  EXPECT_TRUE(test::file_exists(dir.file("PROG.KRX")));
}

// The output name takes its extension from the module type: replaced for
// the types with an extension of their own, added to a bare name otherwise.
// The run then stops at the missing object file, which deletes the module.
TEST(Driver, OutputExtensionFollowsTheModuleType) {
  struct Case {
    const char* output;
    const char* type;  // nullptr: no TYPE command
    const char* want;
  } cases[] = {
      {"prog", nullptr, "PROG.KRX"},   {"prog.bin", nullptr, "PROG.BIN"}, {"prog.bin", "1", "PROG.LAN"},
      {"prog.bin", "2", "PROG.DSK"},   {"prog.bin", "3", "PROG.NAM"},     {"prog.bin", "4", "PROG.KRX"},
      {"prog.bin", "5", "PROG.MSL"},   {"prog.bin", "6", "PROG.KRX"},     {"prog.bin", "7", "PROG.KRX"},
      {"prog.bin", "8", "PROG.HAM"},   {"prog.bin", "9", "PROG.CDM"},     {"prog.bin", "10", "PROG.KRX"},
      {"prog.bin", "12", "PROG.KRX"},  {"prog.bin", "13", "PROG.BIN"},    {"prog.bin", "0", "PROG.BIN"},
      {"prog.bin", "1024", "PROG.BIN"}, {"prog", "1500", "PROG.KRX"},     {"prog.bin", "2048", "PROG.BIN"},
      {"prog", "9", "PROG.CDM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.output) + " TYPE " + (c.type ? c.type : "-"));
    TempDir dir;
    std::string def = std::string("OUTPUT ") + c.output + "\r\nINPUT none\r\nDESCRIPTION \"x\"\r\n";
    if (c.type) def += std::string("TYPE ") + c.type + "\r\n";
    test::write_file(dir.file("T.DEF"), def);
    RunResult r = test::link_in_process(dir.path(), "t");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.console, std::string(kBanner) + "Linking " + c.want +
                             "\r\n\r\nFATAL: Can't open file NONE.OBJ (error = 6789).\r\n");
    EXPECT_FALSE(test::file_exists(dir.file(c.want)));
  }
}

// Without START or EXIT the global symbols "_Prelude" and "_Stop" are taken,
// matched whole and with their case.
TEST(Driver, DefaultStartAndExitProceduresMustExist) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  struct Case {
    const char* name;
    std::vector<std::string> globals;  // each a procedure of the code segment
    const char* extra;                 // more definition file lines
    int status;
    const char* console;  // after the version line
  } cases[] = {
      {"both found", {"_Prelude", "_Stop"}, "", 0, ""},
      {"start in another case", {"_prelude", "_Stop"}, "", 37, "\r\nFATAL: No start procedure name was specified.\r\n"},
      {"no exit", {"_Prelude"}, "", 37, "\r\nFATAL: No exit procedure name was specified.\r\n"},
      {"named ones are not searched here", {"_prelude", "_stop"}, "START _prelude\r\nEXIT _stop\r\n", 0, ""},
      {"NAMELEN does not shorten the search", {"_Prelude_", "_Stop"}, "NAMELEN 8\r\n", 37,
       "\r\nFATAL: No start procedure name was specified.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string source;
    for (const std::string& g : c.globals) source += "global " + g + "\n";
    source += "segment _TEXT public align=16 class=CODE use32\n";
    for (const std::string& g : c.globals) source += g + ": ret\n";
    auto a = test::assemble_obj(dir.path(), "PROG.OBJ", source);
    ASSERT_TRUE(a.ok) << a.messages;
    test::write_file(dir.file("PROG.DEF"), std::string("OUTPUT prog\r\nINPUT prog\r\nDESCRIPTION \"x\"\r\n"
                                                       "VERSION 1 0\r\nDATE 1 2 2003\r\n") + c.extra);
    RunResult r = test::link_in_process(dir.path(), "prog");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.console,
              std::string(kBanner) + "Linking PROG.KRX\r\n    Version: 1.00   (01\\02\\03)\r\n" + c.console);
    EXPECT_EQ(test::file_exists(dir.file("PROG.KRX")), c.status == 0);
  }
}

// Whole VERBOSE runs of the executable: the progress lines of every phase in
// their order, the summary before "Done", and the time used last, between
// bare line feeds; an early end prints the time used but no summary.
TEST(Driver, VerboseRunsPrintEveryPhaseAndTheTimeUsedLast) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  const std::string linked =
      "Linking PROG.KRX\r\n"
      "\r\nBuilding Link Tables\r\n"
      "\\\r/\r"  // one twirl per module in pass 1
      "    Version: 1.02   (03\\04\\01)\r\n"
      "Linking\r\n"
      "\\\r/\r"  // and in pass 2
      "Writing EXE\r\n"
      "Writing KRX Stuff\r\n"
      "Writing Map File\r\n";
  struct Case {
    const char* name;
    std::string def;
    int status;
    std::string console;  // after the banner, up to the time-used line
    bool module_kept;
  } cases[] = {
      {"a counted warning", "NAMELEN 20\r\nNAMELEN 0\r\nINPUT @objs.lst\r\n", 1,
       "\r\nWARNING: Duplicate keyword: NAMELEN\r\n"
       "Processing include (@) file: LIB/objs.lst\r\n" +
           linked + "\r\n0 Error(s).\r\n1 Warning(s).\r\nDone\r\n",
       true},
      {"an unresolved external", "INPUT prog\r\n", 100,
       // One module: the twirl goes on in pass 2 where pass 1 left it.
       "Linking PROG.KRX\r\n\r\nBuilding Link Tables\r\n\\\r    Version: 1.02   (03\\04\\01)\r\n"
       "\r\nERROR: Unresolved external helper.\r\n"
       "\r\nINFORMATION:  helper is referenced by PROG.OBJ(PROG.asm) _TEXT+1h.\r\nLinking\r\n/\rWriting EXE\r\nWriting KRX Stuff\r\n"
       "Writing Map File\r\n\r\n1 Error(s).\r\n0 Warning(s).\r\nDone\r\n",
       false},
      {"a failed command", "TYPE x3\r\n", 30, "\r\nERROR: Unexpected input \"x3\" was found in file PROG.DEF.\r\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directory(dir.file("lib"));
    auto prog = test::assemble_obj(dir.path(), "PROG.OBJ",
                                   "global _Prelude, _Stop\nextern helper\n"
                                   "segment _TEXT public align=16 class=CODE use32\n"
                                   "_Prelude: call helper\n ret\n_Stop: ret\n");
    ASSERT_TRUE(prog.ok) << prog.messages;
    auto second = test::assemble_obj(dir.file("lib"), "SECOND.OBJ",
                                     "global helper\nsegment _TEXT public align=16 class=CODE use32\n"
                                     "helper: ret\n");
    ASSERT_TRUE(second.ok) << second.messages;
    test::write_file(dir.file("lib/objs.lst"), "prog second\r\n");
    test::write_file(dir.file("prog.def"), "VERBOSE\r\nPATH ;lib/\r\nOUTPUT prog\r\nDESCRIPTION \"Test\"\r\n"
                                           "VERSION 1, 2\r\nDATE 3 4 2001\r\nMAP\r\n" + c.def);
    RunResult r = test::run_executable(dir.path(), {"  prog"});
    EXPECT_EQ(r.status, c.status);
    const std::string time_used = "\nDORIDUZ time used:  00:00:";  // then two digits and a line feed
    const std::string want = kBanner + c.console + time_used;
    ASSERT_EQ(r.console.size(), want.size() + 3) << r.console;
    EXPECT_EQ(r.console.substr(0, want.size()), want);
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(r.console[want.size()])));
    EXPECT_TRUE(isdigit(static_cast<unsigned char>(r.console[want.size() + 1])));
    EXPECT_EQ(r.console.back(), '\n');
    EXPECT_EQ(test::file_exists(dir.file("PROG.KRX")), c.module_kept);
    EXPECT_EQ(test::file_exists(dir.file("PROG.MAP")), c.status != 30);
  }
}

TEST(Diagnostics, ReportPrintsPrefixCountsAndKeepsLastStatus) {
  LinkState st;
  std::string console;
  st.run.console_capture = &console;
  report_message(st, Severity::Error, 31, kMsgMissingInput, "VERSION", "TEST.DEF");
  report_message(st, Severity::Error, 30, kMsgUnexpectedInput, "X", "TEST.DEF");
  report_message(st, Severity::Warning, 0, kMsgCloseFailed, "A.OBJ", 5);
  report_message(st, Severity::Warning, 51, kMsgDuplicateKeyword, "NAMELEN");
  report_message(st, Severity::Information, 0, kMsgDuplicateImport, "printf");
  EXPECT_EQ(console,
            "\r\nERROR: Missing expected input following VERSION in the file TEST.DEF.\r\n"
            "\r\nERROR: Unexpected input \"X\" was found in file TEST.DEF.\r\n"
            "\r\nWARNING: Can't close file A.OBJ (Error = 5)\r\n"
            "\r\nWARNING: Duplicate keyword: NAMELEN\r\n"
            "\r\nINFORMATION:  Duplicate IMPORT symbol: printf\r\n");
  EXPECT_EQ(st.run.error_count, 2u);
  EXPECT_EQ(st.run.warning_count, 1u);
  EXPECT_EQ(st.run.exit_status, 30);
}

TEST(Diagnostics, FatalUnwindsWithItsStatusAndCountersNeverWrap) {
  LinkState st;
  std::string console;
  st.run.console_capture = &console;
  for (int i = 0; i < 65536; ++i) report_message(st, Severity::Error, 0, kMsgUnresolvedExternal, "x");
  EXPECT_EQ(st.run.error_count, 65536u);
  try {
    report_message(st, Severity::Fatal, 27, kMsgNoOutputName);
    FAIL() << "a fatal report must not return";
  } catch (const FatalStop& stop) {
    EXPECT_EQ(stop.status, 27);
  }
}

TEST(Files, UpperCasedNamesFindFilesWhateverTheirCase) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("lib/Sub"));
  test::write_file(dir.file("lib/Sub/main.obj"), "x");
  test::write_file(dir.file("twin.obj"), "a");
  test::write_file(dir.file("TWIN.obj"), "b");
  test::ScopedChdir cd(dir.path());
  LinkState st;
  std::string console;
  st.run.console_capture = &console;
  struct Case {
    const char* name;
    bool opens;
  };
  const Case cases[] = {
      {"LIB/SUB/MAIN.OBJ", true},  {"lib/Sub/main.obj", true}, {"./LIB/SUB/MAIN.OBJ", true},
      {"LIB/SUB/OTHER.OBJ", false}, {"TWIN.OBJ", false},         {"LIB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    EXPECT_EQ(open_file(st, c.name, false, false, fd) == 0, c.opens);
    if (fd >= 0) close_file(fd);
  }
  EXPECT_EQ(console, "");
}

// A failed open explains itself only when asked, with a bare line feed
// before and after the reason.
// Only regular files open: a folder, a FIFO (never waited on for a writer)
// and a device are refused as access denied, a socket cannot be opened.
TEST(Files, OpenExplainsAFailureWhenAsked) {
  TempDir dir;
  test::write_file(dir.file("plain"), "x");
  std::filesystem::create_directory(dir.file("sub"));
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, dir.file("sock").c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  struct Case {
    std::string name;
    const char* console;
  } cases[] = {
      {dir.file("missing"), "\nOpen Error: File not found\n"},
      {dir.file("sub"), "\nOpen Error: Access Denied\n"},
      {dir.file("plain/x"), "\nOpen Error: Unknown errno 20\n"},  // ENOTDIR
      {dir.file("fifo"), "\nOpen Error: Access Denied\n"},
      {"/dev/null", "\nOpen Error: Access Denied\n"},
      {dir.file("sock"), "\nOpen Error: Unknown errno 6\n"},  // ENXIO
  };
  alarm(60);  // a FIFO waited on would stop here for good
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkState st;
    std::string console;
    st.run.console_capture = &console;
    int fd = -1;
    EXPECT_EQ(open_file(st, c.name, false, false, fd), 1);
    EXPECT_EQ(console, "");
    EXPECT_EQ(open_file(st, c.name, false, true, fd), 1);
    EXPECT_EQ(console, c.console);
  }
  alarm(0);
  close(sock);
}

// Every file a link reads, named as a FIFO without a writer or as a device,
// ends the run at once with the message and status of a file that cannot
// be opened; no module file is left.
TEST(Files, LinkInputsThatAreNotRegularFilesAreRefusedAtOnce) {
  test::OmfFile prog;
  prog.theadr("prog")
      .lnames({"", "_TEXT", "CODE"})
      .segdef({.align = 3, .length = 2, .name_index = 2, .class_index = 3})
      .pubdef({.segment = 1, .names = {{"_Prelude", 0}, {"_Stop", 1}}})
      .ledata(1, 0, {0xC3, 0xC3})
      .modend();
  struct Case {
    const char* name;
    const char* def_lines;  // after OUTPUT and DESCRIPTION
    const char* special;    // the file made a FIFO, or a link to a device
    const char* device;     // nullptr: a FIFO
    int status;
    const char* console_tail;
  } cases[] = {
      {"definition file", "INPUT prog\r\n", "T.DEF", nullptr, 1,
       "\nOpen Error: Access Denied\n\r\nFATAL: Can't open file T.DEF (error = 1).\r\n"},
      {"include file", "INPUT @objs.lst\r\n", "objs.lst", nullptr, 1,
       "\r\nFATAL: Can't open file objs.lst (error = 1).\r\n"},
      {"object file", "INPUT prog other\r\n", "OTHER.OBJ", nullptr, 9,
       "\r\nFATAL: Can't open file OTHER.OBJ (error = 6789).\r\n"},
      {"object file on a device", "INPUT prog other\r\n", "OTHER.OBJ", "/dev/zero", 9,
       "\r\nFATAL: Can't open file OTHER.OBJ (error = 6789).\r\n"},
      {"custom data file", "INPUT prog\r\nCUSTOM extra.bin\r\n", "EXTRA.BIN", nullptr, 9,
       "\r\nFATAL: Can't open file EXTRA.BIN (error = 6789).\r\n"},
      {"help file on a device", "INPUT prog\r\nHELP extra.bin\r\n", "EXTRA.BIN", "/dev/zero", 9,
       "\r\nFATAL: Can't open file EXTRA.BIN (error = 6789).\r\n"},
      {"stamped data file", "INPUT prog\r\nSTAMPEDDATA \"STAMP\" extra.bin\r\n", "EXTRA.BIN", nullptr, 9,
       "\r\nFATAL: Can't open file EXTRA.BIN (error = -1).\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    prog.write(dir.file("PROG.OBJ"));
    test::write_file(dir.file("objs.lst"), "prog\r\n");
    test::write_file(dir.file("T.DEF"), std::string("OUTPUT prog\r\nDESCRIPTION \"x\"\r\n") + c.def_lines);
    std::filesystem::remove(dir.file(c.special));
    if (c.device)
      std::filesystem::create_symlink(c.device, dir.file(c.special));
    else
      ASSERT_EQ(mkfifo(dir.file(c.special).c_str(), 0600), 0);
    alarm(60);  // a FIFO waited on would stop the test program here
    RunResult r = test::link_in_process(dir.path(), "t");
    alarm(0);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.console.ends_with(c.console_tail)) << r.console;
    EXPECT_FALSE(test::file_exists(dir.file("PROG.KRX")));
  }
}

TEST(Files, CreateReplacesAndPositionedReadsAndWritesStayInTheFile) {
  TempDir dir;
  const std::string name = dir.file("out.bin");
  test::write_file(name, "old contents");
  int fd = -1;
  ASSERT_EQ(create_file(name, fd), 0);
  uint64_t end = 99;
  EXPECT_EQ(seek_file(fd, 0, SeekOrigin::End, end), 0);
  EXPECT_EQ(end, 0u);  // the old file is gone
  size_t n = 0;
  EXPECT_EQ(write_at(fd, 4, "abc", 3, n), 0);
  EXPECT_EQ(n, 3u);
  char buffer[16] = {};
  EXPECT_EQ(read_at(fd, 2, buffer, sizeof buffer, n), 0);
  EXPECT_EQ(n, 5u);  // a short read is no failure
  EXPECT_EQ(std::string(buffer, n), std::string("\0\0abc", 5));
  EXPECT_EQ(close_file(fd), 0);
  EXPECT_NE(read_at(fd, 0, buffer, 1, n), 0);
  EXPECT_EQ(test::read_file(name), std::string("\0\0\0\0abc", 7));
}

}  // namespace
}  // namespace doriduz

// --- output into existing folders written in lower case ----------------------

namespace doriduz {
namespace {

// The module and map names are upper-cased; the folders on their way exist
// in lower case. The files are created (and, after a failed link, deleted)
// in those folders under their upper-cased names.
TEST(Files, ModuleAndMapAreWrittenIntoLowerCaseFolders) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  struct Case {
    const char* name;
    const char* map;
    const char* map_path;  // where it lands
    bool unresolved;  // the program calls a symbol nothing defines
    int status;
    bool module_kept;
    bool map_written;
    const char* console_tail;
  } cases[] = {
      {"module and map", "lists/greeter.map", "lists/GREETER.MAP", false, 0, true, true, "Please add VERSION information to your makefile!!!\r\n"},
      {"map named like the module", "out/sub/greeter.krx", "out/sub/GREETER.MAP", false, 1, true, false,
       "\r\nWARNING: The map file OUT/SUB/GREETER.KRX is the module file; no map was written.\r\n"
       "\r\n0 Error(s).\r\n1 Warning(s).\r\n"},
      {"failed link", "out/sub/greeter.map", "out/sub/GREETER.MAP", true, 100, false, true, "\r\n1 Error(s).\r\n0 Warning(s).\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::filesystem::create_directories(dir.file("out/sub"));
    std::filesystem::create_directories(dir.file("lists"));
    auto a = test::assemble_obj(dir.path(), "GREETER.OBJ",
                                std::string("global _Prelude, _Stop\n") + (c.unresolved ? "extern missing\n" : "") +
                                    "segment _TEXT public align=16 class=CODE use32\n"
                                    "_Prelude: xor eax, eax\n" +
                                    (c.unresolved ? " call missing\n" : "") + " ret\n_Stop: ret\n");
    ASSERT_TRUE(a.ok) << a.messages;
    test::write_file(dir.file("G.DEF"), std::string("OUTPUT out/sub/greeter\r\nINPUT greeter\r\n"
                                                     "DESCRIPTION \"Greeter\"\r\nMAP ") +
                                            c.map + "\r\n");
    RunResult r = test::link_in_process(dir.path(), "g");
    EXPECT_EQ(r.status, c.status) << r.console;
    EXPECT_TRUE(r.console.ends_with(c.console_tail)) << r.console;
    EXPECT_EQ(test::file_exists(dir.file("out/sub/GREETER.KRX")), c.module_kept);
    EXPECT_EQ(test::file_exists(dir.file(c.map_path)), c.map_written);
    EXPECT_FALSE(std::filesystem::exists(dir.file("OUT")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("LISTS")));
  }
}

}  // namespace
}  // namespace doriduz
