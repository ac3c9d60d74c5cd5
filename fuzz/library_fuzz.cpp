// A library of a small valid link: MAIN.OBJ wants helper, which the fuzzed
// library FUZZ.LIB is to hold (the seed holds HELPER.OBJ and CALC_OPS.OBJ).
// The input's hash picks, so that a replay makes the same choices: a memory
// budget of 6,000 to 30,000 bytes for half of the runs (members read
// through the block cache), the library named by LIBRARY or only by a
// default-library comment of MAIN.OBJ.
#include <cstddef>
#include <cstdint>
#include <string>

#include "harness.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  doriduz::fuzz::initialize();
  return 0;
}

namespace {

// MAIN.OBJ with a COMENT naming FUZZ as its default library, behind its
// THEADR.
std::string with_default_library(const std::string& object) {
  const std::string comment("\x88\x07\x00\x00\x9F" "FUZZ" "\x00", 8);
  size_t theadr = 3 + (static_cast<uint8_t>(object[1]) | static_cast<uint8_t>(object[2]) << 8);
  return object.substr(0, theadr) + comment + object.substr(theadr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace doriduz::fuzz;
  const uint64_t h = input_hash(data, size);
  Files files;
  const bool by_comment = (h & 2) != 0;
  files["MAIN.OBJ"] = by_comment ? with_default_library(fixture("MAIN.OBJ")) : fixture("MAIN.OBJ");
  files["FUZZ.LIB"] = std::string(reinterpret_cast<const char*>(data), size);
  files["LINK.DEF"] = std::string("DESCRIPTION \"Library fuzz\"\r\nOUTPUT OUT\r\nINPUT MAIN\r\n") +
                      (by_comment ? "" : "LIBRARY FUZZ\r\n") + "IMPORT Print\r\nEXPORT helper\r\nFULLMAP\r\nDEBUG\r\n";
  LinkOptions options;
  if (h & 1) options.memory_budget = 6000 + (h >> 8) % 24000;
  link_and_check(files, options);
  return 0;
}
