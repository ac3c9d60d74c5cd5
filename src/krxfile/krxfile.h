// Reading a module file: the header (fixed part, texts, version, copyright,
// extended header, stamp blocks), the block table, the relocation, import,
// export and dependency tables, the debug records and the placed data files
// (the parts of a shared library included). One reader for every tool and
// test that looks inside a module; it needs no link state.
//
// The file is untrusted. Every field is read through a bounds check against
// the file; a table whose count promises more than the file holds is read up
// to the end of the file and noted, so reading takes time and memory in
// proportion to the file's size whatever its header says. Nothing throws.
//
//   krx::Module m = krx::read_module(bytes);
//   for (const krx::Problem& p : krx::check_module(m)) puts(p.text.c_str());
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/module_header.h"

namespace doriduz::krx {

constexpr uint32_t kOffsetMask = 0x3FFFFFFF;  // table words: bits 0-29
constexpr uint32_t kCodePlaceBit = 0x40000000;
constexpr uint32_t kHighBit = 0x80000000;

// One 4-byte field of a header block with its stable name (the --json key)
// and its label in the text dump.
struct Field {
  const char* key;
  const char* label;
  uint32_t offset;
};

// The 4-byte fields of the fixed part, in file order.
extern const Field kFixedFields[];
extern const size_t kFixedFieldCount;
// The fields of the extended header after its 8-character tag, in order
// (offsets counted from the start of the block); the reserved words last.
extern const Field kExtendedFields[];
extern const size_t kExtendedFieldCount;

struct VersionBlock {
  bool present = false;  // "VeRsIoN#" found where it belongs
  uint32_t major = 0, minor = 0, revision = 0, year = 0, month = 0, day = 0;
};

struct StampBlock {
  uint32_t position = 0;  // of the block in the header
  uint32_t block_length = 0, data_offset = 0, data_length = 0;
  std::string stamp;  // the 8 characters as stored
};

struct Header {
  std::string signature;  // the first 24 bytes (fewer in a shorter file)
  bool signature_ok = false;
  std::string module_name;  // the characters its length byte counts (at most 13)
  uint8_t module_name_length = 0;
  std::string description;
  uint8_t description_length = 0;
  // The variable part; `variable_ok` is false when it could not be read to
  // the extended header, and the fields after the failure stay 0/empty.
  bool variable_ok = false;
  uint32_t stack_size = 0, reserved = 0;
  std::string old_thread_name;
  std::string screen_name, thread_name;
  uint8_t screen_name_length = 0, thread_name_length = 0;
  VersionBlock version;
  bool has_copyright = false;
  std::string copyright;
  uint32_t extended_position = 0;  // 0 when the extended header was not found
  std::vector<StampBlock> stamps;
  uint32_t parsed_length = 0;  // where the header as read ends

  // The raw fixed-part bytes (kFixedPartLength, zero-padded when the file is
  // shorter) and the extended header (kExtendedHeaderLength, zeros if absent).
  std::vector<uint8_t> fixed;
  std::vector<uint8_t> extended;

  uint32_t field(uint32_t offset) const;  // a 4-byte field of the fixed part
  uint32_t extended_field(uint32_t block_offset) const;
};

// A relocation word: the place (offset and image) and the target's image.
struct Relocation {
  uint32_t word = 0;
  uint32_t offset() const { return word & kOffsetMask; }
  bool place_in_code() const { return (word & kCodePlaceBit) != 0; }
  bool target_in_code() const { return (word & kHighBit) != 0; }
};

struct ImportPlace {
  uint32_t word = 0;
  uint32_t offset() const { return word & kOffsetMask; }
  bool in_code() const { return (word & kCodePlaceBit) != 0; }
  bool absolute() const { return (word & kHighBit) != 0; }
};

struct Import {
  uint32_t position = 0;
  std::string name;
  uint32_t place_count = 0;  // as the record says
  std::vector<ImportPlace> places;
};

struct Export {
  uint32_t position = 0;
  std::string name;
  uint32_t word = 0;
  uint32_t value() const { return word & ~kHighBit; }
  bool in_code() const { return (word & kHighBit) != 0; }
};

struct DebugRecord {
  uint32_t position = 0;
  uint8_t kind = 0;  // 0 data, 1 code, 3 absolute
  uint32_t value = 0;
  std::string name;
};

// The tables of a module (or of a shared library placed in it). A table that
// runs past the end of the file keeps the records read before that point.
struct Tables {
  std::vector<Relocation> relocations;
  std::vector<Import> imports;
  std::vector<Export> exports;
  std::vector<std::string> dependencies;
  std::vector<DebugRecord> debug_records;
  // Where each table as read ends (its start when it could not be read).
  uint64_t relocation_end = 0, import_end = 0, export_end = 0, dependency_end = 0, debug_end = 0;
};

// A block of the file: the header, an image, a table, a placed data file.
struct Block {
  std::string kind;   // "header", "code image", "relocation table", ...
  std::string key;    // the same as a stable identifier: "header", "code_image", ...
  uint64_t offset = 0;
  uint64_t length = 0;  // bytes, as the header and the tables give them
  std::string stamp;    // stamped data only
  bool present = true;  // false: an extended-header file the module does not have
};

// A fault found while reading or checking.
struct Problem {
  bool unreadable = false;  // a part of the file that could not be read at all
  std::string text;
};

struct Module {
  uint64_t file_size = 0;
  Header header;
  Tables tables;
  bool has_shared = false;  // a shared library's parts are placed in the module
  Tables shared;
  std::vector<Block> blocks;      // in file order as the linker lays them
  std::vector<Problem> problems;  // what could not be read
};

// Reads a module file held in memory. Never fails: what cannot be read is
// recorded in `problems` (unreadable = true).
Module read_module(const uint8_t* data, size_t size);
inline Module read_module(std::string_view bytes) {
  return read_module(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Every structural rule of the format, one Problem per violation (the
// reading problems included), in file order.
std::vector<Problem> check_module(const Module& m);

// Names for the dump: the module type (KRX, LAN, DSK, NAM, or ""), the
// header flags ("REENTRANT|AUTOUNLOAD|0x100"), a debug record's kind.
std::string type_name(uint32_t type);
std::string flag_names(uint32_t flags);
const char* debug_kind_name(uint8_t kind);
// "1.00A  (12\13\26)", as the linker's console shows the version line.
std::string version_text(const VersionBlock& v);

// Reads a whole file for the tools; false with a message when it cannot be
// read (missing, not a regular file, longer than a module file can be). A
// FIFO or a device is refused at its open, never waited on or read.
bool load_file(const std::string& path, std::string& bytes, std::string& error);

}  // namespace doriduz::krx
