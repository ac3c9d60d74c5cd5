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
#include <vector>

namespace doriduz::omf {

struct DumpOptions {
  bool hex = false;  // the bytes of LEDATA and LIDATA records
  // A library member's dump: offsets counted from `base` (the member's
  // offset in its library), and no title line (the library's dump has its
  // own heading for each member).
  uint32_t base = 0;
  bool title = true;
  // DumpResult::records filled, for the JSON form (the text alone does not
  // keep every line twice).
  bool records = false;
};

// One record as the dump shows it, for the JSON form: its header, the
// lines of its decoded fields and what the linker refuses in it.
struct DumpedRecord {
  uint32_t offset = 0;  // of the type byte, counted from DumpOptions::base
  uint8_t type = 0;
  std::string name;      // "LEDATA32"; "" for a type the linker does not know
  uint16_t length = 0;   // the length field
  const char* checksum = "";  // "ok", "wrong" or "none"
  std::vector<std::string> fields;
  std::vector<std::string> malformed;
  std::string member;  // in a library: the member's module name
};

struct DumpResult {
  std::string text;
  int malformed = 0;  // records the linker refuses
  std::vector<DumpedRecord> records;  // with DumpOptions::records
  // Every malformed mark, as the text shows it ("malformed at 00001F: ...").
  std::vector<std::string> problems;
};

// The dump as one JSON object on one line: the file, its size and kind
// ("object" or "library"), every record, and the problems.
std::string dump_json(const DumpResult& r, const std::string& file_name, size_t size, bool library);

DumpResult dump_object(const uint8_t* data, size_t size, const std::string& file_name, const DumpOptions& options);

}  // namespace doriduz::omf
