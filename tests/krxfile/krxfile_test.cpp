// The module file reader, its structural check and its dumps, on modules
// linked by the linker and on copies of them broken in each way the check
// knows.
#include <gtest/gtest.h>

#include <functional>

#include "common/bytes.h"
#include "krxfile/dump.h"
#include "krxfile/krxfile.h"
#include "support/linked_modules.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

// The text that dump_text has to give for the small module, compared byte for byte, so even a
// changed space fails. The block list shows the rule that the check relies on: a block begins
// where the one before it ends. The header's 388 bytes put the code image at 0x184, its 29 bytes
// put the data image at 417 (0x1A1), and the last block, 507 + 71, ends at the file size of 578.
const char kSmallDump[] = R"txt(SMALL.KRX: module file, 578 bytes

Header
  Signature                 Korvane Loadable Module
  Format version            4
  Module name               "SMALL.KRX"
  Description               "Small module"
  Version                   2.05C  (07\04\01)
  Copyright                 "(C) Test"
  Screen name               "Small Screen"
  Thread name               "SmallThread"
  Stack size                4096
  Module type               0 (KRX)
  Module flags              0x00000041 (REENTRANT|AUTOUNLOAD)
  Start procedure           code:0x00000000
  Exit procedure            code:0x0000000E
  Check procedure           code:0x0000001A
  Header length             388

Blocks
  Offset      Length      Kind
  0x00000000  388         header
  0x00000184  29          code image
  0x000001A1  7           data image
  0x000001A8  12          relocation table
  0x000001B4  33          import table
  0x000001D5  22          export table
  0x000001EB  5           dependency table
  0x000001F0  6           custom data
  0x000001F6  5           stamped data "STMP    "
  0x000001FB  71          debug records

Relocations (3)
  data:0x00000000 -> code image
  code:0x00000015 -> data image
  code:0x00000001 -> data image

Imports (2)
  "Value" (1 place)
    code:0x0000000F absolute
  "KRTS@Print" (1 place)
    code:0x00000006 relative

Exports (2)
  "table" -> data:0x00000000
  "PFX@Api" -> code:0x00000014

Dependencies (1)
  "KRTS"

Debug records (6)
  data:0x00000000      "table"
  code:0x0000001A      "CheckMe"
  code:0x00000014      "PFX@Api"
  code:0x00000014      "Api"
  code:0x0000000E      "_Stop"
  code:0x00000000      "_Prelude"

Extended header (at 0x000000EC)
  no message, help, XDC or shared library file

Stamp blocks (1)
  at 0x00000168: stamp "STMP    ", data at 0x000001F6, 5 bytes, block length 16
)txt";

// The same module as dump_json gives it, with numbers in decimal. The pieces are cut between the
// opening quote of a key and its name, so they join up with nothing added. The "word" values show
// the packing: 1073741845 is 0x40000015, where bit 30 stands for a place in the code image and the
// low 30 bits are offset 21. Bit 31 means a code target in a relocation, an absolute place in an
// import (3221225487 is 0xC000000F) and the code image in an export (2147483668 is 0x80000014,
// code offset 20).
const char kSmallJson[] =
    R"js({"file":"SMALL.KRX","file_size":578,"signature_ok":true,"header":{"signature":"Korvane Loadable Module\u001A","module_name":"SMALL.KRX","description":"Small module","format_version":4,"code_image_offset":388,"code_image_length":29,"data_image_offset":417,"data_image_length":7,"uninitialized_data_length":0,"custom_data_offset":496,"custom_data_length":6,"dependency_offset":491,"dependency_count":1,"relocation_offset":424,"relocation_count":3,"import_offset":436,"import_count":2,"export_offset":469,"export_count":2,"debug_offset":507,"debug_count":6,"start_procedure":0,"exit_procedure":14,"check_procedure":26,"module_type":0,"module_flags":65,"module_type_name":"KRX","module_flag_names":"REENTRANT|AUTOUNLOAD","header_length":388,"stack_size":4096,"screen_name":"Small Screen","thread_name":"SmallThread","version":{"major":2,"minor":5,"revision":3,"year":2001,"month":7,"day":4,"text":"2.05C  (07\\04\\01)"},"copyright":"(C) Test"},"blocks":[{"kind":"header","offset":0,"length":388},{"kind":"code_image","offset":388,"length":29},{"kind":"data_image","offset":417,"length":7},{"kind":"relocation_table","offset":424,"length":12},{"kind":"import_table","offset":436,"length":33},{"kind":"export_table","offset":469,"length":22},{"kind":"dependency_table","offset":491,"length":5},{"kind":"custom_data","offset":496,"length":6},{"kind":"stamped_data","offset":502,"length":5,"stamp":"STMP    "},{"kind":"debug_records","offset":507,"length":71}],")js"
    R"js(relocations":[{"image":"data","offset":0,"target_image":"code","word":2147483648},{"image":"code","offset":21,"target_image":"data","word":1073741845},{"image":"code","offset":1,"target_image":"data","word":1073741825}],")js"
    R"js(imports":[{"name":"Value","place_count":1,"places":[{"image":"code","offset":15,"kind":"absolute","word":3221225487}]},{"name":"KRTS@Print","place_count":1,"places":[{"image":"code","offset":6,"kind":"relative","word":1073741830}]}],")js"
    R"js(exports":[{"name":"table","image":"data","offset":0,"word":0},{"name":"PFX@Api","image":"code","offset":20,"word":2147483668}],")js"
    R"js(debug_records":[{"name":"table","kind":"data","kind_code":0,"value":0},{"name":"CheckMe","kind":"code","kind_code":1,"value":26},{"name":"PFX@Api","kind":"code","kind_code":1,"value":20},{"name":"Api","kind":"code","kind_code":1,"value":20},{"name":"_Stop","kind":"code","kind_code":1,"value":14},{"name":"_Prelude","kind":"code","kind_code":1,"value":0}],")js"
    R"js(dependencies":["KRTS"],")js"
    R"js(extended_header":{"position":236,"language":0,"message_offset":0,"message_length":0,"message_count":0,"help_offset":0,"help_length":0,"xdc_offset":0,"xdc_length":0,"shared_code_offset":0,"shared_code_length":0,"shared_data_offset":0,"shared_data_length":0,"shared_relocation_offset":0,"shared_relocation_count":0,"shared_import_offset":0,"shared_import_count":0,"shared_export_offset":0,"shared_export_count":0,"shared_debug_offset":0,"shared_debug_count":0,"shared_start_procedure":0,"shared_exit_procedure":0,"reserved_1":0,"reserved_2":0,"reserved_3":0,"reserved_4":0,"reserved_5":0,"reserved_6":0,"reserved_7":0},"stamp_blocks":[{"position":360,"stamp":"STMP    ","block_length":16,"data_offset":502,"data_length":5}],")js"
    R"js(shared_library":null,"problems":[]})js";

// Links the small module anew for each test, since gtest builds a fresh fixture object every time.
// No test can therefore see bytes or files changed by another.
class LinkedModule : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT in here keeps gtest from running the test body, so the tests use
  // small_ without checking it again.
  void SetUp() override {
    if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
    std::string error;
    // An empty result stands for a failed link, and the reason is then in error.
    small_ = test::link_small_module(dir_.path(), error);
    ASSERT_FALSE(small_.empty()) << error;
  }
  // Built before SetUp runs and kept until the test is over, so a test can link further modules
  // into the same directory.
  TempDir dir_;
  std::string small_;
};

// One problem to a line and "" for none. Comparing the result with "" makes a failing test print
// the problems themselves instead of just their number.
std::string texts(const std::vector<krx::Problem>& problems) {
  std::string s;
  for (const krx::Problem& p : problems) s += p.text + "\n";
  return s;
}

TEST_F(LinkedModule, SmallModuleDumpsExactly) {
  krx::Module m = krx::read_module(small_);
  EXPECT_EQ(krx::dump_text(m, "SMALL.KRX"), kSmallDump);
  // Only the JSON form is handed the result of the check. The expected text ends in an empty
  // "problems" list, so this line also fails if the check finds fault with the module.
  EXPECT_EQ(krx::dump_json(m, "SMALL.KRX", krx::check_module(m)), kSmallJson);
}

TEST_F(LinkedModule, LinkedModulesAreSound) {
  EXPECT_EQ(texts(krx::check_module(krx::read_module(small_))), "");
  std::string error;
  std::string full = test::link_full_module(dir_.path(), error);
  ASSERT_FALSE(full.empty()) << error;
  krx::Module m = krx::read_module(full);
  EXPECT_EQ(texts(krx::check_module(m)), "");
  // Every placed file is a block of its own, the shared library's parts too.
  std::string kinds;
  // Lists the keys in the reader's order, with the stamp behind "=" where a block has one. Stamps
  // are padded to eight characters, so "STMP" is followed by four blanks of its own and then the
  // separating one. Blocks that are not present are left out.
  for (const krx::Block& b : m.blocks)
    if (b.present) kinds += b.key + (b.stamp.empty() ? "" : "=" + b.stamp) + " ";
  EXPECT_EQ(kinds,
            "header code_image data_image relocation_table import_table export_table dependency_table custom_data "
            "stamped_data=SECOND   stamped_data=STMP     debug_records message_file help_file shared_code_image "
            "shared_data_image shared_relocation_table shared_export_table shared_import_table "
            "shared_debug_records xdc_data ");
  ASSERT_TRUE(m.has_shared);
  // These counts belong to the shared library's own tables, which are read apart from those of the
  // module around it.
  EXPECT_EQ(m.shared.exports.size(), 2u);
  EXPECT_EQ(m.shared.debug_records.size(), 6u);
  // The argument is a byte offset in the extended header, not an index: an eight-byte tag, the
  // language word at 8, the message offset at 12 and the message length at 16.
  EXPECT_EQ(m.header.extended_field(16), 122u);  // message file length
}

// Takes the example from the source tree through assembler, linker, reader and check. From the
// fixture it needs just the test for nasm; small_ is not used.
TEST_F(LinkedModule, ExampleModuleIsSound) {
  // A directory of its own keeps the example's objects and output apart from those of the small
  // module in dir_.
  TempDir dir;
  for (const char* name : {"main", "counter"}) {
    test::AssembleResult a = test::assemble_obj(
        dir.path(), std::string(name) + ".obj", test::read_file(test::source_path(std::string("examples/") + name + ".asm")));
    ASSERT_TRUE(a.ok) << a.messages;
  }
  test::write_file(dir.file("example.def"), test::read_file(test::source_path("examples/example.def")));
  test::RunResult r = test::link_in_process(dir.path(), "example.def");
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(texts(krx::check_module(krx::read_module(test::read_file(dir.file("EXAMPLE.KRX"))))), "");
}

// Each case breaks one rule of a sound module; the check names it.
TEST_F(LinkedModule, CheckNamesEachBrokenRule) {
  // Read once from the unbroken bytes. The positions taken from it hold in every case, because
  // each case starts from a fresh copy.
  krx::Module sound = krx::read_module(small_);
  // The block at 236 opens with its eight-byte tag, of which one case changes the first letter.
  // Offset 100 is the second of the reserved words, which must be zero.
  const uint32_t ext = sound.header.extended_position;
  // Offsets within a stamp block: the tag at 0, the block length at 8, the data length at 16 and
  // the eight-character stamp at 20. The length 16 counts only what follows the length word, so
  // the block takes 12 + 16 = 28 bytes and ends at 360 + 28 = 388, the end of the header.
  const uint32_t stamp = sound.header.stamps.at(0).position;
  // Entries are single words. 0x7FFFFFF0 has bit 31 clear (data target) and bit 30 set (code
  // place), which leaves the offset 0x3FFFFFF0, far outside the 29-byte code image.
  const uint32_t relocations = sound.header.field(krx::kRelocationOffset);
  // An import is a length byte, the name, a count and that many place words, so "Value" has its
  // count at +6 and its first place at +10. With the import count at 0xFFFFFFFF the reader runs on
  // into the export table: "table" with its value 0 passes for an import without places, then the
  // value of "PFX@Api", 0x80000014, is taken for a count that the file cannot hold.
  const uint32_t imports = sound.header.field(krx::kImportOffset);
  // An export is a length byte, the name and a value word. The value 8 has bit 31 clear, so it
  // means data offset 8, beyond the 7-byte data image.
  const uint32_t exports = sound.header.field(krx::kExportOffset);
  // A debug record is a kind byte, a value word, a length byte and the name. "table" takes 1 + 4 +
  // 1 + 5 = 11 bytes, so the record of CheckMe starts at +11 and its value at +12.
  const uint32_t debug = sound.header.field(krx::kDebugOffset);
  const uint32_t dependencies = sound.header.field(krx::kDependencyOffset);
  using Bytes = std::string;
  // Overwrites four bytes in place without a bounds check, so the caller has to pass a position
  // with four bytes left.
  auto set32 = [](Bytes& b, size_t at, uint32_t v) { store_le32(reinterpret_cast<uint8_t*>(b.data()) + at, v); };
  auto get32 = [](const Bytes& b, size_t at) { return load_le32(reinterpret_cast<const uint8_t*>(b.data()) + at); };
  // The sum wraps at 32 bits, which lets a case subtract: adding 0xFFFFFFFF to the stamped length
  // 5 gives 4.
  auto add32 = [&](Bytes& b, size_t at, uint32_t d) { set32(b, at, get32(b, at) + d); };
  struct Case {
    const char* name;
    std::function<void(Bytes&)> breaks;
    const char* expected;
  };
  // Several values sit right at a limit. The start procedure 29 is the first offset behind a
  // 29-byte code image, 0x40000001 is one more than the 30 offset bits can span, and one byte more
  // or less than 578 sets the file against its last block. A changed offset, count or length is
  // noticed where neighbouring blocks no longer meet: a fourth relocation would end that table at
  // 440, while the import table begins at 436.
  const Case cases[] = {
      {"signature", [](Bytes& b) { b[0] = 'k'; }, "the signature is not"},
      {"format", [&](Bytes& b) { set32(b, krx::kFormatVersion, 5); }, "the format version is 5, not 4"},
      {"name length", [](Bytes& b) { b[krx::kModuleName] = 0; }, "the module name has 0 characters"},
      {"name field", [](Bytes& b) { b[krx::kModuleName + 1 + 9] = 'X'; }, "non-zero byte behind the name"},
      {"uninitialized", [&](Bytes& b) { set32(b, krx::kUninitializedDataLength, 4); },
       "the uninitialized data length is 4"},
      {"description NUL", [](Bytes& b) { b[krx::kFixedPartLength + 12] = '!'; },
       "the description is not followed by a NUL byte"},
      {"old thread name", [](Bytes& b) { b[b.find(" LONG")] = '_'; }, "the old thread name is not"},
      {"version tag", [](Bytes& b) { b[b.find("VeRsIoN#")] = 'v'; }, "no \"VeRsIoN#\" block"},
      {"month", [&](Bytes& b) { set32(b, b.find("VeRsIoN#") + 24, 13); }, "the date's month is 13"},
      {"extended tag", [&](Bytes& b) { b[ext] = 'm'; }, "no \"MeSsAgEs\" extended header"},
      {"extended reserved", [&](Bytes& b) { set32(b, ext + 100, 1); }, "reserved word at block offset 100"},
      {"stamp length", [&](Bytes& b) { set32(b, stamp + 8, 15); }, "gives the length 15, not 16"},
      {"stamp text", [&](Bytes& b) { b.replace(stamp + 20, 8, 8, ' '); }, "has an empty stamp"},
      {"header length", [&](Bytes& b) { add32(b, krx::kCodeImageOffset, 4); }, "the header ends at 0x00000184"},
      {"data image place", [&](Bytes& b) { add32(b, krx::kDataImageOffset, 1); }, "the data image block begins at 0x000001A2 instead of 0x000001A1"},
      {"relocation count", [&](Bytes& b) { add32(b, krx::kRelocationCount, 1); }, "the import table block begins at"},
      {"import count", [&](Bytes& b) { set32(b, krx::kImportCount, 0xFFFFFFFF); },
       "the file ends inside the places of the import PFX@Api"},
      {"export place", [&](Bytes& b) { add32(b, krx::kExportOffset, 1); }, "the export table block begins at"},
      {"custom length", [&](Bytes& b) { add32(b, krx::kCustomDataLength, 1); },
       "the stamped data \"STMP    \" block begins at"},
      {"stamped length", [&](Bytes& b) { add32(b, stamp + 16, 0xFFFFFFFF); }, "the debug records block begins at"},
      {"relocation place", [&](Bytes& b) { set32(b, relocations, 0x7FFFFFF0); },
       "relocation place code:0x3FFFFFF0 lies outside its image"},
      {"import place", [&](Bytes& b) { set32(b, imports + 1 + 5 + 4, 0x40000100); },
       "import Value: place code:0x00000100 lies outside its image"},
      {"import without places", [&](Bytes& b) { set32(b, imports + 1 + 5, 0); }, "import Value has no places"},
      {"export value", [&](Bytes& b) { set32(b, exports + 1 + 5, 8); }, "export table (data:0x00000008) lies outside"},
      {"debug kind", [&](Bytes& b) { b[debug] = 2; }, "debug record table has the kind 2"},
      {"debug value", [&](Bytes& b) { set32(b, debug + 11 + 1, 0x100); },
       "debug record CheckMe (code:0x00000100) lies outside its image"},
      {"dependency name", [&](Bytes& b) { b[dependencies] = 0; }, "a module dependency has an empty name"},
      {"start", [&](Bytes& b) { set32(b, krx::kStartProcedure, 29); }, "the start procedure 0x0000001D lies outside"},
      {"check", [&](Bytes& b) { set32(b, krx::kCheckProcedure, 40); }, "the check procedure 0x00000028 lies outside"},
      {"image size", [&](Bytes& b) { set32(b, krx::kCodeImageLength, 0x40000001); },
       "the code image is 1073741825 bytes long"},
      {"longer file", [](Bytes& b) { b += '\0'; }, "the file is 579 bytes long but its last block ends at 578"},
      {"shorter file", [](Bytes& b) { b.pop_back(); }, "the file ends inside the debug records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes broken = small_;
    c.breaks(broken);
    // Searched for the expected words rather than compared whole, since one changed field can
    // upset several rules at once.
    std::string found = texts(krx::check_module(krx::read_module(broken)));
    EXPECT_NE(found.find(c.expected), std::string::npos) << found;
  }
}

// Every prefix of a module reads, checks and dumps without reading past its
// end; each is reported as broken.
TEST_F(LinkedModule, EveryTruncationIsReportedNotOverread) {
  // Stops short of the full size, because the whole module is sound and would rightly give no
  // problem. The empty file at 0 is included.
  for (size_t n = 0; n < small_.size(); ++n) {
    SCOPED_TRACE(n);
    std::string cut = small_.substr(0, n);
    krx::Module m = krx::read_module(cut);
    std::vector<krx::Problem> problems = krx::check_module(m);
    EXPECT_FALSE(problems.empty());
    // Both dumps have to produce output even for a file too short to hold its header.
    EXPECT_FALSE(krx::dump_text(m, "CUT").empty());
    EXPECT_FALSE(krx::dump_json(m, "CUT", problems).empty());
  }
}

// Needs neither nasm nor a module, so it stands outside the fixture and runs everywhere.
TEST(KrxFile, NamesForTheDump) {
  EXPECT_EQ(krx::flag_names(0), "");
  EXPECT_EQ(krx::flag_names(0x41), "REENTRANT|AUTOUNLOAD");
  // Bits without a name are not dropped: 0x100 is added as a hexadecimal number behind the five
  // named flags of 0x1F.
  EXPECT_EQ(krx::flag_names(0x1F | 0x100), "REENTRANT|MULTIPLE|SYNCHRONIZE|PSEUDOPREEMPTION|OS_DOMAIN|0x100");
  EXPECT_EQ(krx::type_name(2), "DSK");
  // An unknown type gives an empty name, not an error.
  EXPECT_EQ(krx::type_name(9), "");
  // After the leading true come major, minor, revision, year, month and day. Revision 2 becomes
  // the letter B, and the year is cut to its last two digits.
  krx::VersionBlock v{true, 3, 12, 2, 1996, 12, 5};
  EXPECT_EQ(krx::version_text(v), "3.12B  (12\\05\\96)");
  // Quotes, backslashes and line ends get their short escapes; another control character becomes
  // \x and two hexadecimal digits.
  EXPECT_EQ(krx::quoted(std::string("a\r\n\"\\\x01", 6)), "\"a\\r\\n\\\"\\\\\\x01\"");
}

}  // namespace
}  // namespace doriduz
