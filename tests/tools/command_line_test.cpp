// The dumpers' shared command line: flags, file names, "--", help, version
// and the usage errors, read in-process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

// The tools get their version from the build; here any will do.
#ifndef DORIDUZ_VERSION
#define DORIDUZ_VERSION "9.9"
#endif
#include "tools/tool_common.h"

namespace doriduz {
namespace {

struct Read {
  std::optional<int> end;
  bool x = false, json = false;
  std::vector<std::string> files;
  std::string out, err;
};

Read read(std::vector<std::string> args) {
  args.insert(args.begin(), "tool");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  Read r;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  r.end = tools::read_command_line(static_cast<int>(argv.size()), argv.data(), "tool", "Usage: tool\n",
                                   {{"-x", &r.x}, {"--json", &r.json}}, "thing file", r.files);
  r.err = testing::internal::GetCapturedStderr();
  r.out = testing::internal::GetCapturedStdout();
  return r;
}

TEST(ToolCommandLine, FlagsAndFilesInAnyOrder) {
  Read r = read({"A.OBJ", "--json", "B.OBJ", "-x"});
  EXPECT_FALSE(r.end.has_value());
  EXPECT_TRUE(r.x);
  EXPECT_TRUE(r.json);
  EXPECT_EQ(r.files, (std::vector<std::string>{"A.OBJ", "B.OBJ"}));
  EXPECT_EQ(r.out + r.err, "");
}

TEST(ToolCommandLine, DoubleDashEndsTheOptionsAndALoneDashIsAFile) {
  Read r = read({"-", "--", "-x", "--help", "--"});
  EXPECT_FALSE(r.end.has_value());
  EXPECT_FALSE(r.x);
  EXPECT_EQ(r.files, (std::vector<std::string>{"-", "-x", "--help", "--"}));
}

TEST(ToolCommandLine, HelpAndVersionEndWithStatusZero) {
  for (const char* help : {"--help", "-h"}) {
    Read r = read({"A.OBJ", help, "--frobnicate"});
    EXPECT_EQ(r.end, std::optional<int>{tools::kFine});
    EXPECT_EQ(r.out, "Usage: tool\n");
    EXPECT_EQ(r.err, "");
  }
  Read v = read({"--version"});
  EXPECT_EQ(v.end, std::optional<int>{tools::kFine});
  EXPECT_EQ(v.out, "tool (doriduz) " DORIDUZ_VERSION "\n");
}

TEST(ToolCommandLine, UnknownOptionAndNoFileAreUsageErrors) {
  Read unknown = read({"A.OBJ", "--check", "--help"});
  EXPECT_EQ(unknown.end, std::optional<int>{tools::kUsage});
  EXPECT_EQ(unknown.err, "tool: unknown option --check\nUsage: tool\n");
  EXPECT_EQ(unknown.out, "");

  Read none = read({"-x"});
  EXPECT_EQ(none.end, std::optional<int>{tools::kUsage});
  EXPECT_EQ(none.err, "tool: no thing file named\nUsage: tool\n");
}

}  // namespace
}  // namespace doriduz
