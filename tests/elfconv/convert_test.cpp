// The converter in-process: what it refuses and what it says, the records it
// writes, and the command-line tool around it. Sources are compiled with gcc
// at test time, so the objects are the ones users will feed it.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "c_build.h"
#include "common/bytes.h"
#include "elfconv/elfconv.h"
#include "fixup/fixup.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using elfconv::Severity;
using test::TempDir;

// convert_elf takes a pointer and a length, so the string that read_file returns is copied into a
// byte vector.
std::vector<uint8_t> read_bytes(const std::string& path) {
  std::string s = test::read_file(path);
  return {s.begin(), s.end()};
}

// The byte buffer is gone once this returns, so the tests rely on the Conversion owning what they
// later read from it, such as the object bytes and the messages. The path is passed as the input's
// name.
elfconv::Conversion convert_file(const std::string& path) {
  std::vector<uint8_t> bytes = read_bytes(path);
  return elfconv::convert_elf(bytes.data(), bytes.size(), path);
}

// Compiles `source` as x.c in `dir` and converts x.o in-process.
elfconv::Conversion compile_and_convert(const TempDir& dir, const std::string& source,
                                        const std::string& flags = test::kModuleFlags) {
  test::ShellResult c = test::compile_c(dir.path(), "gcc", "x.c", source, flags);
  // EXPECT, not ASSERT: gtest's ASSERT macros return without a value and would not compile in a
  // function that returns a Conversion. After a failed compile the code goes on to convert
  // whatever x.o the directory holds.
  EXPECT_EQ(c.status, 0) << c.output;
  return convert_file(dir.file("x.o"));
}

// Offsets in messages depend on the compiler's code: "+0x1a" reads "+0x?".
std::string without_offsets(const std::string& text) {
  // The plus sign is part of the pattern, so only offsets after a section name are masked, and a
  // plain 0x number elsewhere in the message stays as it is.
  return std::regex_replace(text, std::regex("\\+0x[0-9a-f]+"), "+0x?");
}

// Only the last message counts, so notes or warnings before the error do not matter. The marker
// text makes a comparison fail readably when a conversion unexpectedly succeeds. The empty() test
// must come before back(), which is undefined on an empty vector.
std::string error_of(const elfconv::Conversion& c) {
  if (c.ok || c.messages.empty() || c.messages.back().severity != Severity::Error) return "(no error)";
  return without_offsets(c.messages.back().text);
}

TEST(ElfConvert, RefusesWhatAModuleCannotHoldAndSaysHowToAvoidIt) {
  const std::string plain = test::kModuleFlags;
  // 300 characters is over the limit of 255 that the expected message names, and the message must
  // quote the whole name uncut.
  const std::string long_name(300, 'n');
  struct Case {
    const char* what;
    std::string source;
    std::string flags;
    std::string message;
  };
  // Most rows add to the module flags or use them as they are. The COMMON row spells out its own
  // flags because it needs -fcommon without -malign-data=abi: int[16] is 64 bytes, so gcc raises
  // its alignment to 32 by preference, which is over the 16 allowed. The 64-bit row needs -m64 in
  // place of the 32-bit flags.
  const Case cases[] = {
      {"position-independent code", "extern int g; int f(void) { return g; }", plain + " -fpic",
       "relocation R_386_GOTPC at .text+0x? against _GLOBAL_OFFSET_TABLE_: position-independent code needs a "
       "global offset table, which a module does not have: compile with -fno-pic"},
      {"thread-local definition", "__thread int t; int f(void) { return t; }", plain,
       "section .tbss holds thread-local storage, which a module does not have: declare its variables without "
       "__thread or _Thread_local"},
      {"thread-local reference", "extern __thread int t; int f(void) { return t; }", plain,
       "relocation R_386_TLS_IE at .text+0x? against t: thread-local storage, which a module does not have: "
       "declare the variable without __thread or _Thread_local"},
      {"16-bit field", "__asm__(\".pushsection .data\\n.word ext16\\n.popsection\");", plain,
       "relocation R_386_16 at .data+0x? against ext16: a module has 32-bit fixups only, no 16-bit or 8-bit ones: "
       "compile with -m32, not -m16, and use 32-bit addresses"},
      {"8-bit self-relative field", "__asm__(\".pushsection .text\\n.byte 0xEB, near8 - . - 1\\n.popsection\");", plain,
       "relocation R_386_PC8 at .text+0x? against near8: a module has 32-bit fixups only, no 16-bit or 8-bit "
       "ones: compile with -m32, not -m16, and use 32-bit addresses"},
      {"COMMON symbol aligned beyond 16 bytes", "int shared_buffer[16];", "-m32 -O2 -ffreestanding -fno-pic -fcommon",
       "the symbol shared_buffer is a COMMON symbol (a tentative definition) that asks for 32-byte alignment, more "
       "than the 16 bytes the linker gives a communal name: compile with -malign-data=abi (gcc aligns arrays and "
       "structures of 32 bytes or more to 32 bytes by preference only), ask for less with __attribute__((aligned)), "
       "or compile with -fno-common"},
      {"weak undefined", "extern int hook(void) __attribute__((weak)); int f(void) { return hook ? hook() : 0; }",
       plain,
       "the symbol hook is an undefined weak symbol, which a module cannot leave unresolved: define it, import "
       "it, or drop __attribute__((weak))"},
      {"constructor", "int n; __attribute__((constructor)) static void init(void) { n = 1; }", plain,
       "section .init_array holds constructors or destructors, which a module never runs: drop "
       "__attribute__((constructor)) and __attribute__((destructor)) and call the code from the start and exit "
       "procedures"},
      {"64-bit object", "int f(void) { return 1; }", "-O2 -m64 -ffreestanding",
       "a 64-bit ELF object: compile with -m32"},
      {"name too long", "int " + long_name + "(void) { return 1; }", plain,
       "the name " + long_name +
           " has 300 characters, more than the 255 that object and module files hold: shorten it"},
      {"section of its own", "int x __attribute__((section(\"mysec\"))) = 1;", plain,
       "section mysec has no place in a module: put code in .text*, data in .data* or .rodata*, zeroed data in "
       ".bss*"},
      {"alignment beyond 4096", "int big __attribute__((aligned(8192))) = 1;", plain,
       "section .data asks for 8192-byte alignment, more than the 4096 bytes a module segment can have: ask for "
       "less with __attribute__((aligned))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each row, so that an x.o left by an earlier row cannot be converted in
    // place of one that failed to compile.
    TempDir dir;
    elfconv::Conversion r = compile_and_convert(dir, c.source, c.flags);
    EXPECT_FALSE(r.ok);
    // A refusal must leave no partial object behind that a caller could write out.
    EXPECT_TRUE(r.object.empty());
    EXPECT_EQ(error_of(r), c.message);
  }
}

// Files that are not 32-bit x86 relocatable objects, made from a real one by
// changing its header.
TEST(ElfConvert, RefusesForeignFiles) {
  TempDir dir;
  // ASSERT, because the rows below all patch this one object and mean nothing without it.
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "x.c", "int f(void) { return 1; }").status, 0);
  const std::vector<uint8_t> good = read_bytes(dir.file("x.o"));
  // `bytes` overwrites the good object from offset `at` on. The length of the file does not
  // change.
  struct Case {
    const char* what;
    size_t at;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // The offsets are those of the ELF header: 0 the magic, 4 the class, 5 the byte order, 16 the
  // file type and 18 the machine. The last two are 16-bit little-endian, so {62, 0} reads as
  // machine 62. Class 7 is neither 32-bit (1) nor 64-bit (2), so it is reported as damage and not
  // as a 64-bit object.
  const Case cases[] = {
      {"text file", 0, {'h', 'e', 'l', 'l', 'o'}, "not an ELF object file"},
      {"big-endian", 5, {2}, "a big-endian ELF object, not one for x86: compile for x86 with -m32"},
      {"executable", 16, {2, 0}, "an ELF file of type 2, not a relocatable object: compile with -c"},
      {"shared object", 16, {3, 0}, "an ELF file of type 3, not a relocatable object: compile with -c"},
      {"x86-64 machine", 18, {62, 0}, "an ELF object for machine 62, not for 32-bit x86: compile for x86 with -m32"},
      {"unknown class", 4, {7}, "damaged ELF object: ELF class 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row starts from a new copy. Otherwise the patches would pile up and a later row could
    // be refused for an earlier row's change.
    std::vector<uint8_t> bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.at));
    elfconv::Conversion r = elfconv::convert_elf(bytes.data(), bytes.size(), "x.o");
    EXPECT_EQ(error_of(r), c.message);
  }
  // A null pointer with length 0 must be turned down by the length, before a byte of the header is
  // read.
  elfconv::Conversion empty = elfconv::convert_elf(nullptr, 0, "x.o");
  EXPECT_EQ(error_of(empty), "not an ELF object file");
}

// An object that defines an absolute public and calls an undefined symbol
// of the same name (only a damaged or crafted file has both): the call
// would be bound to the absolute public, which the linker cannot reach
// self-relatively, so the converter refuses it as it refuses such a call
// through the absolute symbol itself.
TEST(ElfConvert, RefusesACallThroughAnExternalNamedLikeAnAbsolutePublic) {
  TempDir dir;
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "x.c",
                            "__asm__(\".globl absolute_target_b\\n.set absolute_target_b, 0x5000\");\n"
                            "extern int absolute_target_a(void);\n"
                            "int f(void) { return absolute_target_a() + 1; }\n")
                .status,
            0);
  // The unpatched object has to convert first. That shows the absolute public and the external
  // call are each accepted by themselves, so the refusal further down comes from the two names
  // being equal.
  std::vector<uint8_t> bytes = read_bytes(dir.file("x.o"));
  elfconv::Conversion plain = elfconv::convert_elf(bytes.data(), bytes.size(), "x.o");
  EXPECT_TRUE(plain.ok) << error_of(plain);
  // The absolute public takes the called name.
  const std::string from("absolute_target_b");
  // The compiler cannot produce this clash from source, so the name is changed in the object's
  // bytes, where the symbol's name is stored as plain text.
  auto at = std::search(bytes.begin(), bytes.end(), from.begin(), from.end());
  ASSERT_NE(at, bytes.end());
  // Both names have 17 characters and differ in the last one, so changing the byte at index 16
  // makes them equal without moving anything: string offsets, section sizes and the symbol table
  // stay valid.
  at[from.size() - 1] = 'a';
  elfconv::Conversion r = elfconv::convert_elf(bytes.data(), bytes.size(), "x.o");
  EXPECT_EQ(error_of(r),
            "relocation R_386_PC32 at .text+0x? against absolute_target_a: a self-relative reference to an absolute "
            "symbol, which the linker refuses");
}

// The first and third names share the 31 characters "the_shared_counter_of_this_modu". The second
// name is only 30 characters long and ends before that "u", so it differs from both under a limit
// of 31. The clash is between a name defined here and one only referenced, so both kinds must be
// compared.
TEST(ElfConvert, WarnsOfNamesThatAgreeUnderTheDefaultNamelen) {
  TempDir dir;
  elfconv::Conversion r = compile_and_convert(dir,
                                              "int the_shared_counter_of_this_module_first;\n"
                                              "int the_shared_counter_of_this_mod;\n"
                                              "extern int the_shared_counter_of_this_module_third(void);\n"
                                              "int f(void) { return the_shared_counter_of_this_module_third(); }\n");
  ASSERT_TRUE(r.ok) << error_of(r);
  // Exactly one message: the 30-character name must not be reported along with the real pair.
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].severity, Severity::Warning);
  EXPECT_EQ(r.messages[0].text,
            "the names the_shared_counter_of_this_module_first and the_shared_counter_of_this_module_third agree in "
            "their first 31 characters, so the linker takes them for one name under its default NAMELEN 31: rename "
            "one, or put NAMELEN 0 in the definition file");
}

TEST(ElfConvert, DropsUnwindTablesAndDebugInformationWithOneNote) {
  TempDir dir;
  elfconv::Conversion r =
      compile_and_convert(dir, "int f(int x) { return x + 1; }", "-m32 -O2 -g -ffreestanding -fno-pic -fno-common");
  ASSERT_TRUE(r.ok) << error_of(r);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].severity, Severity::Note);
  // Which .debug_ sections gcc writes varies with its version, so the pattern takes one or more of
  // them and fixes only that .eh_frame closes the list. regex_match has to cover the whole text,
  // so nothing may follow the sentence.
  EXPECT_TRUE(std::regex_match(
      r.messages[0].text,
      std::regex("dropped (\\.debug_[a-z_]+, )+\\.eh_frame: a module carries no unwind tables or debug information")))
      << r.messages[0].text;
}

// The records of a converted object: lengths and checksums hold, data
// records carry at most 1024 bytes, and every fixup lies inside the data
// record just before its FIXUPP record, as the linker applies them.
TEST(ElfConvert, WritesRecordsTheLinkerCanApply) {
  TempDir dir;
  // The packed 1022-byte pad puts the pointers off a 4-byte boundary: p[0] fills bytes 1022 to
  // 1025 of table, across byte 1024. Cutting the data blindly every 1024 bytes could therefore
  // split a pointer that needs a fixup.
  std::string source =
      "int a = 1;\n"
      "struct __attribute__((packed)) { char pad[1022]; int *p[600]; } table = {{0}, {&a, &a, &a}};\n"
      "int *q[300] = {&a};\n";
  // Makes the seven functions set3, set100, set197 and so on up to set585. Their stores add fixups
  // in the code, with targets spread over the whole table.
  for (int i = 3; i < 600; i += 97)
    source += "void set" + std::to_string(i) + "(void) { table.p[" + std::to_string(i) + "] = &a; }\n";
  elfconv::Conversion r = compile_and_convert(dir, source + "int f(void) { return *q[0]; }\n");
  ASSERT_TRUE(r.ok) << error_of(r);
  std::vector<OmfRecord> records;
  std::string why;
  ASSERT_TRUE(test::read_records(r.object, records, why)) << why;
  ASSERT_GE(records.size(), 3u);
  EXPECT_EQ(records.front().header.type, omf::THEADR);
  // The body of THEADR starts with the length byte of the name, which the + 1 skips. The name
  // expected is that of the C source, not of the x.o handed to the converter.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(records.front().body) + 1, 3), "x.c");
  EXPECT_EQ(records.back().header.type, omf::MODEND32);
  size_t data_bytes = 0, fixups = 0, last_data = 0;
  for (size_t i = 0; i < records.size(); ++i) {
    const OmfRecord& rec = records[i];
    RecordCursor body(rec.body, rec.header.body_length());
    if (rec.header.type == omf::LEDATA32) {
      uint16_t segment;
      uint32_t offset;
      ASSERT_TRUE(body.take_index(segment) && body.take_le32(offset));
      // Once the segment index and the 32-bit offset are taken, what is left in the record is the
      // data itself. The length is kept for the fixups of the record that follows.
      last_data = body.left();
      EXPECT_LE(last_data, 1024u);
      data_bytes += last_data;
    } else if (rec.header.type == omf::FIXUPP32) {
      // last_data describes the latest data record, so the bounds check below holds only if that
      // record comes directly before this one.
      ASSERT_EQ(records[i - 1].header.type, omf::LEDATA32) << "a FIXUPP record follows its data record";
      while (!body.done()) {
        FixupFields f;
        ASSERT_TRUE(read_fixup_fields(body, true, f));
        EXPECT_EQ(f.head.location, 9) << "a 32-bit offset";
        EXPECT_FALSE(f.head.frame_by_thread || f.head.target_by_thread);
        EXPECT_EQ(f.head.frame, 5) << "the target's own frame";
        EXPECT_TRUE(f.head.target == 0 || f.head.target == 2) << "a segment or an external, never a group";
        // data_offset is where the 4-byte field starts, so start plus 4 may not pass the end: in a
        // full record of 1024 bytes the last possible start is 1020. A pointer that would cross
        // the end has to go whole into the next record.
        EXPECT_LE(f.head.data_offset + 4u, last_data) << "the field lies in its data record";
        ++fixups;
      }
    }
  }
  // The sum is a, the pad, 600 pointers of 4 bytes and 300 pointers of 4 bytes, 4626 in all. It is
  // a lower bound, since code and alignment add more. The count of fixups is a lower bound too.
  EXPECT_GE(data_bytes, 4u + 1022 + 2400 + 1200);
  EXPECT_GE(fixups, 1u + 3 + 1 + 6);
}

// A C file with nothing to place still makes a module the linker takes as a
// 386 module (found by fuzzing: it was refused with "not a 386 object
// module", since such an object had no 32-bit record before its MODEND).
TEST(ElfConvert, FileWithNothingToPlaceLinks) {
  // An extern that is declared but not used leaves no symbol in the object, so the second source
  // is as empty for the converter as the first.
  for (const char* source : {"", "extern int elsewhere;\n", "static int unused(void) { return 1; }\n"}) {
    SCOPED_TRACE(source);
    TempDir dir;
    elfconv::Conversion empty = compile_and_convert(dir, source);
    ASSERT_TRUE(empty.ok) << error_of(empty);
    test::write_file(dir.file("EMPTY.OBJ"), empty.object);
    // This compile overwrites x.c and x.o in the same directory. The empty module is not affected,
    // as it has already been converted and written as EMPTY.OBJ.
    elfconv::Conversion main = compile_and_convert(dir, "int _Prelude(void) { return 0; }\nvoid _Stop(void) {}\n");
    ASSERT_TRUE(main.ok) << error_of(main);
    test::write_file(dir.file("MAIN.OBJ"), main.object);
    // INPUT gives the names without an extension; they stand for the MAIN.OBJ and EMPTY.OBJ
    // written above.
    test::write_file(dir.file("LINK.DEF"), "DESCRIPTION \"Empty\"\r\nOUTPUT OUT\r\nINPUT MAIN EMPTY\r\n");
    test::RunResult link = test::link_in_process(dir.path(), "LINK.DEF");
    EXPECT_EQ(link.status, 0) << link.console;
  }
}

// What a converted module declares and defines, read back from its records:
// the external table (EXTDEF, LEXTDEF and COMDEF share one numbering), the
// weak-extern pairs, the publics and local publics, and the externals its
// fixups name.
struct ModuleTables {
  struct External {
    uint8_t record;  // EXTDEF, LEXTDEF or COMDEF
    std::string name;
    uint32_t size = 0;        // COMDEF: the communal size
    std::vector<uint8_t> size_bytes;  // COMDEF: the size as written
  };
  struct Public {
    uint8_t record;  // PUBDEF32 or LPUBDEF32
    std::string name;
    uint16_t segment;
    uint32_t offset;
  };
  std::vector<External> externals;  // by index - 1
  // Pairs of external indexes, the weak name first and its default second. Both count from 1 and
  // are looked up with external().
  std::vector<std::pair<uint16_t, uint16_t>> weak;
  std::vector<Public> publics;
  // One entry for each fixup against an external, in record order and with repeats kept, so that
  // tests can count how often a name is referenced.
  std::vector<uint16_t> fixup_externals;
  // Counts the fixups whose target is not an external. Tests expect 0 here when the references
  // must go by name.
  size_t fixup_segments = 0;

  // Indexes start at 1. Index 0 wraps to a huge unsigned value, so at() throws for it as it does
  // for an index past the end.
  const External& external(uint16_t index) const { return externals.at(index - 1u); }
  // Returns the first public of that name, or null if there is none. The pointer goes stale when
  // publics grows.
  const Public* find_public(const std::string& name) const {
    for (const Public& p : publics)
      if (p.name == name) return &p;
    return nullptr;
  }
};

// Adds to `t` without clearing it, so pass a new one. It returns void because the ASSERT macros
// need that, and a failed ASSERT leaves only this function: callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to stop as well.
void read_tables(const std::vector<uint8_t>& object, ModuleTables& t) {
  std::vector<OmfRecord> records;
  std::string why;
  ASSERT_TRUE(test::read_records(object, records, why)) << why;
  for (const OmfRecord& rec : records) {
    const uint8_t type = rec.header.type;
    RecordCursor body(rec.body, rec.header.body_length());
    std::string_view name;
    uint16_t index;
    // The three record types share one branch because the position in `externals` must equal the
    // shared index less 1. Entries have to be appended in the order of the records, whatever their
    // type.
    if (type == omf::EXTDEF || type == omf::LEXTDEF || type == omf::COMDEF) {
      while (!body.done()) {
        ASSERT_TRUE(body.take_name(name) && body.take_index(index)) << "entry " << t.externals.size() + 1;
        EXPECT_EQ(index, 0) << name;
        ModuleTables::External x{type, std::string(name), 0, {}};
        if (type == omf::COMDEF) {
          uint8_t data_type, lead;
          ASSERT_TRUE(body.take_u8(data_type) && body.take_u8(lead)) << name;
          EXPECT_EQ(data_type, 0x62) << name << ": near";
          x.size_bytes.push_back(lead);
          // A lead byte up to 0x80 is the size itself. 0x81, 0x84 and 0x88 announce 2, 3 and 4
          // size bytes after it, and 99 marks a lead byte that is not valid.
          const size_t more = lead <= 0x80 ? 0 : lead == 0x81 ? 2 : lead == 0x84 ? 3 : lead == 0x88 ? 4 : 99;
          ASSERT_NE(more, 99u) << name << ": size lead byte " << int{lead};
          x.size = more ? 0 : lead;
          for (size_t i = 0; i < more; ++i) {
            uint8_t b;
            ASSERT_TRUE(body.take_u8(b)) << name;
            x.size_bytes.push_back(b);
            // The size bytes come lowest first: 0x81 0x90 0x01 gives 0x90 + 0x01 * 256 = 400. The
            // lead byte is not part of the sum, which is why the size starts from 0 when more
            // bytes follow.
            x.size |= uint32_t{b} << (8 * i);
          }
        }
        t.externals.push_back(x);
      }
    } else if (type == omf::COMENT && rec.header.body_length() >= 2 && rec.body[1] == 0xA8) {
      // The first two bytes are the comment's type and its class, 0xA8 for weak externals. The
      // index pairs start at the third byte.
      EXPECT_EQ(rec.body[0], 0x80);
      RecordCursor pairs(rec.body + 2, rec.header.body_length() - 2u);
      while (!pairs.done()) {
        uint16_t weak, fallback;
        ASSERT_TRUE(pairs.take_index(weak) && pairs.take_index(fallback));
        t.weak.emplace_back(weak, fallback);
      }
    } else if (type == omf::PUBDEF32 || type == omf::LPUBDEF32) {
      uint16_t group, segment, frame;
      ASSERT_TRUE(body.take_index(group) && body.take_index(segment));
      // With segment index 0 the public is absolute, and a 16-bit frame number comes before the
      // names. It is read only to step over it; left in place, it would be taken for the start of
      // the first name.
      if (segment == 0) {
        ASSERT_TRUE(body.take_le16(frame));
      }
      while (!body.done()) {
        uint32_t offset;
        ASSERT_TRUE(body.take_name(name) && body.take_le32(offset) && body.take_index(index));
        t.publics.push_back({type, std::string(name), segment, offset});
      }
    } else if (type == omf::FIXUPP32) {
      while (!body.done()) {
        FixupFields f;
        ASSERT_TRUE(read_fixup_fields(body, true, f));
        // Target method 2 means an external, and only then is target_datum an external index.
        if (f.head.target == 2) t.fixup_externals.push_back(f.target_datum);
        else ++t.fixup_segments;
      }
    }
  }
  // Checked after all records are read, when the external table is complete. From here on
  // external() cannot throw for an index in fixup_externals.
  for (uint16_t x : t.fixup_externals) ASSERT_TRUE(x >= 1 && x <= t.externals.size()) << "fixup to external " << x;
}

// COMMON symbols become communal names of their size, in any of the size's
// encodings; an ELF alignment up to 16 bytes that the size alone would not
// give rounds the size up to a multiple of it. References reach the
// communal name by its external index, counted with the EXTDEFs.
TEST(ElfConvert, CommonSymbolsBecomeCommunalNames) {
  // -malign-data=abi keeps gcc from raising arrays such as the 400-byte table to 32-byte
  // alignment, which the converter refuses for a COMMON symbol.
  const std::string flags = std::string(test::kModuleFlags) + " -fcommon -malign-data=abi";
  struct Case {
    const char* declaration;
    uint32_t size;
    std::vector<uint8_t> size_bytes;
  };
  // The sizes sit on the edges of the encodings: 128 still fits in the single byte 0x80, while 129
  // needs the lead byte 0x81 and then 0x81 0x00. The last two rows show the rounding: one byte
  // aligned to 16 becomes 16, and the structure, 12 bytes on 32-bit x86, becomes 16 when aligned
  // to 8.
  const Case cases[] = {
      {"int counter;", 4, {4}},
      {"char odd[3];", 3, {3}},
      {"char edge[128];", 128, {0x80}},
      {"char past[129];", 129, {0x81, 0x81, 0x00}},
      {"int table[100];", 400, {0x81, 0x90, 0x01}},
      {"char wide[65536];", 65536, {0x84, 0x00, 0x00, 0x01}},
      {"char huge[0x1000000];", 0x1000000, {0x88, 0x00, 0x00, 0x00, 0x01}},
      {"char aligned_byte __attribute__((aligned(16)));", 16, {16}},
      {"struct { double d; int i; } mixed __attribute__((aligned(8)));", 16, {16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    TempDir dir;
    elfconv::Conversion r = compile_and_convert(dir, c.declaration, flags);
    ASSERT_TRUE(r.ok) << error_of(r);
    ModuleTables t;
    ASSERT_NO_FATAL_FAILURE(read_tables(r.object, t));
    ASSERT_EQ(t.externals.size(), 1u);
    EXPECT_EQ(t.externals[0].record, omf::COMDEF);
    EXPECT_EQ(t.externals[0].size, c.size);
    // Comparing the bytes as well as the value pins the shortest encoding; a longer form of the
    // same size would pass the check above.
    EXPECT_EQ(t.externals[0].size_bytes, c.size_bytes);
    EXPECT_TRUE(t.publics.empty());
    EXPECT_TRUE(r.publics.empty()) << "a communal name is no dictionary entry";
  }

  TempDir dir;
  elfconv::Conversion r = compile_and_convert(dir,
                                              "extern int before;\n"
                                              "int counter;\n"
                                              "int *address(void) { return &counter; }\n"
                                              "int sum(void) { return before + counter; }\n",
                                              flags);
  ASSERT_TRUE(r.ok) << error_of(r);
  ModuleTables t;
  ASSERT_NO_FATAL_FAILURE(read_tables(r.object, t));
  ASSERT_EQ(t.externals.size(), 2u);
  std::map<std::string, int> uses;
  for (uint16_t x : t.fixup_externals) {
    ++uses[t.external(x).name];
    // This holds only if COMDEF entries are counted in the same numbering as EXTDEF entries. With
    // separate numbering the index of one name would lead to the other.
    EXPECT_EQ(t.external(x).record, t.external(x).name == "counter" ? omf::COMDEF : omf::EXTDEF);
  }
  // address() refers to counter once, and sum() refers to before and counter once each.
  EXPECT_EQ(uses, (std::map<std::string, int>{{"before", 1}, {"counter", 2}}));
  // A fixup against a segment would mean that counter had been given a place of its own in this
  // module instead of being left to the linker.
  EXPECT_EQ(t.fixup_segments, 0u);
}

// A weak definition is a local public of its own name, reached by a local
// external, and the default of a weak external of the global name; the
// module's own references go through the global name, and the dictionary
// does not list it.
TEST(ElfConvert, WeakDefinitionsBecomeWeakExternalsWithLocalDefaults) {
  TempDir dir;
  // -fcommon turns counter_total into a COMDEF entry, so the indexes in the weak pairs must be
  // right with all three kinds of external in the table.
  elfconv::Conversion r = compile_and_convert(dir,
                                              "int counter_total;\n"
                                              "extern int elsewhere(void);\n"
                                              "__attribute__((weak)) int hook(void) { return 7; }\n"
                                              "__attribute__((weak)) int level = 3;\n"
                                              "int use(void) { return hook() + level + elsewhere() + counter_total; }\n",
                                              std::string(test::kModuleFlags) + " -fcommon");
  ASSERT_TRUE(r.ok) << error_of(r);
  EXPECT_EQ(r.publics, std::vector<std::string>{"use"});
  ModuleTables t;
  ASSERT_NO_FATAL_FAILURE(read_tables(r.object, t));

  ASSERT_EQ(t.weak.size(), 2u);
  std::set<std::string> weak_names;
  for (auto [weak, fallback] : t.weak) {
    const auto& global = t.external(weak);
    const auto& local = t.external(fallback);
    SCOPED_TRACE(global.name);
    EXPECT_EQ(global.record, omf::EXTDEF);
    EXPECT_EQ(local.record, omf::LEXTDEF);
    // The two externals have the same name, so only the record type tells the global one from the
    // local one.
    EXPECT_EQ(local.name, global.name);
    const ModuleTables::Public* p = t.find_public(global.name);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->record, omf::LPUBDEF32);
    // Segment 0 would make it an absolute public, with no place in the module's code or data.
    EXPECT_NE(p->segment, 0) << "defined in a segment";
    weak_names.insert(global.name);
  }
  EXPECT_EQ(weak_names, (std::set<std::string>{"hook", "level"}));
  ASSERT_NE(t.find_public("use"), nullptr);
  EXPECT_EQ(t.find_public("use")->record, omf::PUBDEF32);
  EXPECT_NE(t.find_public("hook")->segment, t.find_public("level")->segment) << "code and data";

  std::map<std::string, int> uses;
  for (uint16_t x : t.fixup_externals) {
    ++uses[t.external(x).name];
    // A reference through the LEXTDEF entry would tie this module to its own default, even when
    // another module supplies the global name.
    EXPECT_NE(t.external(x).record, omf::LEXTDEF) << t.external(x).name << ": referenced by its global name";
  }
  EXPECT_EQ(uses, (std::map<std::string, int>{{"hook", 1}, {"level", 1}, {"elsewhere", 1}, {"counter_total", 1}}));
  EXPECT_EQ(t.fixup_segments, 0u) << "no reference bound to the local definition";
}

// The directory is dropped, a final .o is replaced by .OBJ and the rest is put in upper case. Only
// the last extension goes, so Main.c.o keeps its ".C", and a name without an extension just gains
// .OBJ.
TEST(ElfConvert, DefaultOutputName) {
  const std::pair<const char*, const char*> cases[] = {
      {"counter.o", "COUNTER.OBJ"}, {"src/Main.c.o", "MAIN.C.OBJ"}, {"/tmp/plain", "PLAIN.OBJ"}};
  for (auto [in, out] : cases) EXPECT_EQ(elfconv::default_output_name(in), out) << in;
}

// The tool: default output name, -o, messages on standard error with the
// input's name, exit statuses, and nothing written on a refusal.
TEST(Elf2omfTool, ConvertsAndReports) {
  TempDir dir;
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "good.c", "int f(void) { return 1; }").status, 0);
  // gcc accepts this source, so the failure reported further down comes from the converter and not
  // from the compile.
  ASSERT_EQ(test::compile_c(dir.path(), "gcc", "bad.c", "int x __attribute__((section(\"mysec\"))) = 1;").status, 0);
  test::ShellResult r = test::run_elf2omf(dir.path(), "good.o");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(test::file_exists(dir.file("GOOD.OBJ")));
  r = test::run_elf2omf(dir.path(), "good.o -o other.obj");
  EXPECT_EQ(r.status, 0);
  // Equal bytes show that the name of the output file does not find its way into the object.
  EXPECT_EQ(test::read_file(dir.file("other.obj")), test::read_file(dir.file("GOOD.OBJ")));

  r = test::run_elf2omf(dir.path(), "bad.o");
  // The exit statuses are kept apart: 0 for success, 1 for an input the converter refuses, 2 for a
  // wrong command line and 3 for a file that cannot be read.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output,
            "elf2omf: bad.o: error: section mysec has no place in a module: put code in .text*, data in .data* or "
            ".rodata*, zeroed data in .bss*\n");
  EXPECT_FALSE(test::file_exists(dir.file("BAD.OBJ")));

  r = test::run_elf2omf(dir.path(), "");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output,
            "usage: elf2omf [-q] IN.o [-o OUT.OBJ]\n"
            "       elf2omf [-q] IN.a [-o OUT.LIB]\n"
            "       elf2omf [-q] -o OUT.LIB IN.a|IN.o ...\n");
  // An -o with no name after it is a usage error, although good.o by itself would convert.
  EXPECT_EQ(test::run_elf2omf(dir.path(), "good.o -o").status, 2);
  r = test::run_elf2omf(dir.path(), "missing.o");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.output, "elf2omf: missing.o: error: cannot read the file\n");
}

}  // namespace
}  // namespace doriduz
