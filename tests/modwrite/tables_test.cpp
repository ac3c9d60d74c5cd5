// The relocation, import, export and dependency tables: their words, their
// order, and their places back to back behind the data image.
#include <gtest/gtest.h>

#include "module_file_fixture.h"

namespace doriduz {
namespace {

using test::counted;
using test::fatal_status;
using test::le32_bytes;
using test::ModuleFileFixture;

// Header 310 bytes, code image 0x40, data image 0x200: the tables begin at
// 310 + 0x240 = 886.
constexpr uint32_t kTablesStart = 886;

// Lays out a module with fixed settings and image sizes, so that kTablesStart holds for the tests
// below. A test fills the lists first, then calls lay_out, then write_tables, and last reads the
// bytes back through tables().
struct TablesFixture : ModuleFileFixture {
  TablesFixture() { default_header_settings(); }
  void lay_out() {
    // Without the clear, the exact comparisons of the console in the tests would also see what the
    // layout step printed, not just the messages of the table writers.
    lay_out_images();
    console.clear();  // the version line
  }
  // The base name is spelled out because the lay_out above, which takes no arguments, hides the
  // one that takes the two sizes.
  void lay_out_images() { ModuleFileFixture::lay_out(0x40, 0x200); }
  // Everything behind the data image, once written and closed.
  std::string tables() {
    // Small writes may still sit in the write-behind window, so the file is complete on disk only
    // after closing. Nothing more can be written through the fixture after this call.
    close_output(st);
    std::string f = file();
    // substr throws when its start lies beyond the end of the string, so a file that stops short
    // of the tables gives an empty string instead.
    return f.size() > kTablesStart ? f.substr(kTablesStart) : std::string();
  }
};

TEST(ModuleTables, FourTablesLieBackToBackInListOrder) {
  TablesFixture f;
  // Relocations, oldest first: a data place with a code target, a code
  // place with a data target, a data place whose target is a group without
  // segments.
  f.add_relocation(0x100, kFrameCode, kFrameData);
  f.add_relocation(0x44, kFrameData, kFrameCode);
  f.add_relocation(0x80, kFrameNone, kFrameData);
  // Imports: "first" with one self-relative data place; "unused" never
  // referenced; "printf" with an absolute code place at 0x10 and a later
  // self-relative one at 0x20.
  ImportItem& first = f.add_import("first");
  f.add_place(first, 0x8, 0, kFrameData);
  f.add_import("unused");
  ImportItem& printf_item = f.add_import("printf");
  f.add_place(printf_item, 0x10, 1, kFrameCode);
  f.add_place(printf_item, 0x20, 0, kFrameCode);
  f.add_symbol("entry", 1, kFrameCode, 0x30);
  f.add_symbol("table", 1, kFrameData, 0x10);
  f.add_export("entry");
  f.add_export("table");
  for (const char* name : {"ALPHA", "BETA", "GAMMA"}) f.add_dependency(name);
  f.lay_out();
  f.write_tables();

  // The last relocation added comes out first. Bit 30 marks a place in the code image; bit 31 is
  // set when the target is code or a group without segments, and clear for a data target. So 0x44
  // in code with a data target becomes 0x40000044.
  const std::string relocations = le32_bytes(0x80000080) + le32_bytes(0x40000044) + le32_bytes(0x80000100);
  // An import record is the counted name, the number of places, then one word per place, with both
  // imports and places newest first. Here bit 31 means absolute and bit 30 a code place: 0x10
  // becomes 0xC0000010, while the self-relative data place 0x8 carries no flag.
  const std::string imports = counted("printf") + le32_bytes(2) + le32_bytes(0x40000020) + le32_bytes(0xC0000010) +
                              counted("first") + le32_bytes(1) + le32_bytes(0x8);
  // An export record is the counted name and one word, where bit 31 marks a code symbol: entry at
  // 0x30 gives 0x80000030, table at 0x10 in data stays 0x10.
  const std::string exports = counted("table") + le32_bytes(0x10) + counted("entry") + le32_bytes(0x80000030);
  const std::string dependencies = counted("GAMMA") + counted("BETA") + counted("ALPHA");
  // Three relocations of 4 bytes each put the imports at 898. Their 33 bytes put the exports at
  // 931, and 20 bytes more put the dependencies at 951.
  const uint32_t imports_at = kTablesStart + 12;
  const uint32_t exports_at = imports_at + static_cast<uint32_t>(imports.size());
  const uint32_t dependencies_at = exports_at + static_cast<uint32_t>(exports.size());

  EXPECT_EQ(f.field(krx::kRelocationOffset), kTablesStart);
  // The count fields hold records, not bytes; the import count below is 2 although three imports
  // were added, since "unused" has no place.
  EXPECT_EQ(f.field(krx::kRelocationCount), 3u);
  EXPECT_EQ(f.field(krx::kImportOffset), imports_at);
  EXPECT_EQ(f.field(krx::kImportCount), 2u);
  EXPECT_EQ(f.field(krx::kExportOffset), exports_at);
  EXPECT_EQ(f.field(krx::kExportCount), 2u);
  EXPECT_EQ(f.field(krx::kDependencyOffset), dependencies_at);
  EXPECT_EQ(f.field(krx::kDependencyCount), 3u);
  // The free offset moves past the last table: 951 plus 17 bytes of names is 968.
  EXPECT_EQ(f.st.header.next_free_offset, dependencies_at + dependencies.size());
  EXPECT_EQ(f.tables(), relocations + imports + exports + dependencies);
  EXPECT_EQ(f.console, "");
}

TEST(ModuleTables, EmptyTablesAllBeginAtTheRelocationOffset) {
  TablesFixture f;
  // An import without fixup places gets no record, so the list is not empty here but its table is.
  f.add_import("never_used");
  f.lay_out();
  f.write_tables();
  for (uint32_t field : {krx::kRelocationOffset, krx::kImportOffset, krx::kExportOffset, krx::kDependencyOffset})
    EXPECT_EQ(f.field(field), kTablesStart) << field;
  for (uint32_t field : {krx::kRelocationCount, krx::kImportCount, krx::kExportCount, krx::kDependencyCount})
    EXPECT_EQ(f.field(field), 0u) << field;
  EXPECT_EQ(f.st.header.next_free_offset, kTablesStart);
  EXPECT_EQ(f.tables(), "");
}

// Runs each case with a single export and checks the record, the warning, the header count and the
// symbol bound to it. A case expects either a record or an empty table, and the counts are derived
// from that.
TEST(ModuleTables, ExportBinding) {
  struct Case {
    const char* name;
    std::function<void(ModuleFileFixture&)> setup;
    std::string table;    // the export table's bytes
    std::string console;  // warnings
    const char* bound;    // name of the symbol the export is bound to
  };
  const std::string warning = "\r\nWARNING: Export ";
  const Case cases[] = {
      {"under a prefix: looked up without it, written with it",
       [](ModuleFileFixture& f) {
         f.add_symbol("sym", 1, kFrameCode, 0x8);
         // The prefix length 4 covers "PFX@", so the lookup is for "sym" while the record keeps
         // all seven characters.
         f.add_export("PFX@sym", 4);
       },
       counted("PFX@sym") + le32_bytes(0x80000008), "", "sym"},
      {"NAMELEN 8: the first symbol that matches, newest first",
       [](ModuleFileFixture& f) {
         // Both names agree in their first eight characters, "LONGNAME". LONGNAME2 was added last
         // and heads the symbol list, so its data value 0x14 is written under the exported name
         // LONGNAME1.
         f.st.settings.name_length_limit = 8;
         f.add_symbol("LONGNAME1", 1, kFrameCode, 0x4);
         f.add_symbol("LONGNAME2", 1, kFrameData, 0x14);
         f.add_export("LONGNAME1");
       },
       counted("LONGNAME1") + le32_bytes(0x14), "", "LONGNAME2"},
      {"NAMELEN 0 compares whole names",
       [](ModuleFileFixture& f) {
         f.st.settings.name_length_limit = 0;
         f.add_symbol("LONGNAME1", 1, kFrameCode, 0x4);
         f.add_symbol("LONGNAME2", 1, kFrameData, 0x14);
         f.add_export("LONGNAME1");
       },
       counted("LONGNAME1") + le32_bytes(0x80000004), "", "LONGNAME1"},
      {"a symbol the module imports: no record, no warning",
       [](ModuleFileFixture& f) {
         f.add_import("puts");
         // What silences the warning is that the symbol is imported; the absolute symbol in the
         // next case also gets no record, but is reported.
         f.add_symbol("puts", 2, kFrameImported, 0);
         f.add_export("puts");
       },
       "", "", nullptr},
      {"an absolute symbol that is not imported",
       [](ModuleFileFixture& f) {
         f.add_symbol("ABSVAL", 1, kFrameAbsolute, 0x1234);
         f.add_export("ABSVAL");
       },
       "", warning + "ABSVAL is unresolved\r\n", nullptr},
      {"a name no module defines",
       [](ModuleFileFixture& f) { f.add_export("ghost"); }, "", warning + "ghost is unresolved\r\n", nullptr},
      {"a symbol that is only referenced",
       [](ModuleFileFixture& f) {
         // State 0 stands for a symbol that is referenced but not defined; finding the name in the
         // list is not enough to bind the export.
         f.add_symbol("later", 0, kFrameData, 0);
         f.add_export("later");
       },
       "", warning + "later is unresolved\r\n", nullptr},
      {"only a local symbol of the name",
       [](ModuleFileFixture& f) {
         // The nonzero scope, 2, makes the symbol local, so it cannot satisfy an export even
         // though it is defined in code.
         f.add_symbol("local", 1, kFrameCode, 0x8, 2);
         f.add_export("local");
       },
       "", warning + "local is unresolved\r\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TablesFixture f;
    c.setup(f);
    f.lay_out();
    f.write_tables();
    EXPECT_EQ(f.tables(), c.table);
    EXPECT_EQ(f.console, c.console);
    EXPECT_EQ(f.st.run.warning_count, c.console.empty() ? 0u : 1u);
    EXPECT_EQ(f.field(krx::kExportCount), c.table.empty() ? 0u : 1u);
    const Symbol* bound = f.st.settings.exports->symbol;
    // The placeholder stands in for a null pointer on both sides, so an unbound export compares as
    // text and nothing null is dereferenced.
    EXPECT_EQ(bound ? bound->name : "(unbound)", c.bound ? c.bound : "(unbound)");
  }
}

TEST(ModuleTables, ExportedHiddenSymbolIsFatal) {
  TablesFixture f;
  f.add_symbol("secret", 1, kFrameCode, 0x8);
  f.add_export("secret");
  // The symbol is defined and global, so the export would resolve; the hidden name alone makes it
  // fatal.
  f.hide("secret");
  f.lay_out();
  // Layout passes with the conflict present; the stop comes while the tables are written, and the
  // file already created must then be gone.
  EXPECT_EQ(fatal_status([&] { f.write_tables(); }), 35);
  EXPECT_EQ(f.console, "\r\nFATAL: HIDESYM symbol was exported:  secret\r\n\r\n");
  EXPECT_FALSE(f.file_left());
}

// Table words keep flags in their top two bits, which leaves 30 bits for an offset. An offset of
// 0x40000000 would read as a flag, so the writers must stop with status 36.
TEST(ModuleTables, OffsetsThatReachTheFlagBitsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(ModuleFileFixture&)> setup;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {"relocation at the last offset", [](ModuleFileFixture& f) { f.add_relocation(0x3FFFFFFF, 0, 1); }, ""},
      {"relocation at 2^30", [](ModuleFileFixture& f) { f.add_relocation(0x40000000, 0, 1); },
       "A relocation at 40000000h in the code image lies beyond the 3FFFFFFFh that a table word can hold."},
      {"import place at 2^30",
       [](ModuleFileFixture& f) { f.add_place(f.add_import("far"), 0x40000000, 1, kFrameData); },
       "Import far has a fixup place at 40000000h in the data image, beyond the 3FFFFFFFh that a table word can "
       "hold."},
      {"export value at 2^30",
       [](ModuleFileFixture& f) {
         f.add_symbol("far", 1, kFrameData, 0x40000000);
         f.add_export("far");
       },
       "Export far has the value 40000000h, beyond the 3FFFFFFFh that a table word can hold."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TablesFixture f;
    c.setup(f);
    f.lay_out();
    if (c.message.empty()) {
      f.write_tables();
      // The largest offset, 0x3FFFFFFF, plus bit 30 for its code place gives 0x7FFFFFFF; the other
      // tables are empty, so this word is all there is.
      EXPECT_EQ(f.tables(), le32_bytes(0x7FFFFFFF));
      continue;
    }
    EXPECT_EQ(fatal_status([&] { f.write_tables(); }), 36);
    EXPECT_EQ(f.console, "\r\nFATAL: " + c.message + "\r\n");
    EXPECT_FALSE(f.file_left());
  }
}

}  // namespace
}  // namespace doriduz
