// elf2omf on an ELF object: the conversion, and when it succeeds the object
// it wrote, walked record by record and linked as the only input of a small
// link. A refusal ends with an error message last. A written object has
// sound records with true checksums up to its MODEND, and the linker reads
// it without finding it malformed (unresolved names and missing procedures
// are the input's business, not the converter's).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "elfconv/elfconv.h"
#include "harness.h"
#include "objread/omf_record.h"

namespace {

// Exit statuses of the linker's refusals of an object file's records. A
// module too large for its images (156, 36) is a clear refusal of the
// input's size, not of the converter's records.
bool malformed_object_status(int status) {
  return status == 4 || status == 5 || status == 6 || status == 11 || status == 12 || status == 20 ||
         status == 21 || status == 24 || status == 29 || status == 50 || (status >= 150 && status <= 153) ||
         status == 157 || status == 158 || (status >= 170 && status <= 177);
}

// Pass 2 reports its refusals of an object's records as ERRORs and goes on
// to status 100: they are found by the start of their lines.
bool malformed_object_report(const std::string& console) {
  static const char* const kStarts[] = {
      "Invalid ",           "Bad frame",        "Bad relative fixup mode", "FIXUPP record",
      "Fixup at offset",    "Fixup into iterated data", "Data record at", "Iterated data",
      "Unknown object record",
  };
  static const std::string kError = "\r\nERROR: ";
  for (size_t at = console.find(kError); at != std::string::npos; at = console.find(kError, at + 1)) {
    std::string line = console.substr(at + kError.size(), console.find('\r', at + kError.size()) - at - kError.size());
    for (const char* start : kStarts)
      if (line.rfind(start, 0) == 0) return true;
    // "<RECORD> record ends before its fields."
    size_t kind = 0;
    while (kind < line.size() && line[kind] >= 'A' && line[kind] <= 'Z') ++kind;
    if (kind > 0 && line.compare(kind, std::string::npos, " record ends before its fields.") == 0) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  doriduz::fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using doriduz::fuzz::broken_rule;
  using namespace doriduz;
  elfconv::Conversion c = elfconv::convert_elf(data, size, "fuzz.o");
  std::string messages;
  for (const elfconv::Message& m : c.messages) messages += m.text + "\n";
  if (!c.ok) {
    if (c.messages.empty() || c.messages.back().severity != elfconv::Severity::Error)
      broken_rule("a refused conversion without an error last", messages);
    return 0;
  }

  OmfRecordReader reader(c.object.data(), c.object.size());
  OmfRecord record;
  bool ended = false;
  while (reader.next(record)) {
    if (ended) broken_rule("a record after MODEND", messages);
    if (!record.known) broken_rule("a record of a type the linker does not know", messages);
    if (!record_checksum_ok(c.object.data() + record.offset, record.header.total_length()))
      broken_rule("a record with a wrong checksum", messages);
    ended = record.header.type == omf::MODEND || record.header.type == omf::MODEND32;
  }
  if (reader.fault() != OmfRecordFault::None || !ended) broken_rule("records cut short or no MODEND", messages);

  fuzz::Files files;
  files["FUZZ.OBJ"] = std::string(c.object.begin(), c.object.end());
  // The names the C example and the seeds leave to other modules.
  files["LINK.DEF"] =
      "DESCRIPTION \"Converted\"\r\nOUTPUT OUT\r\nINPUT FUZZ\r\n"
      "IMPORT puts printf console_width op_name apply shuffle\r\nMAP\r\n";
  fuzz::Outcome o = fuzz::link_and_check(files, {});
  // A symbol name may hold a line break and "ERROR: " itself: such an
  // input's console is not searched.
  const bool names_may_forge = std::string_view(reinterpret_cast<const char*>(data), size).find("ERROR: ") !=
                               std::string_view::npos;
  if (malformed_object_status(o.status) || (!names_may_forge && malformed_object_report(o.console)))
    broken_rule("the linker refused a converted object", o.console);
  return 0;
}
