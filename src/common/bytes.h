// Little-endian fields and a bounded cursor over a record body. Every take_*
// returns false, reading nothing, when the body has too few bytes left, so
// no decoder can read past the end of a record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace doriduz {

// The value of a hexadecimal digit (either case), or -1 for any other
// character.
inline int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A word read whole from any address, in the machine's byte order: the name
// tables read keys so (one load instead of a word built byte by byte).
inline uint64_t load_word64(const void* p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}
inline uint32_t load_word32(const void* p) {
  uint32_t w;
  memcpy(&w, p, 4);
  return w;
}

inline uint16_t load_le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t load_le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

class RecordCursor {
 public:
  RecordCursor(const uint8_t* p, size_t n) : pos_(p), end_(p + n) {}
  bool done() const { return pos_ == end_; }
  size_t left() const { return static_cast<size_t>(end_ - pos_); }
  const uint8_t* here() const { return pos_; }
  bool skip(size_t n) {
    if (left() < n) return false;
    pos_ += n;
    return true;
  }
  bool take_u8(uint8_t& v) {
    if (left() < 1) return false;
    v = *pos_++;
    return true;
  }
  bool take_le16(uint16_t& v) {
    if (left() < 2) return false;
    v = load_le16(pos_);
    pos_ += 2;
    return true;
  }
  bool take_le32(uint32_t& v) {
    if (left() < 4) return false;
    v = load_le32(pos_);
    pos_ += 4;
    return true;
  }
  // OMF index: one byte below 0x80, else (b - 0x80) * 256 + next byte.
  bool take_index(uint16_t& v) {
    if (left() < 1) return false;
    uint8_t b = pos_[0];
    if (b < 0x80) {
      v = b;
      pos_ += 1;
      return true;
    }
    if (left() < 2) return false;
    v = static_cast<uint16_t>((b - 0x80) * 256 + pos_[1]);
    pos_ += 2;
    return true;
  }
  // An offset or length: 4 bytes when wide, else 2 zero-extended.
  bool take_offset(bool wide, uint32_t& v) {
    if (wide) return take_le32(v);
    uint16_t w;
    if (!take_le16(w)) return false;
    v = w;
    return true;
  }
  // A counted name: length byte n, then n characters.
  bool take_name(std::string_view& v) {
    if (left() < 1 || left() - 1 < pos_[0]) return false;
    v = std::string_view(reinterpret_cast<const char*>(pos_ + 1), pos_[0]);
    pos_ += 1 + pos_[0];
    return true;
  }

 private:
  const uint8_t* pos_;
  const uint8_t* end_;
};

}  // namespace doriduz
