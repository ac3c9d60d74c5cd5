// Reading a module file: every field through a bounds check against the
// file's size, every table walked record by record from the offset its
// header field gives, never further than the end of the file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "common/bytes.h"
#include "common/regular_file.h"
#include "krxfile/krxfile.h"

namespace doriduz::krx {

// Builds a Module from a module file's bytes: header fields, tables, and a list of blocks with
// offset and length. run() sets the order: the fixed part comes first because the table offsets
// stand in it, and the block list last because it needs the table ends found on the way. A read
// that fails does not throw. It leaves a problem in the Module beside what was read so far, marked
// as cut off by the end of the file or as having an unexpected form. The functions behind the
// reader turn types, flags and versions into text and load the bytes from disk.
const Field kFixedFields[] = {
    {"format_version", "Format version", kFormatVersion},
    {"code_image_offset", "Code image offset", kCodeImageOffset},
    {"code_image_length", "Code image length", kCodeImageLength},
    {"data_image_offset", "Data image offset", kDataImageOffset},
    {"data_image_length", "Data image length", kDataImageLength},
    {"uninitialized_data_length", "Uninitialized data length", kUninitializedDataLength},
    {"custom_data_offset", "Custom data offset", kCustomDataOffset},
    {"custom_data_length", "Custom data length", kCustomDataLength},
    {"dependency_offset", "Dependency table offset", kDependencyOffset},
    {"dependency_count", "Dependency count", kDependencyCount},
    {"relocation_offset", "Relocation table offset", kRelocationOffset},
    {"relocation_count", "Relocation count", kRelocationCount},
    {"import_offset", "Import table offset", kImportOffset},
    {"import_count", "Import count", kImportCount},
    {"export_offset", "Export table offset", kExportOffset},
    {"export_count", "Export count", kExportCount},
    {"debug_offset", "Debug records offset", kDebugOffset},
    {"debug_count", "Debug record count", kDebugCount},
    {"start_procedure", "Start procedure", kStartProcedure},
    {"exit_procedure", "Exit procedure", kExitProcedure},
    {"check_procedure", "Check procedure", kCheckProcedure},
    {"module_type", "Module type", kModuleType},
    {"module_flags", "Module flags", kModuleFlags},
};
// Taken here, where the initialiser fixes the array's size; a declaration without a bound would
// not allow sizeof.
const size_t kFixedFieldCount = sizeof kFixedFields / sizeof kFixedFields[0];

// Offsets count from the first byte of the extended header. Its 8-byte mark "MeSsAgEs" stands
// there, so the first field is at 8 and each next one 4 further on. list_blocks() and run() use
// the same offsets as plain numbers (40 to 92 for the shared library), so a change here has to be
// made there too.
const Field kExtendedFields[] = {
    {"language", "Language", 8},
    {"message_offset", "Message file offset", 12},
    {"message_length", "Message file length", 16},
    {"message_count", "Message count", 20},
    {"help_offset", "Help file offset", 24},
    {"help_length", "Help file length", 28},
    {"xdc_offset", "XDC data offset", 32},
    {"xdc_length", "XDC data length", 36},
    {"shared_code_offset", "Shared code offset", 40},
    {"shared_code_length", "Shared code length", 44},
    {"shared_data_offset", "Shared data offset", 48},
    {"shared_data_length", "Shared data length", 52},
    {"shared_relocation_offset", "Shared relocation offset", 56},
    {"shared_relocation_count", "Shared relocation count", 60},
    {"shared_import_offset", "Shared import offset", 64},
    {"shared_import_count", "Shared import count", 68},
    {"shared_export_offset", "Shared export offset", 72},
    {"shared_export_count", "Shared export count", 76},
    {"shared_debug_offset", "Shared debug offset", 80},
    {"shared_debug_count", "Shared debug count", 84},
    {"shared_start_procedure", "Shared start procedure", 88},
    {"shared_exit_procedure", "Shared exit procedure", 92},
    {"reserved_1", "Reserved", 96},
    {"reserved_2", "Reserved", 100},
    {"reserved_3", "Reserved", 104},
    {"reserved_4", "Reserved", 108},
    {"reserved_5", "Reserved", 112},
    {"reserved_6", "Reserved", 116},
    {"reserved_7", "Reserved", 120},
};
const size_t kExtendedFieldCount = sizeof kExtendedFields / sizeof kExtendedFields[0];

// A field that does not lie wholly inside the stored bytes reads as 0, so a caller cannot tell it
// from a field that holds 0.
uint32_t Header::field(uint32_t offset) const {
  return offset + 4 <= fixed.size() ? load_le32(fixed.data() + offset) : 0;
}

// `extended` is filled only once the "MeSsAgEs" mark was found. Without it each of these fields
// reads 0, which makes the shared library, message, help and XDC parts count as absent.
uint32_t Header::extended_field(uint32_t block_offset) const {
  return block_offset + 4 <= extended.size() ? load_le32(extended.data() + block_offset) : 0;
}

namespace {

// Pads to at least 8 digits and grows for larger values: 0x1F gives 0x0000001F. The longest
// result, 16 digits with prefix and NUL, is 19 characters and fits the buffer.
std::string hex(uint64_t v) {
  char b[24];
  snprintf(b, sizeof b, "0x%08llX", static_cast<unsigned long long>(v));
  return b;
}

// The file, read only through bounds-checked accessors.
class FileView {
 public:
  FileView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t size() const { return size_; }
  // The first test keeps `size_ - at` from wrapping, and comparing `n` with the rest avoids a sum
  // `at + n` that could overflow. With 100 bytes, at 96 a length of 4 fits and 5 does not; a
  // length of 0 still fits at 100.
  bool has(uint64_t at, uint64_t n) const { return at <= size_ && n <= size_ - at; }
  // Like le32() and text(), leaves `v` untouched when it returns false.
  bool u8(uint64_t at, uint8_t& v) const {
    if (!has(at, 1)) return false;
    v = data_[at];
    return true;
  }
  bool le32(uint64_t at, uint32_t& v) const {
    if (!has(at, 4)) return false;
    v = load_le32(data_ + at);
    return true;
  }
  bool text(uint64_t at, uint64_t n, std::string& v) const {
    if (!has(at, n)) return false;
    v.assign(reinterpret_cast<const char*>(data_ + at), static_cast<size_t>(n));
    return true;
  }
  bool equals(uint64_t at, std::string_view s) const {
    return has(at, s.size()) && memcmp(data_ + at, s.data(), s.size()) == 0;
  }
  // Makes no check of its own. Callers first make sure the bytes are there, with has() or a loop
  // limit that is no larger than the file.
  const uint8_t* at(uint64_t offset) const { return data_ + offset; }

 private:
  // Borrowed from the caller, so the bytes must outlive the view.
  const uint8_t* data_;
  size_t size_;
};

// Good for one run: run() moves the collected Module out of `m_`.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : f_(data, size) { m_.file_size = size; }
  Module run();

 private:
  // The flag marks data cut off by the end of the file. The size report copies only problems that
  // have it set.
  void unreadable(const std::string& text) { m_.problems.push_back({true, text}); }
  // For bytes that are present but do not have the expected form. The size report leaves these
  // out.
  void fault(const std::string& text) { m_.problems.push_back({false, text}); }

  void read_fixed_part();
  void read_variable_part();
  void read_stamp_blocks();
  void read_tables(Tables& t, const char* prefix, uint32_t relocation_offset, uint32_t relocation_count,
                   uint32_t import_offset, uint32_t import_count, uint32_t export_offset, uint32_t export_count,
                   uint32_t debug_offset, uint32_t debug_count);
  bool read_name(uint64_t& p, std::string& name);
  void list_blocks();

  FileView f_;
  Module m_;
};

// The buffer is zeroed to its full length before the file's bytes are copied in, so fields a short
// file lacks read as 0.
void Reader::read_fixed_part() {
  Header& h = m_.header;
  size_t have = static_cast<size_t>(std::min<uint64_t>(f_.size(), kFixedPartLength));
  h.fixed.assign(kFixedPartLength, 0);
  // An empty file may come with a null pointer, which memcpy must not be given even for a length
  // of 0.
  if (have) memcpy(h.fixed.data(), f_.at(0), have);
  h.signature.assign(reinterpret_cast<const char*>(h.fixed.data()), std::min<size_t>(have, 24));
  // A wrong signature adds no problem here and does not stop the reading; only `signature_ok`
  // tells of it. A file with fewer than 24 bytes cannot match, since the lengths differ.
  h.signature_ok = h.signature == std::string_view(kModuleSignature, 24);
  if (have < kFixedPartLength) {
    unreadable("the file is " + std::to_string(f_.size()) + " bytes long, shorter than the fixed part of the header (" +
               std::to_string(kFixedPartLength) + " bytes)");
    return;
  }
  // The length byte is kept as the file gives it, while the name itself is cut to 13 characters: a
  // byte of 200 leaves 200 here and 13 characters in `module_name`.
  h.module_name_length = h.fixed[kModuleName];
  h.module_name.assign(reinterpret_cast<const char*>(h.fixed.data() + kModuleName + 1),
                       std::min<size_t>(h.module_name_length, 13));
  // Only the length is taken here. The text starts right behind the fixed part, where
  // read_variable_part() begins.
  h.description_length = h.fixed[kDescription];
}

// The description and everything behind it up to the extended header.
void Reader::read_variable_part() {
  Header& h = m_.header;
  // `p` moves on only after a piece was read, so a failure message gives the start of the piece
  // that was cut off.
  uint64_t p = kFixedPartLength;
  // Captures `p` by reference to report the position at the time of the failure. It returns
  // nothing, which lets `return fail(...)` leave the method in one statement.
  auto fail = [&](const char* what) {
    unreadable(std::string("the file ends inside the header's ") + what + " (at " + hex(p) + ")");
  };
  if (!f_.text(p, h.description_length, h.description)) return fail("description");
  p += h.description_length;
  uint8_t nul;
  if (!f_.u8(p, nul)) return fail("description");
  // A wrong end byte is noted, but it is stepped over all the same and reading goes on behind it.
  if (nul != 0) fault("the description is not followed by a NUL byte (at " + hex(p) + ")");
  p += 1;
  if (!f_.le32(p, h.stack_size) || !f_.le32(p + 4, h.reserved)) return fail("stack size");
  p += 8;
  if (!f_.text(p, 5, h.old_thread_name)) return fail("old thread name");
  p += 5;
  // Screen and thread names: length byte, text, NUL.
  for (auto [text, length, what] : {std::tuple{&h.screen_name, &h.screen_name_length, "screen name"},
                                    std::tuple{&h.thread_name, &h.thread_name_length, "thread name"}}) {
    // The order of the tests matters: the length byte has to be read before it can place the text
    // and the NUL. With a length of 4 the text is at p + 1 to p + 4, the NUL at p + 5, and the
    // next piece at p + 6.
    if (!f_.u8(p, *length) || !f_.text(p + 1, *length, *text) || !f_.u8(p + 1 + *length, nul)) return fail(what);
    if (nul != 0) fault(std::string("the ") + what + " is not followed by a NUL byte (at " + hex(p + 1 + *length) + ")");
    p += 2u + *length;
  }
  // Checks the whole block at once: an 8-byte mark and six 4-byte words. That is why the results
  // of the reads below can be ignored.
  if (!f_.has(p, 32)) return fail("version block");
  h.version.present = f_.equals(p, "VeRsIoN#");
  // Without the mark the 32 bytes are still read as version words and skipped, so the later parts
  // are looked for at the same place either way.
  if (!h.version.present) fault("no \"VeRsIoN#\" block where the header's version belongs (at " + hex(p) + ")");
  uint32_t* version_fields[] = {&h.version.major, &h.version.minor, &h.version.revision,
                                &h.version.year,  &h.version.month, &h.version.day};
  for (int i = 0; i < 6; ++i) f_.le32(p + 8 + 4 * i, *version_fields[i]);
  p += 32;
  // This block is optional: without its mark `p` stays where it is. The mark is 10 bytes, so the
  // length byte is at p + 10 and the text at p + 11. With 20 characters the NUL is at p + 31 and
  // the next part at p + 32.
  if (f_.equals(p, "CoPyRiGhT=")) {
    uint8_t n;
    if (!f_.u8(p + 10, n) || !f_.text(p + 11, n, h.copyright) || !f_.u8(p + 11 + n, nul)) return fail("copyright");
    h.has_copyright = true;
    if (nul != 0) fault("the copyright text is not followed by a NUL byte (at " + hex(p + 11 + n) + ")");
    p += 12u + n;
  }
  // The length is tested before the mark, so a file that ends here is reported as cut off and not
  // as lacking the extended header.
  if (!f_.has(p, kExtendedHeaderLength)) return fail("extended header");
  if (!f_.equals(p, "MeSsAgEs")) {
    fault("no \"MeSsAgEs\" extended header where it belongs (at " + hex(p) + ")");
    // Records how far the header was understood although the extended header is missing.
    // `extended_position` is not set, so run() does not look for stamp blocks.
    h.parsed_length = static_cast<uint32_t>(p);
    return;
  }
  h.extended.assign(f_.at(p), f_.at(p) + kExtendedHeaderLength);
  // Cannot be 0, since `p` starts behind the fixed part; run() relies on that to tell whether the
  // extended header was found.
  h.extended_position = static_cast<uint32_t>(p);
  h.parsed_length = static_cast<uint32_t>(p + kExtendedHeaderLength);
  // Set only when the walk got to the end. Wrong NUL bytes or a missing version mark on the way do
  // not prevent it.
  h.variable_ok = true;
}

// Stamp blocks fill the rest of the header up to the code image, each on a
// 4-byte boundary behind zero bytes.
void Reader::read_stamp_blocks() {
  Header& h = m_.header;
  // The code image offset comes from the file and may point past its end, so the smaller of the
  // two limits the walk. An offset below `parsed_length` means the loop does not run at all.
  uint64_t end = std::min<uint64_t>(h.field(kCodeImageOffset), f_.size());
  uint64_t p = h.parsed_length;
  while (p < end) {
    // Rounds up to a multiple of 4: 0x2A5 becomes 0x2A8, and 0x2A8 stays as it is. So at most
    // three filler bytes are accepted before a block.
    uint64_t block = (p + 3) & ~uint64_t{3};
    for (uint64_t q = p; q < block && q < end; ++q)
      if (*f_.at(q) != 0) {
        fault("the header holds a byte that is neither filler nor a stamp block (at " + hex(q) + ")");
        return;
      }
    // Only zero bytes were left before the end, so the whole header counts as understood.
    if (block >= end) {
      p = end;
      break;
    }
    if (!f_.equals(block, "CuStHeAd")) {
      fault("the header holds bytes that are not a stamp block (at " + hex(block) + ")");
      return;
    }
    if (!f_.has(block, kStampBlockLength)) {
      unreadable("the file ends inside the stamp block at " + hex(block));
      return;
    }
    // The block was found to be complete above, so these reads cannot fail: three words at 8, 12
    // and 16 and an 8-byte stamp at 20, counted from the mark.
    StampBlock s;
    s.position = static_cast<uint32_t>(block);
    f_.le32(block + 8, s.block_length);
    f_.le32(block + 12, s.data_offset);
    f_.le32(block + 16, s.data_length);
    f_.text(block + 20, 8, s.stamp);
    h.stamps.push_back(s);
    // Steps by the fixed length and not by the `block_length` read from the file, so a value of 0
    // there cannot stop the walk from moving on.
    p = block + kStampBlockLength;
    // Updated after each block, so an early return further on keeps the end of the last good one.
    h.parsed_length = static_cast<uint32_t>(p);
  }
  h.parsed_length = static_cast<uint32_t>(std::max<uint64_t>(p, h.parsed_length));
}

// Reads a length byte and that many characters. `p` moves only on success: a name of 3 characters
// takes it 4 bytes on, a failed read leaves it where it was.
bool Reader::read_name(uint64_t& p, std::string& name) {
  uint8_t n;
  if (!f_.u8(p, n) || !f_.text(p + 1, n, name)) return false;
  p += 1u + n;
  return true;
}

// Serves both the module's own tables and the shared library's; `prefix` tells them apart in the
// messages. The counts come from the file and are not used to reserve memory: each entry is
// checked as it is read, so a huge count ends at the end of the file. A table that breaks off
// keeps its earlier entries, and the next table is still read from its own offset.
void Reader::read_tables(Tables& t, const char* prefix, uint32_t relocation_offset, uint32_t relocation_count,
                         uint32_t import_offset, uint32_t import_count, uint32_t export_offset, uint32_t export_count,
                         uint32_t debug_offset, uint32_t debug_count) {
  std::string pre(prefix);
  auto ends = [&](const char* table, uint64_t at, uint32_t read, uint32_t promised) {
    unreadable("the file ends inside the " + pre + table + " (at " + hex(at) + "), after " + std::to_string(read) +
               " of its " + std::to_string(promised) + " entries");
  };

  uint64_t p = relocation_offset;
  for (uint32_t i = 0; i < relocation_count; ++i, p += 4) {
    uint32_t w;
    if (!f_.le32(p, w)) {
      ends("relocation table", p, i, relocation_count);
      break;
    }
    t.relocations.push_back({w});
  }
  // Taken from the promised count, unlike the other ends, which tell how far reading got. An
  // offset of 0x1000 with 10 entries gives 0x1028 even if the file ends before that. The factor is
  // 64 bits wide so that a large count does not wrap.
  t.relocation_end = uint64_t{relocation_offset} + 4ull * relocation_count;

  p = import_offset;
  for (uint32_t i = 0; i < import_count; ++i) {
    Import imp;
    imp.position = static_cast<uint32_t>(p);
    if (!read_name(p, imp.name) || !f_.le32(p, imp.place_count)) {
      ends("import table", p, i, import_count);
      break;
    }
    p += 4;
    uint32_t j = 0;
    // The file's end limits this loop as well as the promised count, so the read inside cannot
    // fail.
    for (; j < imp.place_count && f_.has(p, 4); ++j, p += 4) {
      uint32_t w;
      f_.le32(p, w);
      imp.places.push_back({w});
    }
    // Stored before the check below, so an import whose places are cut off is kept with those that
    // were read, while `place_count` still holds the promised number. `imp` is moved from here,
    // hence the use of back() afterwards.
    t.imports.push_back(std::move(imp));
    if (j < t.imports.back().place_count) {
      unreadable("the file ends inside the places of the " + pre + "import " + t.imports.back().name + ", after " +
                 std::to_string(j) + " of its " + std::to_string(t.imports.back().place_count) + " places");
      break;
    }
  }
  t.import_end = p;

  p = export_offset;
  for (uint32_t i = 0; i < export_count; ++i) {
    Export e;
    e.position = static_cast<uint32_t>(p);
    if (!read_name(p, e.name) || !f_.le32(p, e.word)) {
      ends("export table", p, i, export_count);
      break;
    }
    p += 4;
    t.exports.push_back(std::move(e));
  }
  t.export_end = p;

  p = debug_offset;
  for (uint32_t i = 0; i < debug_count; ++i) {
    DebugRecord d;
    d.position = static_cast<uint32_t>(p);
    if (!f_.u8(p, d.kind) || !f_.le32(p + 1, d.value)) {
      ends("debug records", p, i, debug_count);
      break;
    }
    // A second cursor keeps `p` at the record's start until the name is read too, so the message
    // gives the record and not a place inside it. A record with a 6-character name takes 5 + 1 + 6
    // = 12 bytes.
    uint64_t q = p + 5;
    if (!read_name(q, d.name)) {
      ends("debug records", p, i, debug_count);
      break;
    }
    p = q;
    t.debug_records.push_back(std::move(d));
  }
  t.debug_end = p;
}

// Needs the tables read first, since their lengths are the difference between the end reached and
// the header's offset. Blocks are listed as the header gives them, without a check for overlap or
// against the file's size; the size report settles both.
void Reader::list_blocks() {
  const Header& h = m_.header;
  auto add = [&](const char* kind, const char* key, uint64_t offset, uint64_t length, bool present = true) {
    m_.blocks.push_back({kind, key, offset, length, "", present});
  };
  add("header", "header", 0, h.field(kCodeImageOffset));
  add("code image", "code_image", h.field(kCodeImageOffset), h.field(kCodeImageLength));
  add("data image", "data_image", h.field(kDataImageOffset), h.field(kDataImageLength));
  const Tables& t = m_.tables;
  uint64_t start = h.field(kRelocationOffset);
  add("relocation table", "relocation_table", start, t.relocation_end - start);
  start = h.field(kImportOffset);
  add("import table", "import_table", start, t.import_end - start);
  start = h.field(kExportOffset);
  add("export table", "export_table", start, t.export_end - start);
  start = h.field(kDependencyOffset);
  add("dependency table", "dependency_table", start, t.dependency_end - start);
  add("custom data", "custom_data", h.field(kCustomDataOffset), h.field(kCustomDataLength));
  for (const StampBlock& s : h.stamps) {
    add("stamped data", "stamped_data", s.data_offset, s.data_length);
    // add() leaves the stamp empty; it is filled in on the entry just added.
    m_.blocks.back().stamp = s.stamp;
  }
  start = h.field(kDebugOffset);
  add("debug records", "debug_records", start, t.debug_end - start);
  // For parts given by an offset and a length in the extended header. Such a part counts as
  // present when either value is not 0.
  auto placed = [&](const char* kind, const char* key, uint32_t offset_field, uint32_t length_field) {
    uint32_t offset = h.extended_field(offset_field), length = h.extended_field(length_field);
    add(kind, key, offset, length, offset != 0 || length != 0);
  };
  placed("message file", "message_file", 12, 16);
  placed("help file", "help_file", 24, 28);
  // The shared library's blocks are listed in any case, marked as not present when the module has
  // none.
  bool shared = m_.has_shared;
  const Tables& s = m_.shared;
  add("shared code image", "shared_code_image", h.extended_field(40), h.extended_field(44), shared);
  add("shared data image", "shared_data_image", h.extended_field(48), h.extended_field(52), shared);
  start = h.extended_field(56);
  add("shared relocation table", "shared_relocation_table", start, s.relocation_end - start, shared);
  start = h.extended_field(72);
  add("shared export table", "shared_export_table", start, s.export_end - start, shared);
  start = h.extended_field(64);
  add("shared import table", "shared_import_table", start, s.import_end - start, shared);
  start = h.extended_field(80);
  add("shared debug records", "shared_debug_records", start, s.debug_end - start, shared);
  placed("XDC data", "xdc_data", 32, 36);
}

Module Reader::run() {
  read_fixed_part();
  // Without a complete fixed part no offset can be relied on, so neither tables nor blocks are
  // read.
  if (f_.size() < kFixedPartLength) return std::move(m_);
  read_variable_part();
  // Stamp blocks are looked for behind the extended header, so there is nowhere to start when it
  // was not found.
  if (m_.header.extended_position != 0) read_stamp_blocks();
  const Header& h = m_.header;
  // Done even if the variable part failed, because these offsets and counts stand in the fixed
  // part.
  read_tables(m_.tables, "", h.field(kRelocationOffset), h.field(kRelocationCount), h.field(kImportOffset),
              h.field(kImportCount), h.field(kExportOffset), h.field(kExportCount), h.field(kDebugOffset),
              h.field(kDebugCount));
  // Read here and not in read_tables(), because the extended header has no dependency fields for
  // the shared library.
  uint64_t p = h.field(kDependencyOffset);
  uint32_t count = h.field(kDependencyCount);
  for (uint32_t i = 0; i < count; ++i) {
    std::string name;
    if (!read_name(p, name)) {
      unreadable("the file ends inside the dependency table (at " + hex(p) + "), after " + std::to_string(i) +
                 " of its " + std::to_string(count) + " entries");
      break;
    }
    m_.tables.dependencies.push_back(std::move(name));
  }
  m_.tables.dependency_end = p;
  // Shared library parts: present when any of their fields is set.
  for (uint32_t off = 40; off < 96; off += 4)
    if (h.extended_field(off) != 0) m_.has_shared = true;
  if (m_.has_shared)
    read_tables(m_.shared, "shared library's ", h.extended_field(56), h.extended_field(60), h.extended_field(64),
                h.extended_field(68), h.extended_field(72), h.extended_field(76), h.extended_field(80),
                h.extended_field(84));
  list_blocks();
  // A member is not moved by a plain return, so without std::move the whole Module would be
  // copied.
  return std::move(m_);
}

}  // namespace

Module read_module(const uint8_t* data, size_t size) { return Reader(data, size).run(); }

std::string type_name(uint32_t type) {
  static const char* const kNames[] = {"KRX", "LAN", "DSK", "NAM"};
  return type < 4 ? kNames[type] : "";
}

// Each named bit is cleared once its name is written, and what remains is added as one hex number:
// 0x23 gives REENTRANT|MULTIPLE|0x20. With no flag set the text is empty.
std::string flag_names(uint32_t flags) {
  static const std::pair<uint32_t, const char*> kFlags[] = {{0x01, "REENTRANT"},        {0x02, "MULTIPLE"},
                                                            {0x04, "SYNCHRONIZE"},      {0x08, "PSEUDOPREEMPTION"},
                                                            {0x10, "OS_DOMAIN"},        {0x40, "AUTOUNLOAD"}};
  std::string s;
  for (auto [bit, name] : kFlags)
    if (flags & bit) {
      s += s.empty() ? "" : "|";
      s += name;
      flags &= ~bit;
    }
  if (flags) {
    char b[16];
    snprintf(b, sizeof b, "0x%X", flags);
    s += s.empty() ? "" : "|";
    s += b;
  }
  return s;
}

const char* debug_kind_name(uint8_t kind) {
  switch (kind) {
    case 0: return "data";
    case 1: return "code";
    case 3: return "absolute";
    default: return "unknown";
  }
}

// Revisions 1 to 26 become the letters A to Z, 0 a blank and larger ones a question mark. Version
// 3, 12, revision 2, dated month 5, day 7, year 1995 gives "3.12B  (05\07\95)".
std::string version_text(const VersionBlock& v) {
  char revision = v.revision == 0 ? ' ' : v.revision <= 26 ? static_cast<char>(64 + v.revision) : '?';
  char b[96];
  snprintf(b, sizeof b, "%lu.%02lu%c  (%02lu\\%02lu\\%02lu)", static_cast<unsigned long>(v.major),
           static_cast<unsigned long>(v.minor), revision, static_cast<unsigned long>(v.month),
           static_cast<unsigned long>(v.day), static_cast<unsigned long>(v.year % 100));
  return b;
}

// Returns false with the reason in `error`. A result other than 0 and the two named codes is taken
// as an errno value.
bool load_file(const std::string& path, std::string& bytes, std::string& error) {
  // Module file positions are 32-bit: a longer file cannot be one.
  switch (int e = read_regular_file(path, 0xFFFFFFFFull, bytes)) {
    case 0: return true;
    case kNotRegularFile: error = "not a regular file"; return false;
    case kFileTooLong: error = "longer than 4 GB, more than a module file can hold"; return false;
    default: error = std::string("cannot read: ") + strerror(e); return false;
  }
}

}  // namespace doriduz::krx
