// The OMF record writer: lengths and checksums (see omf_writer.h).
#include "elfconv/omf_writer.h"

#include <stdexcept>

namespace doriduz::elfconv {

OmfRecordBody& OmfRecordBody::u8(uint8_t v) {
  data_.push_back(v);
  return *this;
}

OmfRecordBody& OmfRecordBody::le16(uint16_t v) {
  data_.push_back(static_cast<uint8_t>(v));
  data_.push_back(static_cast<uint8_t>(v >> 8));
  return *this;
}

OmfRecordBody& OmfRecordBody::le32(uint32_t v) {
  for (int i = 0; i < 4; ++i) data_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

// Values below 0x80 take one byte. Larger ones take two, high byte first with its top bit set as
// the marker, unlike the little-endian order of le16: 300 (0x12C) becomes 0x81 0x2C. That marker
// leaves 15 bits for the value.
OmfRecordBody& OmfRecordBody::index(uint16_t v) {
  if (v > kMaxOmfIndex) throw std::length_error("OMF index above 32767");
  if (v < 0x80) return u8(static_cast<uint8_t>(v));
  u8(static_cast<uint8_t>(0x80 | v >> 8));
  return u8(static_cast<uint8_t>(v));
}

OmfRecordBody& OmfRecordBody::name(std::string_view s) {
  if (s.size() > 255) throw std::length_error("OMF name longer than 255 characters");
  u8(static_cast<uint8_t>(s.size()));
  data_.insert(data_.end(), s.begin(), s.end());
  return *this;
}

OmfRecordBody& OmfRecordBody::bytes(const uint8_t* p, size_t n) {
  data_.insert(data_.end(), p, p + n);
  return *this;
}

void OmfObjectWriter::record(uint8_t type, const OmfRecordBody& body) {
  // Checked before anything is appended, so a throw leaves the earlier records intact.
  if (body.size() > kMaxOmfBody) throw std::length_error("OMF record body over 65,534 bytes");
  // The length counts the body and the checksum byte, but not the type or the length field itself:
  // a 3-byte body gives 4.
  const uint16_t length = static_cast<uint16_t>(body.size() + 1);
  const size_t start = bytes_.size();
  bytes_.push_back(type);
  bytes_.push_back(static_cast<uint8_t>(length));
  bytes_.push_back(static_cast<uint8_t>(length >> 8));
  bytes_.insert(bytes_.end(), body.data().begin(), body.data().end());
  uint8_t sum = 0;
  for (size_t i = start; i < bytes_.size(); ++i) sum = static_cast<uint8_t>(sum + bytes_[i]);
  // The checksum brings the sum of the whole record, type and length included, to 0 modulo 256: a
  // sum of 0x9C gives 0x64.
  bytes_.push_back(static_cast<uint8_t>(-sum));
}

}  // namespace doriduz::elfconv
