/*
 * Composes object files in memory. OmfBody appends fields to a record body, and the record helpers
 * of OmfFile fill such a body and pass it to record(), which frames it with type, length and
 * checksum; record_with_length() and raw() go round that framing. The appending calls return the
 * object itself, so they chain, and records stand in the file in the order of the calls. Nothing
 * reaches the disk until write().
 */
#include "support/omf_builder.h"

#include <stdexcept>

#include "support/test_support.h"

namespace doriduz::test {

OmfBody& OmfBody::u8(uint8_t v) {
  data_.push_back(v);
  return *this;
}

OmfBody& OmfBody::le16(uint16_t v) {
  data_.push_back(static_cast<uint8_t>(v));
  data_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

OmfBody& OmfBody::le32(uint32_t v) {
  for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

OmfBody& OmfBody::offset(bool wide, uint32_t v) {
  if (wide) return le32(v);
  return le16(static_cast<uint16_t>(v));
}

// The two-byte form puts the high part first, the reverse of le16, with the top bit as its marker:
// 0x7F is written as 7F, 0x80 as 80 80 and 0x1234 as 92 34. A value above 0x7FFF would collide
// with the marker bit, hence the throw.
OmfBody& OmfBody::index(uint16_t v) {
  if (v < 0x80) return u8(static_cast<uint8_t>(v));
  if (v > 0x7FFF) throw std::invalid_argument("OMF index above 32767");
  u8(static_cast<uint8_t>(0x80 | v >> 8));
  return u8(static_cast<uint8_t>(v));
}

OmfBody& OmfBody::name(std::string_view s) {
  if (s.size() > 255) throw std::invalid_argument("counted name longer than 255");
  u8(static_cast<uint8_t>(s.size()));
  return text(s);
}

OmfBody& OmfBody::text(std::string_view s) {
  data_.insert(data_.end(), s.begin(), s.end());
  return *this;
}

OmfBody& OmfBody::bytes(const std::vector<uint8_t>& b) {
  data_.insert(data_.end(), b.begin(), b.end());
  return *this;
}

OmfFile& OmfFile::record(uint8_t type, const OmfBody& body) { return record(type, body.data()); }

OmfFile& OmfFile::record(uint8_t type, const std::vector<uint8_t>& body) {
  // The length field counts the body and the checksum byte but not the three header bytes, so the
  // longest body is 65534 bytes.
  if (body.size() + 1 > 0xFFFF) throw std::invalid_argument("record body too long");
  size_t start = bytes_.size();
  uint16_t length = static_cast<uint16_t>(body.size() + 1);
  bytes_.push_back(type);
  bytes_.push_back(static_cast<uint8_t>(length));
  bytes_.push_back(static_cast<uint8_t>(length >> 8));
  bytes_.insert(bytes_.end(), body.begin(), body.end());
  // The sum starts at the type byte of this record, not of the file. For modend() the bytes 8B 02
  // 00 00 add up to 0x8D, so the checksum is 0x73.
  uint8_t sum = 0;
  for (size_t i = start; i < bytes_.size(); ++i) sum = static_cast<uint8_t>(sum + bytes_[i]);
  bytes_.push_back(static_cast<uint8_t>(-sum));  // all bytes of the record add up to 0
  return *this;
}

OmfFile& OmfFile::record_with_length(uint8_t type, uint16_t length, const std::vector<uint8_t>& rest) {
  bytes_.push_back(type);
  bytes_.push_back(static_cast<uint8_t>(length));
  bytes_.push_back(static_cast<uint8_t>(length >> 8));
  return raw(rest);
}

OmfFile& OmfFile::raw(const std::vector<uint8_t>& bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return *this;
}

OmfFile& OmfFile::theadr(std::string_view module_name) { return record(0x80, OmfBody().name(module_name)); }

OmfFile& OmfFile::coment(uint8_t comment_type, uint8_t comment_class, std::string_view text) {
  return record(0x88, OmfBody().u8(comment_type).u8(comment_class).text(text));
}

OmfFile& OmfFile::coment_80386() { return coment(0x80, 0x00, "80386"); }

OmfFile& OmfFile::lnames(const std::vector<std::string>& names) {
  OmfBody b;
  for (const std::string& n : names) b.name(n);
  return record(0x96, b);
}

OmfFile& OmfFile::segdef(const SegDef& s, Form form) {
  OmfBody b;
  // Packs alignment into bits 5 to 7, combination into bits 2 to 4, then big and use32. Align 3,
  // combine 2 and use32 give 0x60 + 0x08 + 0x01 = 0x69.
  b.u8(static_cast<uint8_t>((s.align & 7) << 5 | (s.combine & 7) << 2 | (s.big ? 2 : 0) | (s.use32 ? 1 : 0)));
  if (s.align == 0) b.le16(s.frame).u8(s.frame_offset);
  b.offset(wide_fields(form), s.length).index(s.name_index).index(s.class_index).index(s.overlay_index);
  return record(form == Form::k32 ? 0x99 : 0x98, b);
}

OmfFile& OmfFile::grpdef(uint16_t name_index, const std::vector<uint16_t>& segment_indices) {
  OmfBody b;
  b.index(name_index);
  for (uint16_t s : segment_indices) b.u8(0xFF).index(s);
  return record(0x9A, b);
}

// Shared by pubdef and lpubdef. The 32-bit type is the number after the 16-bit one, so 0x90
// becomes 0x91 and 0xB6 becomes 0xB7; k16Wide keeps the lower number and widens the offsets alone.
OmfFile& OmfFile::publics(uint8_t type16, const PubDef& p, Form form) {
  OmfBody b;
  b.index(p.group).index(p.segment);
  if (p.segment == 0) b.le16(p.frame);
  for (const PubName& n : p.names) b.name(n.name).offset(wide_fields(form), n.offset).index(n.type_index);
  return record(static_cast<uint8_t>(form == Form::k32 ? type16 + 1 : type16), b);
}

OmfFile& OmfFile::pubdef(const PubDef& p, Form form) { return publics(0x90, p, form); }

OmfFile& OmfFile::lpubdef(const PubDef& p, Form form) { return publics(0xB6, p, form); }

OmfFile& OmfFile::extdef(const std::vector<std::string>& names) {
  OmfBody b;
  for (const std::string& n : names) b.name(n).index(0);
  return record(0x8C, b);
}

OmfFile& OmfFile::lextdef(const std::vector<std::string>& names, bool type_32) {
  OmfBody b;
  for (const std::string& n : names) b.name(n).index(0);
  return record(type_32 ? 0xB5 : 0xB4, b);
}

OmfFile& OmfFile::ledata(uint16_t segment, uint32_t offset, const std::vector<uint8_t>& data, Form form) {
  return record(form == Form::k32 ? 0xA1 : 0xA0, OmfBody().index(segment).offset(wide_fields(form), offset).bytes(data));
}

namespace {

// Writes one block and, by recursion, those nested in it. A nested count of zero marks a leaf,
// whose data follows a length byte and so must not exceed 255 bytes; data given beside nested
// blocks is not written. With a wide repeat count, a leaf of AA BB repeated 3 times becomes 03 00
// 00 00 00 00 02 AA BB.
void encode_block(OmfBody& b, const LidataBlock& block, bool wide_repeat) {
  b.offset(wide_repeat, block.repeat);
  b.le16(static_cast<uint16_t>(block.inner.size()));
  if (block.inner.empty()) {
    b.u8(static_cast<uint8_t>(block.data.size())).bytes(block.data);
  } else {
    for (const LidataBlock& inner : block.inner) encode_block(b, inner, wide_repeat);
  }
}

}  // namespace

OmfFile& OmfFile::lidata(uint16_t segment, uint32_t offset, const std::vector<LidataBlock>& blocks, Form form) {
  OmfBody b;
  b.index(segment).offset(wide_fields(form), offset);
  // The width of the repeat count follows the record type and not wide_fields(): a k16Wide record
  // has a 4-byte offset but 2-byte repeat counts.
  for (const LidataBlock& block : blocks) encode_block(b, block, form == Form::k32);
  return record(form == Form::k32 ? 0xA3 : 0xA2, b);
}

OmfFile& OmfFile::fixupp(const std::vector<uint8_t>& subrecords, bool type_32) {
  return record(type_32 ? 0x9D : 0x9C, subrecords);
}

OmfFile& OmfFile::modend(bool type_32) { return record(type_32 ? 0x8B : 0x8A, OmfBody().u8(0x00)); }

void OmfFile::write(const std::string& path) const { write_file(path, bytes_); }

}  // namespace doriduz::test
