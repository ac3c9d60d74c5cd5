// The map file, byte for byte, for link states put together by hand.
#include <gtest/gtest.h>

#include <string>

#include "driver/diagnostics.h"
#include "mapfile/mapfile.h"
#include "support/hand_built_link.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::HandBuiltLink;
using test::TempDir;

constexpr size_t kCodeImageLength = 46;
constexpr size_t kRelocationCount = 82;
constexpr size_t kImportCount = 90;
constexpr size_t kExportCount = 98;

// Two modules with three and two segments, two groups, publics of every
// state and kind (one local, one absolute, two names equal but for case,
// two data symbols at the same address), relocations, imports and exports
// with their counts from the header. Module type 0: data shown at DATASTART.
struct PlainLink : HandBuiltLink {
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
    s.data_start_offset = 0x2000;
    add_dependency("ALPHA");
    add_dependency("BETA");

    ObjectModule& hello = add_module("HELLO.OBJ", "", "hello");
    ObjectModule& lib = add_module("LIB.OBJ", "lib/", "lib");
    Segment& text = add_segment(hello, "_TEXT", "CODE", 0xA9, 0, 0x120);   // DWORD PUBLIC
    Segment& data = add_segment(hello, "_DATA", "DATA", 0x69, 0, 0x10);    // PARA PUBLIC
    Segment& stack = add_segment(hello, "STACK", "STACK", 0x74, 0x10, 0x100);  // PARA STACK
    add_segment(lib, "_TEXT", "CODE", 0x20, 0x120, 0x22);                 // BYTE PRIVATE
    Segment& konst = add_segment(lib, "CONST", "DATA", 0xE4, 0x110, 4);   // codes 7 and 1
    add_group(hello, "DGROUP", {&data, &stack});
    add_group(lib, "ALLSEG", {&text, &data, &stack, &konst});

    Symbol& main = add_symbol("main", 1, kFrameCode, 0, &hello);
    add_symbol("Alpha", 1, kFrameData, 4, &hello);
    add_symbol("alpha", 1, kFrameData, 8, &hello);
    Symbol& printf_ = add_symbol("printf", 2, kFrameImported, 0);
    Symbol& missing = add_symbol("missing", 0, kFrameData, 0);
    add_symbol("ABSVAL", 1, kFrameAbsolute, 0x1234, &lib);
    Symbol& helper = add_symbol("helper", 1, kFrameCode, 0x120, &lib);
    add_symbol("local_x", 1, kFrameData, 0x110, &lib, 1);
    add_symbol("_Prelude", 1, kFrameCode, 0x10, &hello);
    add_symbol("_Stop", 1, kFrameCode, 0x20, &hello);
    add_symbol("zed", 1, kFrameData, 4, &lib);
    add_external(hello, printf_);
    add_external(hello, missing);
    add_external(hello, helper);
    add_external(lib, main);

    add_relocation(0x10, 1, 0);
    add_relocation(0x4, 0, 1);
    add_import_place(add_import("printf"), 0x21, 0, 1);
    add_import("unused");
    add_export("main", 0, &main);
    add_export("PFX@helper", 4, &helper);
    add_export("gone");

    set_header_word(kCodeImageLength, 0x142);
    set_header_word(kRelocationCount, 2);
    set_header_word(kImportCount, 1);
    set_header_word(kExportCount, 2);
    st.run.warning_count = 1;
  }
};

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

}  // namespace
}  // namespace doriduz
