// The output writer: zero fill of positioned writes, the flush points of the
// write-behind window, closing, and the create, seek and write failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "module_file_fixture.h"

namespace doriduz {
namespace {

using test::fatal_status;
using test::ModuleFileFixture;

TEST(OutputWriter, PositionedWriteBeyondTheEndZeroFillsTheGap) {
  struct Case {
    uint32_t first_end;  // bytes of 'a' written first
    uint32_t position;
  };
  // Gaps of 1, exactly one zero block, one block and a byte, and 3000 bytes
  // (two blocks and 952) into an empty file.
  const Case cases[] = {{10, 11}, {10, 1034}, {10, 1035}, {0, 3000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ModuleFileFixture f;
    create_output(f.st);
    std::string first(c.first_end, 'a');
    ASSERT_EQ(positioned_write(f.st, 0, first.data(), c.first_end), 0);
    ASSERT_EQ(positioned_write(f.st, c.position, "DATA", 4), 0);
    EXPECT_EQ(f.file(), first + std::string(c.position - c.first_end, '\0') + "DATA");
    EXPECT_EQ(f.st.out.recorded_end, c.position + 4);
  }
}

TEST(OutputWriter, WriteBelowTheRecordedEndOverwritesInPlace) {
  // The header is written this way, at 0, after everything behind it.
  ModuleFileFixture f;
  create_output(f.st);
  ASSERT_EQ(positioned_write(f.st, 10, "AAAA", 4), 0);
  ASSERT_EQ(positioned_write(f.st, 4, "BB", 2), 0);
  EXPECT_EQ(f.file(), std::string(4, '\0') + "BB" + std::string(4, '\0') + "AAAA");
  EXPECT_EQ(f.st.out.recorded_end, 14u);
}

TEST(OutputWriter, GapIsMeasuredFromTheFilesActualEnd) {
  // The map file is written with the module file's recorded end: a write
  // beyond that end but inside the file must not zero what is there.
  ModuleFileFixture f;
  test::write_file(f.path, std::string(100, '\xAA'));
  ASSERT_EQ(open_file(f.st, f.path, true, false, f.st.out.fd), 0);
  ASSERT_EQ(positioned_write(f.st, 50, "X", 1), 0);
  ASSERT_EQ(positioned_write(f.st, 120, "Y", 1), 0);
  EXPECT_EQ(f.file(), std::string(50, '\xAA') + "X" + std::string(49, '\xAA') + std::string(20, '\0') + "Y");
}

TEST(OutputWriter, SmallBufferedWritesFlushOneWriteBeforeTheWindowIsFull) {
  ModuleFileFixture f;
  create_output(f.st);
  std::string want;
  for (uint32_t i = 0; i < 4095; ++i) {
    std::string word = test::le32_bytes(i);
    ASSERT_EQ(buffered_write(f.st, 4 * i, word.data(), 4), 0);
    want += word;
  }
  EXPECT_EQ(f.file_size(), 0u);
  // The 4096th write would end at the limit: the first 16380 bytes go out
  // and a new window starts at its position.
  std::string last = test::le32_bytes(4095);
  ASSERT_EQ(buffered_write(f.st, 16380, last.data(), 4), 0);
  EXPECT_EQ(f.file(), want);
  EXPECT_EQ(f.st.out.window_base, 16380u);
  EXPECT_EQ(f.st.out.window_end, 16384u);
  close_output(f.st);
  EXPECT_EQ(f.file(), want + last);
  EXPECT_EQ(f.console, "");
}

TEST(OutputWriter, WindowHoldsOneFullLengthWriteUntilTheNextWrite) {
  ModuleFileFixture f;
  create_output(f.st);
  std::string block(16384, 'w');
  ASSERT_EQ(buffered_write(f.st, 0, block.data(), 16384), 0);
  EXPECT_EQ(f.file_size(), 0u);
  ASSERT_EQ(buffered_write(f.st, 16384, "z", 1), 0);
  EXPECT_EQ(f.file(), block);
  close_output(f.st);
  EXPECT_EQ(f.file(), block + "z");
}

TEST(OutputWriter, HoleInTheWindowIsZeroNotAnEarlierWindowsBytes) {
  ModuleFileFixture f;
  create_output(f.st);
  std::string block(16384, '\xEE');
  ASSERT_EQ(buffered_write(f.st, 0, block.data(), 16384), 0);
  ASSERT_EQ(buffered_write(f.st, 16384, "AAAA", 4), 0);  // flushes; buffer still holds 0xEE
  ASSERT_EQ(buffered_write(f.st, 16392, "BBBB", 4), 0);
  close_output(f.st);
  EXPECT_EQ(f.file().substr(16384), "AAAA" + std::string(4, '\0') + "BBBB");
}

TEST(OutputWriter, PieceLongerThanTheWindowGoesStraightBehindIt) {
  ModuleFileFixture f;
  create_output(f.st);
  std::string big(20000, 'b');
  ASSERT_EQ(buffered_write(f.st, 0, "aa", 2), 0);
  ASSERT_EQ(buffered_write(f.st, 2, big.data(), 20000), 0);
  ASSERT_EQ(buffered_write(f.st, 20002, "c", 1), 0);
  close_output(f.st);
  EXPECT_EQ(f.file(), "aa" + big + "c");
}

TEST(OutputWriter, CloseWithAnEmptyWindowOnlyCloses) {
  ModuleFileFixture f;
  create_output(f.st);
  ASSERT_EQ(positioned_write(f.st, 0, "KRX", 3), 0);
  close_output(f.st);
  EXPECT_EQ(f.st.out.fd, -1);
  EXPECT_EQ(f.file(), "KRX");
  EXPECT_EQ(f.console, "");
}

TEST(OutputWriter, FailedCloseIsAnUncountedWarning) {
  ModuleFileFixture f;
  create_output(f.st);
  close_file(f.st.out.fd);  // the handle is gone: close reports -1
  close_output(f.st);
  EXPECT_EQ(f.console, "\r\nWARNING: Can't close file " + f.path + " (Error = -1)\r\n");
  EXPECT_EQ(f.st.run.warning_count, 0u);
  EXPECT_EQ(f.st.out.fd, -1);
}

TEST(OutputWriter, CreateFailureIsFatal9) {
  ModuleFileFixture f;
  f.st.settings.output_name = f.dir.file("NO/SUCH/DIR/OUT.KRX");
  EXPECT_EQ(fatal_status([&] { create_output(f.st); }), 9);
  EXPECT_EQ(f.console, "\r\nFATAL: Can't open file " + f.st.settings.output_name + " (error = 0).\r\n");
  EXPECT_FALSE(f.st.out.created);
}

TEST(OutputWriter, WriteFailureIsFatal10AndRemovesTheFile) {
  ModuleFileFixture f;
  create_output(f.st);
  close_file(f.st.out.fd);
  ASSERT_EQ(open_file(f.st, f.written_path(), false, false, f.st.out.fd), 0);  // read-only handle
  EXPECT_EQ(fatal_status([&] { positioned_write(f.st, 0, "X", 1); }), 10);
  EXPECT_EQ(f.console, "\r\nFATAL: Problem writing file " + f.path + " (Error = -1).\r\n");
  EXPECT_FALSE(f.file_left());
}

TEST(OutputWriter, FailedSeekToTheEndPausesThenGivesUpTheFile) {
  ModuleFileFixture f;
  create_output(f.st);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  close_file(f.st.out.fd);
  f.st.out.fd = pipe_ends[1];  // a pipe cannot seek
  EXPECT_EQ(fatal_status([&] { positioned_write(f.st, 10, "X", 1); }), 10);
  close(pipe_ends[0]);
  EXPECT_EQ(f.console,
            "LSeek Failed\a\aPress any key to continue . . .\r                               \r"
            "\r\nFATAL: Problem writing file " + f.path + " (Error = -1).\r\n");
  EXPECT_FALSE(f.file_left());
}

TEST(OutputWriter, WritePastFourGigabytesIsRefused) {
  struct Case {
    bool buffered;
    uint32_t position;
    uint32_t length;
  };
  const Case cases[] = {{true, 0xFFFFFFF0u, 16}, {false, 0xFFFFFFFFu, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    ModuleFileFixture f;
    create_output(f.st);
    std::string bytes(c.length, 'x');
    EXPECT_EQ(fatal_status([&] {
                c.buffered ? buffered_write(f.st, c.position, bytes.data(), c.length)
                           : positioned_write(f.st, c.position, bytes.data(), c.length);
              }),
              36);
    EXPECT_EQ(f.console, "\r\nFATAL: The file " + f.path + " would grow past 4 GB.\r\n");
    EXPECT_FALSE(f.file_left());
  }
}

}  // namespace
}  // namespace doriduz
