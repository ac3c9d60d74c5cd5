// omfdump on an object file or a library (an input that starts with 0xF0):
// every record printed, with and without the bytes of the data records
// (-x), and as JSON. Beyond ending at all: the same bytes give
// the same dump and the same count of malformed records, and the bytes of
// the data records change neither that count nor the rest of the dump's
// length downwards; the JSON form is one object on one line.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "omflib/library.h"
#include "omfview/library_dump.h"
#include "omfview/omf_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using doriduz::fuzz::broken_rule;
  using namespace doriduz::omf;
  auto dump = doriduz::omflib::looks_like_library(data, size) ? dump_library : dump_object;
  DumpResult plain = dump(data, size, "FUZZ.OBJ", {});
  DumpResult hex = dump(data, size, "FUZZ.OBJ", {.hex = true});
  DumpResult again = dump(data, size, "FUZZ.OBJ", {});
  if (again.text != plain.text || again.malformed != plain.malformed)
    broken_rule("two dumps of the same bytes differ", plain.text);
  if (hex.malformed != plain.malformed) broken_rule("the data bytes changed the count of malformed records", hex.text);
  if (hex.text.size() < plain.text.size()) broken_rule("the dump with the data bytes is shorter", hex.text);
  DumpResult with_records = dump(data, size, "FUZZ.OBJ", {.records = true});
  if (with_records.text != plain.text) broken_rule("keeping the records changed the dump", with_records.text);
  const std::string json = dump_json(with_records, "FUZZ.OBJ", size, dump == dump_library);
  if (json.find('\n') != std::string::npos || json.rfind("{\"file\":", 0) != 0 || json.back() != '}')
    broken_rule("the JSON dump is not one object on one line", json);
  return 0;
}
