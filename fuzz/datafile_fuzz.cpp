// Placed data files: a valid link that places FUZZ.DAT, the input less its
// first byte. That byte picks how (its value modulo 4): 0 as the message
// file, 1 as the shared library module, 2 as both, 3 as custom, help, XDC
// and stamped data beside the fixtures' message file and shared library.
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
  if (size == 0) return 0;
  static const char* const kPlacements[] = {
      "MESSAGES FUZZ.DAT\r\n",
      "SHARELIB FUZZ.DAT\r\n",
      "MESSAGES FUZZ.DAT\r\nSHARELIB FUZZ.DAT\r\n",
      ("CUSTOM FUZZ.DAT\r\nHELP FUZZ.DAT\r\nXDCDATA FUZZ.DAT\r\nSTAMPEDDATA \"FUZZSTMP\" FUZZ.DAT\r\n"
       "MESSAGES MSG.MSG\r\nSHARELIB SHARED.KRX\r\n"),
  };
  Files files;
  for (const char* name : {"MAIN.OBJ", "HELPER.OBJ", "MSG.MSG", "SHARED.KRX"}) files[name] = fixture(name);
  files["FUZZ.DAT"] = std::string(reinterpret_cast<const char*>(data) + 1, size - 1);
  files["LINK.DEF"] = std::string("DESCRIPTION \"Data file fuzz\"\r\nOUTPUT OUT\r\nINPUT MAIN HELPER\r\n"
                                  "IMPORT Print\r\nEXPORT helper\r\nMAP\r\nDEBUG\r\n") +
                      kPlacements[data[0] % 4];
  link_and_check(files, {});
  return 0;
}
