// The structural rules of a module file, checked on what the reader found:
// the header's texts and blocks, the blocks back to back in the order the
// linker lays them, the file ending with its last block, and every place,
// export and debug record inside its image.
#include <cstdio>

#include "krxfile/krxfile.h"

namespace doriduz::krx {

namespace {

// Takes a module the reader has already parsed and returns its rule violations as one flat list.
// check_module builds a Checker for a single call; run copies the reader's problems in first, then
// header_texts, block_order and places append to the same out_ vector, so the order of the calls
// is the order of the report. A file shorter than the fixed part gets only the signature test,
// because its missing fields are zero padding. An empty list means that no rule was broken.
constexpr uint64_t kImageLimit = 0x40000000;  // table words keep flags in bits 30 and 31

// Pads to at least eight digits and grows for larger values: a full 64-bit value takes 18
// characters and the terminator, which b holds.
std::string hex(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
  return b;
}

class Checker {
 public:
  explicit Checker(const Module& m) : m_(m), h_(m.header) {}
  std::vector<Problem> run();

 private:
  // The false leaves `unreadable` unset: these bytes were read, they only break a rule.
  void add(const std::string& text) { out_.push_back({false, text}); }
  void header_texts();
  void block_order();
  void places(const Tables& t, const std::string& prefix, uint64_t code_length, uint64_t data_length);

  // References, not copies, so the module must outlive the Checker.
  const Module& m_;
  const Header& h_;
  std::vector<Problem> out_;
};

void Checker::header_texts() {
  if (!h_.signature_ok) add("the signature is not \"Korvane Loadable Module\" and 0x1A");
  if (h_.field(kFormatVersion) != kModuleFormat)
    add("the format version is " + std::to_string(h_.field(kFormatVersion)) + ", not 4");
  // Tests the length byte as stored, not the size of module_name, which the reader cuts at 13
  // characters.
  if (h_.module_name_length < 1 || h_.module_name_length > 12)
    add("the module name has " + std::to_string(h_.module_name_length) + " characters (1 to 12 allowed)");
  // The field is a length byte and 13 characters. With a length of 5 the loop covers the 8 bytes
  // at kModuleName + 6 to + 13; a length of 13 or more leaves nothing to look at.
  for (uint32_t i = kModuleName + 1 + h_.module_name_length; i < kModuleName + 14 && i < h_.fixed.size(); ++i)
    if (h_.fixed[i] != 0) {
      add("the module name field holds a non-zero byte behind the name (at " + hex(i) + ")");
      break;
    }
  if (h_.description_length < 1 || h_.description_length > 127)
    add("the description has " + std::to_string(h_.description_length) + " characters (1 to 127 allowed)");
  if (h_.field(kUninitializedDataLength) != 0)
    add("the uninitialized data length is " + std::to_string(h_.field(kUninitializedDataLength)) + ", not 0");
  // After a failed read the remaining fields are 0 or empty, and testing them would report faults
  // that only follow from the failure, such as a wrong old thread name.
  if (!h_.variable_ok) return;
  if (h_.reserved != 0) add("the reserved word behind the stack size is " + hex(h_.reserved) + ", not 0");
  if (h_.old_thread_name != " LONG") add("the old thread name is not \" LONG\"");
  if (h_.screen_name_length > 71)
    add("the screen name has " + std::to_string(h_.screen_name_length) + " characters (at most 71)");
  if (h_.thread_name_length > 17)
    add("the thread name has " + std::to_string(h_.thread_name_length) + " characters (at most 17)");
  const VersionBlock& v = h_.version;
  if (v.present) {
    if (v.minor > 99) add("the minor version is " + std::to_string(v.minor) + " (at most 99)");
    if (v.revision > 26) add("the revision is " + std::to_string(v.revision) + " (at most 26)");
    if (v.month < 1 || v.month > 12) add("the date's month is " + std::to_string(v.month) + " (1 to 12)");
    if (v.day < 1 || v.day > 31) add("the date's day is " + std::to_string(v.day) + " (1 to 31)");
  }
  if (h_.has_copyright && h_.copyright.size() > 253)
    add("the copyright text has " + std::to_string(h_.copyright.size()) + " characters (at most 253)");
  // The words from offset 96 to the end of the block are reserved. Only the first non-zero one is
  // reported, so a block full of garbage gives one line.
  if (h_.extended_position != 0)
    for (uint32_t off = 96; off < kExtendedHeaderLength; off += 4)
      if (h_.extended_field(off) != 0) {
        add("the extended header's reserved word at block offset " + std::to_string(off) + " is not 0");
        break;
      }
  for (const StampBlock& s : h_.stamps) {
    if (s.block_length != 16)
      add("the stamp block at " + hex(s.position) + " gives the length " + std::to_string(s.block_length) +
          ", not 16");
    // npos comes back for a stamp of nothing but spaces and for an empty string alike.
    if (s.stamp.find_first_not_of(' ') == std::string::npos)
      add("the stamp block at " + hex(s.position) + " has an empty stamp");
  }
  // Without an extended header parsed_length is merely where reading stopped, so it is compared
  // only when that header was found.
  if (h_.extended_position != 0 && h_.parsed_length != h_.field(kCodeImageOffset))
    add("the header ends at " + hex(h_.parsed_length) + " but the code image offset is " +
        hex(h_.field(kCodeImageOffset)));
}

// Every block begins where the one before it ends, in the linker's order,
// lies inside the file, and the file ends with the last block.
void Checker::block_order() {
  // The header block never moves this value; the chain starts where the fixed part says the code
  // image begins.
  uint64_t expected = h_.field(kCodeImageOffset);
  for (const Block& b : m_.blocks) {
    if (!b.present) continue;
    if (b.key != "header" && b.offset != expected)
      add("the " + b.kind + (b.stamp.empty() ? "" : " \"" + b.stamp + "\"") + " block begins at " + hex(b.offset) +
          " instead of " + hex(expected) + ", where the block before it ends");
    if (b.offset + b.length > m_.file_size)
      add("the " + b.kind + " block at " + hex(b.offset) + " (" + std::to_string(b.length) +
          " bytes) passes the end of the file (" + std::to_string(m_.file_size) + " bytes)");
    // Continues from the block's real end, not from where it should have ended, so one gap gives
    // one message and not one for each later block. A block at 0x200 with 0x100 bytes makes 0x300
    // the next expected offset.
    if (b.key != "header") expected = b.offset + b.length;
  }
  // Catches both extra bytes behind the last block and a file that stops before its end.
  if (expected != m_.file_size)
    add("the file is " + std::to_string(m_.file_size) + " bytes long but its last block ends at " +
        std::to_string(expected));
  for (const char* which : {"code", "data"}) {
    uint32_t length = h_.field(which[0] == 'c' ? kCodeImageLength : kDataImageLength);
    // Offsets in table words have 30 bits, so an image of exactly 2^30 bytes is still fully
    // addressable: its last byte is at 0x3FFFFFFF.
    if (length > kImageLimit)
      add(std::string("the ") + which + " image is " + std::to_string(length) + " bytes long (at most 2^30)");
  }
}

void Checker::places(const Tables& t, const std::string& prefix, uint64_t code_length, uint64_t data_length) {
  // A table read from the wrong place yields a violation per entry: the
  // first ones are listed, the rest counted in one line.
  constexpr size_t kListed = 20;
  // Counting from here gives each call its own allowance of 20, whatever is already in out_.
  size_t before = out_.size(), dropped = 0;
  auto add = [&](const std::string& text) {
    if (out_.size() - before < kListed)
      out_.push_back({false, text});
    else
      ++dropped;
  };
  auto image = [&](bool code) { return code ? "code" : "data"; };
  // The sum is made in 64 bits, so a large offset cannot wrap round into range. A place needs its
  // four bytes inside: in an image of 0x100 bytes 0xFC passes and 0xFD fails. Exports and debug
  // records pass size 0, so an address equal to the image's length is accepted.
  auto inside = [&](bool code, uint64_t offset, uint64_t size) {
    return offset + size <= (code ? code_length : data_length);
  };
  for (const Relocation& r : t.relocations)
    if (!inside(r.place_in_code(), r.offset(), 4))
      add(prefix + "relocation place " + image(r.place_in_code()) + ":" + hex(r.offset()) + " lies outside its image");
  for (const Import& imp : t.imports) {
    if (imp.name.empty()) add(prefix + "import at " + hex(imp.position) + " has an empty name");
    // Uses the count in the record, so an import whose places were cut off by the end of the file
    // is not reported as having none.
    if (imp.place_count == 0) add(prefix + "import " + imp.name + " has no places");
    for (const ImportPlace& p : imp.places)
      if (!inside(p.in_code(), p.offset(), 4))
        add(prefix + "import " + imp.name + ": place " + image(p.in_code()) + ":" + hex(p.offset()) +
            " lies outside its image");
  }
  for (const Export& e : t.exports) {
    if (e.name.empty()) add(prefix + "export at " + hex(e.position) + " has an empty name");
    if (!inside(e.in_code(), e.value(), 0))
      add(prefix + "export " + e.name + " (" + image(e.in_code()) + ":" + hex(e.value()) + ") lies outside its image");
  }
  for (const DebugRecord& d : t.debug_records) {
    if (d.name.empty()) add(prefix + "debug record at " + hex(d.position) + " has an empty name");
    // An unknown kind names no image, so its value gets no range test; kind 3 is absolute and has
    // no image either.
    if (d.kind != 0 && d.kind != 1 && d.kind != 3)
      add(prefix + "debug record " + d.name + " has the kind " + std::to_string(d.kind) + " (0, 1 or 3 allowed)");
    else if (d.kind != 3 && !inside(d.kind == 1, d.value, 0))
      add(prefix + "debug record " + d.name + " (" + image(d.kind == 1) + ":" + hex(d.value) +
          ") lies outside its image");
  }
  // Pushed directly, because the local add would count this line as dropped too. With 50 faults,
  // 20 are listed and this line says 30.
  if (dropped)
    out_.push_back({false, "and " + std::to_string(dropped) + " more faults in the " + prefix + "tables"});
}

std::vector<Problem> Checker::run() {
  for (const Problem& p : m_.problems) out_.push_back(p);
  if (m_.file_size < kFixedPartLength) {
    if (!h_.signature_ok) add("the signature is not \"Korvane Loadable Module\" and 0x1A");
    return out_;
  }
  header_texts();
  block_order();
  uint32_t code_length = h_.field(kCodeImageLength);
  places(m_.tables, "", code_length, h_.field(kDataImageLength));
  for (const std::string& d : m_.tables.dependencies)
    if (d.empty()) add("a module dependency has an empty name");
  // The shared library's entries are measured against its own code and data lengths, taken from
  // the extended header, not against the module's.
  if (m_.has_shared)
    places(m_.shared, "shared library's ", h_.extended_field(44), h_.extended_field(52));
  for (auto [name, field] : {std::pair{"start", kStartProcedure}, std::pair{"exit", kExitProcedure}}) {
    // A procedure needs at least one byte of code behind its address, so an offset equal to the
    // length fails here, unlike an export's.
    if (h_.field(field) >= code_length)
      add(std::string("the ") + name + " procedure " + hex(h_.field(field)) + " lies outside the code image");
  }
  // Zero means that there is no check procedure; for start and exit it is an ordinary offset.
  if (h_.field(kCheckProcedure) != 0 && h_.field(kCheckProcedure) >= code_length)
    add("the check procedure " + hex(h_.field(kCheckProcedure)) + " lies outside the code image");
  return out_;
}

}  // namespace

std::vector<Problem> check_module(const Module& m) { return Checker(m).run(); }

}  // namespace doriduz::krx
