// One object file of a small valid link: the whole link of FUZZ.OBJ (the
// input) with HELPER.OBJ and CALC_OPS.OBJ. The input's hash picks, so that
// a replay makes the same choices: a memory budget of 6,000 to 30,000 bytes
// for half of the runs (cached blocks given back, pass 2 flushing its
// images early, memory running out), FUZZ.OBJ first or last (the first
// module's local symbols stay apart), MAP or FULLMAP.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  doriduz::fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doriduz::fuzz;
  const uint64_t h = input_hash(data, size);
  Files files;
  for (const char* name : {"HELPER.OBJ", "CALC_OPS.OBJ"}) files[name] = fixture(name);
  files["FUZZ.OBJ"] = std::string(reinterpret_cast<const char*>(data), size);
  files["LINK.DEF"] = std::string("DESCRIPTION \"Object fuzz\"\r\nOUTPUT OUT\r\n") +
                      ((h & 2) ? "INPUT HELPER CALC_OPS FUZZ\r\n" : "INPUT FUZZ HELPER CALC_OPS\r\n") +
                      "IMPORT Print puts base_value table\r\nEXPORT helper\r\n" +
                      ((h & 4) ? "FULLMAP\r\n" : "MAP\r\n") + "DEBUG\r\n";
  LinkOptions options;
  if (h & 1) options.memory_budget = 6000 + (h >> 8) % 24000;
  link_and_check(files, options);
  return 0;
}
