// Links under limits of the process: a limit of address space (ulimit -v)
// must cost a link nothing while its memory fits. Address-space limits
// cannot be tested under AddressSanitizer, whose shadow memory alone takes
// terabytes of it: these tests skip there.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "common/heap.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::RunResult;
using test::TempDir;

constexpr uint64_t kMegabyte = uint64_t{1} << 20;

// A program of `modules` modules with `publics` procedures each; every
// module names procedures of the next as externals, each of them bound.
void write_program(const TempDir& dir, int modules, int publics) {
  std::string def = "OUTPUT prog\r\nDESCRIPTION \"limits\"\r\nVERSION 1,0\r\nDATE 1 2 2003\r\n";
  // Made with append, not a literal plus a string: GCC 12 warns wrongly on
  // that at -O3.
  auto name = [](int m, int p) {
    return std::string("procedure_").append(std::to_string(m)).append("_").append(std::to_string(p));
  };
  for (int m = 0; m < modules; ++m) {
    test::OmfFile f;
    const std::string number = std::to_string(m);
    f.theadr(std::string("m").append(number))
        .lnames({"", "_TEXT", "CODE"})
        .segdef({.align = 3, .length = static_cast<uint32_t>(publics), .name_index = 2, .class_index = 3});
    std::vector<std::string> externals;
    test::PubDef pub{.segment = 1};
    for (int p = 0; p < publics; ++p) {
      pub.names.push_back({name(m, p), static_cast<uint32_t>(p)});
      if (p % 8 == 0) externals.push_back(name((m + 1) % modules, p));
      if (pub.names.size() == 64) {
        f.pubdef(pub);
        pub.names.clear();
      }
    }
    if (m == 0) pub.names.insert(pub.names.end(), {{"_Prelude", 0}, {"_Stop", 1}});
    if (!pub.names.empty()) f.pubdef(pub);
    for (size_t e = 0; e < externals.size(); e += 64)
      f.extdef(std::vector<std::string>(externals.begin() + static_cast<long>(e),
                                        externals.begin() + static_cast<long>(std::min(e + 64, externals.size()))));
    f.ledata(1, 0, std::vector<uint8_t>(static_cast<size_t>(publics), 0xC3)).modend();
    f.write(dir.file(std::string("M").append(number).append(".OBJ")));
    def.append("INPUT m").append(number).append("\r\n");
  }
  test::write_file(dir.file("PROG.DEF"), def);
}

// Address space the process has taken so far, in bytes.
uint64_t address_space_in_use() {
  unsigned long long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return pages * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

// The linker's heap takes address space in large steps; under a limit that
// leaves less than a step, the steps halve until the memory asked for fits,
// and memory beyond the limit is refused as exhausted (std::bad_alloc, which
// the run reports), never an abort. Run in a child: the limit and the heap's
// settings stay there.
TEST(Heap, GrowsInSmallerStepsUnderALimitOfAddressSpace) {
#ifdef DORIDUZ_TEST_SANITIZED
  GTEST_SKIP() << "a limit of address space cannot hold AddressSanitizer's shadow memory";
#endif
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0) _exit(10);
    limit.rlim_cur = static_cast<rlim_t>(address_space_in_use() + 48 * kMegabyte);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(11);
    prefer_huge_pages_for_heap();
    // 40 MB in pieces, as a link takes it: more than the first step that
    // fits (32 MB), so the heap grows again in a smaller one.
    // Direct calls: a new-expression whose block is never used may be
    // left out by the compiler.
    std::vector<void*> pieces;
    pieces.reserve(160);
    try {
      for (int i = 0; i < 160; ++i) pieces.push_back(::operator new(256 << 10));
    } catch (const std::bad_alloc&) {
      _exit(1);
    }
    try {
      pieces.push_back(::operator new(64 * kMegabyte));
      _exit(2);
    } catch (const std::bad_alloc&) {
    }
    for (void* p : pieces) ::operator delete(p);
    _exit(0);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << "signal " << WTERMSIG(wstatus);
  EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "1: memory within the limit refused; 2: memory beyond it granted";
}

// Whole links of the executable under limits: the console and the module
// file are those of an unlimited run.
TEST(Limits, LinksFitUnderALimitOfAddressSpace) {
#ifdef DORIDUZ_TEST_SANITIZED
  GTEST_SKIP() << "a limit of address space cannot hold AddressSanitizer's shadow memory";
#endif
  TempDir dir;
  write_program(dir, 24, 1500);
  RunResult unlimited = test::run_executable(dir.path(), {"prog"});
  ASSERT_EQ(unlimited.status, 0) << unlimited.console;
  const std::string module = test::read_file(dir.file("PROG.KRX"));
  struct Case {
    const char* name;
    test::ChildLimits limits;
  } cases[] = {
      {"200 MB of address space", {.address_space = 200 * kMegabyte}},
      // A new thread's stack is as large as the stack limit: no room for
      // the reader thread, whose files the passes then read themselves.
      {"no room for a second thread", {.address_space = 200 * kMegabyte, .stack = 1024 * kMegabyte}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(dir.file("PROG.KRX").c_str());
    RunResult r = test::run_executable(dir.path(), {"prog"}, c.limits);
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_EQ(r.console, unlimited.console);
    EXPECT_TRUE(test::read_file(dir.file("PROG.KRX")) == module) << "the module file differs";
  }
}

}  // namespace
}  // namespace doriduz
