// The module and map files under faults: written beside their names and
// renamed over them when complete, removed on failure, by a stop signal, a
// file size limit or a full disk; an earlier module untouched until then.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "common/output_files.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::RunResult;
using test::TempDir;

const char kBanner[] = "\r\nHalvex Korvane Loadable Module Linker, Version 2.87 X2R \r\n";
const char kEarlierModule[] = "earlier module";
const char kEarlierMap[] = "earlier map";

// What the console of the program's link says up to the end of pass 1.
std::string linked_up_to_pass1(const std::string& output = "PROG.KRX") {
  return std::string(kBanner) + "Linking " + output + "\r\n    Version: 1.00   (01\\02\\03)\r\n";
}

// PROG.OBJ and PROG.DEF in `dir`: a code segment with the start and exit
// procedures and a data segment of 192 KB that is never initialised (the
// module file holds it as zero bytes, so every write of it reaches past
// 64 KB), and a map. With `unresolved` the code also names an external
// that nothing defines (ERROR, status 100). The module is named `output`.
void lay_out_program(const TempDir& dir, bool unresolved = false, const std::string& output = "prog") {
  test::OmfFile f;
  f.theadr("prog").lnames({"", "_TEXT", "CODE", "_DATA", "DATA"});
  f.segdef({.align = 3, .length = 0x20, .name_index = 2, .class_index = 3});
  f.segdef({.align = 5, .length = 0x30000, .name_index = 4, .class_index = 5});
  if (unresolved) f.extdef({"missing"});
  f.pubdef({.segment = 1, .names = {{"_Prelude", 0}, {"_Stop", 0x10}}});
  f.ledata(1, 0, std::vector<uint8_t>(0x20, 0xC3)).modend();
  f.write(dir.file("PROG.OBJ"));
  test::write_file(dir.file("PROG.DEF"), "OUTPUT " + output +
                                             "\r\nINPUT prog\r\nDESCRIPTION \"Output files\"\r\n"
                                             "VERSION 1, 0\r\nDATE 1 2 2003\r\nMAP PROG.MAP\r\n");
}

// The earlier module and map that a link finds under the names it writes.
void lay_out_earlier_files(const TempDir& dir, const std::string& folder = "") {
  test::write_file(dir.file(folder + "PROG.KRX"), kEarlierModule);
  test::write_file(dir.file("PROG.MAP"), kEarlierMap);
}

// The names of temporary files in a folder.
std::set<std::string> temporary_files(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos) names.insert(name);
  }
  return names;
}

bool is_module(const std::string& bytes) { return bytes.rfind("Korvane Loadable Module\x1A", 0) == 0; }

mode_t permissions(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// New files get 0600 narrowed by the umask.
mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0600 & ~mask;
}

TEST(OutputFiles, TemporaryNameSitsBesideTheName) {
  const std::string pid = std::to_string(getpid());
  const std::string long_base(250, 'L');  // fits a folder entry, the suffix does not
  struct Case {
    std::string name;
    std::string want;
  } cases[] = {
      {"PROG.KRX", ".PROG.KRX.tmp-" + pid},
      {"/no/such/folder/PROG.MAP", "/no/such/folder/.PROG.MAP.tmp-" + pid},
      {"out/" + long_base, "out/." + long_base.substr(0, 254 - 5 - pid.size()) + ".tmp-" + pid},
      {std::string(300, 'X'), "." + std::string(300, 'X') + ".tmp-" + pid},  // fails as the name would
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.substr(0, 40));
    EXPECT_EQ(temporary_name(c.name), c.want);
  }
}

// While the link runs, the names hold the earlier files; the module goes
// under its name whole once it is closed, the map likewise after it.
TEST(OutputFiles, NamesHoldTheEarlierFilesUntilTheNewOnesAreComplete) {
  TempDir dir;
  lay_out_program(dir);
  lay_out_earlier_files(dir);
  const std::string pid = std::to_string(getpid());
  std::set<std::string> points;
  std::string module_at_map;
  RunResult r = test::link_in_process(dir.path(), "prog", [&](LinkState& st) {
    st.run.pause_hook = [&](const char* point) {
      points.insert(point);
      if (std::string(point) == "module") {
        EXPECT_EQ(test::read_file(dir.file("PROG.KRX")), kEarlierModule);
        const std::string temp = dir.file(".PROG.KRX.tmp-" + pid);
        EXPECT_GT(std::filesystem::file_size(temp), 0x20u);  // the code image is in
        EXPECT_EQ(permissions(temp), new_file_mode());
        EXPECT_EQ(temporary_files(dir.path()), std::set<std::string>{".PROG.KRX.tmp-" + pid});
      } else {
        module_at_map = test::read_file(dir.file("PROG.KRX"));
        EXPECT_TRUE(is_module(module_at_map));
        EXPECT_EQ(test::read_file(dir.file("PROG.MAP")), kEarlierMap);
        EXPECT_EQ(temporary_files(dir.path()), std::set<std::string>{".PROG.MAP.tmp-" + pid});
      }
    };
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, linked_up_to_pass1());
  EXPECT_EQ(points, (std::set<std::string>{"module", "map"}));
  EXPECT_EQ(test::read_file(dir.file("PROG.KRX")), module_at_map);
  EXPECT_EQ(test::read_file(dir.file("PROG.MAP")).rfind("Map file for module: PROG.KRX\r\n", 0), 0u);
  EXPECT_EQ(permissions(dir.file("PROG.KRX")), new_file_mode());
  EXPECT_EQ(permissions(dir.file("PROG.MAP")), new_file_mode());
  EXPECT_EQ(temporary_files(dir.path()), std::set<std::string>{});
}

// A failed link leaves no module under its name and no temporary file; the
// earlier module is removed when the link fails, not when it begins.
TEST(OutputFiles, FailedLinksLeaveNoModuleAndNoTemporaryFile) {
  struct Case {
    const char* name;
    void (*arrange)(const TempDir& dir);
    int status;
    const char* console;  // after pass 1's, or the whole tail when pass 1 fails
    bool map_written;
  } cases[] = {
      {"an object that cannot be opened",
       [](const TempDir& dir) { std::filesystem::remove(dir.file("PROG.OBJ")); }, 9,
       "\r\nFATAL: Can't open file PROG.OBJ (error = 6789).\r\n", false},
      {"a counted error", [](const TempDir& dir) { lay_out_program(dir, true); }, 100,
       "\r\nERROR: Unresolved external missing.\r\n\r\nINFORMATION:  missing is referenced by PROG.OBJ(prog).\r\n"
       "\r\n1 Error(s).\r\n0 Warning(s).\r\n", true},
      {"a module name that is a folder",
       [](const TempDir& dir) {
         std::filesystem::remove(dir.file("PROG.KRX"));
         std::filesystem::create_directory(dir.file("PROG.KRX"));
       },
       9, "\r\nFATAL: Can't open file PROG.KRX (error = 0).\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out_program(dir);
    lay_out_earlier_files(dir);
    c.arrange(dir);
    RunResult r = test::link_in_process(dir.path(), "prog");
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.console.ends_with(c.console)) << r.console;
    EXPECT_FALSE(std::filesystem::is_regular_file(dir.file("PROG.KRX")));
    EXPECT_EQ(test::read_file(dir.file("PROG.MAP")) == kEarlierMap, !c.map_written);
    EXPECT_EQ(temporary_files(dir.path()), std::set<std::string>{});
  }
}

// A stop signal at a half-written output removes the temporary files and
// ends the run with one line and 128 + the signal's number; the names keep
// what they held. SIGKILL leaves the temporary file and nothing else; a
// signal ignored from the start (nohup) stays ignored.
TEST(OutputFiles, StopSignalsRemoveTheTemporaryFiles) {
  struct Case {
    const char* name;
    int signal;
    const char* point;  // where the link is stopped
    bool ignored;       // ignored from the start
    int status;
    const char* line;         // the console's last line, after pass 1's
    bool module_replaced;     // else the earlier module is there
    bool map_replaced;        // else the earlier map is there
    const char* left_behind;  // temporary file left, "" none
  } cases[] = {
      {"SIGINT in the module", SIGINT, "module", false, 130,
       "\r\nFATAL: Link stopped by SIGINT (signal 2); unfinished output files were removed.\r\n", false, false, ""},
      {"SIGHUP in the module", SIGHUP, "module", false, 129,
       "\r\nFATAL: Link stopped by SIGHUP (signal 1); unfinished output files were removed.\r\n", false, false, ""},
      {"SIGTERM in the map", SIGTERM, "map", false, 143,
       "\r\nFATAL: Link stopped by SIGTERM (signal 15); unfinished output files were removed.\r\n", true, false, ""},
      {"SIGKILL in the module", SIGKILL, "module", false, 137, "", false, false, ".PROG.KRX.tmp-"},
      {"SIGKILL in the map", SIGKILL, "map", false, 137, "", true, false, ".PROG.MAP.tmp-"},
      {"SIGHUP ignored from the start", SIGHUP, "module", true, 0, "", true, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out_program(dir);
    lay_out_earlier_files(dir);
    test::ChildOptions options;
    options.environment = {std::string("DORIDUZ_TEST_PAUSE=") + c.point};
    if (c.ignored) options.ignored_signals = {c.signal};
    int child = 0;
    options.on_stop = [&](int pid) {
      child = pid;
      kill(pid, c.signal);
    };
    RunResult r = test::run_executable(dir.path(), {"prog"}, options);
    ASSERT_NE(child, 0) << "the link never reached " << c.point << ":\n" << r.console;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.console, linked_up_to_pass1() + c.line);
    const std::string module = test::read_file(dir.file("PROG.KRX"));
    EXPECT_TRUE(c.module_replaced ? is_module(module) : module == kEarlierModule);
    EXPECT_EQ(test::read_file(dir.file("PROG.MAP")) != kEarlierMap, c.map_replaced);
    std::set<std::string> left;
    if (*c.left_behind) left.insert(c.left_behind + std::to_string(child));
    EXPECT_EQ(temporary_files(dir.path()), left);
  }
}

// A write that fails, whether the process may write no more (a file size
// limit, whose signal the linker ignores) or the disk is full, is FATAL 10
// naming the module, and leaves no file under its name or beside it.
void expect_failed_write(const TempDir& dir, const std::string& folder, const RunResult& r) {
  std::string name = folder.empty() ? "PROG.KRX" : "FULL/PROG.KRX";
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.console, linked_up_to_pass1(name) + "\r\nFATAL: Problem writing file " + name + " (Error = -1).\r\n");
  EXPECT_FALSE(test::file_exists(dir.file(folder + "PROG.KRX")));
  EXPECT_EQ(temporary_files(dir.file(folder)), std::set<std::string>{});
  EXPECT_EQ(test::read_file(dir.file("PROG.MAP")), kEarlierMap);
}

TEST(OutputFiles, FileSizeLimitIsAFailedWrite) {
  TempDir dir;
  lay_out_program(dir);
  lay_out_earlier_files(dir);
  test::ChildOptions options;
  options.file_size_limit = 65536;
  expect_failed_write(dir, "", test::run_executable(dir.path(), {"prog"}, options));
}

TEST(OutputFiles, FullDiskIsAFailedWrite) {
  TempDir dir;
  const std::string full = dir.file("full");
  std::filesystem::create_directory(full);
  if (mount("doriduz-test", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << strerror(errno)
                 << "); FileSizeLimitIsAFailedWrite covers the failed write";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{full};
  lay_out_program(dir, false, "full/prog");
  lay_out_earlier_files(dir, "full/");
  expect_failed_write(dir, "full/", test::run_executable(dir.path(), {"prog"}));
}

}  // namespace
}  // namespace doriduz
