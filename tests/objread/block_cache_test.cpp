// The object reader: blocks across boundaries, the cache from pass 1 to
// pass 2, the release of the block behind the reader, and the open errors.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "objread_fixture.h"

namespace doriduz::test {
namespace {

std::vector<uint8_t> pattern(size_t n, uint8_t salt) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 7 + i / 256 + salt) & 0xFF);
  return v;
}

// Block numbers of a module's cache list, most recent first.
std::vector<int> cached(const ObjectModule& m) {
  std::vector<int> v;
  for (const BlockBuffer* b = m.cache_list; b; b = b->next) v.push_back(b->block_number);
  return v;
}

std::vector<uint8_t> read_at_position(ObjreadFixture& f, ObjectModule& m, uint32_t position, uint32_t count) {
  m.read_position = position;
  std::vector<uint8_t> out(count);
  EXPECT_EQ(read_object_bytes(f.st, out.data(), count), 0);
  return out;
}

std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t n) {
  return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(from + n));
}

// Dates the file an hour back, as an object built before the link: a file
// written again within the same tick of the file system's clock, with the
// same size, would look unchanged to any check of its modification time.
void built_earlier(const std::string& path) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
}

TEST(BlockCache, ReadSpanningTwoBlocksCachesBothMostRecentFirst) {
  ObjreadFixture f;
  std::vector<uint8_t> old_bytes = pattern(10000, 1);
  ObjectModule& m = f.add("data", old_bytes);
  f.st.reader.pass = 1;
  ASSERT_EQ(open_object_file(f.st, m), 0);
  EXPECT_EQ(m.file_size, 10000u);
  EXPECT_EQ(m.block_bitmap.size(), 1u);  // (size + 32767) / 32768 bytes

  EXPECT_EQ(read_at_position(f, m, 4090, 20), slice(old_bytes, 4090, 20));
  EXPECT_EQ(m.read_position, 4110u);
  EXPECT_EQ(cached(m), (std::vector<int>{1, 0}));
  EXPECT_EQ(m.block_bitmap[0], 0x03);

  // Cached blocks are not read again: new file contents stay unseen.
  write_file(f.dir.file("DATA.OBJ"), pattern(10000, 2));
  EXPECT_EQ(read_at_position(f, m, 4000, 200), slice(old_bytes, 4000, 200));
  EXPECT_EQ(f.console, "");
}

TEST(BlockCache, PassTwoReadsFromTheCacheAndReleasesTheBlockBehind) {
  ObjreadFixture f;
  std::vector<uint8_t> old_bytes = pattern(10000, 1);
  ObjectModule& m = f.add("data", old_bytes);
  f.st.reader.pass = 1;
  ASSERT_EQ(open_object_file(f.st, m), 0);
  read_at_position(f, m, 0, 10000);
  EXPECT_EQ(cached(m), (std::vector<int>{2, 1, 0}));
  close_object_file(f.st);
  size_t used = f.st.run.memory_used;

  f.st.reader.pass = 2;
  select_object_module(f.st, m);
  EXPECT_EQ(f.st.reader.fd, -1);  // selecting does not open the file
  EXPECT_EQ(read_at_position(f, m, 0, 10), slice(old_bytes, 0, 10));
  EXPECT_EQ(cached(m), (std::vector<int>{2, 1, 0}));  // block 0 has nothing behind it
  EXPECT_EQ(read_at_position(f, m, 5000, 1), slice(old_bytes, 5000, 1));
  EXPECT_EQ(cached(m), (std::vector<int>{2, 1}));
  EXPECT_EQ(m.block_bitmap[0], 0x06);
  EXPECT_EQ(read_at_position(f, m, 9000, 4), slice(old_bytes, 9000, 4));
  EXPECT_EQ(cached(m), (std::vector<int>{2}));
  EXPECT_EQ(f.st.run.memory_used, used - 2 * sizeof(BlockBuffer));
  EXPECT_EQ(f.st.reader.fd, -1);  // everything came from memory

  // A released block comes from the reopened file, into the shared buffer
  // only: pass 2 caches nothing.
  EXPECT_EQ(read_at_position(f, m, 10, 10), slice(old_bytes, 10, 10));
  EXPECT_GE(f.st.reader.fd, 0);
  EXPECT_EQ(cached(m), (std::vector<int>{2}));
  EXPECT_EQ(f.console, "");
}

TEST(BlockCache, WithoutMemoryForANewBufferTheBlockStaysInTheSharedBufferOnly) {
  ObjreadFixture f;
  std::vector<uint8_t> old_bytes = pattern(5000, 1);
  ObjectModule& m = f.add("data", old_bytes);
  built_earlier(f.dir.file("DATA.OBJ"));
  f.st.reader.pass = 1;
  ASSERT_EQ(open_object_file(f.st, m), 0);
  f.st.run.memory_budget = f.st.run.memory_used;  // nothing more can be had

  EXPECT_EQ(read_at_position(f, m, 100, 4), slice(old_bytes, 100, 4));
  EXPECT_TRUE(cached(m).empty());
  EXPECT_EQ(f.st.reader.shared->block_number, 0);
  write_file(f.dir.file("DATA.OBJ"), pattern(5000, 2));
  EXPECT_EQ(read_at_position(f, m, 200, 4), slice(old_bytes, 200, 4));  // still in the shared buffer

  // Pass 2 must read the block from the file again, and finds the file
  // changed since pass 1 read it.
  close_object_file(f.st);
  f.st.reader.pass = 2;
  select_object_module(f.st, m);
  uint8_t byte = 0;
  m.read_position = 200;
  EXPECT_THROW(read_object_bytes(f.st, &byte, 1), FatalStop);
  EXPECT_EQ(f.console, "\r\nFATAL: The object file DATA.OBJ was changed or replaced after the link first read it.\r\n");
}

TEST(BlockCache, ReopeningKeepsTheMeasuredSizeBitmapAndCache) {
  ObjreadFixture f;
  ObjectModule& m = f.add("data", pattern(5000, 1));
  f.st.reader.pass = 1;
  ASSERT_EQ(open_object_file(f.st, m), 0);
  read_at_position(f, m, 0, 10);
  ASSERT_EQ(open_object_file(f.st, m), 0);
  EXPECT_EQ(m.read_position, 0u);
  EXPECT_EQ(m.file_size, 5000u);
  EXPECT_EQ(m.block_bitmap.size(), 1u);
  EXPECT_EQ(cached(m), (std::vector<int>{0}));
}

// An object file replaced between the passes by another valid one of the
// same size, or written again in place, would give a module of both files'
// records: pass 2 refuses it when it opens the file again, however it
// reads it (through the reader thread, by itself, or block by block under a
// budget that kept nothing), and links the unchanged file as pass 1 read it.
TEST(BlockCache, AFileChangedBetweenThePassesIsRefusedWhenPassTwoOpensIt) {
  enum class Reading { kReaderThread, kPassAlone, kBlocks };
  enum class Change { kNone, kReplaced, kWrittenAgain };
  const std::vector<uint8_t> first = module_386("AAAA").modend().bytes();
  const std::vector<uint8_t> second = module_386("BBBB").modend().bytes();
  ASSERT_EQ(first.size(), second.size());
  for (Reading reading : {Reading::kReaderThread, Reading::kPassAlone, Reading::kBlocks}) {
    for (Change change : {Change::kNone, Change::kReplaced, Change::kWrittenAgain}) {
      SCOPED_TRACE(static_cast<int>(reading) * 10 + static_cast<int>(change));
      ObjreadFixture f;
      ObjectModule& m = f.add("a", first);
      built_earlier(f.dir.file("A.OBJ"));
      f.st.reader.keep_blocks = reading == Reading::kBlocks;
      f.st.reader.pass = 1;
      if (reading == Reading::kReaderThread) start_read_ahead(f.st, &m);
      ASSERT_EQ(open_object_file(f.st, m), 0);
      if (reading == Reading::kBlocks) f.st.run.memory_budget = f.st.run.memory_used;  // no block kept
      EXPECT_EQ(read_at_position(f, m, 0, m.file_size), first);
      close_object_file(f.st);
      stop_read_ahead(f.st);

      if (change == Change::kReplaced) {
        write_file(f.dir.file("A.NEW"), second);
        ASSERT_EQ(rename(f.dir.file("A.NEW").c_str(), f.dir.file("A.OBJ").c_str()), 0);
      } else if (change == Change::kWrittenAgain) {
        write_file(f.dir.file("A.OBJ"), second);
      }
      f.st.reader.pass = 2;
      if (reading == Reading::kReaderThread) start_read_ahead(f.st, &m, true);
      select_object_module(f.st, m);
      std::vector<uint8_t> read(m.file_size);
      if (change == Change::kNone) {
        EXPECT_EQ(read_object_bytes(f.st, read.data(), m.file_size), 0);
        EXPECT_EQ(read, first);
        EXPECT_EQ(f.console, "");
      } else {
        try {
          read_object_bytes(f.st, read.data(), m.file_size);
          ADD_FAILURE() << "the changed file was read";
        } catch (const FatalStop& stop) {
          EXPECT_EQ(stop.status, 3);
        }
        EXPECT_EQ(f.console,
                  "\r\nFATAL: The object file A.OBJ was changed or replaced after the link first read it.\r\n");
      }
      stop_read_ahead(f.st);
      close_object_file(f.st);
    }
  }
}

TEST(BlockCache, FileIsFoundAlongThePathAndItsDirectoryKept) {
  ObjreadFixture f;
  TempDir other;
  write_file(f.dir.file("LIB.OBJ"), pattern(10, 1));
  ObjectModule& m = add_input_module(f.st, "lib", other.path() + "/;" + f.dir.path() + "/");
  ASSERT_EQ(open_object_file(f.st, m), 0);
  EXPECT_EQ(m.search_path, f.dir.path() + "/");
  EXPECT_EQ(m.file_name, "LIB.OBJ");
}

TEST(BlockCache, MissingFileIsFatalNineWithErrorValue6789) {
  ObjreadFixture f;
  ObjectModule& m = add_input_module(f.st, "gone", f.dir.path() + "/");
  EXPECT_THROW(
      {
        try {
          open_object_file(f.st, m);
        } catch (const FatalStop& stop) {
          EXPECT_EQ(stop.status, 9);
          throw;
        }
      },
      FatalStop);
  EXPECT_EQ(f.console, "\r\nFATAL: Can't open file GONE.OBJ (error = 6789).\r\n");
}

TEST(BlockCache, ZeroLengthFileIsAnErrorWithStatusZero) {
  ObjreadFixture f;
  ObjectModule& m = f.add("empty", std::vector<uint8_t>{});
  EXPECT_EQ(open_object_file(f.st, m), -1);
  EXPECT_EQ(f.console, "\r\nERROR: file is zero length:  EMPTY.OBJ\r\n\r\n");
  EXPECT_EQ(f.st.run.error_count, 1u);
  EXPECT_EQ(f.st.run.exit_status, 0);
  EXPECT_FALSE(m.has_bitmap);
}

// 65,535 blocks can be numbered; one byte more cannot (sparse files).
TEST(BlockCache, FileOfMoreThan65535BlocksIsRefused) {
  for (uint64_t size : {kMaxObjectFileSize, kMaxObjectFileSize + 1}) {
    SCOPED_TRACE(size);
    ObjreadFixture f;
    ObjectModule& m = add_input_module(f.st, "big", f.dir.path() + "/");
    int fd = ::open(f.dir.file("BIG.OBJ").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    if (size == kMaxObjectFileSize) {
      EXPECT_EQ(open_object_file(f.st, m), 0);
      EXPECT_EQ(m.cached_blocks.size(), 65535u);
      EXPECT_EQ(f.console, "");
    } else {
      EXPECT_EQ(open_object_file(f.st, m), -1);
      EXPECT_EQ(f.console, "\r\nERROR: Object file BIG.OBJ is too large (268431361 bytes, at most 268431360).\r\n");
      EXPECT_EQ(f.st.run.exit_status, 154);
    }
  }
}

TEST(BlockCache, ReadPastTheEndOfTheFileReadsNothing) {
  ObjreadFixture f;
  ObjectModule& m = f.add("short", pattern(100, 1));
  ASSERT_EQ(open_object_file(f.st, m), 0);
  m.module_name = "short.asm";
  m.read_position = 90;
  uint8_t out[11] = {};
  EXPECT_EQ(read_object_bytes(f.st, out, 11), -1);
  EXPECT_EQ(m.read_position, 90u);
  EXPECT_EQ(f.console,
            "\r\nERROR: Object file ends before its MODEND record.\r\n\tSHORT.OBJ(short.asm) 5Ah\r\n");
  EXPECT_EQ(f.st.run.exit_status, 153);
  m.read_position = 90;
  EXPECT_EQ(read_object_bytes(f.st, out, 10), 0);  // up to the last byte is fine
}

TEST(BlockCache, FailedCloseIsAnUncountedWarning) {
  ObjreadFixture f;
  ObjectModule& m = f.add("data", pattern(10, 1));
  ASSERT_EQ(open_object_file(f.st, m), 0);
  ::close(f.st.reader.fd);  // the handle is gone under the reader
  close_object_file(f.st);
  EXPECT_EQ(f.console, "\r\nWARNING: Can't close file DATA.OBJ (Error = -1)\r\n");
  EXPECT_EQ(f.st.run.warning_count, 0u);
  EXPECT_EQ(f.st.reader.fd, -1);
  EXPECT_EQ(f.st.reader.shared->block_number, 0xFFFF);
}

}  // namespace
}  // namespace doriduz::test
