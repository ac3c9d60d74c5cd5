// The shape of iterated data (LIDATA, LIDATA32). A chunk of iterated data is
// a sequence of blocks:
//   repeat count   2 bytes (LIDATA), 4 bytes (LIDATA32)
//   block count    2 bytes; 0: the content is given as bytes
//   content length 1 byte, and that many content bytes   (block count 0)
//   nested blocks  block count blocks of this same format (block count > 0)
// A block expands to its content repeated repeat-count times. The data is
// checked once, when its record arrives, so that the expansion (images.cpp)
// and the fixups that patch it never step outside the chunk.
#include <cstdint>

#include "fixup/fixup.h"

namespace doriduz {

namespace {

uint64_t add_saturating(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
uint64_t multiply_saturating(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// A field range to look for among the content bytes.
struct ContentProbe {
  size_t offset;
  size_t size;
  bool held;
};

// Walks one block at p. The recursion is bounded by kIteratedDepth.
IteratedShape walk_block(const uint8_t* data, size_t length, size_t& p, int depth, uint8_t repeat_size,
                         uint64_t& expanded, ContentProbe* probe) {
  if (depth > kIteratedDepth) return IteratedShape::TooDeep;
  if (length - p < static_cast<size_t>(repeat_size) + 2) return IteratedShape::PastEnd;
  uint32_t repeat = repeat_size == 4 ? load_le32(data + p) : load_le16(data + p);
  p += repeat_size;
  uint16_t blocks = load_le16(data + p);
  p += 2;
  uint64_t inner = 0;
  if (blocks == 0) {
    if (length - p < 1) return IteratedShape::PastEnd;
    size_t n = data[p++];
    if (length - p < n) return IteratedShape::PastEnd;
    if (probe && probe->offset >= p && probe->offset + probe->size <= p + n) probe->held = true;
    p += n;
    inner = n;
  } else {
    for (uint16_t i = 0; i < blocks; ++i) {
      uint64_t nested = 0;
      IteratedShape shape = walk_block(data, length, p, depth + 1, repeat_size, nested, probe);
      if (shape != IteratedShape::Sound) return shape;
      inner = add_saturating(inner, nested);
    }
  }
  expanded = multiply_saturating(repeat, inner);
  return IteratedShape::Sound;
}

IteratedShape walk_blocks(const uint8_t* data, size_t length, uint8_t repeat_size, uint64_t& expanded,
                          ContentProbe* probe) {
  expanded = 0;
  size_t p = 0;
  while (p < length) {
    uint64_t block = 0;
    IteratedShape shape = walk_block(data, length, p, 1, repeat_size, block, probe);
    if (shape != IteratedShape::Sound) return shape;
    expanded = add_saturating(expanded, block);
  }
  return IteratedShape::Sound;
}

}  // namespace

IteratedShape check_iterated(const uint8_t* data, size_t length, uint8_t repeat_size, uint64_t& expanded) {
  return walk_blocks(data, length, repeat_size, expanded, nullptr);
}

bool iterated_content_holds(const uint8_t* data, size_t length, uint8_t repeat_size, size_t offset, size_t size) {
  ContentProbe probe{offset, size, false};
  uint64_t expanded;
  return walk_blocks(data, length, repeat_size, expanded, &probe) == IteratedShape::Sound && probe.held;
}

}  // namespace doriduz
