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

// What one reading of a command line leaves behind. An empty end means that the tool goes on with
// the files; a value is the exit status to stop with.
struct Read {
  std::optional<int> end;
  bool x = false, json = false;
  std::vector<std::string> files;
  std::string out, err;
};

Read read(std::vector<std::string> args) {
  args.insert(args.begin(), "tool");
  // The pointers are taken after the program name is inserted, since the insertion moves the
  // strings. The array has no closing null, so argc alone marks its end.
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
  // Just the first "--" is taken away. The words after it come back as files, a second "--"
  // included, and x staying false shows that -x was not read as a flag.
  Read r = read({"-", "--", "-x", "--help", "--"});
  EXPECT_FALSE(r.end.has_value());
  EXPECT_FALSE(r.x);
  EXPECT_EQ(r.files, (std::vector<std::string>{"-", "-x", "--help", "--"}));
}

TEST(ToolCommandLine, HelpAndVersionEndWithStatusZero) {
  for (const char* help : {"--help", "-h"}) {
    // Help ends the reading at once, so the unknown option behind it is not reported.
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
  // The reverse order: the unknown option comes first and wins, so the usage text goes to standard
  // error and the later --help prints nothing.
  Read unknown = read({"A.OBJ", "--check", "--help"});
  EXPECT_EQ(unknown.end, std::optional<int>{tools::kUsage});
  EXPECT_EQ(unknown.err, "tool: unknown option --check\nUsage: tool\n");
  EXPECT_EQ(unknown.out, "");

  // A flag does not count as a file. The words "thing file" in the message are those that read()
  // passes in.
  Read none = read({"-x"});
  EXPECT_EQ(none.end, std::optional<int>{tools::kUsage});
  EXPECT_EQ(none.err, "tool: no thing file named\nUsage: tool\n");
}

// An option with a value takes the next word, whatever it looks like;
// without one it is a usage error.
TEST(ToolCommandLine, ValueOptionsTakeTheNextWord) {
  struct Case {
    std::vector<std::string> args;
    std::optional<int> end;
    std::string map;
    std::vector<std::string> files;
  };
  // The files show how far the reading got. A missing value is noticed after A.KRX was collected,
  // while an empty value or the joined --map=A.MAP stops it before A.KRX is reached.
  const Case cases[] = {
      {{"--map", "A.MAP", "A.KRX"}, std::nullopt, "A.MAP", {"A.KRX"}},
      {{"A.KRX", "--map", "--json"}, std::nullopt, "--json", {"A.KRX"}},
      {{"A.KRX", "--map"}, tools::kUsage, "", {"A.KRX"}},
      {{"--map", "", "A.KRX"}, tools::kUsage, "", {}},
      {{"--map=A.MAP", "A.KRX"}, tools::kUsage, "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::string map;
    std::vector<std::string> files;
    testing::internal::CaptureStderr();
    // No flags are declared here, so --json in the second row can be accepted as the value of
    // --map and in no other way.
    std::optional<int> end = tools::read_command_line(static_cast<int>(argv.size()), argv.data(), "tool",
                                                      "Usage: tool\n", {}, "thing file", files, {{"--map", &map}});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(end, c.end) << err;
    EXPECT_EQ(map, c.map);
    EXPECT_EQ(files, c.files);
  }
}

}  // namespace
}  // namespace doriduz
