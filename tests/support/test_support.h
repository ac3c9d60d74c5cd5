// Shared test helpers: scratch directories, files, in-process links with the
// console captured, and runs of the built executable.
#pragma once

#include <cstdint>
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
                          void (*setup)(LinkState&) = nullptr);

// Limits of the child process, set before the program starts (0: as they
// are).
struct ChildLimits {
  uint64_t address_space = 0;  // RLIMIT_AS, bytes
  uint64_t stack = 0;          // RLIMIT_STACK, bytes; also the stack a new thread gets
  unsigned seconds = 0;        // an alarm: a program still running then ends with status 142
};

// Runs the built doriduz executable in `dir` with the given arguments and
// standard input from /dev/null.
RunResult run_executable(const std::string& dir, const std::vector<std::string>& args,
                         const ChildLimits& limits = {});
// The same for another program (the tools next to the linker); standard
// error is not captured.
RunResult run_program(const std::string& program, const std::string& dir, const std::vector<std::string>& args,
                      const ChildLimits& limits = {});

// The path of a source-tree file (examples, fixtures).
std::string source_path(const std::string& relative);

}  // namespace doriduz::test
