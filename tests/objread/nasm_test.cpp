// Real input: a two-module program assembled by NASM at test time and read
// through pass 1 and its closing steps.
#include "objread_fixture.h"
#include "support/nasm_support.h"

namespace doriduz::test {
namespace {

// The three loose bytes after counter make the data 11 bytes long, so the next module's data has
// to be padded up to a double word. No module defines missing_fn or _end: the first must be
// reported, the second must get an address at the end of the BSS.
const char kMain[] = R"(
extern helper, puts, missing_fn, _end
segment _TEXT public align=16 class=CODE use32
global _Prelude
_Prelude:
    call helper
    call puts
    mov eax, [counter]
    call missing_fn
    ret
segment _DATA public align=4 class=DATA use32
global counter
counter: dd 7
    db 1, 2, 3
    dd _end
segment _BSS public align=16 class=BSS use32
buffer: resb 0x30
group DGROUP _DATA _BSS
)";

// The three one-byte nops put helper at offset 3 of its segment, so its final value 0x23 shows
// that both the segment address 0x20 and the offset are added.
const char kHelper[] = R"(
extern counter
segment _TEXT public align=16 class=CODE use32
    nop
    nop
    nop
global helper
helper:
    inc dword [counter]
    ret
segment _DATA public align=4 class=DATA use32
global table
table: dd 1, 2
group DGROUP _DATA
)";

TEST(NasmInput, TwoModuleProgramIsLaidOutAndBound) {
  if (!nasm_available()) GTEST_SKIP() << "nasm not installed";
  ObjreadFixture f;
  for (auto [name, source] : {std::pair{"MAIN.OBJ", kMain}, std::pair{"HELPER.OBJ", kHelper}}) {
    AssembleResult a = assemble_obj(f.dir.path(), name, source);
    ASSERT_TRUE(a.ok) << a.messages;
  }
  ObjectModule& main = add_input_module(f.st, "main", f.dir.path() + "/");
  ObjectModule& helper = add_input_module(f.st, "helper", f.dir.path() + "/");
  ImportItem& puts = f.st.settings.import_store.emplace_back();
  puts.name = "puts";
  // The import has to be in place before the link step, because puts would otherwise be reported
  // as unresolved beside missing_fn.
  f.st.settings.imports = &puts;

  // An unresolved external is reported but does not make the closing steps fail, so the layout can
  // still be checked.
  ASSERT_EQ(f.link_tables(), 0) << f.console;
  EXPECT_EQ(f.console, "\r\nERROR: Unresolved external missing_fn.\r\n");
  EXPECT_EQ(main.is_386, 0);  // known as a 386 module by its use-32 segments
  EXPECT_EQ(main.module_name, "MAIN.asm");

  // Code: main's 0x15 bytes at 0, helper's 10 bytes joined at the next
  // paragraph. Data: main's 7 bytes + 4, helper's 8 at the next double
  // word, the BSS (grown by 4 for _end) at the next paragraph.
  EXPECT_EQ(f.layout(), "_TEXT/CODE _TEXT/CODE _DATA/DATA _DATA/DATA _BSS/BSS");
  ASSERT_EQ(main.segments.size(), 3u);
  ASSERT_EQ(helper.segments.size(), 2u);
  EXPECT_EQ(main.segments[0]->address, 0u);
  EXPECT_EQ(main.segments[0]->length, 0x15u);
  EXPECT_EQ(helper.segments[0]->address, 0x20u);
  EXPECT_EQ(f.st.tables.code_image_size, 0x2Au);
  EXPECT_EQ(main.segments[1]->address, 0u);
  EXPECT_EQ(main.segments[1]->length, 11u);
  EXPECT_EQ(helper.segments[1]->address, 0xCu);
  EXPECT_EQ(main.segments[2]->address, 0x20u);
  EXPECT_EQ(main.segments[2]->length, 0x34u);
  EXPECT_EQ(f.st.tables.data_image_size, 0x54u);

  struct Expect {
    const char* name;
    uint8_t state;
    uint8_t frame_kind;
    uint32_t value;
  };
  // A value is segment address plus offset: table is 11 rounded up to 0xC, and _end is the BSS
  // address 0x20 plus its own 0x30 bytes, which gives 0x50.
  const Expect symbols[] = {
      {"_Prelude", 1, kFrameCode, 0},  {"helper", 1, kFrameCode, 0x23}, {"counter", 1, kFrameData, 0},
      {"table", 1, kFrameData, 0xC},   {"_end", 1, kFrameData, 0x50},   {"puts", 2, 0, 0},
      {"missing_fn", 0, 0, 0},
  };
  for (const Expect& e : symbols) {
    SCOPED_TRACE(e.name);
    Symbol* s = find_global_exact(f.st, e.name);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->state, e.state);
    // Frame and value are compared for defined symbols only; the zeros given for puts and
    // missing_fn are fillers.
    if (e.state == 1) {
      EXPECT_EQ(s->frame_kind, e.frame_kind);
      EXPECT_EQ(s->value, e.value);
    }
  }
  EXPECT_EQ(find_global_exact(f.st, "puts")->import, &puts);
  EXPECT_EQ(helper.externals, std::vector<Symbol*>{find_global_exact(f.st, "counter")});

  Group* dgroup = find_group(f.st, "DGROUP");
  ASSERT_TRUE(dgroup);
  // Members stand in the order the modules were read, not in layout order: main's BSS comes before
  // helper's data although it is laid out after it.
  EXPECT_EQ(dgroup->members, (std::vector<Segment*>{main.segments[1], main.segments[2], helper.segments[1]}));
  EXPECT_EQ(dgroup->frame_kind, kFrameData);
}

}  // namespace
}  // namespace doriduz::test
