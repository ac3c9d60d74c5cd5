// Pass 1 throughput: 2,000 object modules with 50 publics and 50 externals
// each (every module refers to the publics of the next one), read and then
// laid out and bound. Prints the time of each phase; not a test.
//
//   build/bench/pass1_bench [modules]
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <string>

#include "common/diagnostics.h"
#include "objread/objread.h"
#include "support/object_inputs.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

using namespace doriduz;
using namespace doriduz::test;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Processor time of this process (user and system), which a busy machine
// does not inflate the way it inflates the wall clock.
double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

std::string public_name(int module, int k) { return "module" + std::to_string(module) + "_public" + std::to_string(k); }

}  // namespace

int main(int argc, char** argv) {
  const int modules = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int per_module = 50;
  TempDir dir;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < modules; ++i) {
    OmfFile o;
    o.theadr(std::string("m").append(std::to_string(i)).append(".asm"))
        .lnames({"", "_TEXT", "CODE", "_DATA", "DATA", "DGROUP"});
    o.segdef({.align = 3, .length = 0x400, .name_index = 2, .class_index = 3});
    o.segdef({.align = 5, .length = 0x100, .name_index = 4, .class_index = 5});
    o.grpdef(6, {2});
    PubDef pub{.segment = 1};
    for (int k = 0; k < per_module; ++k) pub.names.push_back({public_name(i, k), static_cast<uint32_t>(k * 16)});
    o.pubdef(pub);
    std::vector<std::string> ext;
    for (int k = 0; k < per_module; ++k) ext.push_back(public_name((i + 1) % modules, k));
    o.extdef(ext);
    o.ledata(1, 0, std::vector<uint8_t>(0x400, 0x90));
    o.modend();
    o.write(dir.file(std::string("M").append(std::to_string(i)).append(".OBJ")));
  }
  std::printf("wrote %d modules in %.3f s\n", modules, seconds_since(start));

  LinkState st;
  std::string console;
  st.run.console_capture = &console;
  st.settings.name_length_limit = 31;
  init_object_reader(st);
  for (int i = 0; i < modules; ++i) add_input_module(st, std::string("m").append(std::to_string(i)), dir.path() + "/");

  start = std::chrono::steady_clock::now();
  double cpu_start = cpu_seconds();
  int result = link_pass1(st);
  double pass1 = seconds_since(start);
  double pass1_cpu = cpu_seconds() - cpu_start;
  start = std::chrono::steady_clock::now();
  if (result == 0) {
    close_pass1(st);
  }
  double closing = seconds_since(start);

  size_t symbols = st.tables.symbol_store.size();
  std::printf("pass 1: %.3f s (processor %.3f s), closing steps: %.3f s\n", pass1, pass1_cpu, closing);
  std::printf("%zu symbols, %zu segments, code image %u bytes, data image %u bytes\n", symbols,
              st.tables.segment_store.size(), st.tables.code_image_size, st.tables.data_image_size);
  if (result != 0 || !console.empty() || symbols != static_cast<size_t>(modules) * per_module) {
    std::printf("unexpected result %d: %s\n", result, console.c_str());
    return 1;
  }
  return 0;
}
