// Iterated data: the shape check and the expansion through the 4096-byte
// staging buffer, watched piece by piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>

#include "fixup_fixture.h"

namespace doriduz {
namespace {

using test::Bytes;

// Block builders; rs is the size of a repeat count (2 LIDATA, 4 LIDATA32).
Bytes counts(uint32_t repeat, uint16_t blocks, int rs) {
  Bytes b;
  // The count goes out low byte first in exactly rs bytes, so with rs 2 a larger repeat keeps only
  // its low 16 bits.
  for (int i = 0; i < rs; ++i) b.push_back(static_cast<uint8_t>(repeat >> (8 * i)));
  b.push_back(static_cast<uint8_t>(blocks));
  b.push_back(static_cast<uint8_t>(blocks >> 8));
  return b;
}
// A block count of 0 marks a leaf, and one length byte then stands before the content, which
// therefore may hold at most 255 bytes. leaf(3, {0x41, 0x42}) gives 03 00 00 00 02 41 42.
Bytes leaf(uint32_t repeat, const Bytes& content, int rs = 2) {
  Bytes b = counts(repeat, 0, rs);
  b.push_back(static_cast<uint8_t>(content.size()));
  b.insert(b.end(), content.begin(), content.end());
  return b;
}
// `blocks` must not be empty: a count of 0 would be read as a leaf, with the next byte taken for
// its length.
Bytes nest(uint32_t repeat, const std::vector<Bytes>& blocks, int rs = 2) {
  Bytes b = counts(repeat, static_cast<uint16_t>(blocks.size()), rs);
  for (const Bytes& x : blocks) b.insert(b.end(), x.begin(), x.end());
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes& x : parts) b.insert(b.end(), x.begin(), x.end());
  return b;
}
// `depth` blocks nested in one another, the innermost holding one byte.
Bytes nested(int depth, int rs = 2) {
  Bytes b = leaf(1, {0x5A}, rs);
  // The leaf is already the first level, so nested(17) wraps it 16 times.
  for (int i = 1; i < depth; ++i) b = nest(1, {b}, rs);
  return b;
}

struct Piece {
  uint32_t position;
  Bytes bytes;
};
// The write callback is a plain function with no context argument, so it records here. expand()
// clears the list first; look at the pieces before the next call.
std::vector<Piece> pieces;
int record_piece(LinkState&, uint32_t position, const void* bytes, uint32_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // The bytes are copied because the staging buffer behind the pointer is filled again for the
  // next piece.
  pieces.push_back({position, Bytes(p, p + length)});
  return 0;
}
int failing_write(LinkState&, uint32_t, const void*, uint32_t) { return -1; }

// Expands at 1000h and gives back the bytes, checking that the pieces are
// contiguous and at most 4096 bytes each.
Bytes expand(LinkState& st, const Bytes& data, int rs, int* result = nullptr) {
  pieces.clear();
  // The length is passed in 16 bits, so callers keep the data at 65535 bytes or less.
  int r = expand_iterated(st, 0x1000, data.data(), static_cast<uint16_t>(data.size()), static_cast<uint8_t>(rs),
                          record_piece);
  if (result) *result = r;
  Bytes out;
  for (const Piece& p : pieces) {
    // Before each append, out.size() is the number of bytes already received, so any gap, overlap
    // or reordering shows as a wrong position.
    EXPECT_EQ(p.position, 0x1000 + out.size());
    EXPECT_LE(p.bytes.size(), 4096u);
    EXPECT_FALSE(p.bytes.empty());
    out.insert(out.end(), p.bytes.begin(), p.bytes.end());
  }
  return out;
}

TEST(IteratedData, ExpandsBlocksNestedAndRepeated) {
  struct Case {
    const char* name;
    Bytes data;
    int rs;
    Bytes want;
  };
  // In "three levels" the inner pair of repeats gives 2 x 2 = 4 bytes of 04, one 05 follows, and
  // the outer repeat doubles these 5 bytes to 10. 17 levels is the deepest nesting accepted;
  // ShapesThatAreRefused has the 18.
  const Case cases[] = {
      {"repeat 3 of 41 42", leaf(3, {0x41, 0x42}), 2, {0x41, 0x42, 0x41, 0x42, 0x41, 0x42}},
      {"repeat 2 of (1 x 01, 2 x 02)", nest(2, {leaf(1, {1}), leaf(2, {2})}), 2, {1, 2, 2, 1, 2, 2}},
      {"the same in LIDATA32", nest(2, {leaf(1, {1}, 4), leaf(2, {2}, 4)}, 4), 4, {1, 2, 2, 1, 2, 2}},
      {"leaf of repeat 0", leaf(0, {9, 9}), 2, {}},
      {"nested block of repeat 0, then a leaf", cat({nest(0, {leaf(5, {7})}), leaf(1, {8})}), 2, {8}},
      {"empty content", cat({leaf(9, {}), nest(3, {leaf(0, {1}), leaf(1, {})}), leaf(2, {3})}), 2, {3, 3}},
      {"three levels", nest(2, {nest(2, {leaf(2, {4})}), leaf(1, {5})}), 2, {4, 4, 4, 4, 5, 4, 4, 4, 4, 5}},
      {"17 levels", nested(17), 2, {0x5A}},
      {"no blocks at all", {}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkState st;
    // Neither this -2 nor the 99 in `size` below is an expected answer, so a call that leaves its
    // output unset fails the comparison.
    int result = -2;
    EXPECT_EQ(expand(st, c.data, c.rs, &result), c.want);
    EXPECT_EQ(result, 0);
    if (c.want.empty()) {
      EXPECT_TRUE(pieces.empty());
    }
    uint64_t size = 99;
    EXPECT_EQ(check_iterated(c.data.data(), c.data.size(), static_cast<uint8_t>(c.rs), size), IteratedShape::Sound);
    // The size reported is that of the expansion, not of the encoded blocks.
    EXPECT_EQ(size, c.want.size());
  }
}

TEST(IteratedData, LongExpansionsGoOutInPiecesOfAtMost4096Bytes) {
  LinkState st;
  // Runs of 3 bytes: the 1366th would overfill the buffer at 4095 bytes.
  Bytes out = expand(st, leaf(3000, {'A', 'B', 'C'}), 2);
  // A run is not split between pieces: 1365 runs of 3 bytes make 4095, twice that is 8190, and 810
  // of the 9000 bytes remain.
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].bytes.size(), 4095u);
  EXPECT_EQ(pieces[1].bytes.size(), 4095u);
  EXPECT_EQ(pieces[2].bytes.size(), 810u);
  ASSERT_EQ(out.size(), 9000u);
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], "ABC"[i % 3]) << i;
  // Runs of 4 bytes fill the buffer to exactly 4096 before it is written.
  expand(st, leaf(2048, {1, 2, 3, 4}), 2);
  // 2048 x 4 = 8192 bytes, exactly two full buffers, with no empty third piece behind them.
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0].bytes.size(), 4096u);
  EXPECT_EQ(pieces[1].bytes.size(), 4096u);
}

TEST(IteratedData, Lidata32RepeatCountsTakeFourBytes) {
  LinkState st;
  // 70000 repetitions cannot be written in a 2-byte count.
  Bytes out = expand(st, cat({leaf(70000, {0xAB}, 4), leaf(1, {0xCD}, 4)}), 4);
  ASSERT_EQ(out.size(), 70001u);
  EXPECT_EQ(out[69999], 0xAB);
  EXPECT_EQ(out[70000], 0xCD);
  // Read with 2-byte counts the same bytes are not even sound.
  Bytes data = leaf(70000, {0xAB}, 4);
  uint64_t size;
  // 70000 is 11170h, so the bytes are 70 11 01 00 00 00 01 AB. With 2-byte counts they read as
  // repeat 1170h of one nested block, whose own header (repeat 0, AB01h blocks) uses up the data.
  EXPECT_NE(check_iterated(data.data(), data.size(), 2, size), IteratedShape::Sound);
}

TEST(IteratedData, HugeRepeatsOfNothingEndAtOnce) {
  LinkState st;
  auto start = std::chrono::steady_clock::now();
  // Running these counts one by one would take nearly 2^96 rounds without staging a byte; only the
  // last leaf produces output.
  Bytes data = cat({nest(0xFFFFFFFF, {nest(0xFFFFFFFF, {leaf(0xFFFFFFFF, {}, 4)}, 4), leaf(0, {1}, 4)}, 4),
                    leaf(1, {0x42}, 4)});
  EXPECT_EQ(expand(st, data, 4), Bytes{0x42});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(IteratedData, RepetitionsOfManyEmptyBlocksTakeTimeByTheirOutput) {
  // One byte a repetition, found among 9,000 empty blocks: a million
  // repetitions must not walk those blocks a million times.
  LinkState st;
  std::vector<Bytes> inner(9000, leaf(1, {}, 4));
  inner.push_back(leaf(1, {0x42}, 4));
  Bytes data = cat({nest(1u << 20, inner, 4), leaf(2, {0x43}, 4)});
  // An empty leaf takes 4 + 2 + 1 = 7 bytes here, so the 9,000 take 63,000 and the whole comes to
  // 63,022, within the 16-bit length expand() passes on.
  ASSERT_LT(data.size(), 65536u);
  auto start = std::chrono::steady_clock::now();
  Bytes out = expand(st, data, 4);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(out.size(), (1u << 20) + 2);
  EXPECT_EQ(std::count(out.begin(), out.end() - 2, 0x42), 1 << 20);
  EXPECT_EQ(out[1 << 20], 0x43);
  EXPECT_EQ(out[(1 << 20) + 1], 0x43);
}

// The expansion by its definition, as the runs of content bytes a walk of
// the blocks stages: a block is its contents, repeated. A block repeated 0
// times is only stepped over (its contents may be huge).
std::vector<Bytes> reference_runs(const Bytes& data, size_t& p, int rs, bool wanted = true) {
  // Nothing here checks bounds, so the data must have passed check_iterated first. `p` ends just
  // behind this block, ready for the next one.
  uint32_t repeat = rs == 4 ? load_le32(&data[p]) : load_le16(&data[p]);
  uint16_t blocks = load_le16(&data[p + rs]);
  p += rs + 2;
  // The flag is handed down to nested blocks: under a repeat of 0 they are still parsed, to move
  // `p` past them, but build no runs.
  wanted = wanted && repeat != 0;
  std::vector<Bytes> once;
  if (blocks == 0) {
    size_t n = data[p++];
    if (wanted && n != 0) once.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(p), data.begin() + static_cast<std::ptrdiff_t>(p + n));
    p += n;
  } else {
    for (uint16_t i = 0; i < blocks; ++i) {
      std::vector<Bytes> nested = reference_runs(data, p, rs, wanted);
      once.insert(once.end(), nested.begin(), nested.end());
    }
  }
  std::vector<Bytes> out;
  // Repetitions stay separate runs, since the piece sizes depend on the run boundaries: three
  // times 41 42 is three runs of 2 bytes, not one of 6.
  for (uint32_t i = 0; wanted && i < repeat; ++i) out.insert(out.end(), once.begin(), once.end());
  return out;
}

// A random block, at most `depth` levels deep.
Bytes random_block(std::mt19937& rng, int depth, int rs) {
  // A quarter of the blocks repeat 0 times; the others repeat 1 to 4 times or, one time in three,
  // 1 to 300.
  uint32_t repeat = rng() % 4 == 0 ? 0 : 1 + rng() % (rng() % 3 == 0 ? 300 : 4);
  if (depth <= 1 || rng() % 3 == 0) {
    // Up to 255 bytes, the most a leaf's length byte can express.
    Bytes content(rng() % 4 == 0 ? 0 : 1 + rng() % (rng() % 5 == 0 ? 255 : 6));
    for (uint8_t& b : content) b = static_cast<uint8_t>(rng());
    return leaf(repeat, content, rs);
  }
  // At least one nested block, because leaf() is what a count of 0 means.
  std::vector<Bytes> inner(1 + rng() % 4);
  for (Bytes& b : inner) b = random_block(rng, depth - 1, rs);
  return nest(repeat, inner, rs);
}

TEST(IteratedData, RandomBlocksExpandAsTheirDefinitionSays) {
  std::mt19937 rng(20240611);
  int compared = 0;
  for (int i = 0; i < 300; ++i) {
    SCOPED_TRACE(i);
    int rs = i % 2 ? 4 : 2;
    Bytes data;
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) data = cat({data, random_block(rng, 5, rs)});
    uint64_t size = 0;
    // These tests come before reference_runs, which relies on sound data, and the size limit of
    // 2^18 keeps its list of runs small.
    if (data.size() > 0xFFFF || check_iterated(data.data(), data.size(), static_cast<uint8_t>(rs), size) !=
                                    IteratedShape::Sound || size > (1u << 18))
      continue;
    // The bytes, and the pieces: a run that would overfill the 4096-byte
    // buffer has the buffer written first.
    Bytes want;
    std::vector<size_t> want_pieces;
    size_t fill = 0;
    for (size_t p = 0; p < data.size();) {
      for (const Bytes& run : reference_runs(data, p, rs)) {
        // With 4000 bytes staged, a run of 96 still fits, while one of 97 sends out a piece of
        // 4000 and starts the next fill at 97.
        if (fill + run.size() > 4096) {
          want_pieces.push_back(fill);
          fill = 0;
        }
        fill += run.size();
        want.insert(want.end(), run.begin(), run.end());
      }
    }
    if (fill) want_pieces.push_back(fill);
    LinkState st;
    ASSERT_EQ(expand(st, data, rs), want);
    std::vector<size_t> got_pieces;
    for (const Piece& piece : pieces) got_pieces.push_back(piece.bytes.size());
    EXPECT_EQ(got_pieces, want_pieces);
    ++compared;
  }
  // Skipped inputs do not count, so the test cannot pass by comparing hardly anything.
  EXPECT_GT(compared, 150);
}

TEST(IteratedData, ShapesThatAreRefused) {
  struct Case {
    const char* name;
    Bytes data;
    IteratedShape shape;
  };
  const Case cases[] = {
      {"18 levels", nested(18), IteratedShape::TooDeep},
      {"header cut short", {1, 0, 0}, IteratedShape::PastEnd},
      {"content length byte missing", {1, 0, 0, 0}, IteratedShape::PastEnd},
      {"content cut short", {1, 0, 0, 0, 3, 1, 2}, IteratedShape::PastEnd},
      {"fewer nested blocks than counted", cat({counts(1, 2, 2), leaf(1, {1})}), IteratedShape::PastEnd},
      {"a stray byte after the last block", cat({leaf(1, {1}), Bytes{0}}), IteratedShape::PastEnd},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint64_t size;
    EXPECT_EQ(check_iterated(c.data.data(), c.data.size(), 2, size), c.shape);
    LinkState st;
    int result = 0;
    // A refusal must come before any write: even the sound first block in front of the stray byte
    // may not reach the callback.
    expand(st, c.data, 2, &result);
    EXPECT_EQ(result, -1);
    EXPECT_TRUE(pieces.empty());
  }
}

TEST(IteratedData, BorrowsTheReadersBufferAndStopsAtAFailedWrite) {
  LinkState st;
  st.reader.shared = new BlockBuffer;
  // Any number but FFFFh would do here; the expansion must replace it, or the reader would take
  // the staged bytes for the block it had held.
  st.reader.shared->block_number = 7;
  // 5000 bytes need more than one piece, so the borrowed buffer is written and filled again.
  Bytes data = leaf(5000, {1});
  EXPECT_EQ(expand_iterated(st, 0, data.data(), static_cast<uint16_t>(data.size()), 2, record_piece), 0);
  EXPECT_EQ(st.reader.shared->block_number, 0xFFFF);  // fetched again when needed
  EXPECT_EQ(expand_iterated(st, 0, data.data(), static_cast<uint16_t>(data.size()), 2, failing_write), -1);
}

TEST(IteratedData, ContentRangesForFixups) {
  // (repeat 2: 3 bytes at 5-7), (repeat 1, nested (repeat 1: 2 bytes at 17-18))
  Bytes data = cat({leaf(2, {1, 2, 3}), nest(1, {leaf(1, {4, 5})})});
  // Offsets count in the encoded data, not in the expansion, and the whole range must lie in one
  // leaf's content. 7+2 runs into the next block's header, 16+2 starts on a length byte, and 18+2
  // passes the end of the data.
  struct Case {
    size_t offset, size;
    bool held;
  };
  const Case cases[] = {{5, 1, true},  {5, 3, true},   {7, 1, true},   {6, 2, true},  {4, 1, false}, {7, 2, false},
                        {17, 2, true}, {16, 2, false}, {18, 2, false}, {0, 4, false}, {19, 1, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(iterated_content_holds(data.data(), data.size(), 2, c.offset, c.size), c.held)
        << c.offset << "+" << c.size;
  }
}

}  // namespace
}  // namespace doriduz
