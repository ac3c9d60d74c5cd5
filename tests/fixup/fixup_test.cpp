// FIXUPP records: the subrecord decoder, the threads, every resolution path
// and every refusal, over the hand-built link of fixup_fixture.h. The open
// chunk is 40h bytes at offset 20h of _TEXT (address 100h), so a data offset
// d is the place 120h + d of the code image.
#include <gtest/gtest.h>

#include <algorithm>

#include "common/format.h"
#include "fixup_fixture.h"

namespace doriduz {
namespace {

using test::Bytes;
using test::FixupFixture;
using Reloc = FixupFixture::Reloc;
using Place = FixupFixture::Place;

// --- decoder ---------------------------------------------------------------

TEST(FixupDecoder, SplitsTheSubrecordsByteForByte) {
  // Some inputs end in EEh, a byte the decoder must leave unread, so consumed is smaller than the
  // input there. A datum or displacement the subrecord doesn't carry is expected to be 0.
  struct Case {
    const char* name;
    Bytes bytes;
    bool wide;
    size_t consumed;
    FixupHead head;
    uint16_t frame_datum, target_datum;
    uint32_t displacement;
  };
  // Bits of the first case: 94h is 10 0101 00, so bit 6 clear means self-relative, bits 5-2 give
  // location 5 and bits 1-0 are the top of the data offset, whose low byte is 21h. 56h is 0 101 0
  // 1 10: frame method 5 without a thread, target method 2 without a thread, and the bit for no
  // displacement set. Frame method 5 has no datum, so 02h is already the target index. An index
  // byte with its high bit set takes a second byte: 81h 02h is 102h.
  const Case cases[] = {
      {"self-relative dword, frame target, external 2, no displacement",
       {0x94, 0x21, 0x56, 0x02, 0xEE}, true, 4,
       {false, 5, 0x21, false, 5, false, true, 2}, 0, 2, 0},
      {"absolute dword, external 3, 4-byte displacement in FIXUPP32",
       {0xD4, 0x10, 0x52, 0x03, 0, 0, 0, 0, 0xEE}, true, 8,
       {true, 5, 0x10, false, 5, false, false, 2}, 0, 3, 0},
      {"the same in a 16-bit record: 2-byte displacement",
       {0xD4, 0x10, 0x52, 0x03, 0, 0, 0, 0, 0xEE}, false, 6,
       {true, 5, 0x10, false, 5, false, false, 2}, 0, 3, 0},
      {"10-bit data offset 3FFh", {0x97, 0xFF, 0x56, 0x02}, true, 4,
       {false, 5, 0x3FF, false, 5, false, true, 2}, 0, 2, 0},
      {"location code in bits 5-2: 9", {0xE4, 0x00, 0x56, 0x02}, true, 4,
       {true, 9, 0, false, 5, false, true, 2}, 0, 2, 0},
      {"location code 13", {0xB4, 0x00, 0x56, 0x02}, true, 4,
       {false, 13, 0, false, 5, false, true, 2}, 0, 2, 0},
      {"frame method 0 and target method 0 with data, 2-byte index",
       {0xC4, 0x02, 0x00, 0x01, 0x81, 0x02, 0x34, 0x12}, false, 8,
       {true, 1, 2, false, 0, false, false, 0}, 1, 0x102, 0x1234},
      {"frame method 3 still reads its datum", {0x94, 0x00, 0x36, 0x01, 0x02}, true, 5,
       {false, 5, 0, false, 3, false, true, 2}, 1, 2, 0},
      {"frame and target by thread read no data", {0x94, 0x00, 0xBD, 0xEE}, true, 3,
       {false, 5, 0, true, 3, true, true, 1}, 0, 0, 0},
      {"target thread with P clear still reads the displacement", {0x94, 0x00, 0x59, 0x08, 0, 0, 0}, true, 7,
       {false, 5, 0, false, 5, true, false, 1}, 0, 0, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordCursor cursor(c.bytes.data(), c.bytes.size());
    FixupFields f;
    // An ASSERT, because it leaves the test at once: after a failed decode the fields compared
    // below would mean nothing.
    ASSERT_TRUE(read_fixup_fields(cursor, c.wide, f));
    // The cursor starts at the first byte, so size minus what is left is the number of bytes read.
    // In the first case 5 - 1 = 4, which shows that the EEh was not touched.
    EXPECT_EQ(c.bytes.size() - cursor.left(), c.consumed);
    EXPECT_EQ(f.head.seg_relative, c.head.seg_relative);
    EXPECT_EQ(f.head.location, c.head.location);
    EXPECT_EQ(f.head.data_offset, c.head.data_offset);
    EXPECT_EQ(f.head.frame_by_thread, c.head.frame_by_thread);
    EXPECT_EQ(f.head.frame, c.head.frame);
    EXPECT_EQ(f.head.target_by_thread, c.head.target_by_thread);
    EXPECT_EQ(f.head.no_displacement, c.head.no_displacement);
    EXPECT_EQ(f.head.target, c.head.target);
    EXPECT_EQ(f.frame_datum, c.frame_datum);
    EXPECT_EQ(f.target_datum, c.target_datum);
    EXPECT_EQ(f.displacement, c.displacement);
  }
}

TEST(FixupDecoder, RefusesSubrecordsThatRunPastTheRecord) {
  // The cuts fall, in order, before the byte with the frame and target methods, before the target
  // index, between the two bytes of an index (82h has its high bit set), and one byte short of a
  // 4-byte displacement. The last would be long enough in a 16-bit record, where the displacement
  // takes 2 bytes, so the loop passes wide as true.
  const Bytes cut[] = {{0x94, 0x21}, {0x94, 0x21, 0x56}, {0x94, 0x21, 0x56, 0x82}, {0xD4, 0x10, 0x52, 0x03, 0, 0, 0}};
  for (const Bytes& b : cut) {
    RecordCursor cursor(b.data(), b.size());
    FixupFields f;
    // The sizes 2, 3, 4 and 7 differ, so the size alone tells which cut failed.
    EXPECT_FALSE(read_fixup_fields(cursor, true, f)) << b.size();
  }
}

// --- resolution --------------------------------------------------------------

TEST(Fixup, SelfRelativeDwordToCodeSymbolStoresDistanceFromFieldEnd) {
  FixupFixture f;
  f.open_code_chunk();
  // The chunk is filled with 11h, and a self-relative fixup over a nonzero field would print a
  // warning and fail the empty console check at the end.
  f.clear(0x21, 4);
  f.clear(0x10, 4);
  f.fixupp32({0x94, 0x21, 0x56, 0x02});
  // Data offset 21h is place 141h and the dword ends at 145h, so the field gets F40h - 145h =
  // DFBh.
  EXPECT_EQ(f.dword_at(0x21), 0xF40u - (0x141u + 4));
  // With a displacement of 8 the target moves by 8.
  f.fixupp32({0x94, 0x10, 0x52, 0x02, 8, 0, 0, 0});
  // The target is F48h and the field ends at 134h, which leaves E14h.
  EXPECT_EQ(f.dword_at(0x10), 0xF40u + 8 - (0x130u + 4));
  // Place and target lie in the same image, so their distance holds wherever that image is loaded,
  // and neither list needs an entry.
  EXPECT_TRUE(f.relocations().empty());
  EXPECT_TRUE(f.print_places().empty());
  EXPECT_EQ(f.console, "");
}

TEST(Fixup, LeavesThePlacesAndRelocationsTheLoaderNeeds) {
  // One subrecord per case, patched at data offset 10h, which is place 130h. In the expected lists
  // the kinds are 0 for the data image and 1 for the code image. The place kind is 1 throughout,
  // since the open chunk belongs to _TEXT.
  struct Case {
    const char* name;
    Bytes sub;
    uint32_t dword_at_10;  // after the fixup; the chunk holds 11111111h there
    // Place, target kind, place kind. The target kind is FFh for the group without segments.
    std::vector<Reloc> relocs;
    // Place, absolute flag, place kind: the flag is 0 for a self-relative use of the import and 1
    // for an absolute one.
    std::vector<Place> places;
  };
  // Nonzero so that an absolute fixup which overwrote the field instead of adding to it would be
  // noticed.
  const uint32_t before = 0x11111111;
  // A self-relative field for an import or an undefined symbol holds displacement - 4, as if the
  // target were at the place itself: 0 - 4 is FFFFFFFCh and 10h - 4 is 0Ch. An absolute field
  // gains address plus displacement, so _TEXT at 100h with displacement 10h adds 110h. An
  // undefined symbol, as target or as frame, suppresses the loader record without an error at this
  // stage.
  const Case cases[] = {
      {"self-relative to an import: displacement - 4, relative place", {0x94, 0x10, 0x56, 0x03},
       0xFFFFFFFC, {}, {{0x130, 0, 1}}},
      {"absolute to an import: displacement added, absolute place", {0xD4, 0x10, 0x52, 0x03, 5, 0, 0, 0},
       before + 5, {}, {{0x130, 1, 1}}},
      {"absolute from code to data through DGROUP", {0xD4, 0x10, 0x16, 0x01, 0x01},
       before + 0x80, {{0x130, 0, 1}}, {}},
      {"absolute from code to data, frame target", {0xD4, 0x10, 0x56, 0x01}, before + 0x80, {{0x130, 0, 1}}, {}},
      {"absolute to a segment through CGROUP: address plus displacement", {0xD4, 0x10, 0x10, 0x02, 0x01, 0x10, 0, 0, 0},
       before + 0x110, {{0x130, 1, 1}}, {}},
      {"absolute to a group without segments", {0xD4, 0x10, 0x55, 0x03}, before, {{0x130, 0xFF, 1}}, {}},
      {"absolute to an absolute symbol: no loader record", {0xD4, 0x10, 0x46, 0x04}, before + 0x234, {}, {}},
      {"self-relative to a never defined symbol", {0x94, 0x10, 0x52, 0x05, 0x10, 0, 0, 0}, 0x0C, {}, {}},
      {"absolute to a never defined symbol", {0xD4, 0x10, 0x52, 0x05, 0x10, 0, 0, 0}, before + 0x10, {}, {}},
      {"self-relative to an import through a never defined frame: nothing recorded",
       {0x94, 0x10, 0x26, 0x05, 0x03}, 0xFFFFFFFC, {}, {}},
      {"absolute to an import through a never defined frame: nothing recorded", {0xD4, 0x10, 0x26, 0x05, 0x03},
       before, {}, {}},
      {"location code 9 is a dword", {0xE4, 0x10, 0x56, 0x01}, before + 0x80, {{0x130, 0, 1}}, {}},
      {"location code 13 is a dword", {0xB4, 0x10, 0x56, 0x03}, 0xFFFFFFFC, {}, {{0x130, 0, 1}}},
      {"absolute from code to data through FLAT: the target's image", {0xD4, 0x10, 0x16, 0x04, 0x01}, before + 0x80,
       {{0x130, 0, 1}}, {}},
      {"absolute to code through FLAT", {0xD4, 0x10, 0x16, 0x04, 0x02}, before + 0xF40, {{0x130, 1, 1}}, {}},
      {"absolute to an absolute symbol through FLAT", {0xD4, 0x10, 0x16, 0x04, 0x04}, before + 0x234, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixupFixture f;
    f.open_code_chunk();
    // Bit 6 of the first byte is the absolute bit: set in D4h and E4h, clear in 94h and B4h.
    // Absolute cases must keep the 11h bytes, because those are the value being added to.
    if (!(c.sub[0] & 0x40)) f.clear(0x10, 4);  // self-relative: a field of 0
    f.fixupp32(c.sub);
    EXPECT_EQ(f.dword_at(0x10), c.dword_at_10);
    EXPECT_EQ(f.relocations(), c.relocs);
    EXPECT_EQ(f.print_places(), c.places);
    EXPECT_EQ(f.console, "");
    EXPECT_EQ(f.st.run.error_count, 0u);
  }
}

// A self-relative field that holds a value: replaced with a warning, or
// with RELATIVEADDEND the value is added (sign-extended from the field).
TEST(Fixup, SelfRelativeFieldThatHoldsAValue) {
  // The distance counts from the end of the field, so the target 20h past the place gives 1Fh for
  // a byte, 1Eh for a word and 1Ch for a dword. With the addend, 1Fh + 8 = 27h. F8h in a byte
  // field counts as -8 and gives 17h, and the same holds for FFF8h in a word.
  struct Case {
    uint8_t b0;         // locat: byte, word or dword
    uint32_t in_field;  // what the object put there
    uint32_t replaced;  // the field after the fixup, without and with RELATIVEADDEND
    uint32_t added;
  };
  // Target _TEXT (address 100h) + 40h, place 120h: 20h from the place.
  const Case cases[] = {
      {0x80, 0x08, 0x1F, 0x27},
      {0x80, 0xF8, 0x1F, 0x17},  // -8
      {0x84, 0x0008, 0x1E, 0x26},
      {0x84, 0xFFF8, 0x1E, 0x16},
      {0x94, 0x00000008, 0x1C, 0x24},
      {0x94, 0xFFFFFFF8, 0x1C, 0x14},
  };
  for (const Case& c : cases) {
    // A new fixture per setting, since the fixup overwrites the field and the console text
    // accumulates.
    for (bool add : {false, true}) {
      SCOPED_TRACE(testing::Message() << std::hex << "locat " << int(c.b0) << " field " << c.in_field << " add " << add);
      FixupFixture f;
      f.st.settings.relative_addend = add;
      f.open_code_chunk();
      const size_t size = c.b0 == 0x80 ? 1 : c.b0 == 0x84 ? 2 : 4;
      // Little-endian, and just as many bytes as the field has, so the bytes after it keep their
      // 11h.
      for (size_t i = 0; i < size; ++i) f.chunk().data[i] = static_cast<uint8_t>(c.in_field >> (8 * i));
      // 50h is frame method 5 with target method 0 (a segment) and a displacement following;
      // segment 1 plus 40h is address 140h.
      f.fixupp32({c.b0, 0x00, 0x50, 0x01, 0x40, 0, 0, 0});
      uint32_t got = size == 1 ? f.chunk().data[0] : size == 2 ? load_le16(f.chunk().data) : f.dword_at(0);
      EXPECT_EQ(got, add ? c.added : c.replaced);
      // The place is given relative to the segment: chunk offset 20h plus data offset 0. The value
      // is printed as it stands in the field, without sign extension, so a word of -8 reads FFF8h.
      const std::string warning = format(
          "\r\nWARNING: Self-relative fixup at _TEXT+20h replaces the value %Xh in its field (RELATIVEADDEND adds "
          "it).\r\n\tA.OBJ(a) 1234h  _TEXT.\r\n", c.in_field);
      EXPECT_EQ(f.console, add ? "" : warning);
      EXPECT_EQ(f.st.run.warning_count, 0u);  // a warning that leaves the exit status alone
    }
  }
}

TEST(Fixup, PlaceInTheDataImageUsesTheDataSegmentAddress) {
  FixupFixture f;
  // Segment 2 makes this chunk part of the data image. It is filled with 0, so the added address
  // can be read back unchanged.
  f.data_record(2, 0x100, Bytes(0x10, 0));
  // A pointer in _DATA (address 40h) to near_proc: place 140h + 4.
  f.fixupp32({0xD4, 0x04, 0x56, 0x02, 0xD4, 0x08, 0x52, 0x03, 0, 0, 0, 0});
  EXPECT_EQ(f.dword_at(4), 0xF40u);
  // Target kind 1 and place kind 0: a place in the data image that points into the code image.
  // Mixing up the two kinds would go unnoticed if both images were the same.
  EXPECT_EQ(f.relocations(), (std::vector<Reloc>{{0x144, 1, 0}}));
  EXPECT_EQ(f.print_places(), (std::vector<Place>{{0x148, 1, 0}}));
}

TEST(Fixup, ListsRunNewestFirst) {
  FixupFixture f;
  f.open_code_chunk();
  // Four fixups in one record, at places 120h, 124h, 128h and 12Ch: two relocations, to data and
  // then to code, followed by two uses of the import, self-relative and then absolute. The
  // expected lists show each pair in reverse.
  f.fixupp32({0xD4, 0x00, 0x56, 0x01, 0xD4, 0x04, 0x56, 0x02, 0x94, 0x08, 0x56, 0x03, 0xD4, 0x0C, 0x56, 0x03});
  EXPECT_EQ(f.relocations(), (std::vector<Reloc>{{0x124, 1, 1}, {0x120, 0, 1}}));
  EXPECT_EQ(f.print_places(), (std::vector<Place>{{0x12C, 1, 1}, {0x128, 0, 1}}));
}

TEST(Fixup, AbsoluteFieldsAddTheirPartOfTheValueAndWrap) {
  struct Case {
    const char* name;
    uint8_t b0;
    Bytes want;  // bytes 10h to 13h after the fixup, starting from 10 20 30 40
  };
  // ABSVAL is 234h. Locus 0 adds 34h to 10h and gives 44h; locus 4 adds the high byte 02h to the
  // same single byte and gives 12h. As a word, 2010h + 234h = 2244h, stored as 44 22.
  const Case cases[] = {
      {"locus 0 adds the low byte", 0xC0, {0x44, 0x20, 0x30, 0x40}},
      {"locus 4 adds the high byte", 0xD0, {0x12, 0x20, 0x30, 0x40}},
      {"locus 1 adds 16 bits", 0xC4, {0x44, 0x22, 0x30, 0x40}},
      {"locus 5 adds 32 bits", 0xD4, {0x44, 0x22, 0x30, 0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixupFixture f;
    f.open_code_chunk();
    // The temporary vector lives until the end of this statement, which is long enough for the
    // copy.
    std::copy_n(Bytes{0x10, 0x20, 0x30, 0x40}.begin(), 4, f.chunk().data + 0x10);
    f.fixupp32({c.b0, 0x10, 0x46, 0x04});  // ABSVAL 234h, frame location
    EXPECT_EQ(Bytes(f.chunk().data + 0x10, f.chunk().data + 0x14), c.want);
    EXPECT_EQ(f.console, "");
  }
  FixupFixture f;
  f.open_code_chunk();
  // FFF0h + 234h is 10224h, which doesn't fit in 16 bits: the field keeps 0224h, and no part of
  // the carry may reach the third byte.
  store_le16(f.chunk().data, 0xFFF0);
  f.fixupp32({0xC4, 0x00, 0x46, 0x04});
  EXPECT_EQ(load_le16(f.chunk().data), 0x0224);
  EXPECT_EQ(f.chunk().data[2], 0x11);  // the carry stays in the field
}

TEST(Fixup, SelfRelativeRangeWarningsAtTheLimits) {
  // Target _TEXT (address 100h) + displacement d, place 120h.
  struct Case {
    // First byte of the subrecord: 80h is a self-relative byte, 84h a self-relative word.
    uint8_t b0;
    uint32_t d;
    uint32_t stored;  // the field (1 or 2 bytes)
    const char* warning;
  };
  // The stored distance is d - 21h for a byte and d - 22h for a word, because the place is 20h
  // past the segment start and the field ends 1 or 2 bytes later. So A0h gives 7Fh, the last value
  // that fits, and A1h gives 80h, one too many. An out-of-range distance is still stored, cut to
  // the field, next to the warning.
  const Case cases[] = {
      {0x80, 0xFFFFFFA1, 0x80, nullptr},  // -128
      {0x80, 0xFFFFFFA0, 0x7F, "\r\nWARNING: Relative fixup at 0001:0120 exceeds field width.  A.OBJ(a) 1234h  _TEXT.\r\n"},
      {0x80, 0xA0, 0x7F, nullptr},  // 127
      {0x80, 0xA1, 0x80, "\r\nWARNING: Relative fixup at 0001:0120 exceeds field width.  A.OBJ(a) 1234h  _TEXT.\r\n"},
      {0x84, 0xFFFF8022, 0x8000, nullptr},  // -32768
      {0x84, 0xFFFF8021, 0x7FFF, "\r\nWARNING: Relative fixup at 0001:0120 out of range.  A.OBJ(a) 1234h  _TEXT.\r\n"},
      {0x84, 0x8021, 0x7FFF, nullptr},  // 32767
      {0x84, 0x8022, 0x8000, "\r\nWARNING: Relative fixup at 0001:0120 out of range.  A.OBJ(a) 1234h  _TEXT.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "locat " << int(c.b0) << " d " << c.d);
    FixupFixture f;
    f.open_code_chunk();
    // Clears the field and nothing more: the 11h right after it is checked below as a guard
    // against a write that is too wide.
    f.clear(0, c.b0 == 0x80 ? 1 : 2);
    // The 32-bit record form carries the displacement as 4 bytes, low byte first, so negative
    // values go in as two's complement.
    f.fixupp32({c.b0, 0x00, 0x50, 0x01, static_cast<uint8_t>(c.d), static_cast<uint8_t>(c.d >> 8),
                static_cast<uint8_t>(c.d >> 16), static_cast<uint8_t>(c.d >> 24)});
    uint32_t got = c.b0 == 0x80 ? f.chunk().data[0] : load_le16(f.chunk().data);
    EXPECT_EQ(got, c.stored);
    EXPECT_EQ(f.chunk().data[c.b0 == 0x80 ? 1 : 2], 0x11);  // nothing past the field
    EXPECT_EQ(f.console, c.warning ? c.warning : "");
    // Unlike the warning about a replaced value, this one is counted. It remains a warning, and
    // the error count stays 0.
    EXPECT_EQ(f.st.run.warning_count, c.warning ? 1u : 0u);
    EXPECT_EQ(f.st.run.error_count, 0u);
  }
}

// Every refusal: the exact message and status, nothing patched or recorded.
TEST(Fixup, EachRefusalReportsOnceAndChangesNothing) {
  // One malformed or impossible subrecord per case, applied to a fresh chunk that is left full of
  // 11h.
  struct Case {
    const char* name;
    Bytes sub;
    int status;
    const char* text;  // between "ERROR: " and the closing CR LF
  };
  // In the messages with "from frame X to frame Y", X is the kind of the target and Y that of the
  // place: 0 for data, 1 for code, 255 for a group without segments. The name at the end is that
  // of the target; an import shows as Unknown, and a refused index or a cut record has no name.
  // Bounds are checked on the whole field: 61 + 4 = 65 is past 64. A target thread that was never
  // set acts as method 0 with index 0, hence the complaint about segment index 0.
  const Case cases[] = {
      {"target method 3", {0x94, 0x00, 0x57, 0x01}, 11,
       "Attempt to do a fixup to an invalid target frame (target type 3)\r\n\tA.OBJ(a) 1234h"},
      {"frame method 3", {0x94, 0x00, 0x36, 0x01, 0x02}, 11, "Bad frame method 3 in FIXUPP.\r\n\tA.OBJ(a) 1234h  near_proc."},
      {"frame method 6", {0x94, 0x00, 0x66, 0x02}, 11, "Bad frame method 6 in FIXUPP.\r\n\tA.OBJ(a) 1234h  near_proc."},
      {"frame method 7", {0x94, 0x00, 0x76, 0x03}, 11, "Bad frame method 7 in FIXUPP.\r\n\tA.OBJ(a) 1234h  Unknown."},
      {"self-relative to an absolute target", {0x94, 0x00, 0x56, 0x04}, 29,
       "Invalid self relative fixup target type 3.\r\n\tA.OBJ(a) 1234h  ABSVAL."},
      {"self-relative from code to data", {0x94, 0x00, 0x56, 0x01}, 22,
       "Attempt to do a self relative fixup from frame 0 to frame 1\r\n\tA.OBJ(a) 1234h  table."},
      {"self-relative to a group without segments", {0x94, 0x00, 0x55, 0x03}, 22,
       "Attempt to do a self relative fixup from frame 255 to frame 1\r\n\tA.OBJ(a) 1234h  EMPTY."},
      {"self-relative from code to data through FLAT", {0x94, 0x00, 0x16, 0x04, 0x01}, 22,
       "Attempt to do a self relative fixup from frame 0 to frame 1\r\n\tA.OBJ(a) 1234h  table."},
      {"absolute to data through an empty group that is not FLAT", {0xD4, 0x00, 0x16, 0x03, 0x01}, 24,
       "Attempt to do a absolute fixup to an invalid target frame (target frame 0, frame type 255)\r\n"
       "\tA.OBJ(a) 1234h  table."},
      {"self-relative word to an import", {0x84, 0x00, 0x56, 0x03}, 33,
       "Bad relative fixup mode to imported external. Mode=1 (should be a dword fixup)\r\n\tA.OBJ(a) 1234h  Unknown."},
      {"self-relative code 12 to an import", {0xB0, 0x00, 0x56, 0x03}, 33,
       "Bad relative fixup mode to imported external. Mode=12 (should be a dword fixup)\r\n\tA.OBJ(a) 1234h  Unknown."},
      {"self-relative locus 2", {0x88, 0x00, 0x56, 0x02}, 12, "Bad relative fixup mode 2.\r\n\tA.OBJ(a) 1234h  near_proc."},
      {"self-relative locus 4", {0x90, 0x00, 0x56, 0x02}, 12, "Bad relative fixup mode 4.\r\n\tA.OBJ(a) 1234h  near_proc."},
      {"self-relative code 8", {0xA0, 0x00, 0x56, 0x02}, 12, "Bad relative fixup mode 8.\r\n\tA.OBJ(a) 1234h  near_proc."},
      {"self-relative code 15", {0xBC, 0x00, 0x56, 0x02}, 12, "Bad relative fixup mode 15.\r\n\tA.OBJ(a) 1234h  near_proc."},
      {"absolute with an absolute frame", {0xD4, 0x00, 0x24, 0x04, 0x01}, 28,
       "Attempt to do an absolute fixup with frame type 3.\r\n\tA.OBJ(a) 1234h  _TEXT."},
      {"absolute to an absolute target, frame target", {0xD4, 0x00, 0x56, 0x04}, 28,
       "Attempt to do an absolute fixup with frame type 3.\r\n\tA.OBJ(a) 1234h  ABSVAL."},
      {"absolute through an imported frame", {0xD4, 0x00, 0x24, 0x03, 0x01}, 28,
       "Attempt to do an absolute fixup with frame type 2.\r\n\tA.OBJ(a) 1234h  _TEXT."},
      {"absolute to data through CGROUP", {0xD4, 0x00, 0x16, 0x02, 0x01}, 24,
       "Attempt to do a absolute fixup to an invalid target frame (target frame 0, frame type 1)\r\n"
       "\tA.OBJ(a) 1234h  table."},
      {"absolute from code to data, frame location", {0xD4, 0x00, 0x46, 0x01}, 24,
       "Attempt to do a absolute fixup to an invalid target frame (target frame 0, frame type 1)\r\n"
       "\tA.OBJ(a) 1234h  table."},
      {"absolute word to a data symbol", {0xC4, 0x00, 0x56, 0x01}, 12, "Bad fixup locus 1\r\n\tA.OBJ(a) 1234h  table."},
      {"absolute locus 2 to an absolute symbol", {0xC8, 0x00, 0x46, 0x04}, 12,
       "Bad fixup locus 2\r\n\tA.OBJ(a) 1234h  ABSVAL."},
      {"absolute code 11 to an absolute symbol", {0xEC, 0x00, 0x46, 0x04}, 12,
       "Bad fixup locus 11\r\n\tA.OBJ(a) 1234h  ABSVAL."},
      {"absolute code 12 to a data symbol", {0xF0, 0x00, 0x56, 0x01}, 12,
       "Bad fixup locus 12\r\n\tA.OBJ(a) 1234h  table."},
      {"frame thread 5", {0x94, 0x00, 0xD6, 0x02}, 172, "Bad frame thread 5 in FIXUPP.\r\n\tA.OBJ(a) 1234h"},
      {"target segment 9", {0x94, 0x00, 0x54, 0x09}, 150, "Invalid segment index 9 in FIXUPP record.\r\n\tA.OBJ(a) 1234h"},
      {"target group 0", {0xD4, 0x00, 0x55, 0x00}, 150, "Invalid group index 0 in FIXUPP record.\r\n\tA.OBJ(a) 1234h"},
      {"target external 6", {0x94, 0x00, 0x56, 0x06}, 150, "Invalid external index 6 in FIXUPP record.\r\n\tA.OBJ(a) 1234h"},
      {"frame segment 7", {0x94, 0x00, 0x06, 0x07, 0x02}, 150, "Invalid segment index 7 in FIXUPP record.\r\n\tA.OBJ(a) 1234h"},
      {"frame group 5", {0xD4, 0x00, 0x16, 0x05, 0x01}, 150, "Invalid group index 5 in FIXUPP record.\r\n\tA.OBJ(a) 1234h"},
      {"frame external 0", {0xD4, 0x00, 0x26, 0x00, 0x01}, 150, "Invalid external index 0 in FIXUPP record.\r\n\tA.OBJ(a) 1234h"},
      {"target thread never set", {0x94, 0x00, 0x5E}, 150, "Invalid segment index 0 in FIXUPP record.\r\n\tA.OBJ(a) 1234h"},
      {"dword at the chunk's last 3 bytes", {0x94, 0x3D, 0x56, 0x02}, 171,
       "Fixup at offset 61 (4 bytes) runs past the end of its data record (64 bytes).\r\n\tA.OBJ(a) 1234h  near_proc."},
      {"byte at offset 3FFh", {0xC3, 0xFF, 0x46, 0x04}, 171,
       "Fixup at offset 1023 (1 bytes) runs past the end of its data record (64 bytes).\r\n\tA.OBJ(a) 1234h  ABSVAL."},
      {"subrecord cut short", {0x94, 0x00, 0x56}, 151, "FIXUPP record ends before its fields.\r\n\tA.OBJ(a) 1234h"},
      {"THREAD cut short", {0x02}, 151, "FIXUPP record ends before its fields.\r\n\tA.OBJ(a) 1234h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixupFixture f;
    f.open_code_chunk();
    f.fixupp32(c.sub);
    // Compares the whole console. The self-relative cases leave 11h in the field, so this also
    // requires that a refusal comes before the warning about a replaced value.
    EXPECT_EQ(f.console, std::string("\r\nERROR: ") + c.text + "\r\n");
    EXPECT_EQ(f.st.run.exit_status, c.status);
    EXPECT_EQ(f.st.run.error_count, 1u);
    // Covers the full 64 bytes, so a write next to the field would be caught as well.
    EXPECT_EQ(f.chunk_bytes(), Bytes(0x40, 0x11));
    EXPECT_TRUE(f.relocations().empty());
    EXPECT_TRUE(f.print_places().empty());
  }
}

TEST(Fixup, ARefusalSkipsTheRestOfTheRecordOnly) {
  FixupFixture f;
  f.open_code_chunk();
  // Good, bad (frame method 6), good: only the first takes effect.
  f.fixupp32({0xD4, 0x00, 0x56, 0x01, 0x94, 0x04, 0x66, 0x02, 0xD4, 0x08, 0x56, 0x01});
  EXPECT_EQ(f.dword_at(0), 0x11111111u + 0x80);
  // The third subrecord is valid by itself, but it follows the refused one in the same record and
  // so is not applied.
  EXPECT_EQ(f.dword_at(8), 0x11111111u);
  // What the first fixup did before the refusal stays: its patch and its relocation are not
  // undone.
  EXPECT_EQ(f.relocations(), (std::vector<Reloc>{{0x120, 0, 1}}));
  // The next record is applied again.
  f.fixupp32({0xD4, 0x08, 0x56, 0x01});
  EXPECT_EQ(f.dword_at(8), 0x11111111u + 0x80);
  // Still 1: the skipped subrecord was not reported, and the second record was accepted.
  EXPECT_EQ(f.st.run.error_count, 1u);
}

TEST(Fixup, FixuppBeforeAnyDataRecordIsRefusedButItsThreadsCount) {
  FixupFixture f;
  // Target thread 1 := external 2, then a fixup with no chunk to patch.
  f.fixupp32({0x09, 0x02, 0x94, 0x00, 0x5D});
  EXPECT_EQ(f.console, "\r\nERROR: FIXUPP record before any data record.\r\n\tA.OBJ(a) 1234h\r\n");
  EXPECT_EQ(f.st.run.exit_status, 170);
  // A THREAD subrecord is stored as soon as it is read, so the refusal of the fixup behind it
  // doesn't take it back. 09h is a target thread with method 2 and number 1.
  EXPECT_EQ(f.st.pass2.target_threads[1].method, 2);
  EXPECT_EQ(f.st.pass2.target_threads[1].index, 2);
}

// --- threads -----------------------------------------------------------------

TEST(FixupThreads, LiveAcrossRecordsAndModules) {
  FixupFixture f;
  f.open_code_chunk();
  // Target thread 2: method 2, external 2 (near_proc); frame thread 1:
  // method 4 (location), no index follows.
  f.fixupp32({0x0A, 0x02, 0x51});
  EXPECT_EQ(f.st.pass2.frame_threads[1].method, 4);
  // Stays 0 because method 4 has no index; a decoder that expected one here would run past the end
  // of the record.
  EXPECT_EQ(f.st.pass2.frame_threads[1].index, 0);
  // A later record of another module: the threads are not reset (their
  // indexes are looked up in that module's tables, here the same ones).
  ObjectModule& other = f.st.settings.module_store.emplace_back();
  other.file_name = "B.OBJ";
  other.module_name = "b";
  // The thread under test names an external, so this table is enough for the lookup. f.m is read
  // after module_store has grown, so the store must keep its elements in place.
  other.externals = f.m.externals;
  // The calls below go straight to apply_fixupp with the other module, so the 32-bit flag that
  // fixupp32 would set is set by hand.
  f.st.pass2.wide = true;
  // Self-relative dword at 0, frame by thread 1, target by thread 2, P = 1.
  f.clear(0, 8);
  const Bytes body{0x94, 0x00, 0x9E};
  apply_fixupp(f.st, other, body.data(), body.size());
  // Place 120h, field end 124h: F40h - 124h = E1Ch.
  EXPECT_EQ(f.dword_at(0), 0xF40u - (0x120u + 4));
  // Target thread used with P = 0: the displacement follows.
  const Bytes with_displacement{0x94, 0x04, 0x9A, 0x10, 0, 0, 0};
  apply_fixupp(f.st, other, with_displacement.data(), with_displacement.size());
  // The second field is at place 124h and ends at 128h, so F50h - 128h = E28h. The same two
  // threads served both records.
  EXPECT_EQ(f.dword_at(4), 0xF40u + 0x10 - (0x124u + 4));
  EXPECT_EQ(f.console, "");
}

TEST(FixupThreads, TargetThreadMethodKeepsItsLowTwoBitsAndFrameThreadItsMethod) {
  FixupFixture f;
  f.open_code_chunk();
  // Target thread 0 with method 6 (read as 2), index 1 (table); frame
  // thread 2 with method 1 (group), index 1 (DGROUP).
  f.fixupp32({0x18, 0x01, 0x46, 0x01, 0xD4, 0x00, 0xAC});
  // The thread keeps the method as read, 6, and the cut to two bits happens when it is used: 6 & 3
  // = 2, an external. The patch and the relocation below match table reached through DGROUP.
  EXPECT_EQ(f.st.pass2.target_threads[0].method, 6);
  EXPECT_EQ(f.dword_at(0), 0x11111111u + 0x80);
  EXPECT_EQ(f.relocations(), (std::vector<Reloc>{{0x120, 0, 1}}));
  // Frame thread 3 set to method 3: refused when used.
  f.fixupp32({0x4F, 0x01, 0xD4, 0x04, 0xBC});
  // Setting the frame thread prints nothing; the one message comes from its use. It names table
  // because target thread 0 still holds external 1 from the record before.
  EXPECT_EQ(f.console, "\r\nERROR: Bad frame method 3 in FIXUPP.\r\n\tA.OBJ(a) 1234h  table.\r\n");
}

TEST(FixupThreads, DebugSegmentRecordsChangeNothing) {
  FixupFixture f;
  f.data_record(3, 0, Bytes(0x10, 0x11));
  // Three subrecords that would otherwise show: a THREAD, a fixup to external 9, which doesn't
  // exist, and a cut one with target method 3. With a chunk of a debug segment open, the record is
  // dropped whole, so no thread changes and no error is printed.
  f.fixupp32({0x0A, 0x02, 0x94, 0x00, 0x56, 0x09, 0x94, 0x00, 0x57});
  EXPECT_EQ(f.st.pass2.target_threads[2].method, 0);
  EXPECT_EQ(f.st.pass2.target_threads[2].index, 0);
  EXPECT_EQ(f.chunk_bytes(), Bytes(0x10, 0x11));
  EXPECT_EQ(f.console, "");
}

// --- iterated data -------------------------------------------------------------

// LIDATA32 for _TEXT at 0: two blocks, (repeat 3, 4 bytes of 11h) and
// (repeat 2, nested: (repeat 1, 2 bytes 22h)). Content bytes at 7-10 and
// at 18h-19h.
Bytes iterated_body() {
  // A block is a 4-byte repeat count, a 2-byte count of nested blocks and, if that is 0, a length
  // byte with the content. The second block starts at 11; its nested block starts at 17 and has
  // its length at 23, which puts the content at 24 and 25.
  return {3, 0, 0, 0, 0, 0, 4, 0x11, 0x11, 0x11, 0x11,  //
          2, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 2, 0x22, 0x22};
}

// A content byte here stands for several places once the block is repeated, so a self-relative
// distance or a single relocation entry could not fit all of them. A plain value is the same in
// each copy.
TEST(FixupIterated, OnlyAbsoluteFixupsToAbsoluteTargetsOnContentBytes) {
  struct Case {
    const char* name;
    Bytes sub;
    int status;
    const char* error;  // nullptr: accepted
  };
  // The accepted dword at 7 covers exactly the content bytes 7 to 10. The word at 0Ah starts on
  // the last of them but ends on byte 11, the repeat count of the next block, and is refused
  // although it begins on content.
  const Case cases[] = {
      {"absolute byte to ABSVAL on content", {0xC0, 0x08, 0x46, 0x04}, 0, nullptr},
      {"absolute dword to ABSVAL on content", {0xD4, 0x07, 0x46, 0x04}, 0, nullptr},
      {"absolute to ABSVAL on a repeat count", {0xC0, 0x00, 0x46, 0x04}, 174,
       "Fixup at offset 0 (1 bytes) lies on the counts of iterated data, not on its content.\r\n"
       "\tA.OBJ(a) 1234h  ABSVAL."},
      {"absolute word across two blocks", {0xC4, 0x0A, 0x46, 0x04}, 174,
       "Fixup at offset 10 (2 bytes) lies on the counts of iterated data, not on its content.\r\n"
       "\tA.OBJ(a) 1234h  ABSVAL."},
      {"self-relative within the code image", {0x94, 0x07, 0x56, 0x02}, 173,
       "Fixup into iterated data must be an absolute fixup to an absolute target.\r\n\tA.OBJ(a) 1234h  near_proc."},
      {"absolute to a data symbol", {0xD4, 0x07, 0x56, 0x01}, 173,
       "Fixup into iterated data must be an absolute fixup to an absolute target.\r\n\tA.OBJ(a) 1234h  table."},
      {"absolute to an import", {0xD4, 0x07, 0x56, 0x03}, 173,
       "Fixup into iterated data must be an absolute fixup to an absolute target.\r\n\tA.OBJ(a) 1234h  Unknown."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixupFixture f;
    // A3h is odd, so the helper writes the 4-byte offset form and sets the 32-bit flag. The chunk
    // holds the packed blocks, counts included, and data offsets count from the first repeat
    // count.
    f.data_record(1, 0, iterated_body(), 0xA3);
    ASSERT_EQ(f.console, "");
    f.fixupp32(c.sub);
    Bytes want = iterated_body();
    if (c.error) {
      EXPECT_EQ(f.console, std::string("\r\nERROR: ") + c.error + "\r\n");
      EXPECT_EQ(f.st.run.exit_status, c.status);
    } else {
      EXPECT_EQ(f.console, "");
      // Only the low byte of 234h is added: 11h + 34h = 45h at offset 8.
      if (c.sub[0] == 0xC0) want[8] += 0x34;
      else store_le32(want.data() + 7, 0x11111111 + 0x234);
    }
    // Run for refused cases too, where want is still the untouched body.
    EXPECT_EQ(f.chunk_bytes(), want);
    EXPECT_TRUE(f.relocations().empty());
    EXPECT_TRUE(f.print_places().empty());
  }
}

}  // namespace
}  // namespace doriduz
