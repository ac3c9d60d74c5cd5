// krxdump's listings of the images: the hex dump and the disassembly with
// the names of the debug records, exports and map file at their places and
// the relocation and import places marked; damaged modules reported, never
// followed.
#include <gtest/gtest.h>

#include "common/bytes.h"
#include "common/module_header.h"
#include "disasm/disassemble.h"
#include "disasm/listing.h"
#include "krxfile/krxfile.h"
#include "support/linked_modules.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

// Runs the built tool with dir as its working directory, so args name files without a path.
// Standard error does not come back with the result.
test::RunResult krxdump(const TempDir& dir, const std::vector<std::string>& args) {
  return test::run_program(KRXDUMP_EXE, dir.path(), args);
}

TEST(KrxdumpListing, HexDumpOfTheSmallModule) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  std::string error;
  ASSERT_FALSE(test::link_small_module(dir.path(), error).empty()) << error;
  test::RunResult r = krxdump(dir, {"--hex", "SMALL.KRX"});
  EXPECT_EQ(r.status, 0);
  // The numbers fit together: the code image's 29 bytes from 0x184 end at 0x1A1, where the data
  // image starts. A relocation or import is marked at its four-byte field and not at its
  // instruction, so the call at 5 has its mark at 6. The field at 1 holds 04 00 00 00, offset 4 of
  // the data image, and table at 0 is the name before it, hence table+0x4.
  EXPECT_EQ(r.console,
            "SMALL.KRX: module file, 578 bytes\n"
            "\n"
            "Code image: 29 bytes at file offset 0x00000184\n"
            "  00000000  68 04 00 00 00 e8 fc ff  ff ff 83 c4 04 c3 a1 00  h...............\n"
            "            00000000  _Prelude:\n"
            "            00000001  reloc: data image -> 0x00000004 table+0x4\n"
            "            00000006  import KRTS@Print\n"
            "            0000000E  _Stop:\n"
            "            0000000F  import Value\n"
            "  00000010  00 00 00 c3 b8 00 00 00  00 c3 31 c0 c3           ..........1..\n"
            "            00000014  PFX@Api:\n"
            "            00000014  Api:\n"
            "            00000014  export PFX@Api:\n"
            "            00000015  reloc: data image -> 0x00000000 table\n"
            "            0000001A  CheckMe:\n"
            "\n"
            "Data image: 7 bytes at file offset 0x000001A1\n"
            "  00000000  00 00 00 00 68 69 00                              ....hi.\n"
            "            00000000  table:\n"
            "            00000000  export table:\n"
            "            00000000  reloc: code image -> 0x00000000 _Prelude\n");
  // Naming one image leaves the other out of the dump, heading and all.
  test::RunResult data = krxdump(dir, {"--hex=data", "SMALL.KRX"});
  EXPECT_EQ(data.console.find("Code image"), std::string::npos) << data.console;
  EXPECT_NE(data.console.find("Data image: 7 bytes"), std::string::npos) << data.console;
}

// A call to an import, a data reference, an export, bytes that are no
// instruction, a label inside what would be one instruction, and a call and
// a jump within the image, named by their targets. LIST.KRX
// has debug records, BARE.KRX only its map file.
const char kListSource[] = R"(
        extern  Print
        global  _Prelude, _Stop, Api, Broken, Inner, message
        segment _TEXT public align=1 class=CODE use32
        segment _DATA public align=4 class=DATA use32
        segment _TEXT
_Prelude:
        push    message
        call    Print
        add     esp, 4
        ret
Api:
        mov     eax, [counter]
        ret
Broken:
        db      0xff, 0xff, 0xb8
Inner:
        ret
_Stop:
        xor     eax, eax
        ret
        call    Api
        jz      Inner+0
        segment _DATA
counter dd      _Stop
message db      "hi", 0
)";

// Assembles the source and links it twice, with definitions that differ in the output name and the
// DEBUG line, so a difference between the two listings comes from the debug records. Each test
// gets its own directory and its own links. A skip or a failed assertion in SetUp keeps the test
// body from running.
class ListedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
    test::AssembleResult a = test::assemble_obj(dir_.path(), "LIST.OBJ", kListSource);
    ASSERT_TRUE(a.ok) << a.messages;
    // MAP stands in the shared part, so both links write a map file, LIST.MAP and BARE.MAP, for
    // the tests that pass --map.
    const char kDef[] = "DESCRIPTION \"Listing\"\r\nINPUT list\r\nIMPORT Print\r\nEXPORT Api\r\nMAP\r\n";
    test::write_file(dir_.file("LIST.DEF"), std::string(kDef) + "OUTPUT list\r\nDEBUG\r\n");
    test::write_file(dir_.file("BARE.DEF"), std::string(kDef) + "OUTPUT bare\r\n");
    for (const char* def : {"LIST.DEF", "BARE.DEF"}) {
      test::RunResult r = test::link_in_process(dir_.path(), def);
      ASSERT_EQ(r.status, 0) << r.console;
    }
  }
  TempDir dir_;
};

TEST_F(ListedModule, DisassemblyMarksNamesPlacesAndNonInstructions) {
  // A build without the disassembler is tested for its refusal instead of being skipped. The shell
  // receives the tool's path as $0, which spares quoting it inside the script.
  if (!disasm::disassembler_available()) {
    // The message goes to standard error, which a shell puts beside the output.
    test::RunResult r = test::run_program(
        "/bin/sh", dir_.path(), {"-c", "\"$0\" --disassemble LIST.KRX 2>&1", KRXDUMP_EXE});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.console,
              "krxdump: --disassemble is not available: this krxdump was built without the disassembler "
              "(capstone); --hex=code shows the code image's bytes\n");
    return;
  }
  test::RunResult r = krxdump(dir_, {"--disassemble", "LIST.KRX"});
  EXPECT_EQ(r.status, 0);
  // Branch targets count from the next instruction: the call at 0x1B holds -0x12, and 0x20 - 0x12
  // = 0x0E is Api; the jump at 0x20 holds -0x0B, and 0x22 - 0x0B = 0x17 is Inner. The call at 5
  // has an unfilled import field, so its computed target 6 gets no name. The byte b8 at 0x16 would
  // take four more bytes as its operand, but the label Inner at 0x17 cuts it off. The source does
  // not declare counter global, and its relocation shows a bare offset.
  EXPECT_EQ(r.console,
            "LIST.KRX: module file, 457 bytes\n"
            "\n"
            "Disassembly of the code image (32-bit): 34 bytes at file offset 0x00000138\n"
            "_Prelude:\n"
            "  00000000  68 04 00 00 00           push 4                       ; reloc: data image -> 0x00000004 message\n"
            "  00000005  e8 fc ff ff ff           call 6                       ; import Print\n"
            "  0000000A  83 c4 04                 add esp, 4\n"
            "  0000000D  c3                       ret\n"
            "Api:\n"
            "export Api:\n"
            "  0000000E  a1 00 00 00 00           mov eax, dword ptr [0]       ; reloc: data image -> 0x00000000\n"
            "  00000013  c3                       ret\n"
            "Broken:\n"
            "  00000014  ff                       .byte 0xff\n"
            "  00000015  ff                       .byte 0xff\n"
            "  00000016  b8                       .byte 0xb8\n"
            "Inner:\n"
            "  00000017  c3                       ret\n"
            "_Stop:\n"
            "  00000018  31 c0                    xor eax, eax\n"
            "  0000001A  c3                       ret\n"
            "  0000001B  e8 ee ff ff ff           call 0xe <Api>\n"
            "  00000020  74 f5                    je 0x17 <Inner>\n");
}

// Without debug records the exports are the only names; the map file adds
// its publics, and with them the label that cuts the bytes before it.
TEST_F(ListedModule, MapFileNamesWhatTheModuleDoesNot) {
  if (!disasm::disassembler_available()) GTEST_SKIP() << "built without the disassembler";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> present, absent;
  };
  // In the first row nothing names Inner, so b8 at 0x16 swallows c3 31 c0 c3 and reads as a mov of
  // 0xc3c031c3. The map's label splits it again in the second row. The publics counted are those
  // the map adds: the source has six globals and the export already names Api, which leaves 5 for
  // BARE.KRX, and the debug records leave 0 for LIST.KRX.
  const Case cases[] = {
      {{"--disassemble", "BARE.KRX"},
       {"export Api:\n  0000000E", "  00000016  b8 c3 31 c0 c3           mov eax, 0xc3c031c3\n"},
       {"_Prelude:", "Names from"}},
      {{"--disassemble", "--map", "BARE.MAP", "BARE.KRX"},
       {"Names from BARE.MAP: 5 publics\n", "_Prelude:\n  00000000", "-> 0x00000004 message\n",
        "  00000016  b8                       .byte 0xb8\nInner:\n  00000017  c3                       ret\n"},
       {}},
      // Debug records and map together: a name of both is one label.
      {{"--disassemble", "--map", "LIST.MAP", "LIST.KRX"},
       {"Names from LIST.MAP: 0 publics\n", "\n_Stop:\n"},
       {"_Stop:\n_Stop:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    test::RunResult r = krxdump(dir_, c.args);
    EXPECT_EQ(r.status, 0);
    // Several of these strings run across a line break, so they check which lines are neighbours
    // and not just that the text occurs.
    for (const std::string& s : c.present) EXPECT_NE(r.console.find(s), std::string::npos) << s << "\n" << r.console;
    for (const std::string& s : c.absent) EXPECT_EQ(r.console.find(s), std::string::npos) << s << "\n" << r.console;
  }
}

// Copies of the small module damaged in one place each: what the listing
// cannot back is named under Problems and the listing is not sound.
TEST(KrxdumpListing, DamagedModulesAreReportedNotFollowed) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  std::string error;
  // The bytes of the undamaged module, kept const because field() goes on reading its header while
  // the cases change their copies.
  const std::string small = test::link_small_module(dir.path(), error);
  ASSERT_FALSE(small.empty()) << error;
  auto field = [&](uint32_t offset) { return load_le32(reinterpret_cast<const uint8_t*>(small.data()) + offset); };
  // Overwrites four bytes without a bounds check, so the position must lie inside the module.
  auto set = [](std::string& bytes, uint64_t at, uint32_t value) {
    store_le32(reinterpret_cast<uint8_t*>(bytes.data()) + at, value);
  };
  const uint32_t relocations = field(krx::kRelocationOffset), exports = field(krx::kExportOffset);
  // The damage is done to a copy of the module; sound is the result list_module must return, and
  // expected is a piece of text its listing must contain.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
    bool sound;
    const char* expected;
  };
  // A place at 27 begins inside the 29-byte image but its four bytes would reach 30, past the last
  // offset, 28. In the export entry the five letters of the name and one more byte come before the
  // word, hence + 6. Cutting the file 3 bytes into the 7-byte data image leaves 4 missing.
  // Uninitialised data is the one sound case: it needs no bytes in the file, and the listing gives
  // its length after offset 7.
  const Case cases[] = {
      {"relocation place far outside",
       [&](std::string& b) { set(b, relocations + 4, krx::kCodePlaceBit | 0x1000); }, false,
       "Problems\n  relocation place code:0x00001000 lies outside the code image (29 bytes): not followed\n"},
      {"relocation place across the image's end",
       [&](std::string& b) { set(b, relocations + 4, krx::kCodePlaceBit | 27); }, false,
       "  relocation place code:0x0000001B lies outside the code image (29 bytes): not followed\n"},
      // The export table's first entry: "table", then its word.
      {"export outside its image", [&](std::string& b) { set(b, exports + 6, krx::kHighBit | 0x40); }, false,
       "  export table (code:0x00000040) lies outside the code image: not shown\n"},
      {"data image cut by the end of the file", [&](std::string& b) { b.resize(field(krx::kDataImageOffset) + 3); },
       false,
       "  00000000  00 00 00                                          ...\n"
       "  00000003  the file ends here: the last 4 bytes of the image are missing\n"},
      {"uninitialised data behind the data image",
       [&](std::string& b) { set(b, krx::kUninitializedDataLength, 16); }, true,
       "            00000000  reloc: code image -> 0x00000000 _Prelude\n"
       "  00000007  16 bytes of uninitialised data: not in the file, zero when loaded\n"},
      {"a file too short for a header", [&](std::string& b) { b.resize(40); }, false,
       "Problems\n  the file is 40 bytes long, shorter than the fixed part"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case keeps the damage of one from reaching the next.
    std::string bytes = small;
    c.damage(bytes);
    disasm::ListingOptions o;
    o.hex_code = o.hex_data = true;
    // Where it is built in, the disassembler meets the damaged places too. The expected texts come
    // from the hex dump and the problem list, so they hold in either build.
    o.disassemble = disasm::disassembler_available();
    std::string out;
    // Calls the listing code in-process, which gives the test its verdict directly. Lines arrive
    // without their newline, so the callback adds it.
    bool sound = disasm::list_module(krx::read_module(bytes), bytes, "SMALL.KRX", o,
                                     [&out](const std::string& line) { out += line + "\n"; });
    EXPECT_EQ(sound, c.sound) << out;
    EXPECT_NE(out.find(c.expected), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace doriduz
