// The closing steps of pass 1 on tables built directly: segment layout and
// alignment, "_edata"/"_end", the group check, the binding of externals,
// and the symbol index against the walk it replaces.
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "objread_fixture.h"

namespace doriduz::test {
namespace {

// Puts segments, symbols, groups and imports straight into the link tables, without object files,
// so that a step of pass 1 can be run alone on known input. Everything added belongs to the one
// module, which messages show as T.OBJ(t.asm).
struct TablesFixture : ObjreadFixture {
  ObjectModule& mod = add_input_module(st, "t");
  TablesFixture() { mod.module_name = "t.asm"; }
  // The tables keep the returned pointer while later calls push more names, so names must be a
  // container whose push_back leaves its earlier elements where they are.
  const std::string* text(const std::string& s) {
    mod.names.push_back(s);
    return &mod.names.back();
  }
  // The alignment code goes in the top three bits of the OMF attribute byte, and bit 0 marks a
  // 32-bit segment: align 3 gives 0x61. The codes are 1 byte, 2 word, 3 paragraph, 4 page of 256,
  // 5 dword and 6 4K.
  Segment* seg(const std::string& name, const std::string& cls, uint8_t align, uint32_t length) {
    return add_segment(st, mod, static_cast<uint8_t>(align << 5 | 1), length, text(name), text(cls));
  }
  // Adds a global and turns it into a definition by hand. The value is an offset within the
  // segment until resolve_externals adds the segment's address; a null segment makes the symbol
  // absolute.
  Symbol* defined(const std::string& name, Segment* s, uint32_t value) {
    Symbol* sym = add_symbol(st, name, 0);
    sym->state = 1;
    sym->segment = s;
    sym->value = value;
    sym->module = &mod;
    return sym;
  }
  // Links the item in at the head, so the import added last is met first. prefix_length counts the
  // characters before the name proper, the "@" included: 5 for "KRTS@".
  ImportItem& import(const std::string& name, uint8_t prefix_length = 0) {
    ImportItem& item = st.settings.import_store.emplace_back();
    item.name = name;
    item.prefix_length = prefix_length;
    item.next = st.settings.imports;
    st.settings.imports = &item;
    return item;
  }
  // Returns 0 when the step comes back normally, otherwise the status of the FATAL stop, which
  // stays in fatal_status too. Other exceptions pass through and fail the test.
  int run(void (*step)(ObjectState&)) {
    try {
      step(st);
      return 0;
    } catch (const FatalStop& stop) {
      return fatal_status = stop.status;
    }
  }
};

TEST(Layout, SegmentsAreAlignedWithinTheirOwnImage) {
  struct Seg {
    const char* name;
    const char* cls;
    uint8_t align;
    uint32_t length;
    // Expected result, not input: the offset within the segment's own image.
    uint32_t address;
  };
  struct Case {
    const char* name;
    std::vector<Seg> segs;
    uint32_t code_size, data_size;
  };
  // Each start is the previous end rounded up to the alignment. In the first case A ends at 0x11,
  // so B starts at 0x20 and the image is 0x25 bytes. _BSS, a dword segment behind 6 bytes of
  // _DATA, starts at 8 and ends at 12. The last case ends at 0xFFFFFFFF, the largest size 32 bits
  // can hold.
  const Case cases[] = {
      {"paragraphs", {{"A", "CODE", 3, 0x11, 0}, {"B", "CODE", 3, 5, 0x20}}, 0x25, 0},
      {"each image from 0", {{"C", "CODE", 1, 3, 0}, {"D", "DATA", 1, 7, 0}}, 3, 7},
      {"dword then 4K", {{"A", "DATA", 1, 6, 0}, {"B", "DATA", 5, 1, 8}, {"C", "DATA", 6, 2, 0x1000}}, 0, 0x1002},
      {"word and page", {{"A", "DATA", 1, 1, 0}, {"B", "DATA", 2, 1, 2}, {"C", "DATA", 4, 1, 0x100}}, 0, 0x101},
      {"debug segments take no room",
       {{"_DATA", "DATA", 1, 6, 0}, {"$$TYPES", "DEBTYP", 1, 100, 0}, {"_BSS", "BSS", 5, 4, 8},
        {"$$SYMBOLS", "DEBSYM", 1, 50, 0}},
       0, 12},
      {"empty segments", {{"A", "CODE", 3, 0, 0}, {"B", "CODE", 3, 0, 0}, {"C", "CODE", 6, 1, 0}}, 1, 0},
      {"image up to the last byte", {{"A", "DATA", 1, 0xFFFFFFF0, 0}, {"B", "DATA", 3, 0xF, 0xFFFFFFF0}}, 0,
       0xFFFFFFFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TablesFixture f;
    std::vector<Segment*> segs;
    for (const Seg& s : c.segs) segs.push_back(f.seg(s.name, s.cls, s.align, s.length));
    ASSERT_EQ(f.run(layout_segments), 0) << f.console;
    for (size_t i = 0; i < segs.size(); ++i) EXPECT_EQ(segs[i]->address, c.segs[i].address) << c.segs[i].name;
    EXPECT_EQ(f.st.tables.code_image_size, c.code_size);
    EXPECT_EQ(f.st.tables.data_image_size, c.data_size);
  }
}

// _DATA ends at 0xFFFFFFF8, which rounds up to 0x100000000 for the paragraph segment _BSS; its
// 0x10 bytes then end at 0x100000010. The sum needs more than 32 bits, or it would wrap round to a
// small address and pass. The code segment's 8 bytes do not count here.
TEST(Layout, AnImagePastFourGigabytesIsFatal) {
  TablesFixture f;
  f.seg("_TEXT", "CODE", 1, 8);
  f.seg("_DATA", "DATA", 1, 0xFFFFFFF8);
  f.seg("_BSS", "DATA", 3, 0x10);
  EXPECT_EQ(f.run(layout_segments), 156);
  EXPECT_EQ(f.console,
            "\r\nFATAL: Segment _BSS does not fit in the data image: it would end at 100000010h.\r\n\tT.OBJ(t.asm)\r\n");
}

TEST(EndSymbols, OnePlaceAtTheEndOfTheLastDataSegment) {
  struct Case {
    const char* name;
    std::vector<const char*> referenced;
    bool defines_end;
  };
  const Case cases[] = {
      {"_edata only", {"_edata"}, false},
      {"both", {"_edata", "_end"}, false},
      {"_end defined by a module", {"_edata", "_end"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TablesFixture f;
    f.seg("_TEXT", "CODE", 1, 0x30);
    f.seg("_DATA", "DATA", 3, 0x22);
    Segment* bss = f.seg("_BSS", "BSS", 3, 0x0D);
    f.seg("$$TYPES", "DEBTYP", 1, 0x40);  // lies in no image: passed over
    // Offset 2 in _BSS, which is laid out at 0x30, gives the 0x32 expected below.
    Symbol* own_end = c.defines_end ? f.defined("_end", bss, 2) : nullptr;
    for (const char* n : c.referenced)
      if (!(c.defines_end && std::string(n) == "_end")) add_symbol(f.st, n, 0);
    Symbol* local_end = add_symbol(f.st, "_end", local_scope(f.mod));  // not a global reference
    // The order matters: the last data segment must grow before the layout measures it, and the
    // layout must set the addresses before resolve_externals adds them to the symbol values.
    ASSERT_EQ(f.run(define_end_symbols), 0);
    ASSERT_EQ(f.run(layout_segments), 0);
    resolve_externals(f.st);

    EXPECT_EQ(bss->length, 0x11u);  // grown by 4, once
    EXPECT_EQ(bss->address, 0x30u);
    EXPECT_EQ(f.st.tables.data_image_size, 0x41u);
    Symbol* edata = find_global_exact(f.st, "_edata");
    EXPECT_EQ(edata->state, 1);
    EXPECT_EQ(edata->segment, bss);
    // _BSS starts at 0x30, as _DATA's 0x22 bytes round up to there, and 0x0D is its length before
    // the 4 bytes were added.
    EXPECT_EQ(edata->value, 0x30u + 0x0D);
    EXPECT_EQ(edata->module, f.st.settings.input_modules);
    EXPECT_EQ(edata->frame_kind, kFrameData);
    Symbol* end = find_global_exact(f.st, "_end");
    if (c.defines_end) {
      EXPECT_EQ(end, own_end);
      EXPECT_EQ(end->value, 0x32u);
    } else if (end) {
      // With only "_edata" referenced there need be no global "_end", hence the test for null.
      EXPECT_EQ(end->value, edata->value);
    }
    EXPECT_EQ(local_end->state, 0);
    // This one message comes from the local "_end", which the global of the same name does not
    // satisfy.
    EXPECT_EQ(f.console, "\r\nERROR: Unresolved external _end.\r\n");
  }
}

TEST(EndSymbols, NoDataSegmentToHoldThemIsAnError) {
  // One message each, newest symbol first.
  const char* const orders[][2] = {{"_edata", "_end"}, {"_end", "_edata"}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order[0]);
    TablesFixture f;
    f.seg("_TEXT", "CODE", 1, 0x30);
    f.seg("$$SYMBOLS", "DEBSYM", 1, 0x40);
    add_symbol(f.st, order[0], 0);
    // Shares its beginning with "_end" but must draw no message, since the names are compared
    // whole.
    add_symbol(f.st, "_endless", 0);
    add_symbol(f.st, order[1], 0);
    define_end_symbols(f.st);
    EXPECT_EQ(f.console, std::string("\r\nERROR: ") + order[1] +
                             " is referenced but there is no data segment to hold it.\r\n"
                             "\r\nERROR: " + order[0] + " is referenced but there is no data segment to hold it.\r\n");
    EXPECT_EQ(f.st.run.error_count, 2u);
    EXPECT_EQ(f.st.tables.end_of_data_segment, nullptr);
    EXPECT_EQ(find_global_exact(f.st, "_end")->state, 0);
  }
}

// The 4 bytes added for the symbol would take the segment from 0xFFFFFFFE to 0x100000002, so the
// stop comes before any layout is done.
TEST(EndSymbols, GrowingAFullDataSegmentIsFatal) {
  TablesFixture f;
  f.seg("_DATA", "DATA", 1, 0xFFFFFFFE);
  add_symbol(f.st, "_end", 0);
  EXPECT_EQ(f.run(define_end_symbols), 156);
  EXPECT_EQ(f.console,
            "\r\nFATAL: Segment _DATA does not fit in the data image: it would end at 100000002h.\r\n\tT.OBJ(t.asm)\r\n");
}

TEST(Groups, FrameKindFromTheFirstMember) {
  TablesFixture f;
  Segment* code = f.seg("_TEXT", "CODE", 1, 1);
  Segment* data = f.seg("_DATA", "DATA", 1, 1);
  Segment* bss = f.seg("_BSS", "BSS", 1, 1);
  Group* dgroup = add_group(f.st, f.text("DGROUP"));
  add_group_member(f.st, *dgroup, data);
  add_group_member(f.st, *dgroup, bss);
  add_group_member(f.st, *dgroup, data);  // once only
  Group* mixed = add_group(f.st, f.text("MIXED"));
  add_group_member(f.st, *mixed, code);
  add_group_member(f.st, *mixed, data);
  // An empty group called FLAT draws only an uncounted notice, while an empty group of another
  // name stops the link, as EMPTY does below.
  Group* flat = add_group(f.st, f.text("FLAT"));
  ASSERT_EQ(f.run(check_groups), 0);
  EXPECT_EQ(dgroup->members.size(), 2u);
  EXPECT_EQ(dgroup->frame_kind, kFrameData);
  EXPECT_EQ(mixed->frame_kind, kFrameCode);
  EXPECT_EQ(flat->frame_kind, kFrameNone);
  EXPECT_EQ(f.console,
            "\r\nINFORMATION:  Group FLAT has no segments.  Expect more warnings and errors to follow.\r\n"
            "(Possible cause: Using Watcom compiler without /ez switch.)\r\n\r\n"
            "\r\nWARNING: Group MIXED contains segments of both data and code type.\r\n");
  EXPECT_EQ(f.st.run.warning_count, 1u);

  // Groups are checked newest first, so EMPTY stops this second check before the messages for FLAT
  // and MIXED can come again.
  add_group(f.st, f.text("EMPTY"));
  f.console.clear();
  EXPECT_EQ(f.run(check_groups), 50);
  EXPECT_EQ(f.console, "\r\nFATAL: Group EMPTY has no segments\r\n");
}

TEST(Externals, DefinitionsTakeTheirImageAndTheRestBindToImports) {
  TablesFixture f;
  // With a limit of 8 only "printf_l" is compared, so printf_long_a matches printf_long_b once the
  // import's prefix is skipped. "missing1" and "missing2" still differ, in their eighth character.
  f.st.settings.name_length_limit = 8;
  f.seg("_TEXT", "CODE", 1, 0x40);
  Segment* code2 = f.seg("_TEXT2", "CODE", 1, 0x10);
  Segment* data = f.seg("_DATA", "DATA", 1, 0x10);
  // _TEXT takes 0x40 bytes, so offset 8 in _TEXT2 becomes 0x48.
  Symbol* fn = f.defined("fn", code2, 8);
  Symbol* var = f.defined("var", data, 4);
  Symbol* abs = f.defined("ABS", nullptr, 0x1234);
  // The import list runs newest first; the walk takes the first match.
  f.import("LIB@printf_long_c", 4);
  ImportItem& first = f.import("KRTS@printf_long_b", 5);
  Symbol* printf_ref = add_symbol(f.st, "printf_long_a", 0);  // matches within 8 characters
  Symbol* missing1 = add_symbol(f.st, "missing1", 0);
  Symbol* local = add_symbol(f.st, "localfn", local_scope(f.mod));
  // A matching import is there, so localfn stays unresolved because of its scope and not for want
  // of a candidate.
  f.import("localfn");
  Symbol* missing2 = add_symbol(f.st, "missing2", 0);
  layout_segments(f.st);
  resolve_externals(f.st);

  EXPECT_EQ(fn->value, 0x48u);
  EXPECT_EQ(fn->frame_kind, kFrameCode);
  EXPECT_EQ(var->value, 4u);
  EXPECT_EQ(var->frame_kind, kFrameData);
  EXPECT_EQ(abs->value, 0x1234u);
  EXPECT_EQ(abs->frame_kind, kFrameAbsolute);
  EXPECT_EQ(printf_ref->state, 2);
  EXPECT_EQ(printf_ref->import, &first);
  EXPECT_EQ(missing1->state, 0);
  EXPECT_EQ(missing2->state, 0);
  EXPECT_EQ(local->state, 0);  // locals are never imported
  // Newest symbol first.
  EXPECT_EQ(f.console,
            "\r\nERROR: Unresolved external missing2.\r\n"
            "\r\nERROR: Unresolved external localfn.\r\n"
            "\r\nERROR: Unresolved external missing1.\r\n");
  EXPECT_EQ(f.st.run.exit_status, 0);
  EXPECT_EQ(f.st.run.error_count, 3u);
}

// The index beside the symbol list finds what the walk from the newest
// symbol finds, for every NAMELEN limit, names with NULs included, short
// names and names longer than the key bytes a slot keeps (up to past 255),
// while the index grows, and after it has given its memory back.
TEST(SymbolIndex, FindsWhatTheWalkFinds) {
  // The fixed seed repeats the same sequence on every run, so a failure can be reproduced.
  std::mt19937 rng(12345);
  // Few letters and short tails make equal and nearly equal names common, the empty name among
  // them. Long names share a head of 8 to 307 characters, so many differ only beyond a short
  // limit.
  auto random_name = [&] {
    static const char alphabet[] = {'a', 'b', '\0', 'c'};
    std::string s;
    if (rng() % 3 == 0) s.assign(8 + rng() % 300, 'x');  // a long shared head
    size_t tail = rng() % 7;
    for (size_t i = 0; i < tail; ++i) s += alphabet[rng() % 4];
    return s;
  };
  for (int32_t limit : {0, 1, 3, 5, 12, 31, 300}) {
    SCOPED_TRACE(limit);
    TablesFixture f;
    f.st.settings.name_length_limit = limit;
    for (int i = 0; i < 1500; ++i) {
      std::string n = random_name();
      uint32_t scope = rng() % 3;
      // Looking up before each addition tests the index while it grows, and keeps out a name that
      // already matches one in its scope.
      if (!find_symbol(f.st, n, scope)) add_symbol(f.st, n, scope);
    }
    std::vector<std::pair<std::string, uint32_t>> probes;
    for (int i = 0; i < 2000; ++i) probes.emplace_back(random_name(), rng() % 3);
    // The same probes run twice, and the pass with the index must come first: after the release,
    // find_symbol has to give the same answers without it.
    for (bool released : {false, true}) {
      if (released) release_symbol_index(f.st);
      for (const auto& [n, scope] : probes) {
        // The plain walk is the reference. It stops at the first match, which is the newest
        // symbol, and stays null for a name not in the table, so misses are compared as well.
        Symbol* walked = nullptr;
        for (Symbol* s = f.st.tables.first_symbol; s && !walked; s = s->next)
          if (s->scope == scope && names_match(s->name, n, limit) == 0) walked = s;
        ASSERT_EQ(find_symbol(f.st, n, scope), walked) << "name of " << n.size() << " characters";
      }
    }
  }
}

}  // namespace
}  // namespace doriduz::test
