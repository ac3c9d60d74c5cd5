// The debug records: which symbols get one, in which order, their bytes,
// and the header fields.
#include <gtest/gtest.h>

#include <string>

#include "common/files.h"
#include "modwrite/modwrite.h"
#include "support/hand_built_link.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::HandBuiltLink;
using test::TempDir;

// Runs write_debug_records over a hand-built link and checks the bytes and header fields it
// leaves. A test adds symbols and exports to a DebugLink, calls the writer and then uses
// written(), which closes the module file and returns what lies from kStart on. record() builds
// the expected bytes independently. Records follow the symbol list, where the symbol added last
// comes first.
constexpr uint32_t kStart = 1000;  // where the stamped data files ended

// A module file open in the writer, its blocks so far ending at kStart.
struct DebugLink : HandBuiltLink {
  TempDir dir;
  std::string console;

  // The file is created directly under its final name, so written() can read it after closing with
  // no commit step between. The link keeps a pointer to console, so the object must stay where it
  // is.
  DebugLink() {
    st.run.console_capture = &console;
    st.settings.output_name = dir.file("PROG.KRX");
    EXPECT_EQ(create_file(st.settings.output_name, st.out.fd), 0);
    st.out.name = st.settings.output_name;
    st.out.created = true;
    st.run.open_output = &st.out;
    st.header.image.assign(400, 0);
    st.header.next_free_offset = kStart;
  }

  // The bytes written from kStart on.
  std::string written() {
    close_output(st);
    std::string file = test::read_file(st.settings.output_name);
    // substr throws when its start lies beyond the end, so a file no longer than kStart gives an
    // empty string instead.
    return file.size() > kStart ? file.substr(kStart) : "";
  }
};

// A record is the kind, the value in four bytes with the lowest first, a length byte and the name
// without an ending zero: 6 + n bytes. The value 0x1234 becomes 34 12 00 00. A name must not
// exceed 255 characters, or its length byte is cut.
std::string record(uint8_t kind, uint32_t value, const std::string& name) {
  std::string r(1, static_cast<char>(kind));
  for (int k = 0; k < 4; ++k) r += static_cast<char>(value >> (8 * k) & 0xFF);
  return r + static_cast<char>(name.size()) + name;
}

TEST(DebugRecords, GlobalDefinedSymbolsNewestFirstWithPrefixedExportsBefore) {
  DebugLink link;
  link.st.settings.debug_records = true;
  link.st.settings.verbose = true;
  ObjectModule& m = link.add_module("M.OBJ", "", "m");
  link.hide("secret");
  Symbol& main = link.add_symbol("main", 1, kFrameCode, 0x120, &m);
  link.add_symbol("secret", 1, kFrameCode, 0x10, &m);
  link.add_symbol("local", 1, kFrameData, 0x20, &m, 2);   // module-local
  link.add_symbol("ext", 0, kFrameData, 0);               // never defined
  link.add_symbol("imp", 2, kFrameImported, 0);           // imported
  link.add_symbol("ABSVAL", 1, kFrameAbsolute, 0x1234, &m);
  link.add_symbol("buf", 1, kFrameData, 0x40, &m);
  // The number beside an export name is the length of its prefix with the '@': 4 for PFX@, 2 for
  // Q@, 0 for none.
  link.add_export("PFX@main", 4, &main);
  link.add_export("main", 0, &main);  // no prefix: no record of its own
  link.add_export("Q@main", 2, &main);
  link.add_export("X@mainly", 2);     // another name: nothing for main

  EXPECT_EQ(write_debug_records(link.st), 0);
  // The records take 9, 12, 12, 14 and 10 bytes, 57 in all, so the next free offset becomes 1057.
  // Each prefixed export repeats the kind and value of main.
  const std::string want = record(0, 0x40, "buf") + record(3, 0x1234, "ABSVAL") + record(1, 0x120, "Q@main") +
                           record(1, 0x120, "PFX@main") + record(1, 0x120, "main");
  EXPECT_EQ(link.header_word(krx::kDebugOffset), kStart);
  EXPECT_EQ(link.header_word(krx::kDebugCount), 5u);
  EXPECT_EQ(link.st.header.next_free_offset, kStart + want.size());
  EXPECT_EQ(link.written(), want);
  EXPECT_EQ(link.console, "\r\nINFORMATION:  HIDESYM symbol excluded from DEBUG records:  secret\r\n\r\n");
  EXPECT_EQ(link.st.run.warning_count + link.st.run.error_count, 0u);
}

TEST(DebugRecords, OneSymbolGivesItsTenBytes) {
  DebugLink link;
  link.st.settings.debug_records = true;
  link.add_symbol("main", 1, kFrameCode, 0x120);
  write_debug_records(link.st);
  // The length 10 is given because the value holds zero bytes, which would otherwise end the
  // string.
  EXPECT_EQ(link.written(), std::string("\x01\x20\x01\x00\x00\x04main", 10));
}

TEST(DebugRecords, HiddenSymbolIsLeftOutQuietlyWithoutVerbose) {
  DebugLink link;
  link.st.settings.debug_records = true;
  link.hide("secret");
  link.add_symbol("secret", 1, kFrameCode, 0x10);
  write_debug_records(link.st);
  EXPECT_EQ(link.header_word(krx::kDebugCount), 0u);
  EXPECT_EQ(link.console, "");
  EXPECT_EQ(link.written(), "");
}

TEST(DebugRecords, WithoutDebugOnlyTheOffsetIsSet) {
  DebugLink link;
  link.add_symbol("main", 1, kFrameCode, 0x120);
  EXPECT_EQ(write_debug_records(link.st), 0);
  EXPECT_EQ(link.header_word(krx::kDebugOffset), kStart);
  EXPECT_EQ(link.header_word(krx::kDebugCount), 0u);
  EXPECT_EQ(link.st.header.next_free_offset, kStart);
  EXPECT_EQ(link.written(), "");
}

}  // namespace
}  // namespace doriduz
