// The OMF record front end: named record types, the list of the types this
// linker knows, the record header and its checks, and the walk over a
// module's records that both passes (through the block cache, see
// ModuleRecordWalk in objread.h) and the object dump (over a file in memory)
// make. Needs no link state: a dumper splits the records' fields with
// RecordCursor (common/bytes.h).
//
// A record is a type byte, a 16-bit little-endian length and that many
// bytes: the body, then one checksum byte. The linker never reads the
// checksum byte; record_checksum_ok tells a dumper whether it matches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace doriduz {

namespace omf {
constexpr uint8_t RHEADR = 0x6E;
constexpr uint8_t THEADR = 0x80;
constexpr uint8_t LHEADR = 0x82;
constexpr uint8_t COMENT = 0x88;
constexpr uint8_t MODEND = 0x8A;
constexpr uint8_t MODEND32 = 0x8B;
constexpr uint8_t EXTDEF = 0x8C;
constexpr uint8_t TYPDEF = 0x8E;
constexpr uint8_t PUBDEF = 0x90;
constexpr uint8_t PUBDEF32 = 0x91;
constexpr uint8_t LINNUM = 0x94;
constexpr uint8_t LINNUM32 = 0x95;
constexpr uint8_t LNAMES = 0x96;
constexpr uint8_t SEGDEF = 0x98;
constexpr uint8_t SEGDEF32 = 0x99;
constexpr uint8_t GRPDEF = 0x9A;
constexpr uint8_t FIXUPP = 0x9C;
constexpr uint8_t FIXUPP32 = 0x9D;
constexpr uint8_t LEDATA = 0xA0;
constexpr uint8_t LEDATA32 = 0xA1;
constexpr uint8_t LIDATA = 0xA2;
constexpr uint8_t LIDATA32 = 0xA3;
constexpr uint8_t COMDEF = 0xB0;
constexpr uint8_t LEXTDEF = 0xB4;
constexpr uint8_t LEXTDEF32 = 0xB5;
constexpr uint8_t LPUBDEF = 0xB6;
constexpr uint8_t LPUBDEF32 = 0xB7;
constexpr uint8_t LCOMDEF = 0xB8;
constexpr uint8_t ALIAS = 0xC6;

// COMENT classes.
constexpr uint8_t kCommentDefaultLibrary = 0x9F;  // the rest: a library to search
constexpr uint8_t kCommentDefinition = 0xA0;      // first byte 2: an export definition
constexpr uint8_t kCommentWeakExtern = 0xA8;      // pairs of external indices: weak, default
constexpr uint8_t kCommentLazyExtern = 0xA9;      // likewise, after the library search
constexpr uint8_t kDefinitionExport = 2;
}  // namespace omf

// A communal length of COMDEF and LCOMDEF: one byte up to 0x80, else a lead
// byte 0x81, 0x84 or 0x88 followed by 2, 3 or 4 bytes (little-endian).
// False when the field runs past the body or the lead byte is another.
template <class Cursor>
bool take_communal_length(Cursor& c, uint32_t& value) {
  uint8_t lead;
  if (!c.take_u8(lead)) return false;
  if (lead <= 0x80) {
    value = lead;
    return true;
  }
  const size_t bytes = lead == 0x81 ? 2 : lead == 0x84 ? 3 : lead == 0x88 ? 4 : 0;
  if (bytes == 0 || c.left() < bytes) return false;
  value = 0;
  for (size_t i = 0; i < bytes; ++i) value |= uint32_t{c.here()[i]} << (8 * i);
  return c.skip(bytes);
}

// One known record type. `name` is the name the messages use, the same for
// a type and its 32-bit form ("PUBDEF" for PUBDEF32). `wide`: the linker
// reads the record's offsets and lengths as 32-bit fields, and in pass 1 the
// type alone makes its module a 386 module (MODEND32 and LINNUM32 are known,
// but their 32-bit fields are never read).
struct OmfRecordType {
  uint8_t type;
  const char* name;
  bool wide;
};

// Every known type, in ascending order. A type missing here is message 4.
extern const OmfRecordType kOmfRecordTypes[];
extern const size_t kOmfRecordTypeCount;

// The entry of a type; nullptr when the linker does not know it.
const OmfRecordType* omf_record_type(uint8_t type);
// Its name, "" when unknown.
const char* omf_record_name(uint8_t type);
// True for the type byte of a 32-bit form (odd), known or not.
inline bool omf_is_32bit_form(uint8_t type) { return (type & 1) != 0; }

// The 32-bit rule, the one place it is stated. A record's offsets and
// lengths are 32-bit fields when its type is a wide one (`known` null for
// an unknown type), or when its module is a 386 module: one whose "80386"
// comment followed its THEADR. Pass 1 learns the second only as it reads
// the module; pass 2 and a dumper's second walk know it from the start.
inline bool omf_type_is_wide(const OmfRecordType* known) { return known && known->wide; }
inline bool omf_record_is_wide(const OmfRecordType* known, bool module_is_386) {
  return module_is_386 || omf_type_is_wide(known);
}

// --- the record header --------------------------------------------------------

constexpr size_t kOmfHeaderSize = 3;

struct OmfRecordHeader {
  uint8_t type = 0;
  uint16_t length = 0;  // body and checksum byte
  // The body's length; a record of length 0 has none (and no checksum).
  size_t body_length() const { return length ? length - 1u : 0u; }
  // From the header to the next record.
  uint32_t total_length() const { return static_cast<uint32_t>(kOmfHeaderSize) + length; }
};

inline OmfRecordHeader split_record_header(const uint8_t* header) {
  OmfRecordHeader h;
  h.type = header[0];
  h.length = static_cast<uint16_t>(header[1] | header[2] << 8);
  return h;
}

// What is wrong with a record, checked in this order: its header runs past
// the end of the file (message 153), its length is 0, so it has not even a
// checksum byte (152), or its body and checksum run past the end (153).
enum class OmfRecordFault { None, HeaderPastEnd, ZeroLength, BodyPastEnd };

// Whether a record header starting at `offset` fits a file of `file_size`
// bytes (checked before the header is read).
inline bool omf_header_fits(uint64_t offset, uint64_t file_size) { return offset + kOmfHeaderSize <= file_size; }
// The checks of a record whose header has been read.
inline OmfRecordFault check_record(uint64_t offset, const OmfRecordHeader& h, uint64_t file_size) {
  if (h.length == 0) return OmfRecordFault::ZeroLength;
  if (offset + kOmfHeaderSize + h.length > file_size) return OmfRecordFault::BodyPastEnd;
  return OmfRecordFault::None;
}

// True when the bytes of the whole record (header, body, checksum) add up to
// 0 modulo 256, or the checksum byte is 0 (no checksum written).
bool record_checksum_ok(const uint8_t* record, size_t total_length);

// --- the walk over a module's records ----------------------------------------

// A record as a walk yields it: checked, its type looked up, its width
// settled. `body` is set where the bytes lie in memory; a walk through the
// block cache reads the body only when asked.
struct OmfRecord {
  uint32_t offset = 0;  // of the type byte
  OmfRecordHeader header;
  const OmfRecordType* known = nullptr;  // nullptr for an unknown type
  bool wide = false;                     // offsets and lengths are 32-bit fields
  const uint8_t* body = nullptr;         // header.body_length() bytes
  uint8_t checksum = 0;                  // where the bytes lie in memory
  // Where the messages about the record point: its checksum byte, which is
  // where a reader stands once the body has been read.
  uint32_t checksum_offset() const { return offset + static_cast<uint32_t>(kOmfHeaderSize + header.body_length()); }
  // The type byte of the record that follows the checksum byte.
  uint32_t next_offset() const { return offset + header.total_length(); }
};

// The walk both passes and the object dump make over a module's records,
// whatever holds the bytes: where the next record starts, the checks of its
// header (in the order of OmfRecordFault) and the 32-bit rule. The caller
// reads the three header bytes at offset() once header_fits() allows it,
// and hands them to take(); the walk then stands at the following record.
class OmfRecordWalk {
 public:
  explicit OmfRecordWalk(uint64_t file_size) : file_size_(file_size) {}

  uint32_t offset() const { return static_cast<uint32_t>(offset_); }
  bool at_end() const { return offset_ >= file_size_; }
  bool header_fits() const { return omf_header_fits(offset_, file_size_); }

  // The record whose header starts at offset(): None and `record` filled,
  // the walk moved past it; or what is wrong with it, the walk left there.
  OmfRecordFault take(const OmfRecordHeader& header, bool module_is_386, OmfRecord& record) {
    OmfRecordFault fault = check_record(offset_, header, file_size_);
    if (fault != OmfRecordFault::None) return fault;
    record.offset = static_cast<uint32_t>(offset_);
    record.header = header;
    record.known = omf_record_type(header.type);
    record.wide = omf_record_is_wide(record.known, module_is_386);
    record.body = nullptr;
    offset_ += header.total_length();
    return OmfRecordFault::None;
  }

 private:
  uint64_t file_size_;
  uint64_t offset_ = 0;
};

// The walk over a file held in memory, as the object dump reads it. next()
// gives each sound record in turn, with its body and checksum byte; it
// returns false at the end of the buffer (fault() None) or at a record that
// fails a check (fault() says which, offset() where it starts). Nothing is
// read past the buffer. `module_is_386` is the width rule's second half,
// known from a first walk.
class OmfRecordReader {
 public:
  OmfRecordReader(const uint8_t* data, size_t size, bool module_is_386 = false)
      : data_(data), walk_(size), module_is_386_(module_is_386) {}
  bool next(OmfRecord& record);
  OmfRecordFault fault() const { return fault_; }
  uint32_t offset() const { return walk_.offset(); }

 private:
  const uint8_t* data_;
  OmfRecordWalk walk_;
  bool module_is_386_;
  OmfRecordFault fault_ = OmfRecordFault::None;
};

}  // namespace doriduz
