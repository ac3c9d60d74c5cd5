// The run as a whole: the usage text, statuses and the early ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/diagnostics.h"
#include "driver/files.h"
#include "support/nasm_support.h"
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

TEST(Diagnostics, ReportPrintsPrefixCountsAndKeepsLastStatus) {
  LinkState st;
  std::string console;
  st.run.console_capture = &console;
  report_message(st, Severity::Error, 31, 62, "VERSION", "TEST.DEF");
  report_message(st, Severity::Error, 30, 59, "X", "TEST.DEF");
  report_message(st, Severity::Warning, 0, 51, "A.OBJ", 5);
  report_message(st, Severity::Warning, 51, 116, "NAMELEN");
  report_message(st, Severity::Information, 0, 118, "printf");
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
  for (int i = 0; i < 65536; ++i) report_message(st, Severity::Error, 0, 8, "x");
  EXPECT_EQ(st.run.error_count, 65536u);
  try {
    report_message(st, Severity::Fatal, 27, 57);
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

}  // namespace
}  // namespace doriduz
