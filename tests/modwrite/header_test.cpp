// The module header: its layout byte for byte, the version line, the module
// name, the procedure checks, and the file reaching the end of its last block.
#include <gtest/gtest.h>

#include <vector>

#include "module_file_fixture.h"

namespace doriduz {
namespace {

using test::fatal_status;
using test::le32_bytes;
using test::ModuleFileFixture;

// Checks the module header from its layout to the finished file. A test sets texts, symbols and
// stamped data first, since lay_out fixes the header length and all image offsets from them and
// prints the version line. Image bytes, tables and stamped data positions may follow; then
// finish_header resolves the start, exit and check procedures, and the file is read back after
// close_output. A refused link ends in a fatal status, and the module file must be gone.
struct HeaderFixture : ModuleFileFixture {
  HeaderFixture() { default_header_settings(); }
};

// Overwrites four bytes with v, lowest byte first. The string must already reach at + 4: replace
// throws if at lies past the end, and with fewer than four bytes left it would lengthen the string
// and spoil the comparison.
void put32(std::string& s, size_t at, uint32_t v) { s.replace(at, 4, le32_bytes(v)); }

TEST(ModuleHeader, SmallestModuleIsWrittenByteForByte) {
  // Five-character description, no texts, no stamped data: 310 bytes of
  // header, an 8-byte code image and a 32-byte data image that no record
  // fills and no table follows. The file still reaches the data image's end.
  HeaderFixture f;
  f.add_procedures(2, 6);
  f.lay_out(8, 32);
  EXPECT_EQ(f.console, "    Version: 3.12B  (12\\05\\96)\r\n");
  ASSERT_EQ(positioned_write(f.st, 310, "\x90\x90\xC3\x90\x90\x90\xC3\x90", 8), 0);
  f.write_tables();
  ASSERT_EQ(finish_header(f.st), 0);
  close_output(f.st);

  // Starting from zeros makes every field not set below an expected zero, among them the table
  // counts and the check procedure's offset at 0x76.
  std::string h(310, '\0');
  h.replace(0, 24, "Korvane Loadable Module\x1A");
  put32(h, 24, 4);
  h.replace(28, 8, "\x07OUT.KRX");
  put32(h, 42, 310);  // code image
  put32(h, 46, 8);
  put32(h, 50, 318);  // data image
  put32(h, 54, 32);
  // An empty table still records where it would begin: 310 of header + 8 of code + 32 of data =
  // 350. All four share that offset because none of them takes up space.
  for (uint32_t field : {0x46u, 0x4Eu, 0x56u, 0x5Eu}) put32(h, field, 350);  // empty tables
  put32(h, 0x6E, 2);  // start
  put32(h, 0x72, 6);  // exit
  // The literal is split because A to E are hex digits and would be read as part of the \x05
  // escape. The length byte, five characters and an ending zero make 7 bytes, so the next field
  // starts at 137; the offsets below hold for a description of this length and no screen or thread
  // name.
  h.replace(130, 7, std::string("\x05" "ABCDE\0", 7));
  put32(h, 137, 8192);
  h.replace(145, 5, " LONG");
  h.replace(154, 8, "VeRsIoN#");
  uint32_t version[] = {3, 12, 2, 1996, 12, 5};
  for (int i = 0; i < 6; ++i) put32(h, 162 + 4 * i, version[i]);
  h.replace(186, 8, "MeSsAgEs");
  // The 32 zero bytes are the data image, which this test never writes; they must be in the file
  // all the same.
  std::string want = h + "\x90\x90\xC3\x90\x90\x90\xC3\x90" + std::string(32, '\0');
  EXPECT_EQ(f.file(), want);
  // The custom data and debug offsets belong to later writers; not set here.
  EXPECT_EQ(f.st.header.extended_offset, 186u);
}

TEST(ModuleHeader, LengthFollowsTheTextsAndStampBlocks) {
  struct Case {
    const char* name;
    std::string description, screen, thread, copyright;
    int stamps;
    uint32_t extended, length;
  };
  const Case cases[] = {
      {"plain", "ABCDE", "", "", "", 0, 186, 310},
      {"one stamp after two zero bytes", "ABCDE", "", "", "", 1, 186, 340},
      {"two stamps", "ABCDE", "", "", "", 2, 186, 368},
      {"copyright of 10 adds 22", "ABCDE", "", "", "(c) Halvex", 0, 208, 332},
      {"screen and thread names", "ABCDE", "AB", "XYZ", "", 0, 191, 315},
      {"stamp aligned from 315", "ABCDE", "AB", "XYZ", "", 1, 191, 344},
      {"longest texts", std::string(127, 'd'), std::string(71, 's'), std::string(17, 't'), std::string(253, 'c'), 0,
       661, 785},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFixture f;
    f.st.settings.description = c.description;
    // The description's length is kept apart from its text, so both must be set together before
    // lay_out.
    f.st.settings.description_length = static_cast<uint8_t>(c.description.size());
    f.st.settings.screen_name = c.screen;
    f.st.settings.thread_name = c.thread;
    f.st.settings.copyright = c.copyright;
    for (int i = 0; i < c.stamps; ++i) f.add_stamp(std::string("S").append(std::to_string(i)));
    f.lay_out(0x100, 0x80);
    EXPECT_EQ(f.st.header.extended_offset, c.extended);
    EXPECT_EQ(f.field(krx::kCodeImageOffset), c.length);
    EXPECT_EQ(f.st.header.image.size(), c.length);
    EXPECT_EQ(f.field(krx::kDataImageOffset), c.length + 0x100);
    EXPECT_EQ(f.field(krx::kRelocationOffset), c.length + 0x180);
    // No table has been written yet, so the next free offset is still the end of the data image,
    // the same place as the relocation offset.
    EXPECT_EQ(f.st.header.next_free_offset, c.length + 0x180);
    // Each stamp block starts on a 4-byte boundary behind the ExtendedHeader,
    // in list order.
    uint32_t at = c.extended + krx::kExtendedHeaderLength;
    for (const StampedDataItem* s = f.st.settings.stamped_data; s; s = s->next) {
      at = (at + 3) & ~3u;
      // Only the first block can need padding: blocks are 28 bytes long, so whatever follows an
      // aligned one is aligned too.
      EXPECT_EQ(s->block_position, at);
      at += krx::kStampBlockLength;
    }
  }
}

TEST(ModuleHeader, CopyrightAndStampBlocksSitInTheirPlaces) {
  HeaderFixture f;
  f.add_procedures();
  f.st.settings.copyright = "(c) Halvex!";  // 11 characters: 23 bytes
  StampedDataItem& older = f.add_stamp("FIRST");
  StampedDataItem& newer = f.add_stamp("SECOND");
  f.lay_out(8, 0);
  // What the stamped data writer fills in.
  older.data_offset = 0x1000;
  older.data_length = 0x20;
  newer.data_offset = 0x2000;
  newer.data_length = 0x30;
  // The data positions were set after lay_out had placed the blocks, so they reach the file only
  // if the blocks are filled in from the items at this late point.
  ASSERT_EQ(finish_header(f.st), 0);
  close_output(f.st);
  std::string file = f.file();
  ASSERT_EQ(file.size(), 400u);  // 333, three zero bytes, two blocks of 28, the code image's 8 bytes
  EXPECT_EQ(file.substr(186, 23), std::string("CoPyRiGhT=\x0B(c) Halvex!\0", 23));
  EXPECT_EQ(file.substr(209, 8), "MeSsAgEs");
  EXPECT_EQ(file.substr(333, 3), std::string(3, '\0'));
  // Newest first: SECOND's block comes first.
  EXPECT_EQ(newer.block_position, 336u);
  // A block is 28 bytes: the 8-byte marker, three 4-byte words and the stamp, padded with spaces
  // to 8 characters.
  EXPECT_EQ(file.substr(336, 28),
            "CuStHeAd" + le32_bytes(16) + le32_bytes(0x2000) + le32_bytes(0x30) + "SECOND  ");
  EXPECT_EQ(file.substr(364, 28),
            "CuStHeAd" + le32_bytes(16) + le32_bytes(0x1000) + le32_bytes(0x20) + "FIRST   ");
}

TEST(ModuleHeader, VersionLine) {
  struct Case {
    uint32_t major, minor, revision, year, month, day;
    const char* line;
  };
  // The revision prints as a letter, 2 as B and 26 as Z, with 0 leaving a space; the minor number
  // and the year take two digits, so 2005 shows as 05. Major 0 alone is a valid version. Only when
  // major and minor are both 0 does the request for version information replace the line, even
  // with revision 7 set.
  const Case cases[] = {
      {3, 12, 2, 1996, 12, 5, "    Version: 3.12B  (12\\05\\96)\r\n"},
      {1, 0, 0, 2005, 1, 9, "    Version: 1.00   (01\\09\\05)\r\n"},
      {0, 5, 26, 2000, 7, 31, "    Version: 0.05Z  (07\\31\\00)\r\n"},
      {0, 0, 7, 1996, 12, 5, "Please add VERSION information to your makefile!!!\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HeaderFixture f;
    LinkSettings& s = f.st.settings;
    s.version_major = c.major;
    s.version_minor = c.minor;
    s.version_revision = c.revision;
    s.date_year = c.year;
    s.date_month = c.month;
    s.date_day = c.day;
    f.lay_out(0, 0);
    EXPECT_EQ(f.console, c.line);
    // The VersionBlock holds the numbers as set, with or without the line.
    std::string block = "VeRsIoN#";
    for (uint32_t v : {c.major, c.minor, c.revision, c.year, c.month, c.day}) block += le32_bytes(v);
    const auto& h = f.st.header.image;
    // The block is the 8-byte marker and six words, 32 bytes. Its place at 154 depends on the
    // fixture's five-character description.
    EXPECT_EQ(std::string(h.begin() + 154, h.begin() + 186), block);
  }
}

TEST(ModuleHeader, ModuleNameIsTheLastTwelveCharactersOfTheFinalComponent) {
  struct Case {
    const char* output_name;
    std::string field;  // length byte and 13 bytes
  };
  // A backslash, a colon or a slash ends the path part. A longer name loses characters from the
  // front, so the extension survives: ABCDEFGHIJK.KRX has 15 characters and keeps DEFGHIJK.KRX.
  // Zeros fill the field to 14 bytes, up to the code image offset at 42.
  const Case cases[] = {
      {"C:\\WORK\\MYMOD.KRX", std::string("\x09MYMOD.KRX\0\0\0\0", 14)},
      {"ABCDEFGHIJK.KRX", std::string("\x0C" "DEFGHIJK.KRX\0", 14)},
      {"D:NAME.LAN", std::string("\x08NAME.LAN\0\0\0\0\0", 14)},
      {"/build/out/ABCDEFGH.KRX", std::string("\x0C" "ABCDEFGH.KRX\0", 14)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_name);
    HeaderFixture f;
    f.add_procedures();
    f.lay_out(8, 0);
    // The name changes after lay_out and must still show in the header, so the name field is taken
    // from the settings in finish_header. The real path is put back before the file is closed and
    // read.
    f.st.settings.output_name = c.output_name;  // the file itself stays where it is
    ASSERT_EQ(finish_header(f.st), 0);
    f.st.settings.output_name = f.path;
    close_output(f.st);
    EXPECT_EQ(f.file().substr(28, 14), c.field);
  }
}

// A procedure is looked up by its exact name among global symbols. One found outside the code
// image, by its frame kind or its offset, gives 37 for the start and 39 for exit or check. That
// test comes before the one for being defined, which gives 38 or 40, as does a missing start or
// exit symbol.
TEST(ModuleHeader, ProcedureChecks) {
  struct Case {
    const char* name;
    std::function<void(ModuleFileFixture&)> setup;
    int status;
    std::string message;
  };
  // Offset 0x10 lies inside the 0x20 bytes of code laid out below, so a symbol added this way
  // passes every check and leaves the case with a single fault.
  auto code = [](ModuleFileFixture& f, const char* name) { f.add_symbol(name, 1, kFrameCode, 0x10); };
  const Case cases[] = {
      {"start in a data segment",
       [&](ModuleFileFixture& f) { f.add_symbol("_Prelude", 1, kFrameData, 0); code(f, "_Stop"); }, 37,
       "The start procedure _Prelude is not in the code image."},
      {"start referenced, never defined: frame kind 0 is tested first",
       [&](ModuleFileFixture& f) { f.add_symbol("_Prelude", 0, kFrameData, 0); code(f, "_Stop"); }, 37,
       "The start procedure _Prelude is not in the code image."},
      {"start missing", [&](ModuleFileFixture& f) { code(f, "_Stop"); }, 38,
       "The start procedure _Prelude is unresolved."},
      {"start of the code image, not defined",
       [&](ModuleFileFixture& f) { f.add_symbol("_Prelude", 2, kFrameCode, 0); code(f, "_Stop"); }, 38,
       "The start procedure _Prelude is unresolved."},
      {"start only in a local scope",
       [&](ModuleFileFixture& f) { f.add_symbol("_Prelude", 1, kFrameCode, 0, 3); code(f, "_Stop"); }, 38,
       "The start procedure _Prelude is unresolved."},
      {"start name matched exactly, not under NAMELEN",
       [&](ModuleFileFixture& f) {
         // Cut to four characters, both names read _Pre. A lookup that honoured the limit would
         // accept _Prelude2 and report nothing.
         f.st.settings.name_length_limit = 4;
         code(f, "_Prelude2"); code(f, "_Stop");
       },
       38, "The start procedure _Prelude is unresolved."},
      {"the newest symbol of the name counts",
       [&](ModuleFileFixture& f) {
         // The first _Prelude alone would pass. The one added after it stands earlier in the list
         // and is the one judged, hence 37.
         code(f, "_Prelude"); f.add_symbol("_Prelude", 1, kFrameData, 0); code(f, "_Stop");
       },
       37, "The start procedure _Prelude is not in the code image."},
      {"exit missing", [&](ModuleFileFixture& f) { code(f, "_Prelude"); }, 40,
       "The exit procedure _Stop is unresolved."},
      {"exit in a data segment",
       [&](ModuleFileFixture& f) { code(f, "_Prelude"); f.add_symbol("_Stop", 1, kFrameData, 0); }, 39,
       "The exit procedure _Stop is not in the code image."},
      {"check in a data segment",
       [&](ModuleFileFixture& f) {
         f.st.settings.check_name = "CanUnload";
         f.add_procedures(); f.add_symbol("CanUnload", 1, kFrameData, 0);
       },
       39, "The check unload procedure CanUnload is not in the code image."},
      {"start at the end of the code image: no code to run",
       [&](ModuleFileFixture& f) { f.add_symbol("_Prelude", 1, kFrameCode, 0x20); code(f, "_Stop"); }, 37,
       "The start procedure _Prelude is not in the code image."},
      {"exit at the end of the code image",
       [&](ModuleFileFixture& f) { code(f, "_Prelude"); f.add_symbol("_Stop", 1, kFrameCode, 0x20); }, 39,
       "The exit procedure _Stop is not in the code image."},
      {"check at the end of the code image",
       [&](ModuleFileFixture& f) {
         f.st.settings.check_name = "CanUnload";
         f.add_procedures(); f.add_symbol("CanUnload", 1, kFrameCode, 0x20);
       },
       39, "The check unload procedure CanUnload is not in the code image."},
      {"check of the code image, not defined",
       [&](ModuleFileFixture& f) {
         f.st.settings.check_name = "CanUnload";
         f.add_procedures(); f.add_symbol("CanUnload", 0, kFrameCode, 0);
       },
       40, "The check unload procedure CanUnload is unresolved."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFixture f;
    c.setup(f);
    // With 0x20 bytes of code the valid offsets run from 0 to 0x1F, so 0x20 is the first one
    // refused.
    f.lay_out(0x20, 0);
    // Drops the version line printed by lay_out, so that the console holds nothing but the fatal
    // message.
    f.console.clear();
    EXPECT_EQ(fatal_status([&] { finish_header(f.st); }), c.status);
    EXPECT_EQ(f.console, "\r\nFATAL: " + c.message + "\r\n");
    EXPECT_FALSE(f.file_left());
  }
}

TEST(ModuleHeader, ProcedureOffsetsAndAMissingCheckProcedure) {
  struct Case {
    const char* check_name;
    uint32_t check_offset;
  };
  // A CHECK name that matches no symbol is no error: the offset stays 0.
  const Case cases[] = {{"", 0}, {"NoSuchProc", 0}, {"CanUnload", 0x18}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.check_name);
    HeaderFixture f;
    f.st.settings.check_name = c.check_name;
    f.add_procedures(0x08, 0x10);
    f.add_symbol("CanUnload", 1, kFrameCode, 0x18);
    f.lay_out(0x20, 0);
    f.console.clear();
    ASSERT_EQ(finish_header(f.st), 0);
    close_output(f.st);
    EXPECT_EQ(f.console, "");
    std::string file = f.file();
    // Three words in a row: start at 0x6E, exit at 0x72, check at 0x76. CanUnload is defined in
    // every case, but its offset is recorded only when the check name asks for it.
    EXPECT_EQ(file.substr(0x6E, 12), le32_bytes(0x08) + le32_bytes(0x10) + le32_bytes(c.check_offset));
  }
}

TEST(ModuleHeader, FileReachesTheEndOfItsLastBlock) {
  struct Case {
    const char* name;
    uint32_t written_end;  // end of the last image bytes written, 0: none
    bool with_table;
  };
  // Code 0x40 and data 0x1000 bytes: the data image ends at 310 + 0x1040.
  const Case cases[] = {
      {"nothing written behind the header", 0, false},
      {"data image ends in uninitialised data", 310 + 0x50, false},
      {"a dependency table behind an unwritten tail", 310 + 0x50, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFixture f;
    f.add_procedures();
    if (c.with_table) f.add_dependency("LIBC");
    f.lay_out(0x40, 0x1000);
    if (c.written_end) {
      // The two nonzero bytes end at 390: 310 of header, 0x40 of code and 0x10 of data. The
      // remaining 0xFF0 bytes of the data image are never written and must read as zeros.
      ASSERT_EQ(positioned_write(f.st, c.written_end - 2, "\xAB\xCD", 2), 0);
    }
    f.write_tables();
    ASSERT_EQ(finish_header(f.st), 0);
    close_output(f.st);
    std::string file = f.file();
    const uint32_t data_end = 310 + 0x1040;
    // data_end is 4470. A dependency entry is a length byte and the name, so LIBC adds 5 bytes
    // directly behind the unwritten tail.
    ASSERT_EQ(file.size(), data_end + (c.with_table ? 5u : 0u));
    std::string zeros_after = c.written_end ? file.substr(c.written_end, data_end - c.written_end)
                                            : file.substr(310, data_end - 310);
    EXPECT_EQ(zeros_after, std::string(zeros_after.size(), '\0'));
    if (c.with_table) {
      EXPECT_EQ(file.substr(data_end), "\x04LIBC");
    }
  }
}

TEST(ModuleHeader, ImageLongerThanTableWordsCanAddressIsRefused) {
  struct Case {
    uint32_t code, data;
    int status;
    std::string message;
  };
  // The limit is 2^30 bytes for each image by itself, so the first case passes with both at the
  // limit; a status of -1 means that no fatal stop came. Its relocation offset, 310 + 0x80000000,
  // needs the full unsigned 32-bit range. Nothing is written at that offset, so no huge file
  // arises.
  const Case cases[] = {
      {0x40000000, 0x40000000, -1, ""},
      {0x40000001, 0, 36, "The code image is 1073741825 bytes long; a module image may hold at most 1073741824 bytes."},
      {0, 0xFFFFFFFF, 36, "The data image is 4294967295 bytes long; a module image may hold at most 1073741824 bytes."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    HeaderFixture f;
    EXPECT_EQ(fatal_status([&] { f.lay_out(c.code, c.data); }), c.status);
    if (c.status < 0) {
      EXPECT_EQ(f.field(krx::kRelocationOffset), 310u + 0x80000000u);
      EXPECT_TRUE(f.file_left());
    } else {
      EXPECT_EQ(f.console, "\r\nFATAL: " + c.message + "\r\n");
      EXPECT_FALSE(f.file_left());
    }
  }
}

TEST(ModuleHeader, HeaderLongerThanOnePositionedWrite) {
  // 2400 stamped data files: 312 + 2400 * 28 = 67512 bytes of header, so the
  // header goes out in two pieces; one block straddles the 65535 boundary.
  HeaderFixture f;
  f.add_procedures();
  std::vector<StampedDataItem*> items;
  for (int i = 0; i < 2400; ++i) {
    char stamp[9];
    // One letter and seven digits fill the 8-character stamp exactly, so the comparison below
    // needs no padding; the ninth byte is the ending zero.
    snprintf(stamp, sizeof stamp, "S%07d", i);
    StampedDataItem& item = f.add_stamp(stamp);
    item.data_offset = 0x100000u + static_cast<uint32_t>(i);
    item.data_length = static_cast<uint32_t>(i);
    // The pointers are used after all items have been added, so the fixture must keep each item at
    // its address while the list grows.
    items.push_back(&item);
  }
  f.lay_out(8, 0);
  ASSERT_EQ(f.field(krx::kCodeImageOffset), 67512u);
  ASSERT_EQ(finish_header(f.st), 0);
  close_output(f.st);
  std::string file = f.file();
  ASSERT_EQ(file.size(), 67512u + 8);  // the code image's 8 bytes behind the header
  EXPECT_EQ(file.substr(0, 24), "Korvane Loadable Module\x1A");
  for (int i = 0; i < 2400; ++i) {
    const StampedDataItem& item = *items[static_cast<size_t>(i)];
    char stamp[9];
    snprintf(stamp, sizeof stamp, "S%07d", i);
    // The last item added sits at 312 and the first at 312 + 28 * 2399 = 67484, ending at 67512.
    // The block for i = 70 starts at 65524 and so has 11 bytes before 65535 and 17 from there on:
    // it shows whether the two pieces join without a gap or overlap.
    ASSERT_EQ(item.block_position, 312u + 28u * static_cast<uint32_t>(2399 - i));  // newest first
    ASSERT_EQ(file.substr(item.block_position, 28), "CuStHeAd" + le32_bytes(16) + le32_bytes(item.data_offset) +
                                                        le32_bytes(item.data_length) + stamp)
        << i;
  }
}

}  // namespace
}  // namespace doriduz
