// The map file, byte for byte, for link states put together by hand.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <string>

#include "common/diagnostics.h"
#include "mapfile/mapfile.h"
#include "support/hand_built_link.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::HandBuiltLink;
using test::TempDir;

// Positions handed to set_header_word. The totals that close the relocation, import and export
// sections follow the three count words, not the lengths of the lists: PlainLink has two imports
// and three exports but sets 1 and 2 here, and the map prints 1 and 2.
constexpr size_t kCodeImageLength = 46;
constexpr size_t kRelocationCount = 82;
constexpr size_t kImportCount = 90;
constexpr size_t kExportCount = 98;

// Two modules with three and two segments, two groups, publics of every
// state and kind (one local, one absolute, two names equal but for case,
// two data symbols at the same address), relocations, imports and exports
// with their counts from the header. Module type 0: data shown at DATASTART.
struct PlainLink : HandBuiltLink {
  // The order of the calls below is part of the expected text. Dependencies, imports and exports
  // come out newest first (BETA before ALPHA, unused before printf), while modules and the
  // segments inside them keep the order in which they were added. Moving a call therefore changes
  // kPlainMap as well.
  PlainLink() {
    LinkSettings& s = st.settings;
    s.output_name = "D:\\LINK\\MYSERVERMOD.KRX";
    s.version_major = 4;
    s.version_minor = 1;
    s.version_revision = 2;
    s.date_year = 1996;
    s.date_month = 6;
    s.date_day = 3;
    s.start_name = "_Prelude";
    s.exit_name = "_Stop";
    s.code_start_offset = 0x1000;  // not used by module type 0
    // This base is added to data addresses in the public and module sections: Alpha at offset 4 is
    // shown as 00002004, and STACK at 0x10 as 00002010. The Data Segment Table leaves it out and
    // shows STACK at 00000010.
    s.data_start_offset = 0x2000;
    add_dependency("ALPHA");
    add_dependency("BETA");

    ObjectModule& hello = add_module("HELLO.OBJ", "", "hello");
    ObjectModule& lib = add_module("LIB.OBJ", "lib/", "lib");
    // The hex byte packs alignment in its top three bits and the combine code in the next three.
    // 0xA9 is 101 010 01, alignment 5 and combine 2, printed as DWORD PUBLIC; 0x74 is 011 101 00,
    // alignment 3 and combine 5, printed as PARA STACK. The two numbers after it are offset and
    // length, so each segment here starts where the one before it in the same image ends: CONST at
    // 0x110 follows STACK at 0x10 with length 0x100.
    Segment& text = add_segment(hello, "_TEXT", "CODE", 0xA9, 0, 0x120);   // DWORD PUBLIC
    Segment& data = add_segment(hello, "_DATA", "DATA", 0x69, 0, 0x10);    // PARA PUBLIC
    Segment& stack = add_segment(hello, "STACK", "STACK", 0x74, 0x10, 0x100);  // PARA STACK
    add_segment(lib, "_TEXT", "CODE", 0x20, 0x120, 0x22);                 // BYTE PRIVATE
    // 0xE4 is 111 001 00, alignment 7 and combine 1. Neither code has a name in the map, so both
    // columns of the CONST row must be blanks of the usual width.
    Segment& konst = add_segment(lib, "CONST", "DATA", 0xE4, 0x110, 4);   // codes 7 and 1
    add_group(hello, "DGROUP", {&data, &stack});
    // A group that mixes code and data segments; the map gives it the type CODE. Its four members
    // also make the group listing wrap after three names.
    add_group(lib, "ALLSEG", {&text, &data, &stack, &konst});

    // The number after the name is the state: 0 is printed as UNDEFINED, 1 gets an address and 2
    // is printed as IMPORTED. Symbols in states 0 and 2 appear by name only, because they have no
    // address to sort by.
    Symbol& main = add_symbol("main", 1, kFrameCode, 0, &hello);
    add_symbol("Alpha", 1, kFrameData, 4, &hello);
    add_symbol("alpha", 1, kFrameData, 8, &hello);
    Symbol& printf_ = add_symbol("printf", 2, kFrameImported, 0);
    Symbol& missing = add_symbol("missing", 0, kFrameData, 0);
    add_symbol("ABSVAL", 1, kFrameAbsolute, 0x1234, &lib);
    Symbol& helper = add_symbol("helper", 1, kFrameCode, 0x120, &lib);
    // The trailing 1 makes this symbol local, so it must be in neither public section even though
    // it is defined and has a valid data address.
    add_symbol("local_x", 1, kFrameData, 0x110, &lib, 1);
    add_symbol("_Prelude", 1, kFrameCode, 0x10, &hello);
    add_symbol("_Stop", 1, kFrameCode, 0x20, &hello);
    // Shares offset 4 with Alpha to pin down the order of equal addresses: Alpha comes first,
    // although zed was added later. It must also stay the last symbol added, since the test of a
    // map that cannot be created expects it at the head of the unsorted list.
    add_symbol("zed", 1, kFrameData, 4, &lib);
    add_external(hello, printf_);
    add_external(hello, missing);
    add_external(hello, helper);
    add_external(lib, main);

    add_relocation(0x10, 1, 0);
    add_relocation(0x4, 0, 1);
    add_import_place(add_import("printf"), 0x21, 0, 1);
    // An import without any place that uses it, which the map marks as (Not Referenced).
    add_import("unused");
    add_export("main", 0, &main);
    add_export("PFX@helper", 4, &helper);
    // An export with no symbol behind it, printed as UNRESOLVED and not counted in the header
    // word, which stays at 2.
    add_export("gone");

    // 0x142 is the end of the last code segment: offset 0x120 plus length 0x22.
    set_header_word(kCodeImageLength, 0x142);
    set_header_word(kRelocationCount, 2);
    set_header_word(kImportCount, 1);
    set_header_word(kExportCount, 2);
    // Starts at one so that the closing line shows a count other than zero. Tests that expect a
    // further warning on this link must therefore look for 2.
    st.run.warning_count = 1;
  }
};

// Spaces and line ends count, as the test compares the whole file. The dependency rows end in a
// bare \n while the other lines end in \r\n. Names sort without regard to case and with the
// underscore ahead of the letters, so _Stop precedes ABSVAL, and Alpha precedes alpha. By address,
// data symbols come first, then code, then absolute ones, each run in rising order. Revision 2
// becomes the letter B in 4.01B, and the year 1996 is cut to 96.
const char kPlainMap[] =
    "Map file for module: ERVERMOD.KRX\r\n\r\n"
    "Version: 4.01B  (06\\03\\96)\r\n\r\n"
    "Start procedure: _Prelude\r\n"
    "Exit procedure: _Stop\r\n"
    "There is no procedure to check the module's unload status.\r\n"
    "\r\nDependent on the following modules being pre-loaded\r\n"
    "  BETA                            \n"
    "  ALPHA                           \n"
    "          2 module dependencies\r\n"
    "\r\nOther Data Files Inserted In This Module\r\n"
    "      Custom:  \r\n"
    "        Help:  \r\n"
    "     Message:  \r\n"
    "     Sharlib:  \r\n"
    "         XDC:  \r\n"
    "\r\nImport and Export Files Processed\r\n"
    "\r\nCode Segment Table\r\nStart    Length                   Name                 Class\r\n"
    "00000000 00000120  DWORD PUBLIC   _TEXT                CODE\r\n"
    "00000120 00000022  BYTE  PRIVATE  _TEXT                CODE\r\n"
    "\r\nData Segment Table\r\nStart    Length                   Name                 Class\r\n"
    "00000000 00000010  PARA  PUBLIC   _DATA                DATA\r\n"
    "00000010 00000100  PARA  STACK    STACK                STACK\r\n"
    "00000110 00000004                CONST                DATA\r\n"
    "\r\nGroups\r\n"
    "     ALLSEG               (Type CODE)\r\n"
    "          _TEXT                         _DATA                         STACK               \r\n"
    "          CONST               \r\n"
    "     DGROUP               (Type DATA)\r\n"
    "          _DATA                         STACK               \r\n"
    "\r\nPublics By Name\r\n"
    "  CODE 00000010 _Prelude                            (hello)\r\n"
    "  CODE 00000020 _Stop                               (hello)\r\n"
    "  ABS  00001234 ABSVAL                              (lib)\r\n"
    "  DATA 00002004 Alpha                               (hello)\r\n"
    "  DATA 00002008 alpha                               (hello)\r\n"
    "  CODE 00000120 helper                              (lib)\r\n"
    "  CODE 00000000 main                                (hello)\r\n"
    "                missing                          UNDEFINED\r\n"
    "                printf                           IMPORTED\r\n"
    "  DATA 00002004 zed                                 (lib)\r\n"
    "\r\nPublics By Address\r\n"
    "  DATA 00002004 Alpha                               (hello)\r\n"
    "  DATA 00002004 zed                                 (lib)\r\n"
    "  DATA 00002008 alpha                               (hello)\r\n"
    "  CODE 00000000 main                                (hello)\r\n"
    "  CODE 00000010 _Prelude                            (hello)\r\n"
    "  CODE 00000020 _Stop                               (hello)\r\n"
    "  CODE 00000120 helper                              (lib)\r\n"
    "  ABS  00001234 ABSVAL                              (lib)\r\n"
    "\r\nModule HELLO.OBJ(hello)\r\n"
    "  Segments:\r\n"
    "    _TEXT                00000000 00000120\r\n"
    "    _DATA                00002000 00000010\r\n"
    "    STACK                00002010 00000100\r\n"
    "  Groups:\r\n"
    "    DGROUP              \r\n"
    "  Externals:\r\n"
    "    printf                   missing                  helper                   \r\n"
    "\r\nModule lib/LIB.OBJ(lib)\r\n"
    "  Segments:\r\n"
    "    _TEXT                00000120 00000022\r\n"
    "    CONST                00002110 00000004\r\n"
    "\r\n"
    "  Groups:\r\n"
    "    ALLSEG              \r\n"
    "  Externals:\r\n"
    "    main                     \r\n"
    "\r\nRelocation Items\r\n"
    "          2 relocation items\r\n"
    "\r\nImport Items\r\n"
    "  unused                                           (Not Referenced)\r\n"
    "  printf                                          \r\n"
    "          1 import items\r\n"
    "\r\nExport Items\r\n"
    "  gone                                              UNRESOLVED\r\n"
    "  PFX@helper                                        CODE 00000120\r\n"
    "  main                                              CODE 00000000\r\n"
    "          2 export items\r\n"
    "\r\n0 Error(s).\r\n1 Warning(s).\r\n";

// Besides the text, this checks that a plain map prints nothing on the console and that
// output_name still holds the full path afterwards, although the title shows just the last part of
// it.
TEST(MapFile, PlainLinkGolden) {
  TempDir dir;
  PlainLink link;
  std::string console;
  link.st.run.console_capture = &console;
  link.st.settings.map_name = dir.file("PROG.MAP");
  write_map_file(link.st);
  EXPECT_EQ(test::read_file(dir.file("PROG.MAP")), kPlainMap);
  EXPECT_EQ(console, "");
  EXPECT_EQ(link.st.settings.output_name, "D:\\LINK\\MYSERVERMOD.KRX");
}

// FULLMAP, VERBOSE and HIDESYM, every kind of data file (one found in a
// directory far longer than a line), list files, module type 7. The hidden
// symbol "secret" is kept out of both public sections and out of the first
// module's externals (the first row loses its indent); the other two modules
// are skipped: one has no externals, the other only hidden ones.
struct FullLink : HandBuiltLink {
  // A default member initializer runs before the constructor body, so the body can already use the
  // string. It is a member because the test needs the same 1101 characters again to build the
  // expected Message line.
  std::string long_dir = std::string(1100, 'd') + "/";

  FullLink() {
    LinkSettings& s = st.settings;
    s.output_name = "out/PROG.KRX";
    s.version_revision = 3;  // no version line without major or minor
    s.start_name = "main";
    s.exit_name = "main";
    s.check_name = "_Check";
    // With this type the map shows load addresses: main at code offset 0 becomes F0000000, and
    // data_x at data offset 0x10 becomes 00102110. The segment tables and the export section still
    // show plain offsets, so the same main is CODE 00000000 among the exports.
    s.module_type = 7;
    s.data_start_offset = 0x100;
    s.full_map = true;
    s.verbose = true;
    s.custom_file = "CUSTOM.DAT";
    s.custom_search_path = "data/";
    s.help_file = "HELP.HLP";
    s.message_file = "MSG.MSG";
    s.message_search_path = long_dir;
    s.sharelib_file = "SHARED.KRX";
    s.sharelib_search_path = "lib/";
    s.xdc_file = "X.XDC";
    s.xdc_search_path = "";
    // Stamped data is listed newest first, with the name padded to eight characters inside the
    // quotes: STAMPA gets two blanks, LONGSTMP none.
    add_stamped("STAMPA", "A.BIN", "s/");
    add_stamped("LONGSTMP", "B.BIN");
    // The first argument sends the name to the import lines when true and to the export lines when
    // false. The import files come out newest first, IMP2.LST before defs/IMP1.LST.
    add_list_file(true, "defs/IMP1.LST");
    add_list_file(true, "IMP2.LST");
    add_list_file(false, "EXP.LST");
    hide("secret");

    ObjectModule& main_obj = add_module("MAIN.OBJ", "src/", "main");
    add_module("EMPTY.OBJ", "", "empty");
    ObjectModule& hid = add_module("HID.OBJ", "", "hid");
    add_segment(main_obj, "_TEXT", "CODE", 0xA9, 0, 0x1234);
    // 0xD8 is 110 110 00, alignment 6 and combine 6, printed as 4K and COMMON. The class name is
    // cut after 20 characters, to A_CLASS_NAME_LONGER_.
    add_segment(main_obj, "_DATA", "A_CLASS_NAME_LONGER_THAN_20", 0xD8, 0, 0x20);  // 4K COMMON

    Symbol& main = add_symbol("main", 1, kFrameCode, 0, &main_obj);
    Symbol& secret = add_symbol("secret", 1, kFrameCode, 0x40, &main_obj);
    add_symbol("data_x", 1, kFrameData, 0x10, &main_obj);
    add_symbol("_Check", 1, kFrameCode, 0x30, &main_obj);
    Symbol& puts = add_symbol("puts", 2, kFrameImported, 0);
    Symbol& helper = add_symbol("helper", 0, kFrameData, 0);
    Symbol& other = add_symbol("other", 0, kFrameData, 0);
    // The order matters: secret has to be first. A hidden name still uses up its place in the row
    // of three, so the first row holds only puts and helper, and other begins the second.
    for (Symbol* e : {&secret, &puts, &helper, &other}) add_external(main_obj, *e);
    add_external(hid, secret);

    add_relocation(0x10, 1, 0);
    add_relocation(0x20, 0, 1);
    // No place is added for this import, so it is listed as not referenced and left out of the
    // header count of 1.
    add_import("KRTS@neverused", 5);
    ImportItem& puts_import = add_import("puts");
    // The two places have opposite flags to cover both wordings: 0, 1 is listed as a relative
    // fixup in CODE, and 1, 0 as an absolute fixup in DATA. They are printed newest first, so DATA
    // 00000100 stands above CODE 00000021.
    add_import_place(puts_import, 0x21, 0, 1);
    add_import_place(puts_import, 0x100, 1, 0);
    add_export("main", 0, &main);

    set_header_word(kCodeImageLength, 0x1234);
    set_header_word(kRelocationCount, 2);
    set_header_word(kImportCount, 1);
    set_header_word(kExportCount, 1);
    st.run.error_count = 1;
  }
};

TEST(MapFile, FullMapWithHiddenSymbolsAndEveryDataFileGolden) {
  TempDir dir;
  FullLink link;
  std::string console;
  link.st.run.console_capture = &console;
  link.st.settings.map_name = dir.file("PROG.MAP");
  write_map_file(link.st);
  // Assembled at run time because the Message line contains long_dir. With full_map and verbose
  // set, the relocation and import sections list each place above their totals, where PlainLink
  // gets the totals alone.
  const std::string want =
      std::string(
          "Map file for module: PROG.KRX\r\n\r\n"
          "Start procedure: main\r\n"
          "Exit procedure: main\r\n"
          "Check unload status procedure: _Check\r\n"
          "\r\nOther Data Files Inserted In This Module\r\n"
          "      Custom:  data/CUSTOM.DAT\r\n"
          "        Help:  HELP.HLP\r\n"
          "     Message:  ") +
      link.long_dir +
      "MSG.MSG\r\n"
      "     Sharlib:  lib/SHARED.KRX\r\n"
      "         XDC:  X.XDC\r\n"
      " StampedData: \"LONGSTMP\" B.BIN\r\n"
      " StampedData: \"STAMPA  \" s/A.BIN\r\n"
      "\r\nImport and Export Files Processed\r\n"
      "      import:  IMP2.LST\r\n"
      "      import:  defs/IMP1.LST\r\n"
      "      export:  EXP.LST\r\n"
      "\r\nCode Segment Table\r\nStart    Length                   Name                 Class\r\n"
      "00000000 00001234  DWORD PUBLIC   _TEXT                CODE\r\n"
      "\r\nData Segment Table\r\nStart    Length                   Name                 Class\r\n"
      "00000000 00000020  4K    COMMON   _DATA                A_CLASS_NAME_LONGER_\r\n"
      "\r\nPublics By Name\r\n"
      "  CODE F0000030 _Check                              (main)\r\n"
      "  DATA 00102110 data_x                              (main)\r\n"
      "                helper                           UNDEFINED\r\n"
      "  CODE F0000000 main                                (main)\r\n"
      "                other                            UNDEFINED\r\n"
      "                puts                             IMPORTED\r\n"
      "\r\nPublics By Address\r\n"
      "  DATA 00102110 data_x                              (main)\r\n"
      "  CODE F0000000 main                                (main)\r\n"
      "  CODE F0000030 _Check                              (main)\r\n"
      "\r\nModule src/MAIN.OBJ(main)\r\n"
      "  Segments:\r\n"
      "    _TEXT                F0000000 00001234\r\n"
      "    _DATA                00102100 00000020\r\n"
      "\r\n"
      "  Groups:\r\n"
      "  Externals:\r\n"
      "puts                     helper                   \r\n"
      "    other                    \r\n"
      "\r\nRelocation Items\r\n"
      "DATA 00000020 (add CODE load base)\r\n"
      "CODE 00000010 (add DATA load base)\r\n"
      "          2 relocation items\r\n"
      "\r\nImport Items\r\n"
      "  puts                                            \r\n"
      "     DATA 00000100  Absolute Fixup\r\n"
      "     CODE 00000021  Relative Fixup\r\n"
      "  KRTS@neverused                                   (Not Referenced)\r\n"
      "          1 import items\r\n"
      "\r\nExport Items\r\n"
      "  main                                              CODE 00000000\r\n"
      "          1 export items\r\n"
      "\r\n1 Error(s).\r\n0 Warning(s).\r\n";
  EXPECT_EQ(test::read_file(dir.file("PROG.MAP")), want);
  // The message about secret comes twice, ahead of the module messages; leaving it out of the
  // externals of MAIN.OBJ and HID.OBJ adds no message. EMPTY.OBJ gets the same wording as HID.OBJ
  // although it has no externals to hide.
  EXPECT_EQ(console,
            "\r\nINFORMATION:  HIDESYM symbol excluded from MAP file:  secret\r\n\r\n"
            "\r\nINFORMATION:  HIDESYM symbol excluded from MAP file:  secret\r\n\r\n"
            "\r\nINFORMATION:  All symbols in the module were hidden.\r\n"
            "Map info skipped for module EMPTY.OBJ(empty)\r\n\r\n"
            "\r\nINFORMATION:  All symbols in the module were hidden.\r\n"
            "Map info skipped for module HID.OBJ(hid)\r\n\r\n");
  // Information changes no counter; the symbol list stays in address order.
  EXPECT_EQ(link.st.run.error_count, 1u);
  EXPECT_EQ(link.st.run.warning_count, 0u);
  // Writing the map reorders the symbol list itself. helper is undefined but has data frame and
  // offset 0, which puts it first; the imported puts goes last.
  EXPECT_EQ(link.st.tables.first_symbol->name, "helper");
  EXPECT_EQ(link.st.tables.last_symbol->name, "puts");
}

// Without VERBOSE the same link says nothing on the console.
TEST(MapFile, HiddenSymbolsAreSilentWithoutVerbose) {
  TempDir dir;
  FullLink link;
  std::string console;
  link.st.run.console_capture = &console;
  link.st.settings.verbose = false;
  link.st.settings.map_name = dir.file("PROG.MAP");
  write_map_file(link.st);
  EXPECT_EQ(console, "");
  // Silence must not mean that hiding is off: the name still has to be absent from the whole map.
  EXPECT_EQ(test::read_file(dir.file("PROG.MAP")).find("secret"), std::string::npos);
}

// Writes the map of `link` and gives its text.
std::string map_of(HandBuiltLink& link, const TempDir& dir) {
  // Replaces whatever map_name the link had. The TempDir must outlive the call, since the file is
  // written into it and read back from it.
  link.st.settings.map_name = dir.file("M.MAP");
  write_map_file(link.st);
  return test::read_file(dir.file("M.MAP"));
}

TEST(MapFile, TitleVersionAndCheckLines) {
  struct Case {
    const char* output_name;
    uint32_t major, minor, revision;
    std::string check;
    const char* want_start;
  };
  // The title keeps what follows the last backslash, slash or colon and only the last eight
  // characters before the extension, so MYSERVERMOD becomes ERVERMOD. The version line appears
  // once major or minor is not zero: 0, 0, 5 gives none, 0, 7, 0 gives 0.07. Revision 26 is the
  // letter Z, and revision 0 leaves a blank in its place, hence three spaces before that date.
  const Case cases[] = {
      {"D:\\LINK\\MYSERVERMOD.KRX", 0, 0, 5, "",
       "Map file for module: ERVERMOD.KRX\r\n\r\nStart procedure: s\r\nExit procedure: e\r\n"
       "There is no procedure to check the module's unload status.\r\n"},
      {"C:PROG.NAM", 0, 7, 0, "chk",
       "Map file for module: PROG.NAM\r\n\r\nVersion: 0.07   (12\\31\\05)\r\n\r\nStart procedure: s\r\n"
       "Exit procedure: e\r\nCheck unload status procedure: chk\r\n"},
      {"a/b/ABCDEFGHIJKL.KRX", 12, 0, 26, "",
       "Map file for module: EFGHIJKL.KRX\r\n\r\nVersion: 12.00Z  (12\\31\\05)\r\n\r\n"},
  };
  const std::string start_procedure = "s", exit_procedure = "e";
  // Each case has its own directory and link, so no setting or file carries over to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output_name);
    TempDir dir;
    HandBuiltLink link;
    LinkSettings& s = link.st.settings;
    s.output_name = c.output_name;
    s.version_major = c.major;
    s.version_minor = c.minor;
    s.version_revision = c.revision;
    s.date_year = 2005;
    s.date_month = 12;
    s.date_day = 31;
    // Whole strings copied in: GCC 12 at -O3 reports a false -Wrestrict
    // overlap when these are assigned from character pointers here.
    s.start_name = start_procedure;
    s.exit_name = exit_procedure;
    s.check_name = c.check;
    std::string map = map_of(link, dir);
    // Compares only as many characters as the case spells out. A map shorter than that yields a
    // shorter string and fails the comparison.
    EXPECT_EQ(map.substr(0, std::string(c.want_start).size()), c.want_start);
  }
}

// An empty link: only the sections that are always there.
TEST(MapFile, EmptyListsLeaveTheirSectionsOut) {
  TempDir dir;
  HandBuiltLink link;
  link.st.settings.output_name = "E.KRX";
  EXPECT_EQ(map_of(link, dir),
            "Map file for module: E.KRX\r\n\r\n"
            "Start procedure: \r\nExit procedure: \r\n"
            "There is no procedure to check the module's unload status.\r\n"
            "\r\nOther Data Files Inserted In This Module\r\n"
            "      Custom:  \r\n        Help:  \r\n     Message:  \r\n     Sharlib:  \r\n         XDC:  \r\n"
            "\r\nImport and Export Files Processed\r\n"
            "\r\n0 Error(s).\r\n0 Warning(s).\r\n");
}

// Rows of three in the module sections: segments get an empty line when
// their number is not a multiple of three, groups and externals end their
// last row; without HIDESYM a module with no externals is listed.
TEST(MapFile, ModuleSectionRows) {
  TempDir dir;
  HandBuiltLink link;
  ObjectModule& m = link.add_module("M.OBJ", "", "m");
  // Kept so that the groups below have a member to point to; which segment it is does not show in
  // the module section, where only group names are printed.
  std::vector<Segment*> segments;
  for (const char* name : {"S1", "S2", "S3"}) segments.push_back(&link.add_segment(m, name, "DATA", 0x69, 0, 1));
  // Four groups, one more than a row holds, so G4 goes on a second row that is closed as well. The
  // three segments above fill their count exactly and get no empty line.
  for (const char* name : {"G1", "G2", "G3", "G4"}) link.add_group(m, name, {segments[0]});
  ObjectModule& bare = link.add_module("BARE.OBJ", "", "bare");
  std::string map = map_of(link, dir);
  const std::string want =
      "\r\nModule M.OBJ(m)\r\n  Segments:\r\n"
      "    S1                   00000000 00000001\r\n"
      "    S2                   00000000 00000001\r\n"
      "    S3                   00000000 00000001\r\n"
      "  Groups:\r\n"
      "    G1                      G2                      G3                  \r\n"
      "    G4                  \r\n"
      "  Externals:\r\n"
      "\r\nModule BARE.OBJ(bare)\r\n  Segments:\r\n  Groups:\r\n  Externals:\r\n";
  // Looks for the module sections inside the map, so changes to the sections around them do not
  // break this test. On failure the whole map is printed.
  EXPECT_NE(map.find(want), std::string::npos) << map;
  (void)bare;
}

TEST(MapFile, MapThatCannotBeCreatedIsAnErrorAndTouchesNothing) {
  TempDir dir;
  PlainLink link;
  std::string console;
  link.st.run.console_capture = &console;
  link.st.settings.map_name = dir.file("NO/SUCH/DIR/PROG.MAP");
  // The call has to return normally here: the failed open is reported, counted and given exit
  // status 14, but no FatalStop is thrown, which would fail the test.
  write_map_file(link.st);
  EXPECT_EQ(console, "\r\nERROR: Can't open file " + link.st.settings.map_name + " (error = 6789).\r\n");
  EXPECT_EQ(link.st.run.error_count, 1u);
  EXPECT_EQ(link.st.run.exit_status, 14);
  EXPECT_EQ(link.st.out.fd, -1);
  EXPECT_EQ(link.st.settings.output_name, "D:\\LINK\\MYSERVERMOD.KRX");
  EXPECT_EQ(link.st.tables.first_symbol->name, "zed");  // not sorted either
}

// A write that fails names the map file, and the fatal report deletes the
// map, not the module file. The failure is a file size limit below the map.
TEST(MapFile, WriteFailureRemovesTheMapAndKeepsTheModule) {
  TempDir dir;
  PlainLink link;
  std::string console;
  link.st.run.console_capture = &console;
  link.st.settings.output_name = dir.file("PROG.KRX");
  test::write_file(link.st.settings.output_name, std::string("module bytes"));
  // Sets up the writer as it stands once the module file has been made, with open_output pointing
  // to it. A fatal stop at this moment would concern PROG.KRX; the test shows that during the map
  // it concerns PROG.MAP instead.
  link.st.out.name = link.st.settings.output_name;
  link.st.out.created = true;
  link.st.run.open_output = &link.st.out;
  link.st.settings.map_name = dir.file("PROG.MAP");

  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct rlimit small = saved;
  // Only the soft limit is lowered, so the process may raise it again without privileges. The map
  // is much longer than 256 bytes, so writing it is bound to hit the limit.
  small.rlim_cur = 256;
  // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write returns an error that the writer can report.
  void (*old_handler)(int) = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  // Stays 0 if nothing is thrown, so the later check for 10 also proves that the fatal stop took
  // place.
  int status = 0;
  try {
    write_map_file(link.st);
  } catch (const FatalStop& stop) {
    status = stop.status;
  }
  // The limit and the signal handling belong to the whole process, so both are put back before the
  // checks and before any other test writes a file.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);

  EXPECT_EQ(status, 10);
  EXPECT_EQ(console, "\r\nFATAL: Problem writing file " + link.st.settings.map_name + " (Error = -1).\r\n");
  EXPECT_FALSE(test::file_exists(dir.file("PROG.MAP")));
  EXPECT_EQ(test::read_file(dir.file("PROG.KRX")), "module bytes");
}

// After the map the writer is free again and the module file's name is back.
TEST(MapFile, WriterAndNameAreGivenBack) {
  TempDir dir;
  PlainLink link;
  link.st.settings.output_name = dir.file("PROG.KRX");
  link.st.out.name = link.st.settings.output_name;
  link.st.out.created = true;
  link.st.run.open_output = &link.st.out;
  link.st.settings.map_name = dir.file("PROG.MAP");
  write_map_file(link.st);
  EXPECT_EQ(link.st.out.fd, -1);
  EXPECT_FALSE(link.st.out.window_in_use);
  EXPECT_EQ(link.st.settings.output_name, dir.file("PROG.KRX"));
  EXPECT_EQ(link.st.out.name, dir.file("PROG.KRX"));
  // The same writer serves the map and the module, so its name and its created flag must describe
  // the module file again once the map is closed.
  EXPECT_TRUE(link.st.out.created);
  EXPECT_TRUE(test::file_exists(dir.file("PROG.MAP")));
}

// A map named like the module file is not written over it: the module
// stays, and the warning makes the run end with status 1. So too when no
// module is under the name (a link with errors has removed it): the map
// would otherwise be deleted with the module's name.
TEST(MapFile, MapNamedLikeTheModuleIsNotWritten) {
  for (bool module_on_disk : {true, false}) {
    SCOPED_TRACE(module_on_disk);
    TempDir dir;
    PlainLink link;
    std::string console;
    link.st.run.console_capture = &console;
    link.st.settings.output_name = dir.file("PROG.KRX");
    if (module_on_disk) test::write_file(link.st.settings.output_name, std::string("module bytes"));
    link.st.out.name = link.st.settings.output_name;
    link.st.out.created = true;
    link.st.run.open_output = &link.st.out;
    // The extra "/./" spells the same file differently, so comparing the two names as plain
    // strings would miss the match.
    link.st.settings.map_name = dir.path() + "/./PROG.KRX";
    write_map_file(link.st);
    EXPECT_EQ(console, "\r\nWARNING: The map file " + link.st.settings.map_name +
                           " is the module file; no map was written.\r\n");
    // One warning was already set by PlainLink; the refused map adds the second.
    EXPECT_EQ(link.st.run.warning_count, 2u);
    EXPECT_EQ(test::read_file(dir.file("PROG.KRX")), module_on_disk ? "module bytes" : "");
    // read_file gives an empty string for a missing file, so the text alone cannot tell a missing
    // module from an empty one. This check also shows that no file appears under the name when
    // there was none before.
    EXPECT_EQ(test::file_exists(dir.file("PROG.KRX")), module_on_disk);
  }
}

}  // namespace
}  // namespace doriduz
