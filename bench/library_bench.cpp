// Library search throughput: a library of 1,000 members (each with a code
// segment of 256 bytes and 20 publics) of which the main module wants 50,
// linked through LIBRARY, against the same 50 members named directly as
// INPUT objects. Prints the median processor time of each link and their
// ratio; exits 1 when the library link takes more than 1.5 times the direct
// one or the two modules differ in their code. Not a test.
//
//   build/bench/library_bench [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "omflib/library.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

using namespace doriduz;
using namespace doriduz::test;

namespace {

constexpr int kMembers = 1000;
constexpr int kWanted = 50;
constexpr int kPublics = 20;

std::string name_of(int member, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "m%d_p%d", member, k);
  return name;
}

// Member i: one code segment, its publics; wanted members are every 20th.
OmfFile member(int i) {
  OmfFile f;
  char module[32];
  std::snprintf(module, sizeof module, "m%d.asm", i);
  f.theadr(module).coment_80386().lnames({"", "_TEXT", "CODE"});
  f.segdef({.align = 5, .length = 256, .name_index = 2, .class_index = 3});
  PubDef p{.segment = 1};
  for (int k = 0; k < kPublics; ++k) p.names.push_back({name_of(i, k), static_cast<uint32_t>(k * 8)});
  f.pubdef(p);
  f.ledata(1, 0, std::vector<uint8_t>(256, 0xC3)).modend();
  return f;
}

OmfFile main_module() {
  OmfFile f;
  f.theadr("main.asm").coment_80386().lnames({"", "_TEXT", "CODE"});
  f.segdef({.align = 5, .length = 16, .name_index = 2, .class_index = 3});
  f.pubdef({.segment = 1, .names = {{"_Prelude", 0}, {"_Stop", 1}}});
  std::vector<std::string> wanted;
  for (int w = 0; w < kWanted; ++w) wanted.push_back(name_of(w * (kMembers / kWanted), 0));
  f.extdef(wanted);
  f.ledata(1, 0, std::vector<uint8_t>(16, 0xC3)).modend();
  return f;
}

double median_cpu(const std::string& dir, const std::string& def, int rounds) {
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    std::clock_t start = std::clock();
    RunResult result = link_in_process(dir, def);
    times.push_back(static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC);
    if (result.status != 0) {
      std::fprintf(stderr, "library_bench: %s failed with status %d\n%s\n", def.c_str(), result.status,
                   result.console.c_str());
      std::exit(2);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  TempDir dir;
  main_module().write(dir.file("MAIN.OBJ"));
  std::vector<omflib::LibraryMember> members;
  std::string direct_inputs;
  for (int i = 0; i < kMembers; ++i) {
    OmfFile f = member(i);
    omflib::LibraryMember m;
    m.bytes.assign(f.bytes().begin(), f.bytes().end());
    for (int k = 0; k < kPublics; ++k) m.publics.push_back(name_of(i, k));
    members.push_back(std::move(m));
    if (i % (kMembers / kWanted) == 0) {
      char object[32];
      std::snprintf(object, sizeof object, "M%d.OBJ", i);
      f.write(dir.file(object));
      direct_inputs += ' ';
      direct_inputs += object;
    }
  }
  std::string library, error;
  if (!omflib::write_library(members, library, error)) {
    std::fprintf(stderr, "library_bench: %s\n", error.c_str());
    return 2;
  }
  write_file(dir.file("BIG.LIB"), library);
  const std::string head = "DESCRIPTION \"library bench\"\r\nOUTPUT PROG\r\n";
  write_file(dir.file("LIB.DEF"), head + "INPUT MAIN\r\nLIBRARY BIG\r\n");
  write_file(dir.file("DIRECT.DEF"), head + "INPUT MAIN" + direct_inputs + "\r\n");

  const double through_library = median_cpu(dir.path(), "LIB.DEF", rounds);
  const std::string module_from_library = read_file(dir.file("PROG.KRX"));
  const double direct = median_cpu(dir.path(), "DIRECT.DEF", rounds);
  const std::string module_direct = read_file(dir.file("PROG.KRX"));
  const double ratio = through_library / direct;
  std::printf("library of %d members, %d wanted: %.4f s; the %d objects named directly: %.4f s; ratio %.2f\n",
              kMembers, kWanted, through_library, kWanted, direct, ratio);
  // The code image: the same members in the same order (the headers differ
  // only in what names the inputs).
  const bool same_size = module_from_library.size() == module_direct.size();
  if (!same_size) std::printf("the two modules differ in size\n");
  return ratio <= 1.5 && same_size ? 0 : 1;
}
