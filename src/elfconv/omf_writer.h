// A writer of 386 OMF object files: each record gets its type byte, its
// 16-bit length (body plus checksum) and a checksum byte that makes all the
// bytes of the record add up to 0. Bodies are composed field by field,
// little-endian.
//
//   OmfRecordBody b;
//   b.index(1).le32(0x40).bytes(code, 16);
//   OmfObjectWriter w;
//   w.record(omf::LEDATA32, b);
//
// The writer refuses (std::length_error) what the format cannot hold: a body
// over 65,534 bytes, a name over 255 characters, an index over 32,767. The
// converter checks those limits first and reports them in its own words, so
// a throw here means a fault in the converter, not in its input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace doriduz::elfconv {

class OmfRecordBody {
 public:
  OmfRecordBody& u8(uint8_t v);
  OmfRecordBody& le16(uint16_t v);
  OmfRecordBody& le32(uint32_t v);
  OmfRecordBody& index(uint16_t v);         // 1 byte below 0x80, else 2 (high byte | 0x80 first)
  OmfRecordBody& name(std::string_view s);  // length byte, then the characters
  OmfRecordBody& bytes(const uint8_t* p, size_t n);
  size_t size() const { return data_.size(); }
  bool empty() const { return data_.empty(); }
  const std::vector<uint8_t>& data() const { return data_; }
  void clear() { data_.clear(); }

 private:
  std::vector<uint8_t> data_;
};

// Bytes an index takes in a record body.
inline size_t omf_index_size(uint16_t v) { return v < 0x80 ? 1 : 2; }

constexpr size_t kMaxOmfBody = 0xFFFE;  // the length field also counts the checksum
constexpr uint16_t kMaxOmfIndex = 0x7FFF;

class OmfObjectWriter {
 public:
  void record(uint8_t type, const OmfRecordBody& body);
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  std::vector<uint8_t> take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace doriduz::elfconv
