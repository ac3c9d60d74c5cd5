// Every tool, run as a child, on inputs that are not regular files: each is
// refused at its open with the tool's message and status for an unreadable
// input, never waited on (a FIFO without a writer) or read without end (a
// device).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "common/regular_file.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

TEST(ToolInputs, FifosDevicesAndFoldersAreRefusedAtOnce) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("device"));
  std::filesystem::create_directory(dir.file("folder"));
  struct Tool {
    const char* program;
    int status;
    const char* line;  // NAME stands for the input's name
  } tools[] = {
      {ELF2OMF_EXE, 3, "elf2omf: NAME: error: cannot read the file: not a regular file\n"},
      {KRXDUMP_EXE, 2, "krxdump: NAME: not a regular file\n"},
      {OMFDUMP_EXE, 2, "omfdump: NAME: not a regular file\n"},
#ifdef KRXRUN_EXE
      {KRXRUN_EXE, 2, "krxrun: NAME: not a regular file\n"},
#endif
  };
  for (const Tool& tool : tools) {
    for (std::string name : {"fifo", "device", "folder"}) {
      SCOPED_TRACE(std::string(tool.program) + " " + name);
      // Through the shell for standard error; the alarm ends a tool that
      // waits (status 142) instead of the test run.
      test::ChildLimits limits;
      limits.seconds = 30;
      test::RunResult r =
          test::run_program("/bin/sh", dir.path(), {"-c", std::string("exec '") + tool.program + "' " + name + " 2>&1"},
                            limits);
      std::string expected = tool.line;
      expected.replace(expected.find("NAME"), 4, name);
      EXPECT_EQ(r.status, tool.status);
      EXPECT_EQ(r.console, expected);
    }
  }
  // krxdump's second input, the map of --size.
  test::write_file(dir.file("junk.krx"), std::string("junk"));
  for (std::string name : {"fifo", "device", "folder"}) {
    SCOPED_TRACE("--map " + name);
    test::ChildLimits limits;
    limits.seconds = 30;
    test::RunResult r = test::run_program(
        "/bin/sh", dir.path(), {"-c", std::string("exec '") + KRXDUMP_EXE + "' --size --map " + name + " junk.krx 2>&1"},
        limits);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.console, "krxdump: " + name + ": not a regular file\n");
  }
}

// The shared reader: the whole file up to its limit, nothing past it, and
// each refusal with its own result.
TEST(ToolInputs, ReadRegularFileKeepsToItsLimit) {
  TempDir dir;
  test::write_file(dir.file("ten"), "0123456789");
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    std::string name;
    uint64_t limit;
    int result;
  } cases[] = {
      {dir.file("ten"), 10, 0},
      {dir.file("ten"), 9, kFileTooLong},
      {dir.file("missing"), 10, ENOENT},
      {dir.file("fifo"), 10, kNotRegularFile},
      {"/dev/zero", 10, kNotRegularFile},
      {dir.path(), 10, kNotRegularFile},
  };
  alarm(30);  // a FIFO waited on would stop the test program here
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.limit));
    std::string bytes = "left over";
    EXPECT_EQ(read_regular_file(c.name, c.limit, bytes), c.result);
    EXPECT_EQ(bytes, c.result == 0 ? "0123456789" : "");
  }
  alarm(0);
}

}  // namespace
}  // namespace doriduz
