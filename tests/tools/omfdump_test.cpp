// The object file dump: exact for a small hand-built module, clean on
// NASM-built objects, and a malformed mark on exactly the records the
// linker refuses, checked against the linker itself.
#include <gtest/gtest.h>

#include <functional>

#include "common/diagnostics.h"
#include "omflib/library.h"
#include "omfview/library_dump.h"
#include "omfview/omf_dump.h"
#include "support/nasm_support.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::Form;
using test::LidataBlock;
using test::OmfBody;
using test::OmfFile;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

// Every object goes in under the name T.OBJ, the name the exact text below begins with. Without
// hex the dump gives only the size of a data record and leaves out its rows of bytes.
omf::DumpResult dump(const Bytes& b, bool hex = false) {
  return omf::dump_object(b.data(), b.size(), "T.OBJ", omf::DumpOptions{hex});
}

// Names 2 _TEXT, 3 CODE, 4 _DATA, 5 DATA; segment 1 _TEXT (16 bytes of
// code), segment 2 _DATA (16 bytes); the start and exit procedures.
void header(OmfFile& f) {
  // The tables count on from the indexes set here: the next name added is 6, the next segment 3,
  // the first group and the first external 1. Another name, segment or public in this header would
  // shift those numbers and the file offsets that the tests expect.
  f.theadr("t.asm")
      .lnames({"", "_TEXT", "CODE", "_DATA", "DATA"})
      .segdef({.align = 3, .combine = 2, .length = 0x10, .name_index = 2, .class_index = 3})
      .segdef({.align = 5, .combine = 2, .length = 0x10, .name_index = 4, .class_index = 5})
      .pubdef({.segment = 1, .names = {{"_Prelude", 0}, {"_Stop", 1}}});
}

// The comparison is of the whole text, so offsets and lengths have to agree too. A record takes
// its length plus 3 bytes for type and length field: THEADR has length 7, so LNAMES starts at 10
// (0x0A), and MODEND32 at 0xAF with length 2 ends the file at 180 bytes.
TEST(Omfdump, SmallModuleDumpsExactly) {
  OmfFile f;
  header(f);
  // Each record refers back to ones before it, so the order matters: the group takes segment 2,
  // the first fixup names external 1, and the FIXUPP applies to the LEDATA just ahead of it. In
  // that data the call's operand begins at offset 3, after its 0xE8. The LIDATA nests a block of
  // one byte repeated 3 times in one repeated 2 times, which makes the 6 bytes of the last line.
  f.coment(0x00, 0xA2, "x")
      .grpdef(4, {2})
      .extdef({"Print"})
      .ledata(1, 0, {0xC3, 0xC3, 0xE8, 0, 0, 0, 0, 0xC3})
      .fixupp({0x46, 0x01,                        // frame thread 2: group 1
               0xA4, 0x03, 0x56, 0x01,            // call Print
               0xD4, 0x00, 0xA0, 0x02, 8, 0, 0, 0})  // by frame thread 2, _DATA+8
      .lidata(2, 0, {{.repeat = 2, .inner = {{.repeat = 3, .data = {0xAA}}}}})
      .modend();
  // With hex on, the rows of bytes are part of the text compared.
  omf::DumpResult r = dump(f.bytes(), true);
  EXPECT_EQ(r.malformed, 0);
  EXPECT_EQ(r.text, R"(T.OBJ: object file, 180 bytes
000000  THEADR    length 7     checksum ok
        module "t.asm"
00000A  LNAMES    length 24    checksum ok
        1 ""
        2 "_TEXT"
        3 "CODE"
        4 "_DATA"
        5 "DATA"
000025  SEGDEF32  length 9     checksum ok
        segment 1: name 2 "_TEXT", class 3 "CODE"
        align paragraph, combine public (2), use32, length 0x10
000031  SEGDEF32  length 9     checksum ok
        segment 2: name 4 "_DATA", class 5 "DATA"
        align dword, combine public (2), use32, length 0x10
00003D  PUBDEF32  length 28    checksum ok
        segment 1 "_TEXT"
          "_Prelude" 0x00000000
          "_Stop" 0x00000001
00005C  COMENT    length 4     checksum ok
        type 0x00, class 0xA2 (link pass separator): subtype 0x78
000063  GRPDEF    length 4     checksum ok
        group 1: name 4 "_DATA", segments "_DATA"
00006A  EXTDEF    length 8     checksum ok
        1 "Print"
000075  LEDATA32  length 14    checksum ok
        segment 1 "_TEXT", offset 0x00000000, 8 bytes
          0000: C3 C3 E8 00 00 00 00 C3
000086  FIXUPP32  length 15    checksum ok
        thread frame 2: GI 1 "_DATA"
        fixup at 0x003: self-relative, location 9 (32-bit offset), target EI 1 "Print", frame target
        fixup at 0x000: segment-relative, location 5 (32-bit offset), frame thread 2, target SI 2 "_DATA", frame GI 1 "_DATA", displacement 0x8
000098  LIDATA32  length 20    checksum ok
        segment 2 "_DATA", offset 0x00000000, 14 bytes
          repeat 2: 1 blocks
            repeat 3: 1 bytes
              0000: AA
        expands to 6 bytes
0000AF  MODEND32  length 2     checksum ok
        module type 0x00
)");
}

TEST(Omfdump, NasmObjectsHaveNoMalformedRecord) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  for (const char* source : {"examples/main", "examples/counter", "tests/run/programs/calc_main",
                             "tests/run/programs/calc_ops", "tests/run/programs/faulty"}) {
    SCOPED_TRACE(source);
    // The sources are read from the source tree, but the object is written to the temporary
    // folder, where each round replaces the one before.
    test::AssembleResult a =
        test::assemble_obj(dir.path(), "X.OBJ", test::read_file(test::source_path(std::string(source) + ".asm")));
    ASSERT_TRUE(a.ok) << a.messages;
    std::string bytes = test::read_file(a.path);
    omf::DumpResult r = omf::dump_object(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "X.OBJ", {});
    EXPECT_EQ(r.malformed, 0) << r.text;
    // A count of 0 alone would not show that the dump came as far as the end of the module.
    EXPECT_NE(r.text.find("MODEND32"), std::string::npos);
  }
}

// A message as a case of a table expects it: its number and text.
struct Expected {
  // The messages have different types, one for each list of arguments, so they cannot share a
  // column of the table as they are. The conversion keeps what they have in common and lets a row
  // simply name the message.
  template <typename... Args>
  Expected(const Message<Args...>& m) : number(m.number), text(m.text) {}  // NOLINT: implicit on purpose
  int number;
  // Only the pointer is kept, so the message has to outlive the table. The text is the unfilled
  // pattern, in which a % still stands where an argument goes.
  const char* text;
};

// Builds a chain of single blocks by recursion: nested(3) is two outer blocks around one that
// holds a byte. Each repeats once, so the chain expands to one byte at any depth, and the depth
// alone can be the reason for a refusal, not the segment's size. The depth must be at least 1,
// since a smaller one never reaches the end of the recursion.
LidataBlock nested(int depth) {
  if (depth == 1) return {.repeat = 1, .data = {0}};
  return {.repeat = 1, .inner = {nested(depth - 1)}};
}

// Each object is refused by the linker with the message omfdump names; the
// linker's exit status is the one its message gives (100: the link went on
// and ended with errors).
TEST(Omfdump, MalformedExactlyWhereTheLinkerRefuses) {
  struct Case {
    const char* name;
    // May add records to the header or, as the last case does, replace the module altogether.
    std::function<void(OmfFile&)> build;  // after the header
    Expected message;
    int link_status;
  };
  // Completes a module after the record under test: 16 bytes fill segment 1 exactly, and MODEND
  // closes the file. Without this tail a missing MODEND would be a second fault and the count of
  // exactly 1 would no longer hold. Cases in which the data itself or its order is the point write
  // their own.
  auto data_and_end = [](OmfFile& f) { f.ledata(1, 0, Bytes(16, 0xC3)).modend(); };
  // The faults follow from the header's numbers. Name 9 and segment 7 do not exist; 4 bytes at
  // 0x0E end at 0x12, past the segment's 0x10; the iterated record announces 2 blocks and holds
  // none. In the fixups, 0xD4 0x02 puts a 4-byte place at offset 2 of 4 bytes of data, 0xC4 asks
  // for frame thread 4, 0x5C uses target thread 0, which nothing has set, and bits 2 to 5 of 0xCC
  // give location 3.
  const Case cases[] = {
      {"LNAMES past its record", [&](OmfFile& f) { f.record(0x96, Bytes{5, 'a', 'b'}); data_and_end(f); }, kMsgRecordTooShort, 151},
      {"SEGDEF name index", [&](OmfFile& f) { f.segdef({.name_index = 9, .class_index = 3}); data_and_end(f); }, kMsgInvalidIndex,
       150},
      {"absolute segment", [&](OmfFile& f) { f.segdef({.align = 0, .name_index = 2, .class_index = 3}); data_and_end(f); },
       kMsgAbsoluteSegment, 20},
      {"alignment 7", [&](OmfFile& f) { f.segdef({.align = 7, .name_index = 2, .class_index = 3}); data_and_end(f); }, kMsgBadAlignment,
       5},
      {"common segment", [&](OmfFile& f) { f.segdef({.combine = 6, .name_index = 2, .class_index = 3}); data_and_end(f); },
       kMsgBadCombineType, 6},
      {"GRPDEF member", [&](OmfFile& f) { f.grpdef(4, {7}); data_and_end(f); }, kMsgInvalidIndex, 150},
      {"EXTDEF name past its record", [&](OmfFile& f) { f.record(0x8C, Bytes{3, 'a'}); data_and_end(f); }, kMsgRecordTooShort, 151},
      {"public without a name", [&](OmfFile& f) { f.pubdef({.segment = 1, .names = {{"", 0}}}); data_and_end(f); },
       kMsgInvalidPublicName, 100},
      {"unknown type", [&](OmfFile& f) { f.record(0x7A, Bytes{1, 2}); data_and_end(f); }, kMsgUnknownRecordType, 50},
      {"length 0", [&](OmfFile& f) { f.record_with_length(0x96, 0, {}); data_and_end(f); }, kMsgZeroLengthRecord, 152},
      {"no MODEND", [](OmfFile& f) { f.ledata(1, 0, Bytes(16, 0xC3)); }, kMsgFileEndsBeforeModend, 153},
      {"segment index of data", [&](OmfFile& f) { f.ledata(0, 0, Bytes(4, 0)); data_and_end(f); }, kMsgInvalidIndex, 100},
      {"data past its segment", [&](OmfFile& f) { f.ledata(2, 0x0E, Bytes(4, 0)); data_and_end(f); }, kMsgDataPastSegment, 100},
      {"iterated data too deep", [&](OmfFile& f) { f.lidata(2, 0, {nested(18)}); data_and_end(f); }, kMsgIteratedTooDeep, 100},
      {"iterated data past its record",
       [&](OmfFile& f) { f.record(0xA3, Bytes{2, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0}); data_and_end(f); }, kMsgIteratedPastRecord, 100},
      {"FIXUPP before data", [](OmfFile& f) { f.fixupp({0xD4, 0x00, 0x54, 0x01}).ledata(1, 0, Bytes(16, 0xC3)).modend(); },
       kMsgFixuppBeforeData, 100},
      {"fixup past its data",
       [](OmfFile& f) { f.ledata(1, 0, Bytes(4, 0)).fixupp({0xD4, 0x02, 0x54, 0x01}).modend(); }, kMsgFixupPastRecord, 100},
      {"frame thread 4", [](OmfFile& f) { f.ledata(1, 0, Bytes(16, 0)).fixupp({0xD4, 0x00, 0xC4, 0x01}).modend(); }, kMsgBadFrameThread,
       100},
      {"unset target thread", [](OmfFile& f) { f.ledata(1, 0, Bytes(16, 0)).fixupp({0xD4, 0x00, 0x5C}).modend(); }, kMsgInvalidIndex,
       100},
      {"location code 3", [](OmfFile& f) { f.ledata(1, 0, Bytes(16, 0)).fixupp({0xCC, 0x00, 0x54, 0x01}).modend(); },
       kMsgBadFixupLocation, 100},
      {"relative fixup into iterated data",
       [](OmfFile& f) {
         // The LIDATA comes last because a FIXUPP applies to the data record before it. Its two
         // copies lie 4 bytes apart, so a self-relative value would have to differ between them.
         f.ledata(1, 0, Bytes(16, 0)).lidata(2, 0, {{.repeat = 2, .data = {0, 0, 0, 0}}});
         // 0x94 has bit 6 clear, which makes the fixup self-relative; the 0xD4 of the next case
         // has it set. Offset 0 lies on the repeat count here as well, yet the message expected is
         // the one for the relative fixup.
         f.fixupp({0x94, 0x00, 0x54, 0x01}).modend();
       },
       kMsgIteratedFixup, 100},
      {"fixup on the counts of iterated data",
       [](OmfFile& f) {
         // Segment 0 makes the public absolute, with the value 0x10. The module defines the name
         // and also refers to it, so the external is resolved and cannot cause an error of its
         // own.
         f.pubdef({.segment = 0, .names = {{"ABSV", 0x10}}}).extdef({"ABSV"});
         // Offsets of fixups into a LIDATA count from the start of its block, whose first 4 bytes
         // are the repeat count and the next 2 the block count. The data bytes begin at offset 6.
         f.ledata(1, 0, Bytes(16, 0)).lidata(2, 0, {{.repeat = 2, .data = {0, 0, 0, 0}}});
         // Offset 0 therefore falls on the repeat count. 0x46 selects frame method 4, the segment
         // of the place, and external 1 as the target without a displacement.
         f.fixupp({0xD4, 0x00, 0x46, 0x01}).modend();  // frame: the place's
       },
       kMsgFixupOnIteratedCounts, 100},
      {"not a 386 module",
       [](OmfFile& f) {
         // Drops the header already written, because its 32-bit segments would make this a 386
         // module.
         f = OmfFile();
         f.theadr("t.asm").lnames({"", "_TEXT", "CODE"});
         // Both settings are needed: the form chooses the 16-bit record, and use32 is the
         // attribute stored inside it.
         f.segdef({.align = 3, .use32 = false, .length = 0x10, .name_index = 2, .class_index = 3}, Form::k16);
         // The two procedures are defined again, since the header that held them is gone.
         f.pubdef({.segment = 1, .names = {{"_Prelude", 0}, {"_Stop", 1}}}, Form::k16).modend(false);
       },
       kMsgNot386Module, 21},
  };
  // One folder serves all the cases: the definition file is written once, and T.OBJ is replaced
  // before each link.
  TempDir dir;
  test::write_file(dir.file("T.DEF"), std::string("DESCRIPTION \"t\"\r\nOUTPUT t\r\nINPUT t\r\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OmfFile f;
    header(f);
    c.build(f);
    omf::DumpResult r = dump(f.bytes());
    // Exactly one, so a fault must not make the records after it look malformed as well.
    EXPECT_EQ(r.malformed, 1) << r.text;
    EXPECT_NE(r.text.find("(message " + std::to_string(c.message.number) + ")"), std::string::npos) << r.text;
    // The linker reads the very bytes that were dumped above.
    f.write(dir.file("T.OBJ"));
    test::RunResult link = test::link_in_process(dir.path(), "T.DEF");
    EXPECT_EQ(link.status, c.link_status) << link.console;
    // The console shows the message with its arguments filled in, so only the part before the
    // first % or carriage return can be looked for. If the text has neither, find_first_of gives
    // npos and substr takes all of it.
    std::string text = c.message.text;
    EXPECT_NE(link.console.find(text.substr(0, text.find_first_of("%\r"))), std::string::npos) << link.console;
  }
  // The sound module links, and omfdump finds nothing.
  OmfFile sound;
  // The header and the tail that the cases share, with nothing in between: this shows that the
  // refusals above come from the cases' own records.
  header(sound);
  data_and_end(sound);
  EXPECT_EQ(dump(sound.bytes()).malformed, 0);
  sound.write(dir.file("T.OBJ"));
  EXPECT_EQ(test::link_in_process(dir.path(), "T.DEF").status, 0);
  // An input of no bytes is malformed too, not an empty module.
  EXPECT_EQ(dump({}).malformed, 1);
}

// --- records the linker takes without using, and their decoded forms ----------

// A communal name of COMDEF or LCOMDEF: name, type index 0, data type and
// the length fields as given (already in their varlen form).
OmfBody& communal(OmfBody& b, std::string_view name, uint8_t data_type, const Bytes& lengths) {
  // The lengths are not checked against the data type, so a case can pass broken ones. A sound
  // near name (0x62) has one length field; a far one (0x61) has two, the number of elements and
  // then the size of one.
  return b.name(name).index(0).u8(data_type).bytes(lengths);
}

// Each case's records follow the header; the dump must hold every expected
// line and mark the given number of records malformed.
TEST(Omfdump, RecordsAreDecoded) {
  struct Case {
    const char* name;
    std::function<void(OmfFile&)> build;
    std::vector<std::string> expected;
    // Rows of sound records leave this out.
    int malformed = 0;
  };
  // The objects of this test are dumped but not linked, so the contents of the data do not matter;
  // the tail keeps a missing MODEND from being counted.
  auto end = [](OmfFile& f) { f.ledata(1, 0, Bytes(16, 0)).modend(); };
  const Case cases[] = {
      {"communal names take external indexes before EXTDEF's",
       [](OmfFile& f) {
         // Two names in one COMDEF show that the index moves on within a record: Near is 1 and Far
         // 2, then the local name is 3 and Print 4.
         OmfBody b;
         communal(b, "Near", 0x62, {4});
         // A length below 0x80 is its own value. 0x81 announces 2 bytes, low byte first, so 0x10
         // 0x01 is 0x0110 or 272; 0x84 announces 3, so 0x00 0x00 0x01 is 65536.
         communal(b, "Far", 0x61, {0x81, 0x10, 0x01, 0x84, 0x00, 0x00, 0x01});
         f.record(0xB0, b);
         OmfBody local;
         // 0x88 announces 4 bytes, here 0x01000000, which is 16777216.
         communal(local, "Local", 0x62, {0x88, 0x00, 0x00, 0x00, 0x01});
         f.record(0xB8, local).extdef({"Print"});
         // The fixups check the numbering from the other side: target index 4 has to come out as
         // Print and index 2 as Far. If communal names took no indexes, Print would be external 1.
         f.ledata(1, 0, Bytes(16, 0)).fixupp({0xA4, 0x03, 0x56, 0x04, 0xE4, 0x08, 0x56, 0x02}).modend();
       },
       {"COMDEF    length", "        1 \"Near\", near, 4 bytes\n", "        2 \"Far\", far, 272 elements of 65536 bytes\n",
        "LCOMDEF   length", "        3 \"Local\", near, 16777216 bytes\n", "        4 \"Print\"\n",
        "fixup at 0x003: self-relative, location 9 (32-bit offset), target EI 4 \"Print\"",
        "fixup at 0x008: segment-relative, location 9 (32-bit offset), target EI 2 \"Far\""}},
      {"stack segment",
       [&](OmfFile& f) {
         // The alignment is left at the builder's default, which the dump shows as byte.
         f.segdef({.combine = 5, .length = 0x100, .name_index = 4, .class_index = 5});
         end(f);
       },
       {"align byte, combine stack (5), use32, length 0x100"}},
      {"empty FLAT group",
       [&](OmfFile& f) {
         // A second LNAMES continues the numbering, so FLAT becomes name 6. The group has no
         // members, and its line ends right after the word segments.
         f.lnames({"FLAT"}).grpdef(6, {});
         end(f);
       },
       {"group 1: name 6 \"FLAT\", segments\n"}},
      {"ALIAS",
       [&](OmfFile& f) {
         // One record may hold several pairs, each an alias followed by the name it stands for.
         f.record(0xC6, OmfBody().name("Old").name("New").name("A2").name("B2"));
         end(f);
       },
       {"ALIAS     length", "        \"Old\" -> \"New\"\n", "        \"A2\" -> \"B2\"\n"}},
      {"weak and lazy externals",
       [&](OmfFile& f) {
         // Weak becomes external 1 and Default 2, the indexes that the comments below refer to.
         f.extdef({"Weak", "Default"});
         f.record(0x88, OmfBody().u8(0x80).u8(0xA8).index(1).index(2));
         // There is no external 9. The dump says so in the line but does not count the record as
         // malformed.
         f.record(0x88, OmfBody().u8(0x80).u8(0xA9).index(2).index(9));
         // Half a pair: it is noted in the text, and the count stays 0.
         f.record(0x88, OmfBody().u8(0x80).u8(0xA8).index(1));
         end(f);
       },
       {"type 0x80, class 0xA8 (weak externals)\n          1 \"Weak\", default 2 \"Default\"\n",
        "type 0x80, class 0xA9 (lazy externals)\n          2 \"Default\", default 9 <no such external>\n",
        "          (the comment ends inside a pair of external indexes)\n"}},
      {"export and import definitions",
       [&](OmfFile& f) {
         // The flags 0xE3 are 0x80 for an ordinal, 0x40 for a resident name, 0x20 for no data, and
         // 3 parameter words in the low five bits. The ordinal, 7, comes last and is there only
         // because of 0x80.
         f.record(0x88, OmfBody().u8(0).u8(0xA0).u8(2).u8(0xE3).name("Exp").name("_exp").le16(7));
         f.record(0x88, OmfBody().u8(0).u8(0xA0).u8(2).u8(0x00).name("Plain").name(""));
         f.record(0x88, OmfBody().u8(0).u8(0xA0).u8(1).u8(0).name("_imp").name("LIBMOD").name("Entry"));
         // The byte after the import subtype chooses how the entry is given: 1 means by ordinal,
         // as here, and 0 by name, as in the record before.
         f.record(0x88, OmfBody().u8(0).u8(0xA0).u8(1).u8(1).name("_ord").name("LIBMOD").le16(12));
         // The flag 0x80 promises an ordinal, but the record ends without one.
         f.record(0x88, OmfBody().u8(0).u8(0xA0).u8(2).u8(0x80).name("Cut").name(""));
         end(f);
       },
       {"class 0xA0 (export definition): \"Exp\", internal \"_exp\", ordinal 7, resident name, no data, 3 parameter words\n",
        "class 0xA0 (export definition): \"Plain\", 0 parameter words\n",
        "class 0xA0 (import definition): \"_imp\" from module \"LIBMOD\", entry \"Entry\"\n",
        "class 0xA0 (import definition): \"_ord\" from module \"LIBMOD\", ordinal 12\n",
        "class 0xA0 (export definition): \"Cut\" (the comment ends inside its fields)\n"}},
      {"other comment classes",
       [&](OmfFile& f) {
         // The literal is split after \x01 because a hex escape takes every hex digit that
         // follows, and the C would become part of it.
         f.coment(0x80, 0x9E, "").coment(0x80, 0x9F, "KRTS").coment(0x00, 0xA1, "\x01" "CV");
         // Classes without a known name are shown by number with their text quoted and unprintable
         // bytes escaped. In the dependency record below, the time is packed as hours, minutes and
         // half seconds, so 15 stands for 30 seconds, and the year counts from 1980.
         f.coment(0x40, 0xA2, "\x01").coment(0x00, 0xFD, std::string_view("a\x01", 2)).coment(0x00, 0xFE, "x");
         // 2024-03-05 10:20:30, then the end of the list.
         f.record(0x88, OmfBody().u8(0x40).u8(0xE9).le16(10 << 11 | 20 << 5 | 15).le16(44 << 9 | 3 << 5 | 5).name("a.c").le32(0).u8(0));
         end(f);
       },
       {"type 0x80, class 0x9E (segment ordering)\n", "type 0x80, class 0x9F (default library): \"KRTS\"\n",
        "type 0x00, class 0xA1 (OMF extensions): version 1, style \"CV\"\n",
        "type 0x40, class 0xA2 (link pass separator): subtype 0x01\n", "type 0x00, class 0xFD: \"a\\x01\"\n",
        "type 0x00, class 0xFE: \"x\"\n",
        "class 0xE9 (dependency file)\n          \"a.c\" 2024-03-05 10:20:30\n          end of the dependency list\n"}},
      {"line numbers",
       [&](OmfFile& f) {
         // Gives the first line number record a group 1 to refer to.
         f.grpdef(4, {2});
         f.record(0x94, OmfBody().index(1).index(2).le16(3).le16(0x10).le16(4).le16(0x14));
         // Type 0x95 has 32-bit offsets where 0x94 has 16-bit ones. Group index 0 means no group,
         // so none is shown. The last line number, 8, has no offset after it; this is noted
         // without being counted.
         f.record(0x95, OmfBody().index(0).index(1).le16(7).le32(0x12345678).le16(8));
         end(f);
       },
       {"LINNUM    length", "        segment 2 \"_DATA\", group 1 \"_DATA\"\n          line 3 at 0x00000010\n          line 4 at 0x00000014\n",
        "LINNUM32  length", "        segment 1 \"_TEXT\"\n          line 7 at 0x12345678\n          (the record ends inside a line number)\n"}},
      {"records of no use to the linker",
       [&](OmfFile& f) {
         f.record(0x82, OmfBody().name("lib.asm")).record(0x8E, Bytes{0, 1, 2});
         end(f);
       },
       {"LHEADR    length", "        module \"lib.asm\"\n", "TYPDEF    length", "        3 bytes (not read by the linker)\n"}},
      // Shown as the pointer it is, and refused as before.
      {"location 11",
       [](OmfFile& f) { f.extdef({"Far"}).ledata(1, 0, Bytes(16, 0)).fixupp({0xEC, 0x00, 0x56, 0x01}).modend(); },
       {"location 11 (16:32 pointer)", "(message 56)"},
       1},
      {"communal data type",
       [&](OmfFile& f) {
         // The names before the bad one keep their indexes and the bad one takes none: Good is 1,
         // and After in the following EXTDEF is 2.
         OmfBody b;
         communal(b, "Good", 0x62, {4});
         communal(b, "Odd", 0x63, {4});
         f.record(0xB0, b).extdef({"After"});
         end(f);
       },
       {"1 \"Good\", near, 4 bytes\n",
        "communal name \"Odd\" has data type 63h; only 61h (far) and 62h (near) are known (message 165)",
        "        2 \"After\"\n"},
       1},
      {"communal length byte",
       [&](OmfFile& f) {
         OmfBody b;
         // 0x82 is neither a plain length nor one of the prefixes 0x81, 0x84 and 0x88.
         communal(b, "Bad", 0x62, {0x82, 0, 0});
         f.record(0xB0, b);
         end(f);
       },
       {"communal name \"Bad\" has a length field that is cut short or has an unknown first byte (message 164)"},
       1},
      {"communal length cut short",
       [&](OmfFile& f) {
         OmfBody b;
         // The first field, 4 elements, is complete. The second begins with 0x84, which needs 3
         // more bytes, and only one is left.
         communal(b, "Cut", 0x61, {4, 0x84, 0});
         f.record(0xB8, b);
         end(f);
       },
       {"communal name \"Cut\" has a length field that is cut short or has an unknown first byte (message 164)"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OmfFile f;
    header(f);
    c.build(f);
    omf::DumpResult r = dump(f.bytes());
    EXPECT_EQ(r.malformed, c.malformed) << r.text;
    // Each text is looked for on its own, so their order is not checked. The spaces in front and
    // the line break at the end tie some of them to whole lines.
    for (const std::string& e : c.expected) EXPECT_NE(r.text.find(e), std::string::npos) << e << "\n" << r.text;
  }
}

// What NASM writes for communal names, exports, a stack segment and the
// flat model: every record decoded, nothing malformed.
TEST(Omfdump, NasmRecordsAreDecoded) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  // The far communal name is given as 12 bytes in elements of 4, which the dump has to show as 3
  // elements. The two communal names are expected as externals 1 and 2 and Print as 3, and the
  // fixups have to name the same indexes.
  test::AssembleResult a = test::assemble_obj(dir.path(), "C.OBJ", R"(bits 32
segment _TEXT use32 class=CODE flat
segment STK stack use32 class=STACK
resb 64
common counter 4
common table 12:4
extern Print
global Entry
export Entry
segment _TEXT
Entry:
  mov eax, [counter]
  mov eax, [table]
  call Print
  ret
)");
  ASSERT_TRUE(a.ok) << a.messages;
  std::string bytes = test::read_file(a.path);
  omf::DumpResult r = omf::dump_object(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), "C.OBJ", {});
  EXPECT_EQ(r.malformed, 0) << r.text;
  for (const char* e : {"combine stack (5)", "name 6 \"FLAT\", segments\n", "(export definition): \"Entry\"",
                        "        1 \"counter\", ", "        2 \"table\", far, 3 elements of 4 bytes\n",
                        "        3 \"Print\"\n",
                        "target EI 1 \"counter\"", "target EI 2 \"table\"", "target EI 3 \"Print\""})
    EXPECT_NE(r.text.find(e), std::string::npos) << e << "\n" << r.text;
}

// --- libraries -----------------------------------------------------------------

// A sound module named `name` with one public.
std::string library_member(const std::string& name, const std::string& public_name) {
  // The module takes 68 bytes with the names used here, a figure that the exact library dump
  // depends on. The data fills 2 of the segment's 16 bytes.
  OmfFile f;
  f.theadr(name).lnames({"", "_TEXT", "CODE"});
  f.segdef({.align = 3, .combine = 2, .length = 0x10, .name_index = 2, .class_index = 3});
  f.pubdef({.segment = 1, .names = {{public_name, 0}}}).ledata(1, 0, Bytes(2, 0xC3)).modend();
  // Built from a range because the module contains zero bytes, at which a string made from a
  // pointer would end.
  return std::string(f.bytes().begin(), f.bytes().end());
}

omf::DumpResult dump_lib(const std::string& lib) {
  return omf::dump_library(reinterpret_cast<const uint8_t*>(lib.data()), lib.size(), "T.LIB", {});
}

// The layout can be checked by hand. The member starts on page 1 at 0x10 and ends at 0x54, so the
// end record goes to the next page, 0x60. Its 3 + 413 bytes reach 0x200, where two dictionary
// blocks of 512 bytes bring the file to 1536. In block 0 the entry for _One takes 1 + 4 + 2 bytes
// from 0x26, and the free space starts at the next even offset, 0x2E.
TEST(Omfdump, LibraryDumpsHeaderMembersAndDictionary) {
  std::string lib, error;
  ASSERT_TRUE(omflib::write_library({{library_member("one", "_One"), {"_One"}}}, lib, error)) << error;
  omf::DumpResult r = dump_lib(lib);
  EXPECT_EQ(r.malformed, 0);
  EXPECT_EQ(r.text, R"(T.LIB: library, 1536 bytes
000000  library header, page size 16, dictionary at 0x000200, 2 blocks, flags 0x00 (names without case)

member 1 at page 1 (offset 0x000010), 68 bytes: one
000010  THEADR    length 5     checksum ok
        module "one"
000018  LNAMES    length 13    checksum ok
        1 ""
        2 "_TEXT"
        3 "CODE"
000028  SEGDEF32  length 9     checksum ok
        segment 1: name 2 "_TEXT", class 3 "CODE"
        align paragraph, combine public (2), use32, length 0x10
000034  PUBDEF32  length 13    checksum ok
        segment 1 "_TEXT"
          "_One" 0x00000000
000044  LEDATA32  length 8     checksum ok
        segment 1 "_TEXT", offset 0x00000000, 2 bytes
00004F  MODEND32  length 2     checksum ok
        module type 0x00

000060  library end record, length 413

000200  dictionary, 2 blocks
block 0: free space at 0x02E
  bucket  3: "_One" -> page 1
block 1: free space at 0x026
)");

  // Another librarian's library: every member and every name, nothing
  // malformed.
  const std::string ref = test::read_file(test::source_path("tests/omflib/data/REFLIB.LIB"));
  omf::DumpResult reference = dump_lib(ref);
  EXPECT_EQ(reference.malformed, 0) << reference.text;
  // Counts the places where a text occurs in the dump, moving on one character after each find.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = reference.text.find(what); at != std::string::npos; at = reference.text.find(what, at + 1)) ++n;
    return n;
  };
  // The line break in front keeps the count to lines that begin with the word. The next count
  // finds one arrow for each dictionary entry shown.
  EXPECT_EQ(count("\nmember "), 40u);
  EXPECT_EQ(count("\" -> page "), 323u);
  EXPECT_NE(reference.text.find("003E90  library end record"), std::string::npos);
  EXPECT_NE(reference.text.find("003EA0  dictionary, 37 blocks"), std::string::npos);
  // A block with no room left says so in place of the offset of its free space.
  EXPECT_NE(reference.text.find(": full\n"), std::string::npos);
}

// Damage to the dictionary that the linker's look-up would trip over, each
// marked where it lies; the rest of the library is still shown.
TEST(Omfdump, LibraryDictionaryDamageIsMalformed) {
  // The places to damage are worked out from the library just written rather than fixed, because
  // the hash of a name decides its block and bucket.
  std::string lib, error;
  ASSERT_TRUE(omflib::write_library(
      {{library_member("one", "_One"), {"_One"}}, {library_member("two", "_Two"), {"_Two"}}}, lib, error));
  omflib::LibraryHeader h;
  ASSERT_EQ(omflib::read_library_header(reinterpret_cast<const uint8_t*>(lib.data()), lib.size(), h),
            omflib::LibraryFault::None);
  std::vector<omflib::Dictionary::Entry> entries;
  ASSERT_TRUE(omflib::Dictionary(reinterpret_cast<const uint8_t*>(lib.data()) + h.dictionary_offset, h).entries(entries));
  ASSERT_EQ(entries.size(), 2u);
  // The order of the entries depends on the hash as well, so _One is picked by name. The check for
  // exactly two entries before this makes both indexes valid.
  const omflib::Dictionary::Entry& one = entries[0].name == "_One" ? entries[0] : entries[1];
  // A block starts with its 37 bucket bytes, so the bucket number is also the offset within the
  // block.
  const size_t bucket = h.dictionary_offset + size_t{one.block} * 512 + one.bucket;
  // A bucket holds half the offset of its entry: 0x13 stands for 0x26, the first place after the
  // buckets and the free space byte. The cast is needed because char may be signed, and a value of
  // 0x80 or more would then give a negative offset.
  const size_t entry = h.dictionary_offset + size_t{one.block} * 512 + static_cast<uint8_t>(lib[bucket]) * 2u;
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* message;
    int malformed;
  };
  // Bucket values 1 and 0xFF double to 0x002, among the buckets, and 0x1FE, where two bytes are
  // left in the block. An entry is a length byte, the name and a 2-byte page, so for _One the byte
  // at 2 is the letter O and the one at 5 the low byte of the page.
  const Case cases[] = {
      {"bucket into the buckets", [&](std::string& l) { l[bucket] = 1; }, "points at 0x002: no whole entry there", 2},
      {"bucket at the block's end", [&](std::string& l) { l[bucket] = '\xFF'; }, "points at 0x1FE: no whole entry there", 2},
      {"page of no member", [&](std::string& l) { l[entry + 5] = 7; }, "page 7 starts no member", 1},
      {"name the look-up misses", [&](std::string& l) { l[entry + 2] = 'X'; }, "the dictionary's look-up does not find this name", 2},
      {"no dictionary entries",
       [&](std::string& l) {
         // Clears the buckets of each block and leaves the entries' bytes in place, where nothing
         // leads to them any more. Both names are then missing, one mark for each. The replacement
         // is as long as what it replaces, so no later offset moves.
         for (size_t b = 0; b < h.dictionary_blocks; ++b) l.replace(h.dictionary_offset + b * 512, 37, 37, '\0');
       },
       "of member one is not in the dictionary", 2},
      {"member cut short", [&](std::string& l) { l[16 + 1] = '\xF0'; }, "the walk over the members stops here", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that damage does not add up.
    std::string damaged = lib;
    c.damage(damaged);
    omf::DumpResult r = dump_lib(damaged);
    EXPECT_EQ(r.malformed, c.malformed) << r.text;
    EXPECT_NE(r.text.find(c.message), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("dictionary, 2 blocks"), std::string::npos) << r.text;
  }
}

test::RunResult omfdump(const TempDir& dir, const std::vector<std::string>& args) {
  return test::run_program(OMFDUMP_EXE, dir.path(), args);
}

TEST(Omfdump, StatusesAndOptions) {
  TempDir dir;
  OmfFile f;
  header(f);
  f.ledata(1, 0, Bytes(16, 0xC3)).modend();
  f.write(dir.file("GOOD.OBJ"));
  // MODEND32 takes 5 bytes, so 2 are left of it: the type and half of the length.
  Bytes cut(f.bytes().begin(), f.bytes().end() - 3);
  test::write_file(dir.file("CUT.OBJ"), cut);
  std::string lib, error;
  ASSERT_TRUE(omflib::write_library({{library_member("one", "_One"), {"_One"}}}, lib, error));
  test::write_file(dir.file("GOOD.LIB"), lib);
  // The good library has already been written. This changes the low byte of the header's length to
  // 21, and 21 + 3 gives the page size 24.
  lib[1] = 0x15;
  test::write_file(dir.file("BAD.LIB"), lib);
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* expected;
  };
  // Status 0 means that all was well, 1 that something was malformed, and 2 that a file could not
  // be read or the arguments were wrong. A missing file does not keep the one before it from being
  // dumped, and its 2 is the status of the run.
  const Case cases[] = {
      {{"GOOD.OBJ"}, 0, "GOOD.OBJ: object file, "},
      {{"-x", "GOOD.OBJ"}, 0, "          0000: C3 C3 C3"},
      {{"CUT.OBJ"}, 1, "the file ends before its MODEND record (message 153)\n1 malformed records\n"},
      {{"GOOD.OBJ", "CUT.OBJ"}, 1, "MODEND32"},
      {{"MISSING.OBJ"}, 2, ""},
      {{"GOOD.OBJ", "MISSING.OBJ"}, 2, "GOOD.OBJ: object file"},
      {{"GOOD.LIB"}, 0, "GOOD.LIB: library, "},
      {{"BAD.LIB", "GOOD.OBJ"}, 1, "malformed at 000001: page size 24 (the header's record length + 3)"},
      {{}, 2, ""},
      {{"--frobnicate"}, 2, ""},
      {{"--help"}, 0, "Usage: omfdump [-x] [--json] OBJECT..."},
      {{"--version"}, 0, "omfdump (doriduz) "},
  };
  for (const Case& c : cases) {
    // front and back must not be called on the row without arguments.
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front() + " " + c.args.back());
    test::RunResult r = omfdump(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.console;
    EXPECT_NE(r.console.find(c.expected), std::string::npos) << r.console;
  }
}

// --json: one object per file on one line, with the records, their fields
// (as the text shows them, quoted names and all) and malformed marks, and
// the problems.
TEST(Omfdump, JsonOnOneLinePerFile) {
  TempDir dir;
  OmfFile f;
  // The name holds a quote and a control character, so it is escaped twice: once by the text form
  // of the field and again by JSON, which doubles the backslashes. With its 3 characters THEADR
  // takes 8 bytes, which puts LNAMES at offset 8.
  f.theadr("q\"\x01").lnames({"", "_TEXT", "CODE"});
  f.segdef({.align = 3, .combine = 2, .length = 0x10, .name_index = 2, .class_index = 3});
  f.pubdef({.segment = 1, .names = {{"_Prelude", 0}, {"_Stop", 1}}});
  f.ledata(1, 0, Bytes(16, 0xC3)).modend();
  f.write(dir.file("GOOD.OBJ"));
  OmfFile bad;
  header(bad);
  // The data would end at 0x0E + 4 = 0x12, and the segment ends at 0x10.
  bad.ledata(2, 0x0E, Bytes(4, 0)).modend();
  bad.write(dir.file("BAD.OBJ"));
  std::string lib, error;
  ASSERT_TRUE(omflib::write_library({{library_member("one", "_One"), {"_One"}}}, lib, error));
  test::write_file(dir.file("ONE.LIB"), lib);

  test::RunResult r = omfdump(dir, {"--json", "GOOD.OBJ", "BAD.OBJ", "ONE.LIB"});
  // The one bad object decides the status of the run, although the library after it is still
  // dumped.
  EXPECT_EQ(r.status, 1) << r.console;
  std::vector<std::string> lines;
  // Takes only lines that end in a line break, so an object left without one would be missing from
  // the count below.
  for (size_t at = 0, nl; (nl = r.console.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(r.console.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 3u) << r.console;
  // rfind with position 0 can match at the start only, which makes this a test of the prefix.
  EXPECT_EQ(lines[0].rfind(R"j({"file":"GOOD.OBJ","file_size":)j", 0), 0u) << lines[0];
  for (const char* e : {R"j("kind":"object","records":[{"offset":0,"type":128,"name":"THEADR","length":)j",
                        R"j("checksum":"ok","fields":["module \"q\\\"\\x01\""],"malformed":[]})j",
                        R"j({"offset":8,"type":150,"name":"LNAMES",)j",
                        R"j("fields":["1 \"\"","2 \"_TEXT\"","3 \"CODE\""])j",
                        R"j("malformed_count":0,"problems":[]})j"})
    EXPECT_NE(lines[0].find(e), std::string::npos) << e << "\n" << lines[0];
  // The record starts at 0x5C, but the problem is placed at 0x68, where its 3 + 5 + 4 bytes of
  // heading, segment, offset and data have been read.
  for (const char* e : {R"j("malformed":["data at 0xE, 4 bytes, passes the end of segment \"_DATA\" (0x10 bytes) (message 177)"])j",
                        R"j("malformed_count":1,"problems":["malformed at 000068: data at 0xE)j"})
    EXPECT_NE(lines[1].find(e), std::string::npos) << e << "\n" << lines[1];
  // The records of a library name their member, and their offsets count from the start of the
  // file: 16 is page 1.
  for (const char* e : {R"j("kind":"library","records":[{"member":"one","offset":16,"type":128,"name":"THEADR")j",
                        R"j("malformed_count":0,"problems":[]})j"})
    EXPECT_NE(lines[2].find(e), std::string::npos) << e << "\n" << lines[2];
}

}  // namespace
}  // namespace doriduz
