// A builder of object files for tests: a test spells its input as a list of
// records, and the builder gives each its type byte, its 16-bit length and
// its checksum. Bodies are composed field by field with OmfBody; the record
// helpers cover the records the linker reads, and raw records and raw bytes
// make malformed files.
//
//   OmfFile f;
//   f.theadr("main.asm")
//    .lnames({"", "_TEXT", "CODE"})
//    .segdef({.align = 3, .length = 0x20, .name_index = 2, .class_index = 3})
//    .pubdef({.segment = 1, .names = {{"_main", 0x10}}})
//    .extdef({"_puts"})
//    .ledata(1, 0, {0xC3})
//    .modend();
//   f.write(dir.file("MAIN.OBJ"));
//
// Field widths. Offsets and lengths are 2 bytes in the 16-bit record types
// and 4 in the 32-bit ones; a module that carries the "80386" comment uses 4
// bytes in the 16-bit types too. Form says which:
//   Form::k16      16-bit type (0x98, 0x90, ...), 2-byte fields
//   Form::k32      32-bit type (0x99, 0x91, ...), 4-byte fields
//   Form::k16Wide  16-bit type with 4-byte fields (after the "80386" comment)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doriduz::test {

enum class Form { k16, k32, k16Wide };

inline bool wide_fields(Form f) { return f != Form::k16; }

// A record body: fields appended in order, little-endian.
class OmfBody {
 public:
  OmfBody& u8(uint8_t v);
  OmfBody& le16(uint16_t v);
  OmfBody& le32(uint32_t v);
  OmfBody& offset(bool wide, uint32_t v);  // 4 bytes when wide, else 2
  OmfBody& index(uint16_t v);              // OMF index: 1 byte below 0x80, else 2
  OmfBody& name(std::string_view s);       // length byte, then the characters
  OmfBody& text(std::string_view s);       // the characters only
  OmfBody& bytes(const std::vector<uint8_t>& b);
  const std::vector<uint8_t>& data() const { return data_; }
  size_t size() const { return data_.size(); }

 private:
  std::vector<uint8_t> data_;
};

struct SegDef {
  uint8_t align = 1;    // 0 absolute, 1 byte, 2 word, 3 para, 4 page, 5 dword, 6 4K
  uint8_t combine = 2;  // 0 private, 2/4/7 public, 5 stack, 6 common
  bool big = false;
  bool use32 = true;
  uint32_t length = 0;
  uint16_t name_index = 0;
  uint16_t class_index = 0;
  uint16_t overlay_index = 0;
  uint16_t frame = 0;        // written only for an absolute segment (align 0)
  uint8_t frame_offset = 0;  // likewise
};

struct PubName {
  std::string name;
  uint32_t offset = 0;
  uint16_t type_index = 0;
};

struct PubDef {
  uint16_t group = 0;
  uint16_t segment = 0;  // 0: absolute publics, with a base frame
  uint16_t frame = 0;    // written only when segment is 0
  std::vector<PubName> names = {};
};

// One iterated block of LIDATA: a repeat count, then either nested blocks or
// (without nested blocks) the data bytes.
struct LidataBlock {
  uint32_t repeat = 1;
  std::vector<LidataBlock> inner = {};
  std::vector<uint8_t> data = {};
};

class OmfFile {
 public:
  // A record of this type and body; length and checksum are added.
  OmfFile& record(uint8_t type, const OmfBody& body);
  OmfFile& record(uint8_t type, const std::vector<uint8_t>& body);
  // A record header with the length field as given, then the bytes as given
  // (no checksum added): for lengths that lie about the body.
  OmfFile& record_with_length(uint8_t type, uint16_t length, const std::vector<uint8_t>& rest);
  // Bytes appended as they are.
  OmfFile& raw(const std::vector<uint8_t>& bytes);

  OmfFile& theadr(std::string_view module_name);
  OmfFile& coment(uint8_t comment_type, uint8_t comment_class, std::string_view text);
  OmfFile& coment_80386();  // the comment that makes the module's fields 32-bit
  OmfFile& lnames(const std::vector<std::string>& names);
  OmfFile& segdef(const SegDef& s, Form form = Form::k32);
  OmfFile& grpdef(uint16_t name_index, const std::vector<uint16_t>& segment_indices);
  OmfFile& pubdef(const PubDef& p, Form form = Form::k32);
  OmfFile& lpubdef(const PubDef& p, Form form = Form::k32);
  OmfFile& extdef(const std::vector<std::string>& names);
  OmfFile& lextdef(const std::vector<std::string>& names, bool type_32 = false);  // 0xB4, or 0xB5
  OmfFile& ledata(uint16_t segment, uint32_t offset, const std::vector<uint8_t>& data, Form form = Form::k32);
  // Repeat counts are 4 bytes in 0xA3 records, 2 in 0xA2 records.
  OmfFile& lidata(uint16_t segment, uint32_t offset, const std::vector<LidataBlock>& blocks, Form form = Form::k32);
  // FIXUPP with its subrecords given as bytes: 0x9D when type_32, else 0x9C.
  OmfFile& fixupp(const std::vector<uint8_t>& subrecords, bool type_32 = true);
  // MODEND without a start address: 0x8B when type_32, else 0x8A.
  OmfFile& modend(bool type_32 = true);

  // The offset at which the next record begins; in a message about a record
  // just added, the offset of its checksum byte is size() - 1.
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void write(const std::string& path) const;

 private:
  OmfFile& publics(uint8_t type16, const PubDef& p, Form form);
  std::vector<uint8_t> bytes_;
};

}  // namespace doriduz::test
