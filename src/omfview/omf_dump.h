// The dump of an object file, record by record in file order, for omfdump
// and the tests. It walks the records with the linker's record front end
// and reads them as the linker's two passes do: the
// name, segment, group, public and external records as pass 1 reads them
// (which also builds the module's tables), the data and FIXUPP records as
// pass 2 reads them, with the whole tables at hand. A record the linker
// refuses is marked malformed with what is wrong and the linker's message
// number; the dump goes on behind it wherever the record boundaries allow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace doriduz::omf {

struct DumpOptions {
  bool hex = false;  // the bytes of LEDATA and LIDATA records
  // A library member's dump: offsets counted from `base` (the member's
  // offset in its library), and no title line (the library's dump has its
  // own heading for each member).
  uint32_t base = 0;
  bool title = true;
};

struct DumpResult {
  std::string text;
  int malformed = 0;  // records the linker refuses
};

DumpResult dump_object(const uint8_t* data, size_t size, const std::string& file_name, const DumpOptions& options);

}  // namespace doriduz::omf
