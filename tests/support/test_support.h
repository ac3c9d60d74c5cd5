// Shared test helpers: scratch directories, files, in-process links with the
// console captured, and runs of the built executable.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fixup/link_state.h"

// Defined in builds with AddressSanitizer, whose shadow memory takes
// terabytes of address space: tests under a limit of address space skip there.
#if defined(__SANITIZE_ADDRESS__)
#define DORIDUZ_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define DORIDUZ_TEST_SANITIZED 1
#endif
#endif

namespace doriduz::test {

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Changes the working directory for the life of the object.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();

 private:
  std::string saved_;
};

void write_file(const std::string& path, const std::string& bytes);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::string read_file(const std::string& path);
bool file_exists(const std::string& path);

struct RunResult {
  int status = 0;       // exit status as the shell sees it (0 to 255)
  std::string console;  // everything written to standard output
};

// Runs run_link in-process in `dir` with the console captured. `setup` may
// adjust the LinkState before the run (memory budget, say).
RunResult link_in_process(const std::string& dir, const std::string& def_name,
                          const std::function<void(LinkState&)>& setup = nullptr);

// How a child process is set up and watched. The child starts with the
// signals the tests touch at their default action and none blocked, then
// takes these.
struct ChildOptions {
  std::vector<std::string> environment = {};  // "NAME=VALUE" added to the child's
  long long file_size_limit = -1;        // its RLIMIT_FSIZE in bytes; -1: as inherited
  std::vector<int> ignored_signals = {};      // ignored from its start, as nohup does
  // Called with the child's process id when it stops itself (SIGSTOP); the
  // child is continued (SIGCONT) after the call.
  std::function<void(int pid)> on_stop = nullptr;
  // Limits set before the program starts (0: as they are).
  uint64_t address_space = 0;  // RLIMIT_AS, bytes
  uint64_t stack = 0;          // RLIMIT_STACK, bytes; also the stack a new thread gets
  unsigned seconds = 0;        // an alarm: a program still running then ends with status 142
};
using ChildLimits = ChildOptions;

// Runs the built doriduz executable in `dir` with the given arguments and
// standard input from /dev/null. A child ended by a signal has the status
// 128 + the signal's number, as the shell shows it.
RunResult run_executable(const std::string& dir, const std::vector<std::string>& args,
                         const ChildOptions& options = {});
// The same for another program (the tools next to the linker); standard
// error is not captured.
RunResult run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                      const ChildOptions& options = {});

// The built krxrun; "" in a build without the emulator, where its tests skip.
#ifdef KRXRUN_EXE
inline constexpr const char kKrxrunExe[] = KRXRUN_EXE;
#else
inline constexpr const char kKrxrunExe[] = "";
#endif

// The path of a source-tree file (examples, fixtures).
std::string source_path(const std::string& relative);

}  // namespace doriduz::test
