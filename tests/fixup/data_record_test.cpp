// Data records as pass 2 keeps them, MODEND, and the code and data images
// written from the chunks.
#include <gtest/gtest.h>

#include "common/files.h"
#include "fixup_fixture.h"
#include "modwrite/modwrite.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::Bytes;
using test::FixupFixture;

// Walks the segment's list from first_chunk through next, so the result shows list order; a
// segment without chunks gives an empty vector. The pointers are borrowed: write_images releases
// written chunks for reuse, so a test must call this again after a flush.
std::vector<DataChunk*> chunks_of(const Segment& s) {
  std::vector<DataChunk*> out;
  for (DataChunk* c = s.first_chunk; c; c = c->next) out.push_back(c);
  return out;
}

TEST(DataRecord, OffsetWidthFollowsTheRecordsFlag) {
  struct Case {
    const char* name;
    bool wide;  // module's 386 flag, or a 32-bit record type
    uint8_t type;
    Bytes body;
    uint32_t offset;
    Bytes data;
  };
  // Each body is a segment index, an offset and the data. With wide off the offset takes two
  // bytes, so 20h 01h is 120h; with wide on it takes four, so the two zeros after it belong to the
  // offset, not to the data. An index byte with its high bit set takes a second byte: 80h 02h is
  // segment 2.
  const Case cases[] = {
      {"LEDATA, 16-bit", false, 0xA0, {0x01, 0x20, 0x01, 0xAA, 0xBB}, 0x120, {0xAA, 0xBB}},
      {"LEDATA in an \"80386\" module", true, 0xA0, {0x01, 0x20, 0x01, 0, 0, 0xAA, 0xBB}, 0x120, {0xAA, 0xBB}},
      {"LEDATA32", true, 0xA1, {0x01, 0x20, 0x01, 0, 0, 0xAA}, 0x120, {0xAA}},
      {"two-byte segment index", false, 0xA0, {0x80, 0x02, 0x08, 0x00, 0xCC}, 0x8, {0xCC}},
      {"no data bytes", false, 0xA0, {0x01, 0x00, 0x10}, 0x1000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixupFixture f;
    f.st.pass2.wide = c.wide;
    store_data_record(f.st, f.m, c.body.data(), c.body.size(), c.type);
    ASSERT_NE(f.st.pass2.last_chunk, nullptr);
    EXPECT_EQ(f.chunk().offset, c.offset);
    EXPECT_EQ(f.chunk_bytes(), c.data);
    // LEDATA32 is stored with the same kind as LEDATA. The high digit Ah marks the chunk as still
    // open for fixups.
    EXPECT_EQ(f.chunk().kind, 0xA0);
    EXPECT_EQ(f.console, "");
  }
}

TEST(DataRecord, IteratedDataIsKeptUnexpandedWithItsCountWidth) {
  struct Case {
    bool wide;
    uint8_t type;
    // Bytes in a repeat count, which depends on the record type alone; wide governs just the
    // offset.
    uint8_t repeat_size;
  };
  // LIDATA keeps 2-byte repeat counts even in an "80386" module.
  for (const Case& c : {Case{false, 0xA2, 2}, Case{true, 0xA2, 2}, Case{true, 0xA3, 4}}) {
    SCOPED_TRACE(int(c.type) + c.wide);
    FixupFixture f;
    f.st.pass2.wide = c.wide;
    Bytes body{0x02, 0x00, 0x00};
    if (c.wide) body.insert(body.end(), {0, 0});
    // One block: repeat count 3, a two-byte block count of 0, then a length byte of 2 and the
    // bytes 41h 42h. Expanded it would be 6 bytes, but the chunk must hold the 9 or 7 bytes of the
    // block as they stand in the record.
    Bytes blocks = c.repeat_size == 4 ? Bytes{3, 0, 0, 0, 0, 0, 2, 0x41, 0x42} : Bytes{3, 0, 0, 0, 2, 0x41, 0x42};
    body.insert(body.end(), blocks.begin(), blocks.end());
    store_data_record(f.st, f.m, body.data(), body.size(), c.type);
    EXPECT_EQ(f.chunk().kind, 0xA2);
    EXPECT_EQ(f.chunk().repeat_size, c.repeat_size);
    EXPECT_EQ(f.chunk().length, blocks.size());
    EXPECT_EQ(f.chunk_bytes(), blocks);
    EXPECT_EQ(f.console, "");
  }
}

TEST(DataRecord, ChunksKeepRecordOrderAndOnlyTheNewestStaysOpen) {
  FixupFixture f;
  f.data_record(1, 0x10, {1});
  f.data_record(2, 0x00, {2});
  f.data_record(1, 0x00, {1, 0, 0, 0, 1, 3}, 0xA2);  // LIDATA: 1 x 03
  f.data_record(1, 0x08, {4});
  auto code = chunks_of(*f.code);
  ASSERT_EQ(code.size(), 3u);
  EXPECT_EQ(code[0]->offset, 0x10u);
  EXPECT_EQ(code[1]->offset, 0x00u);
  EXPECT_EQ(code[2]->offset, 0x08u);
  EXPECT_EQ(f.code->last_chunk, code[2]);
  // Storing a later record closes the chunk before it, whichever segment that was in: the high
  // digit goes and the low one stays, so A0h becomes 00h and A2h becomes 02h, which still tells
  // iterated data apart.
  EXPECT_EQ(code[0]->kind, 0x00);
  EXPECT_EQ(code[1]->kind, 0x02);
  EXPECT_EQ(code[2]->kind, 0xA0);
  EXPECT_EQ(chunks_of(*f.data).size(), 1u);
  // Closed by the third record, although that one went to the code segment: there is one open
  // chunk for the whole pass, not one for each segment.
  EXPECT_EQ(f.data->first_chunk->kind, 0x00);
  EXPECT_EQ(f.st.pass2.current_segment, f.code);
  EXPECT_EQ(f.st.pass2.last_chunk, code[2]);
}

TEST(DataRecord, MalformedOrOversizedRecordsAreRefused) {
  struct Case {
    const char* name;
    uint8_t type;
    Bytes body;  // for a 16-bit record (2-byte offsets)
    int status;
    const char* text;
  };
  // The last two cases miss the 400h-byte segment by one byte: 3FFh + 2 = 401h, and 200h + 201h =
  // 401h, where 201h is the repeat count times one byte of content.
  const Case cases[] = {
      {"empty body", 0xA0, {}, 151, "LEDATA record ends before its fields."},
      {"offset cut short", 0xA0, {0x01, 0x00}, 151, "LEDATA record ends before its fields."},
      {"two-byte index cut short", 0xA2, {0x81}, 151, "LIDATA record ends before its fields."},
      {"segment index 0", 0xA0, {0x00, 0x00, 0x00, 0x01}, 150, "Invalid segment index 0 in LEDATA record."},
      {"segment index 4 of 3", 0xA0, {0x04, 0x00, 0x00, 0x01}, 150, "Invalid segment index 4 in LEDATA record."},
      {"iterated data 18 levels deep", 0xA2, {}, 175, "Iterated data nested deeper than 17 levels."},
      {"iterated data cut short", 0xA2, {0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x41}, 176,
       "Iterated data runs past the end of its record."},
      {"enumerated data past the segment's end", 0xA0, {0x02, 0xFF, 0x03, 0x41, 0x42}, 177,
       "Data record at offset 3FFh (2h bytes) runs past the end of segment _DATA (400h bytes)."},
      {"iterated data expanding past the segment's end", 0xA2, {0x02, 0x00, 0x02, 0x01, 0x02, 0x00, 0x00, 0x01, 0x41},
       177, "Data record at offset 200h (201h bytes) runs past the end of segment _DATA (400h bytes)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FixupFixture f;
    f.data_record(1, 0x20, Bytes(8, 0x11));  // open before the bad record
    DataChunk* before = f.st.pass2.last_chunk;
    Bytes body = c.body;
    if (std::string(c.name) == "iterated data 18 levels deep") {
      // Seventeen blocks, each with repeat count 1 and one nested block, around an innermost block
      // that holds the single byte 5Ah: 18 levels, one above the limit.
      body = {0x01, 0x00, 0x00};
      for (int i = 0; i < 17; ++i) body.insert(body.end(), {1, 0, 1, 0});
      body.insert(body.end(), {1, 0, 0, 0, 1, 0x5A});
    }
    f.st.pass2.wide = false;
    store_data_record(f.st, f.m, body.data(), body.size(), c.type);
    EXPECT_EQ(f.console, std::string("\r\nERROR: ") + c.text + "\r\n\tA.OBJ(a) 1234h\r\n");
    EXPECT_EQ(f.st.run.exit_status, c.status);
    EXPECT_EQ(before->kind, 0x00);  // closed all the same
    // With no open chunk, the FIXUPP that follows has nothing to patch. Were the earlier chunk
    // left here, fixups meant for the refused record would change its bytes.
    EXPECT_EQ(f.st.pass2.last_chunk, nullptr);
    EXPECT_EQ(f.data->first_chunk, nullptr);
    // Its FIXUPP record goes with it, silently.
    f.console.clear();
    f.fixupp32({0xD4, 0x00, 0x56, 0x01});
    EXPECT_EQ(f.console, "");
    EXPECT_EQ(Bytes(before->data, before->data + before->length), Bytes(8, 0x11));
    // Still one error: the dropped FIXUPP adds none of its own.
    EXPECT_EQ(f.st.run.error_count, 1u);
    // The next good record is kept and patched as usual.
    f.data_record(2, 0, Bytes(4, 0));
    f.fixupp32({0xD4, 0x00, 0x56, 0x01});
    EXPECT_EQ(f.dword_at(0), 0x80u);
    EXPECT_EQ(f.console, "");
  }
}

// The limit is the end of the data, not its start: 3FEh + 2 and 3FAh + 2 * 3 both give exactly
// 400h, and an empty record may even start at 400h.
TEST(DataRecord, DataUpToTheSegmentsLastByteIsKept) {
  FixupFixture f;
  f.data_record(2, 0x3FE, {0x41, 0x42});
  f.data_record(2, 0x400, {});
  f.data_record(2, 0x3FA, {2, 0, 0, 0, 0, 0, 3, 1, 2, 3}, 0xA3);  // 6 bytes up to 400h
  EXPECT_EQ(chunks_of(*f.data).size(), 3u);
  EXPECT_EQ(f.console, "");
}

TEST(Modend, WarnsAboutAStartAddress) {
  struct Case {
    Bytes body;
    const char* console;
  };
  // Bit 40h of the first byte announces a start address: C1h and 40h have it, 80h does not. An
  // empty body counts as having none.
  const Case cases[] = {
      {{0xC1, 0x00}, "\r\nWARNING: A MODEND record specified a starting procedure address in A.OBJ(a).\r\n"},
      {{0x40}, "\r\nWARNING: A MODEND record specified a starting procedure address in A.OBJ(a).\r\n"},
      {{0x80}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    FixupFixture f;
    // A start address is no error: the result is 0 either way, and just the warning count changes.
    EXPECT_EQ(check_modend(f.st, f.m, c.body.data(), c.body.size()), 0);
    EXPECT_EQ(f.console, c.console);
    EXPECT_EQ(f.st.run.warning_count, *c.console ? 1u : 0u);
  }
}

// --- images ----------------------------------------------------------------------

// The module file of a fixture: code image at 200h, data image at 1300h
// (_TEXT covers 300h-12FFh, _DATA 1340h-173Fh).
struct ImageFixture : FixupFixture {
  // Must stay declared before path, whose initializer uses it.
  test::TempDir dir;
  std::string path = dir.file("OUT.KRX");
  ImageFixture() {
    int fd = -1;
    EXPECT_EQ(create_file(path, fd), 0);
    st.out.fd = fd;
    // The header lives in memory only; write_images takes the two image offsets from it, and the
    // files compared below hold zeros under 200h.
    st.header.image.assign(0x200, 0);
    set_header_field(st, krx::kCodeImageOffset, 0x200);
    set_header_field(st, krx::kDataImageOffset, 0x1300);
  }
  ~ImageFixture() {
    if (st.out.fd >= 0) close_file(st.out.fd);
    st.out.fd = -1;
  }
  // Closes the last chunk as a following record would, by clearing the high digit of its kind.
  // Without this write_images would keep it in memory as open and its bytes would be absent from
  // the file.
  void end_of_pass() {
    if (st.pass2.last_chunk) st.pass2.last_chunk->kind &= 0x0F;
  }
  Bytes file() {
    std::string s = test::read_file(path);
    return Bytes(s.begin(), s.end());
  }
};

TEST(Images, ChunksGoToTheirPlacesLaterRecordsWinAndAreReleased) {
  ImageFixture f;
  f.data_record(1, 0x20, {0xA1, 0xA2, 0xA3, 0xA4});
  f.data_record(3, 0x00, {0xDE, 0xB6});  // debug: never written
  f.data_record(1, 0x22, {0xB1, 0xB2, 0xB3});  // overlaps the first
  f.data_record(2, 0x08, {3, 0, 0, 0, 0, 0, 2, 0x78, 0x79}, 0xA3);
  // The fixup's offset 8 counts from the start of the stored block, counts included, so it hits
  // the byte 79h. Patched once before expansion, it appears as 79h + 34h in all three copies.
  f.fixupp32({0xC0, 0x08, 0x46, 0x04});  // patches the open LIDATA32 content
  f.end_of_pass();
  write_images(f.st);

  // The file ends with the last byte written: _DATA at 1340h, plus offset 8, plus 6 expanded
  // bytes. Gaps read as zeros.
  Bytes want(0x1348 + 6, 0);
  const Bytes code{0xA1, 0xA2, 0xB1, 0xB2, 0xB3};
  // _TEXT at 300h plus offset 20h. The second record starts two bytes into the first, so B1h and
  // B2h replace A3h and A4h.
  std::copy(code.begin(), code.end(), want.begin() + 0x320);
  const Bytes data{0x78, 0x79 + 0x34, 0x78, 0x79 + 0x34, 0x78, 0x79 + 0x34};
  std::copy(data.begin(), data.end(), want.begin() + 0x1348);
  EXPECT_EQ(f.file(), want);

  EXPECT_EQ(f.code->first_chunk, nullptr);
  EXPECT_EQ(f.code->last_chunk, nullptr);
  EXPECT_EQ(f.data->first_chunk, nullptr);
  // The debug chunk is neither written nor released; it stays on its segment's list.
  EXPECT_EQ(chunks_of(*f.debug).size(), 1u);
  EXPECT_EQ(f.debug->last_chunk, f.debug->first_chunk);
  // Written chunk records are reused for later records.
  EXPECT_NE(f.st.pass2.free_chunks, nullptr);
  size_t records = f.st.pass2.chunk_store.size();
  f.data_record(1, 0, {1});
  // The store did not grow, so the new record took a chunk from the free list.
  EXPECT_EQ(f.st.pass2.chunk_store.size(), records);
  EXPECT_EQ(f.console, "");
}

TEST(Images, AFlushDuringPass2KeepsTheOpenChunkForItsFixups) {
  ImageFixture f;
  f.data_record(2, 0x00, {1, 1, 1, 1});
  f.data_record(3, 0x00, {9});
  f.data_record(1, 0x10, {0, 0, 0, 0});
  f.data_record(2, 0x04, {2, 2, 2, 2});
  // No end_of_pass first: the newest chunk is still open, and its FIXUPP has yet to come.
  write_images(f.st);  // as the allocator's hook would
  DataChunk* open = f.st.pass2.last_chunk;
  EXPECT_EQ(chunks_of(*f.code).size(), 0u);
  // The older data chunk is written and unlinked, which leaves the open one as both first and last
  // of its segment.
  EXPECT_EQ(chunks_of(*f.data), std::vector<DataChunk*>{open});
  EXPECT_EQ(f.data->last_chunk, open);
  EXPECT_EQ(chunks_of(*f.debug).size(), 1u);
  // Still patched by the FIXUPP behind it, then written at the end.
  f.fixupp32({0xD4, 0x00, 0x56, 0x02});
  f.end_of_pass();
  write_images(f.st);
  Bytes file = f.file();
  // 1340h plus the two four-byte data records, written by different calls.
  ASSERT_EQ(file.size(), 0x1348u);
  EXPECT_EQ(Bytes(file.begin() + 0x310, file.begin() + 0x314), Bytes(4, 0));
  EXPECT_EQ(Bytes(file.begin() + 0x1340, file.begin() + 0x1344), Bytes(4, 1));
  // The fixup adds to the value already in the data, so the bytes in the file prove that the chunk
  // was patched after the first flush and written by the second.
  EXPECT_EQ(load_le32(&file[0x1344]), 0x02020202u + 0xF40);
  EXPECT_EQ(f.data->first_chunk, nullptr);
}

}  // namespace
}  // namespace doriduz
