// elf2omf's archive mode on an ar archive: every member converted and the
// library written. A refusal ends with an error message last; a library
// that is written has a sound header, and its dictionary gives every entry
// and finds every one by its own name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "elfconv/archive.h"
#include "harness.h"
#include "omflib/library.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  doriduz::fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using doriduz::fuzz::broken_rule;
  using namespace doriduz;
  elfconv::LibraryConversion c = elfconv::convert_to_library({{"fuzz.a", data, size}});
  std::string messages;
  for (const elfconv::PlacedMessage& m : c.messages) messages += m.where + ": " + m.message.text + "\n";
  if (!c.ok) {
    if (c.messages.empty() || c.messages.back().message.severity != elfconv::Severity::Error)
      broken_rule("a refused archive without an error last", messages);
    if (!c.library.empty()) broken_rule("a refused archive with a library", messages);
    return 0;
  }
  const auto* lib = reinterpret_cast<const uint8_t*>(c.library.data());
  omflib::LibraryHeader header;
  if (omflib::read_library_header(lib, c.library.size(), header) != omflib::LibraryFault::None)
    broken_rule("a written library whose header does not read", messages);
  omflib::Dictionary dictionary(lib + header.dictionary_offset, header);
  std::vector<omflib::Dictionary::Entry> entries;
  if (!dictionary.entries(entries)) broken_rule("a written dictionary with a damaged entry", messages);
  for (const omflib::Dictionary::Entry& e : entries) {
    uint16_t page = 0;
    if (dictionary.find(e.name, page) != omflib::Dictionary::Result::Found)
      broken_rule("a dictionary entry not found by its name", messages);
  }
  return 0;
}
