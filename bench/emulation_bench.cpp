// Emulation speed of the module runner. A module linked here (NASM, then the
// built doriduz) hashes the megabyte of its own data image with FNV-1a, six
// instructions a byte; the benchmark times its first call and the calls after
// it in the same engine, and prints instructions per second. A later call
// runs code translated by the first, so it must not be slower: a hook added
// or removed per call, or a flushed translation cache, would show here. Then
// the time to load a module with three dependencies (gather the files, place
// the images, bind the imports; no call). Prints figures; exits 1 only when
// something does not link, load or return the expected hash. Not a test.
//
//   build/bench/emulation_bench [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/format.h"
#include "loader/module_runner.h"
#include "loader/module_set.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

using namespace doriduz;
using namespace doriduz::test;

namespace {

constexpr uint32_t kBytes = 1u << 20;
// Per byte: movzx, xor, imul, inc, dec, jnz; around the loop: three moves
// before it and the ret after.
constexpr uint64_t kInstructions = 6ull * kBytes + 4;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A module NAME of one source with the usual start and exit procedures;
// `def_lines` completes its definition file.
bool make_module(const TempDir& dir, const std::string& name, const std::string& body, const std::string& def_lines) {
  std::string source =
      "        global  _Prelude, _Stop\n"
      "        segment _TEXT public align=16 class=CODE use32\n"
      "        segment _DATA public align=4 class=DATA use32\n"
      "        group   DGROUP _DATA\n"
      "        segment _TEXT\n"
      "_Prelude:\n"
      "_Stop:  xor     eax, eax\n"
      "        ret\n";
  source += body;
  AssembleResult a = assemble_obj(dir.path(), name + ".obj", source);
  if (!a.ok) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), a.messages.c_str());
    return false;
  }
  write_file(dir.file(name + ".def"), format("DESCRIPTION \"%s\"\nOUTPUT %s\nINPUT %s\n%s\n", name.c_str(),
                                             name.c_str(), name.c_str(), def_lines.c_str()));
  RunResult r = run_executable(dir.path(), {name + ".def"});
  if (r.status != 0) std::fprintf(stderr, "%s: %s\n", name.c_str(), r.console.c_str());
  return r.status == 0;
}

uint32_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint32_t h = 2166136261u;
  for (uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  if (!nasm_available() || !loader::emulator_available()) {
    std::fprintf(stderr, "emulation_bench needs nasm and a build with the unicorn emulator\n");
    return 1;
  }
  TempDir dir;
  // The data: a megabyte of a byte pattern that the benchmark hashes too.
  std::vector<uint8_t> data(kBytes);
  for (uint32_t i = 0; i < kBytes; ++i) data[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  std::string table = "        segment _DATA\ntable:\n";
  for (uint32_t i = 0; i < kBytes; i += 32) {
    table += "        db ";
    for (uint32_t k = 0; k < 32; ++k) table += format(k ? ",%u" : "%u", data[i + k]);
    table += "\n";
  }
  if (!make_module(dir, "HASH",
                   format("        global  Hash\n"
                          "Hash:   mov     esi, table\n"
                          "        mov     ecx, %u\n"
                          "        mov     eax, 2166136261\n"
                          ".next:  movzx   edx, byte [esi]\n"
                          "        xor     eax, edx\n"
                          "        imul    eax, eax, 16777619\n"
                          "        inc     esi\n"
                          "        dec     ecx\n"
                          "        jnz     .next\n"
                          "        ret\n",
                          kBytes) +
                       table,
                   "EXPORT Hash"))
    return 1;

  const uint32_t expected = fnv1a(data);
  loader::ModuleRunner run(read_file(dir.file("HASH.KRX")));
  run.set_instruction_limit(kInstructions * 2);
  run.load();
  uint32_t hash = 0;
  const uint32_t offset = run.image().exports.at("Hash") & 0x7FFFFFFFu;
  std::vector<double> later;
  double first = 0;
  for (int i = 0; i <= rounds; ++i) {
    Clock::time_point start = Clock::now();
    hash = run.call(offset);
    double t = seconds_since(start);
    if (hash != expected) {
      std::fprintf(stderr, "Hash returned 0x%08X, expected 0x%08X\n", hash, expected);
      return 1;
    }
    if (i == 0)
      first = t;
    else
      later.push_back(t);
  }
  const double later_median = median(later);
  std::printf("FNV-1a over 1 MB: %llu instructions a call\n", static_cast<unsigned long long>(kInstructions));
  std::printf("  first call:          %8.1f ms  %6.1f million instructions/s\n", first * 1e3,
              kInstructions / first / 1e6);
  const double later_fastest = *std::min_element(later.begin(), later.end());
  std::printf("  later calls, median: %8.1f ms  %6.1f million instructions/s  (%d calls; median/first %.2f)\n",
              later_median * 1e3, kInstructions / later_median / 1e6, rounds, later_median / first);
  std::printf("  later calls, fastest:%8.1f ms  %6.1f million instructions/s\n", later_fastest * 1e3,
              kInstructions / later_fastest / 1e6);

  // A module with three dependencies, each a few procedures bound to the
  // first module's imports.
  for (const char* lib : {"LIBA", "LIBB", "LIBC"}) {
    std::string name = lib;
    if (!make_module(dir, name,
                     format("        global  %s_one, %s_two\n"
                            "%s_one: mov     eax, 1\n"
                            "        ret\n"
                            "%s_two: mov     eax, [value]\n"
                            "        ret\n"
                            "        segment _DATA\n"
                            "value   dd      2\n",
                            lib, lib, lib, lib),
                     format("EXPORT %s_one %s_two", lib, lib)))
      return 1;
  }
  if (!make_module(dir, "TOP",
                   "        extern  LIBA_one, LIBB_one, LIBC_two\n"
                   "        global  Sum\n"
                   "Sum:    call    LIBA_one\n"
                   "        mov     ecx, eax\n"
                   "        call    LIBB_one\n"
                   "        add     ecx, eax\n"
                   "        call    LIBC_two\n"
                   "        add     eax, ecx\n"
                   "        ret\n",
                   "MODULE LIBA LIBB LIBC\nIMPORT (LIBA) LIBA_one\nIMPORT (LIBB) LIBB_one\nIMPORT (LIBC) LIBC_two\n"
                   "EXPORT Sum"))
    return 1;
  const int loads = rounds * 20;
  std::vector<double> load_times;
  for (int i = 0; i < loads; ++i) {
    Clock::time_point start = Clock::now();
    loader::ModuleSet set =
        loader::gather_modules(dir.file("TOP.KRX"), {}, loader::ModuleRunner::kCodeBase, loader::ModuleRunner::kDataBase);
    loader::ModuleRunner top(set.modules[set.main()].bytes, set.modules[set.main()].code_base,
                             set.modules[set.main()].data_base);
    if (!loader::bind_modules(set, top).empty()) {
      std::fprintf(stderr, "TOP: an import is not provided\n");
      return 1;
    }
    top.load();
    load_times.push_back(seconds_since(start));
    if (i == 0 && top.call(top.image().exports.at("Sum") & 0x7FFFFFFFu) != 4) {
      std::fprintf(stderr, "TOP's Sum did not return 4\n");
      return 1;
    }
  }
  std::printf("Loading a module with three dependencies: median %.3f ms, fastest %.3f ms (%d loads)\n",
              median(load_times) * 1e3, *std::min_element(load_times.begin(), load_times.end()) * 1e3, loads);
  return 0;
}
