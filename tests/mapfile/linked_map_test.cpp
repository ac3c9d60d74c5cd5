// Whole links of NASM-built programs, from the definition file to the map
// file, compared byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/bytes.h"
#include "modwrite/modwrite.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

// The sizes behind the map: two calls and two movs of 5 bytes each and a ret put _Stop at 21
// (0x15), and its call and ret end the segment at 27 (0x1B). The operands start one byte into
// their instructions, which gives the fixups at 0x06 for puts, 0x0B for counter and 0x10 for
// table_ptr. The word at table_ptr holds a code address and so gives the relocation at DATA 4.
const char kMain[] = R"(
extern helper, puts, secret_helper
segment _TEXT public align=16 class=CODE use32
global _Prelude, _Stop
_Prelude:
    call helper
    call puts
    mov eax, [counter]
    mov ebx, table_ptr
    ret
_Stop:
    call secret_helper
    ret
segment _DATA public align=4 class=DATA use32
global counter
counter: dd 7
table_ptr: dd _Prelude
segment _BSS public align=16 class=BSS use32
buffer: resb 0x30
group DGROUP _DATA _BSS
)";

// Aligned to 16, this code follows MAIN's 27 bytes at 0x20. The inc has two bytes before its
// address, hence the relocation at 0x22; with the two rets the segment is 8 bytes long.
// secret_helper is a global like the others and is kept out of the map only by HIDESYM.
const char kHelper[] = R"(
extern counter
segment _TEXT public align=16 class=CODE use32
global helper, secret_helper
helper:
    inc dword [counter]
    ret
secret_helper:
    ret
segment _DATA public align=4 class=DATA use32
global table
table: dd 1, 2
group DGROUP _DATA
)";

// FULLMAP, HIDESYM and every data file kind. The hidden external stands
// third in MAIN's external table, so that row ends without its line break.
const char kProgramMap[] =
    "Map file for module: PROG.KRX\r\n"
    "\r\n"
    "Version: 1.02A  (06\\03\\96)\r\n"
    "\r\n"
    "Start procedure: _Prelude\r\n"
    "Exit procedure: _Stop\r\n"
    "There is no procedure to check the module's unload status.\r\n"
    "\r\n"
    "Dependent on the following modules being pre-loaded\r\n"
    "  CLIB                            \n"
    "          1 module dependencies\r\n"
    "\r\n"
    "Other Data Files Inserted In This Module\r\n"
    "      Custom:  DATA/CUSTOM.DAT\r\n"
    "        Help:  DATA/HELP.HLP\r\n"
    "     Message:  DATA/MSG.MSG\r\n"
    "     Sharlib:  DATA/SHARED.KRX\r\n"
    "         XDC:  DATA/X.XDC\r\n"
    " StampedData: \"STMP    \" DATA/STAMP.DAT\r\n"
    "\r\n"
    "Import and Export Files Processed\r\n"
    "      export:  exports.lst\r\n"
    "\r\n"
    "Code Segment Table\r\n"
    "Start    Length                   Name                 Class\r\n"
    "00000000 0000001B  PARA  PUBLIC   _TEXT                CODE\r\n"
    "00000020 00000008  PARA  PUBLIC   _TEXT                CODE\r\n"
    "\r\n"
    "Data Segment Table\r\n"
    "Start    Length                   Name                 Class\r\n"
    "00000000 00000008  DWORD PUBLIC   _DATA                DATA\r\n"
    "00000008 00000008  DWORD PUBLIC   _DATA                DATA\r\n"
    "00000010 00000030  PARA  PUBLIC   _BSS                 BSS\r\n"
    "\r\n"
    "Groups\r\n"
    "     DGROUP               (Type DATA)\r\n"
    "          _DATA                         _BSS                          _DATA               \r\n"
    "\r\n"
    "Publics By Name\r\n"
    "  CODE 00000000 _Prelude                            (MAIN.asm)\r\n"
    "  CODE 00000015 _Stop                               (MAIN.asm)\r\n"
    "  DATA 00000000 counter                             (MAIN.asm)\r\n"
    "  CODE 00000020 helper                              (HELPER.asm)\r\n"
    "                puts                             IMPORTED\r\n"
    "  DATA 00000008 table                               (HELPER.asm)\r\n"
    "\r\n"
    "Publics By Address\r\n"
    "  DATA 00000000 counter                             (MAIN.asm)\r\n"
    "  DATA 00000008 table                               (HELPER.asm)\r\n"
    "  CODE 00000000 _Prelude                            (MAIN.asm)\r\n"
    "  CODE 00000015 _Stop                               (MAIN.asm)\r\n"
    "  CODE 00000020 helper                              (HELPER.asm)\r\n"
    "\r\n"
    "Module MAIN.OBJ(MAIN.asm)\r\n"
    "  Segments:\r\n"
    "    _TEXT                00000000 0000001B\r\n"
    "    _DATA                00000000 00000008\r\n"
    "    _BSS                 00000010 00000030\r\n"
    "  Groups:\r\n"
    "    DGROUP              \r\n"
    "  Externals:\r\n"
    "    helper                   puts                     \r\n"
    "Module HELPER.OBJ(HELPER.asm)\r\n"
    "  Segments:\r\n"
    "    _TEXT                00000020 00000008\r\n"
    "    _DATA                00000008 00000008\r\n"
    "\r\n"
    "  Groups:\r\n"
    "    DGROUP              \r\n"
    "  Externals:\r\n"
    "    counter                  \r\n"
    "\r\n"
    "Relocation Items\r\n"
    "CODE 00000022 (add DATA load base)\r\n"
    "DATA 00000004 (add CODE load base)\r\n"
    "CODE 00000010 (add DATA load base)\r\n"
    "CODE 0000000B (add DATA load base)\r\n"
    "          4 relocation items\r\n"
    "\r\n"
    "Import Items\r\n"
    "  never_used                                       (Not Referenced)\r\n"
    "  puts                                            \r\n"
    "     CODE 00000006  Relative Fixup\r\n"
    "          1 import items\r\n"
    "\r\n"
    "Export Items\r\n"
    "  counter                                           DATA 00000000\r\n"
    "  PFX@helper                                        CODE 00000020\r\n"
    "          2 export items\r\n"
    "\r\n"
    "0 Error(s).\r\n"
    "0 Warning(s).\r\n";

// Reads a little-endian word without a bounds check, so the caller must know that four bytes are
// there.
uint32_t word_at(const std::string& file, uint32_t offset) {
  return load_le32(reinterpret_cast<const uint8_t*>(file.data()) + offset);
}

// Builds in the order the link needs: objects, data files, the shared library from a link of its
// own, and then the program that takes them all in. The map is compared whole, and the module is
// checked only for the custom data and the debug records.
TEST(LinkedMap, TwoModuleProgramWithEveryDataFile) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not installed";
  TempDir dir;
  // Both pairs have the same type, as std::pair's deduction turns the arrays of different length
  // into pointers.
  for (auto [name, source] : {std::pair{"MAIN.OBJ", kMain}, std::pair{"HELPER.OBJ", kHelper}}) {
    test::AssembleResult a = test::assemble_obj(dir.path(), name, source);
    ASSERT_TRUE(a.ok) << a.messages;
  }
  // The directory has to exist before the files below are written into it.
  std::filesystem::create_directories(dir.file("DATA"));
  test::write_file(dir.file("DATA/CUSTOM.DAT"), std::string("custom"));
  test::write_file(dir.file("DATA/STAMP.DAT"), std::string("stamp"));
  // The file opens with the words of a message file, 22 characters, and is filled up to 122 bytes.
  // The other data files hold short plain words, of which the custom and stamped ones are measured
  // again below.
  test::write_file(dir.file("DATA/MSG.MSG"), std::string("Korvane Message File: ") + std::string(100, 'x'));
  test::write_file(dir.file("DATA/HELP.HLP"), std::string("help"));
  test::write_file(dir.file("DATA/X.XDC"), std::string("xdc"));
  // Names one more export, counter. The definition refers to this file as @exports.lst, and the
  // map repeats that spelling, not the one on disk.
  test::write_file(dir.file("EXPORTS.LST"), std::string("counter\r\n"));

  // The shared library: the same program, linked on its own first.
  test::write_file(dir.file("LIB.DEF"),
                   std::string("DESCRIPTION \"Library\"\r\nOUTPUT shared\r\nINPUT main helper\r\nIMPORT puts\r\n"));
  // Works on the same two objects, with neither DEBUG nor MAP in its definition.
  test::RunResult lib = test::link_in_process(dir.path(), "LIB.DEF");
  ASSERT_EQ(lib.status, 0) << lib.console;
  // Moved into DATA so that the second link finds the library through PATH like the other files.
  // This must come after the first link, which creates it, and before the second.
  std::filesystem::rename(dir.file("SHARED.KRX"), dir.file("DATA/SHARED.KRX"));

  // Many lines of the expected map come straight from here. VERSION 1, 2, 1 is shown as 1.02A and
  // DATE 6 3 1996 as 06\03\96. The prefix in brackets turns helper into PFX@helper. PATH names a
  // directory that does not exist first, so the files have to be found in the second one. The
  // import never_used is referred to by no object: the map lists it as such, and the count of
  // import items stays at 1.
  test::write_file(dir.file("PROG.DEF"),
                   std::string("DESCRIPTION \"Map test\"\r\n"
                               "OUTPUT prog\r\n"
                               "INPUT main, helper\r\n"
                               "IMPORT puts never_used\r\n"
                               "EXPORT (PFX) helper\r\n"
                               "EXPORT @exports.lst\r\n"
                               "MODULE CLIB\r\n"
                               "VERSION 1, 2, 1\r\n"
                               "DATE 6 3 1996\r\n"
                               "FULLMAP\r\n"
                               "HIDESYM secret_helper\r\n"
                               "DEBUG\r\n"
                               "PATH nowhere/;data/\r\n"
                               "CUSTOM custom.dat\r\n"
                               "STAMPEDDATA \"STMP\" stamp.dat\r\n"
                               "MESSAGES msg.msg\r\n"
                               "HELP help.hlp\r\n"
                               "SHARELIB shared.krx\r\n"
                               "XDCDATA x.xdc\r\n"));
  test::RunResult r = test::link_in_process(dir.path(), "PROG.DEF");
  // An ASSERT, because without a successful link there would be no files worth comparing.
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(test::read_file(dir.file("PROG.MAP")), kProgramMap);

  // The module file: the placed files where the header says, and the debug
  // records of the five global publics plus PFX@helper, the hidden one left out.
  std::string module = test::read_file(dir.file("PROG.KRX"));
  // Guards the unchecked word_at reads of the header fields that follow.
  ASSERT_GT(module.size(), 400u);
  // Offset and length both come from the header, so the text matches only if the two are right and
  // the data was placed there.
  EXPECT_EQ(module.substr(word_at(module, krx::kCustomDataOffset), word_at(module, krx::kCustomDataLength)),
            "custom");
  // The records are _Prelude, _Stop, counter, helper, table and PFX@helper. The exported name
  // counts on its own, although it has the same address as helper.
  EXPECT_EQ(word_at(module, krx::kDebugCount), 6u);
  // The stamped data lies between the custom data and the records: 6 bytes for "custom" and 5 for
  // "stamp".
  EXPECT_EQ(word_at(module, krx::kDebugOffset), word_at(module, krx::kCustomDataOffset) + 6 + 5);
  // Runs to the end of the file, so the search for the hidden name also covers whatever is placed
  // behind the records.
  std::string debug = module.substr(word_at(module, krx::kDebugOffset));
  EXPECT_EQ(debug.find("secret_helper"), std::string::npos);
  // The 6 is the length byte in front of the name. It sets the record of helper apart from the
  // tail of PFX@helper, where the byte before is an @.
  EXPECT_LT(debug.find("PFX@helper"), debug.find("\x06helper"));
}

// Made for the special cases of the map. _Prelude and Alpha share one address, and Alpha and alpha
// differ only in case. The mov of 5 bytes and a ret put _Stop at 6, and its own ret makes the
// segment 7 bytes long. The single byte of alpha leaves a gap before STACK32, which is aligned to
// 16 and so begins at 0x10.
const char kSolo[] = R"(
segment CODE32 public align=4 class=CODE use32
global _Prelude, _Stop, Alpha, alpha, abs_val
abs_val equ 0x1234
_Prelude:
Alpha:
    mov eax, [alpha]
    ret
_Stop:
    ret
segment DATA32 public align=1 class=DATA use32
alpha: db 1
segment STACK32 private align=16 class=STACK use32
    resb 0x100
)";

// Module type 7: code at 0xF0000000 (absolute symbols too), data from the
// page behind 0x100000 + the code, plus DATASTART. Two publics equal but for
// case, two at the same address; an unresolved export listed, not counted.
const char kSoloMap[] =
    "Map file for module: RVERNAME.KRX\r\n"
    "\r\n"
    "Start procedure: _Prelude\r\n"
    "Exit procedure: _Stop\r\n"
    "There is no procedure to check the module's unload status.\r\n"
    "\r\n"
    "Other Data Files Inserted In This Module\r\n"
    "      Custom:  \r\n"
    "        Help:  \r\n"
    "     Message:  \r\n"
    "     Sharlib:  \r\n"
    "         XDC:  \r\n"
    "\r\n"
    "Import and Export Files Processed\r\n"
    "\r\n"
    "Code Segment Table\r\n"
    "Start    Length                   Name                 Class\r\n"
    "00000000 00000007  DWORD PUBLIC   CODE32               CODE\r\n"
    "\r\n"
    "Data Segment Table\r\n"
    "Start    Length                   Name                 Class\r\n"
    "00000000 00000001  BYTE  PUBLIC   DATA32               DATA\r\n"
    "00000010 00000100  PARA  PRIVATE  STACK32              STACK\r\n"
    "\r\n"
    "Publics By Name\r\n"
    "  CODE F0000000 _Prelude                            (SOLO.asm)\r\n"
    "  CODE F0000006 _Stop                               (SOLO.asm)\r\n"
    "  ABS  F0001234 abs_val                             (SOLO.asm)\r\n"
    "  CODE F0000000 Alpha                               (SOLO.asm)\r\n"
    "  DATA 00101100 alpha                               (SOLO.asm)\r\n"
    "\r\n"
    "Publics By Address\r\n"
    "  DATA 00101100 alpha                               (SOLO.asm)\r\n"
    "  CODE F0000000 Alpha                               (SOLO.asm)\r\n"
    "  CODE F0000000 _Prelude                            (SOLO.asm)\r\n"
    "  CODE F0000006 _Stop                               (SOLO.asm)\r\n"
    "  ABS  F0001234 abs_val                             (SOLO.asm)\r\n"
    "\r\n"
    "Module SOLO.OBJ(SOLO.asm)\r\n"
    "  Segments:\r\n"
    "    CODE32               F0000000 00000007\r\n"
    "    DATA32               00101100 00000001\r\n"
    "    STACK32              00101110 00000100\r\n"
    "  Groups:\r\n"
    "  Externals:\r\n"
    "\r\n"
    "Relocation Items\r\n"
    "          1 relocation items\r\n"
    "\r\n"
    "Export Items\r\n"
    "  missing                                           UNRESOLVED\r\n"
    "  Alpha                                             CODE 00000000\r\n"
    "          1 export items\r\n"
    "\r\n"
    "0 Error(s).\r\n"
    "1 Warning(s).\r\n";

// Links a single object with MAP in place of FULLMAP, so the map gives only the number of
// relocations and not their places. The data base is worked out from the code: 0x100000 + 7 goes
// up to the page at 0x101000, and DATASTART adds 0x100, which puts alpha at 0x101100. The segment
// tables keep offsets from 0; the publics and the module's own segment list show the loaded
// addresses.
TEST(LinkedMap, OneModuleOfTypeSevenWithoutFullMap) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not installed";
  TempDir dir;
  test::AssembleResult a = test::assemble_obj(dir.path(), "SOLO.OBJ", kSolo);
  ASSERT_TRUE(a.ok) << a.messages;
  // The output name has a drive, directories and a base name of 14 characters. The map's title
  // keeps the last eight of them, RVERNAME, and shows the extension KRX in place of bin. The value
  // x100 of DATASTART is hexadecimal. No object defines missing, which gives the one warning at
  // the end of the map.
  test::write_file(dir.file("SOLO.DEF"),
                   std::string("DESCRIPTION \"Solo\"\r\nOUTPUT d:\\mods\\longservername.bin\r\nTYPE 7\r\n"
                               "INPUT solo\r\nDATASTART x100\r\nMAP\r\nEXPORT Alpha missing\r\n"));
  test::RunResult r = test::link_in_process(dir.path(), "SOLO.DEF");
  // The unresolved export makes the link return 1 instead of 0, yet the map is written all the
  // same.
  EXPECT_EQ(r.status, 1) << r.console;
  // The map takes the whole output path in upper case with its extension changed, not the
  // shortened name in its title. Here that path, backslashes and all, is looked up below the
  // temporary directory.
  EXPECT_EQ(test::read_file(dir.file("D:\\MODS\\LONGSERVERNAME.MAP")), kSoloMap);
}

}  // namespace
}  // namespace doriduz
