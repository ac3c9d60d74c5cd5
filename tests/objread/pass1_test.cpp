// Pass 1 over the records: the 386 checks, names, segments and their layout
// order, groups, publics and externals, and every message about a record.
#include <functional>

#include "objread_fixture.h"

namespace doriduz::test {
namespace {

// Upper-case hexadecimal without prefix or leading zeros, as the messages print an offset before
// their "h".
std::string hex(size_t v) { return format_text("%lX", static_cast<unsigned long>(v)); }

// Offset of the checksum byte of the record just added.
std::string last_checksum(const OmfFile& f) { return hex(f.size() - 1); }

TEST(Pass1, ReadsAModuleIntoTheTables) {
  ObjreadFixture f;
  // module_386 already fills name indices 1 to 5, so the DGROUP added below is index 6, the one
  // the GRPDEF uses. Its data segment is segment index 2.
  OmfFile m = module_386("main.asm", 0x20, 0x10);
  m.coment(0x00, 0x00, "The assembler")
      .lnames({"DGROUP"})
      .grpdef(6, {2})
      .pubdef({.segment = 1, .names = {{"_main", 0x10}, {"_helper", 0x18}}})
      .pubdef({.segment = 0, .frame = 0, .names = {{"ABSVAL", 0x1234}}})
      .extdef({"_puts", "_exit"})
      .ledata(1, 0, {0xC3})
      .fixupp({})
      .lidata(2, 0, {{.repeat = 4, .data = {1}}})
      .modend();
  ObjectModule& mod = f.add("main", m);
  ASSERT_EQ(f.pass1(), 0) << f.console;
  EXPECT_EQ(f.console, "");
  EXPECT_EQ(mod.module_name, "main.asm");
  EXPECT_EQ(mod.names.size(), 6u);
  ASSERT_EQ(mod.segments.size(), 2u);
  EXPECT_EQ(mod.segments[0]->length, 0x20u);
  // The flag follows the class: the segment of class CODE gets 1 and the one of class DATA gets 0.
  EXPECT_EQ(mod.segments[0]->code_flag, 1);
  EXPECT_EQ(mod.segments[1]->code_flag, 0);
  EXPECT_EQ(f.layout(), "_TEXT/CODE _DATA/DATA");
  ASSERT_EQ(mod.groups.size(), 1u);
  EXPECT_EQ(*mod.groups[0]->name, "DGROUP");
  EXPECT_EQ(mod.groups[0]->members, std::vector<Segment*>{mod.segments[1]});
  ASSERT_EQ(mod.externals.size(), 2u);
  EXPECT_EQ(mod.externals[0]->name, "_puts");
  // Pass 1 on its own only enters externals. Nothing here defines _exit, and it stays in state 0
  // without a message, since unresolved names are reported by the closing steps.
  EXPECT_EQ(mod.externals[1]->state, 0);
  Symbol* main_sym = f.symbol("_main");
  ASSERT_TRUE(main_sym);
  EXPECT_EQ(main_sym->state, 1);
  EXPECT_EQ(main_sym->value, 0x10u);
  EXPECT_EQ(main_sym->segment, mod.segments[0]);
  EXPECT_EQ(main_sym->module, &mod);
  ASSERT_TRUE(f.symbol("ABSVAL"));
  // Segment index 0 in a PUBDEF means an absolute symbol, which has a value but no segment. Code
  // that follows the segment pointer has to allow for null.
  EXPECT_EQ(f.symbol("ABSVAL")->segment, nullptr);
  // Symbol list newest first.
  std::vector<std::string> order;
  for (Symbol* s = f.st.tables.first_symbol; s; s = s->next) order.push_back(s->name);
  EXPECT_EQ(order, (std::vector<std::string>{"_exit", "_puts", "ABSVAL", "_helper", "_main"}));
  // New symbols go in at the head, so the tail pointer still names the very first one.
  EXPECT_EQ(f.st.tables.last_symbol->name, "_main");
  EXPECT_EQ(f.st.reader.fd, -1);  // closed at the end
  EXPECT_TRUE(f.st.pass1.record.empty());
}

// The "80386" comment read right after THEADR makes the 16-bit record types
// carry 4-byte fields; anywhere else it changes nothing.
TEST(Pass1, The80386CommentOnlyCountsRightAfterTheHeader) {
  {
    SCOPED_TRACE("after THEADR");
    ObjreadFixture f;
    OmfFile o;
    o.theadr("m").coment_80386().lnames({"", "_TEXT", "CODE"});
    // k16Wide writes the 16-bit record type with 4-byte fields. The length 0x12345 does not fit in
    // two bytes, so a reader that missed the comment would get a wrong length and then take the
    // name index from the wrong place.
    o.segdef({.align = 3, .use32 = false, .length = 0x12345, .name_index = 2, .class_index = 3}, Form::k16Wide);
    o.pubdef({.segment = 1, .names = {{"_f", 0x10020}}}, Form::k16Wide);
    o.modend(false);
    ObjectModule& m = f.add("m", o);
    ASSERT_EQ(f.pass1(), 0) << f.console;
    // This flag is set by the comment alone; a module accepted for another 32-bit sign keeps 0.
    EXPECT_EQ(m.is_386, 1);
    EXPECT_EQ(m.segments[0]->length, 0x12345u);
    EXPECT_EQ(f.symbol("_f")->value, 0x10020u);
  }
  {
    SCOPED_TRACE("before THEADR");
    ObjreadFixture f;
    OmfFile o;
    // With the comment ahead of THEADR the fields stay two bytes wide, and since the SEGDEF is a
    // 16-bit, use-16 one, nothing else marks the module as 386.
    o.coment_80386().theadr("m").lnames({"", "_TEXT", "CODE"});
    o.segdef({.align = 3, .use32 = false, .length = 0x1234, .name_index = 2, .class_index = 3}, Form::k16);
    o.modend(false);
    ObjectModule& m = f.add("m", o);
    EXPECT_EQ(f.pass1(), -1);
    EXPECT_EQ(m.is_386, 0);
    // The segment is in the table although the module is refused: the 386 check comes after the
    // records have been read, not before the first one.
    EXPECT_EQ(m.segments[0]->length, 0x1234u);
    EXPECT_EQ(f.console, "\r\nERROR: Module M.OBJ is not a 386 object module.\r\n");
    EXPECT_EQ(f.st.run.exit_status, 21);
  }
  {
    SCOPED_TRACE("after a 32-bit record");
    ObjreadFixture f;
    OmfFile o;
    o.theadr("m").lnames({"", "_TEXT", "CODE"});
    // The 32-bit SEGDEF is what gets this module accepted. The comment behind it comes too late to
    // widen the 16-bit SEGDEF that follows.
    o.segdef({.align = 3, .use32 = false, .length = 0x10, .name_index = 2, .class_index = 3}, Form::k32);
    o.coment_80386();
    o.segdef({.align = 3, .use32 = false, .length = 0x20, .name_index = 2, .class_index = 3}, Form::k16);
    o.modend(false);
    ObjectModule& m = f.add("m", o);
    ASSERT_EQ(f.pass1(), 0) << f.console;
    EXPECT_EQ(m.is_386, 0);
    // Were the comment honoured here, the length would take in the two index bytes as well: 20 00
    // 02 03 would read as 0x03020020 instead of 0x20.
    EXPECT_EQ(m.segments[1]->length, 0x20u);
  }
}

TEST(Pass1, OnlyA32BitSignBeforeModendMakesA386Module) {
  struct Case {
    const char* name;
    // Adds the records that may or may not mark the module, its MODEND included, since two of the
    // cases differ in that record.
    std::function<void(OmfFile&)> body;
    bool accepted;
  };
  // A 32-bit MODEND or LINNUM (type 95h) is no sign, because those types do not count as wide.
  // Wide LEDATA, FIXUPP or LIDATA records and a use-32 segment each suffice on their own, even
  // when the use-32 bit sits in a 16-bit SEGDEF.
  const Case cases[] = {
      {"16-bit records only", [](OmfFile& o) { o.ledata(1, 0, {1}, Form::k16).modend(false); }, false},
      {"32-bit MODEND alone", [](OmfFile& o) { o.modend(true); }, false},
      {"32-bit LINNUM", [](OmfFile& o) { o.record(0x95, std::vector<uint8_t>{0, 1}).modend(false); }, false},
      {"32-bit LEDATA", [](OmfFile& o) { o.ledata(1, 0, {1}, Form::k32).modend(false); }, true},
      {"32-bit FIXUPP", [](OmfFile& o) { o.fixupp({}, true).modend(false); }, true},
      {"32-bit LIDATA", [](OmfFile& o) { o.lidata(1, 0, {{.repeat = 2, .data = {0}}}, Form::k32).modend(false); },
       true},
      {"use-32 segment", [](OmfFile& o) { o.segdef({.use32 = true, .name_index = 2, .class_index = 3}, Form::k16).modend(false); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjreadFixture f;
    OmfFile o;
    o.theadr("m").lnames({"", "_TEXT", "CODE"});
    // This segment is use-16 and written in the 16-bit form, so it gives no sign itself and the
    // outcome rests on the case's own records.
    o.segdef({.use32 = false, .length = 4, .name_index = 2, .class_index = 3}, Form::k16);
    c.body(o);
    f.add("m", o);
    EXPECT_EQ(f.pass1(), c.accepted ? 0 : -1);
    EXPECT_EQ(f.console, c.accepted ? "" : "\r\nERROR: Module M.OBJ is not a 386 object module.\r\n");
  }
}

TEST(Pass1, NothingAfterModendIsRead) {
  ObjreadFixture f;
  OmfFile o = module_386("first");
  o.modend();
  OmfFile second = module_386("second");
  second.lnames({"EXTRA"}).modend();
  // Read on, the second module would change the name and segment counts checked below, and the two
  // stray bytes would raise the message about a file that ends before its MODEND.
  o.raw(second.bytes()).raw({0x70, 0x05});  // then a cut-off record
  ObjectModule& m = f.add("two", o);
  ASSERT_EQ(f.pass1(), 0);
  EXPECT_EQ(m.module_name, "first");
  EXPECT_EQ(m.names.size(), 5u);
  EXPECT_EQ(m.segments.size(), 2u);
  EXPECT_EQ(f.console, "");
}

TEST(Pass1, UnknownRecordTypeIsReportedAndSteppedOver) {
  ObjreadFixture f;
  OmfFile o = module_386("m.asm");
  // Taken before the record is added: an unknown type is reported at the start of its record,
  // while a bad field in a known record is reported at the checksum byte.
  size_t at = o.size();
  o.record(0x70, std::vector<uint8_t>{1, 2, 3}).pubdef({.segment = 1, .names = {{"_after", 4}}}).modend();
  f.add("m", o);
  // The message counts as an error and sets the exit status to 4, yet the pass itself succeeds, so
  // callers can't rely on the return value alone.
  EXPECT_EQ(f.pass1(), 0);
  EXPECT_EQ(f.console, "\r\nERROR: Unknown object record type 112.\r\n\tM.OBJ(m.asm) " + hex(at) + "h\r\n");
  EXPECT_EQ(f.st.run.error_count, 1u);
  EXPECT_EQ(f.st.run.exit_status, 4);
  // The reader steps over the unknown record by its length field, so the PUBDEF behind it is still
  // read.
  EXPECT_TRUE(f.symbol("_after"));
}

// Segment definitions as (module, name, class, alignment, combine).
struct SegSpec {
  std::string name, cls;
  uint8_t align;
  // The raw combine code: 0 is private, while 2, 4 and 7 are public kinds that join only segments
  // of the same code.
  uint8_t combine;
};

OmfFile module_with_segments(const std::string& name, const std::vector<SegSpec>& segs) {
  OmfFile o;
  o.theadr(name);
  // The empty name takes index 1, so the segment at position k, counted from 0, has its name at
  // index 2 + 2k and its class at 3 + 2k. The loop below steps i by two to match.
  std::vector<std::string> names = {""};
  for (const SegSpec& s : segs) {
    names.push_back(s.name);
    names.push_back(s.cls);
  }
  o.lnames(names);
  uint16_t i = 2;
  for (const SegSpec& s : segs) {
    o.segdef({.align = s.align, .combine = s.combine, .length = 1, .name_index = i, .class_index = static_cast<uint16_t>(i + 1)});
    i = static_cast<uint16_t>(i + 2);
  }
  return o.modend();
}

TEST(Pass1, SegmentsAreGroupedByClassAndPublicRunsJoined) {
  struct Case {
    const char* name;
    // One inner list per module, in input order. The order matters, because the first segment of a
    // public run is the one whose alignment gets raised.
    std::vector<std::vector<SegSpec>> modules;
    std::string layout;
    std::vector<uint8_t> alignments;  // in layout order
  };
  // Codes don't rise with strictness: 5 (double word) is looser than 3 (paragraph), so they can't
  // be compared as plain numbers. In the last case the first segment goes from 2 to 5, then to 3,
  // and the later 5 leaves it at 3. Joined segments keep their own codes, which gives 3, 5, 3, 5.
  // A joining segment goes in right behind its run, ahead of other segments of the class.
  const Case cases[] = {
      {"public run joined across modules, first takes the stricter alignment",
       {{{"_TEXT", "CODE", 1, 2}, {"OTHER", "CODE", 1, 2}}, {{"_TEXT", "CODE", 3, 2}}},
       "_TEXT/CODE _TEXT/CODE OTHER/CODE",
       {3, 3, 1}},
      {"looser alignment leaves the run's first alone",
       {{{"_TEXT", "CODE", 6, 2}}, {{"_TEXT", "CODE", 5, 2}}, {{"_TEXT", "CODE", 4, 2}}},
       "_TEXT/CODE _TEXT/CODE _TEXT/CODE",
       {6, 5, 4}},
      {"private goes after its class, a later public joins the earlier public",
       {{{"_TEXT", "CODE", 1, 2}, {"OTHER", "CODE", 1, 2}, {"_DATA", "DATA", 1, 2}},
        {{"_TEXT", "CODE", 1, 0}},
        {{"_TEXT", "CODE", 5, 2}}},
       "_TEXT/CODE _TEXT/CODE OTHER/CODE _TEXT/CODE _DATA/DATA",
       {5, 5, 1, 1, 1}},
      {"a new class goes last even when the name is known",
       {{{"_TEXT", "CODE", 1, 2}, {"_DATA", "DATA", 1, 2}}, {{"_TEXT", "FAR_CODE", 1, 2}}},
       "_TEXT/CODE _DATA/DATA _TEXT/FAR_CODE",
       {1, 1, 1}},
      {"different public combine codes do not join",
       {{{"X", "CODE", 1, 2}, {"Y", "CODE", 1, 2}}, {{"X", "CODE", 3, 4}}},
       "X/CODE Y/CODE X/CODE",
       {1, 1, 3}},
      {"dword is stricter than word, paragraph than dword",
       {{{"S", "DATA", 2, 7}}, {{"S", "DATA", 5, 7}}, {{"S", "DATA", 3, 7}}, {{"S", "DATA", 5, 7}}},
       "S/DATA S/DATA S/DATA S/DATA",
       {3, 5, 3, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjreadFixture f;
    int i = 0;
    // The files are named m0, m1 and so on, so modules of one case don't overwrite each other,
    // though their THEADR names are all "m".
    for (const auto& segs : c.modules) f.add(std::string("m").append(std::to_string(i++)), module_with_segments("m", segs));
    ASSERT_EQ(f.pass1(), 0) << f.console;
    EXPECT_EQ(f.layout(), c.layout);
    std::vector<uint8_t> alignments;
    // The alignment code is the top three bits of the attribute byte.
    for (const Segment* s = f.st.tables.first_segment; s; s = s->next) alignments.push_back(s->attributes >> 5);
    EXPECT_EQ(alignments, c.alignments);
    // The previous links mirror the next links.
    const Segment* back = f.st.tables.last_segment;
    // Counting from the tail catches an insertion in the middle of the list that fixed the next
    // links but left a previous link or the tail pointer stale.
    size_t n = 0;
    for (; back; back = back->prev) ++n;
    EXPECT_EQ(n, alignments.size());
  }
}

TEST(Pass1, SegmentFieldsAsRead) {
  ObjreadFixture f;
  OmfFile o;
  // Indices used below: 2 S16, 3 DATA, 4 $$TYPES, 5 DEBTYP, 6 $$SYMBOLS, 7 DEBSYM, 8 CODE.
  o.theadr("m").lnames({"", "S16", "DATA", "$$TYPES", "DEBTYP", "$$SYMBOLS", "DEBSYM", "CODE"});
  o.segdef({.align = 2, .combine = 0, .big = true, .use32 = false, .length = 0, .name_index = 2, .class_index = 3},
           Form::k16);
  o.segdef({.align = 1, .length = 9, .name_index = 4, .class_index = 5});
  o.segdef({.align = 1, .length = 9, .name_index = 6, .class_index = 7});
  o.segdef({.align = 1, .length = 9, .name_index = 4, .class_index = 7});
  o.segdef({.align = 1, .length = 9, .name_index = 2, .class_index = 8});
  o.modend();
  ObjectModule& m = f.add("m", o);
  ASSERT_EQ(f.pass1(), 0) << f.console;
  EXPECT_EQ(m.segments[0]->length, 0u);  // the big flag is not examined
  // The attribute byte is kept as read: alignment 2 in the top three bits gives 0x40, combine 0
  // adds nothing, and the big bit adds 0x02.
  EXPECT_EQ(m.segments[0]->attributes, 0x42);
  // A debug segment is known by its name and class together: $$TYPES with DEBTYP, or $$SYMBOLS
  // with DEBSYM. A mixed pair is an ordinary segment.
  EXPECT_EQ(m.segments[1]->debug_flag, 1);
  EXPECT_EQ(m.segments[2]->debug_flag, 1);
  EXPECT_EQ(m.segments[3]->debug_flag, 0);  // $$TYPES of class DEBSYM
  // S16 also names the DATA segment at the top, so it is the class, not the name, that makes this
  // one code.
  EXPECT_EQ(m.segments[4]->code_flag, 1);
  EXPECT_EQ(m.segments[0]->module, &m);
}

TEST(Pass1, RefusedSegmentDefinitionsEndThePass) {
  struct Case {
    SegDef seg;
    std::string message;
    int status;
  };
  // Alignments 1 to 6 and combine codes 0, 2, 4, 5 and 7 are accepted elsewhere in these tests;
  // the values here are the ones left over. Each kind of refusal has its own exit status.
  const Case cases[] = {
      {{.align = 0, .name_index = 2, .class_index = 3}, "Invalid absolute segment declaration _TEXT.", 20},
      {{.align = 7, .name_index = 2, .class_index = 3}, "Bad alignment 7 for segment _TEXT.", 5},
      {{.align = 1, .combine = 1, .name_index = 2, .class_index = 3}, "Bad combine type 1 in SEGDEF _TEXT.", 6},
      {{.align = 1, .combine = 3, .name_index = 2, .class_index = 3}, "Bad combine type 3 in SEGDEF _TEXT.", 6},
      {{.align = 1, .combine = 6, .name_index = 2, .class_index = 3}, "Bad combine type 6 in SEGDEF _TEXT.", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ObjreadFixture f;
    OmfFile o;
    o.theadr("m.asm").lnames({"", "_TEXT", "CODE"}).segdef(c.seg);
    // Has to be taken before MODEND is added, because the message points at the checksum byte of
    // the SEGDEF, which is the last byte of the file only until then.
    std::string at = last_checksum(o);
    o.modend();
    ObjectModule& m = f.add("m", o);
    EXPECT_EQ(f.pass1(), -1);
    EXPECT_EQ(f.console, "\r\nERROR: " + c.message + "\r\n\tM.OBJ(m.asm) " + at + "h\r\n");
    EXPECT_EQ(f.st.run.exit_status, c.status);
    // The refused segment is not entered in the module's table, so no later step can meet a
    // half-read one.
    EXPECT_TRUE(m.segments.empty());
    // The input file is closed on the failing path as well.
    EXPECT_EQ(f.st.reader.fd, -1);
  }
}

TEST(Pass1, GroupsAreSharedAcrossModulesAndMembersKeptOnce) {
  ObjreadFixture f;
  OmfFile a = module_386("a");
  // DGROUP, _BSS and BSS become names 6, 7 and 8, and the new segment is index 3, behind the two
  // that module_386 defines.
  a.lnames({"DGROUP", "_BSS", "BSS"}).segdef({.align = 5, .length = 4, .name_index = 7, .class_index = 8});
  a.grpdef(6, {2, 3}).modend();
  OmfFile b = module_386("b");
  // The first GRPDEF lists segment 2 twice and must add it once. The second has no members at all,
  // which is allowed and still creates a group.
  b.lnames({"DGROUP", "OTHER"}).grpdef(6, {2, 2}).grpdef(7, {}).modend();
  ObjectModule& ma = f.add("a", a);
  ObjectModule& mb = f.add("b", b);
  ASSERT_EQ(f.pass1(), 0) << f.console;
  ASSERT_EQ(ma.groups.size(), 1u);
  ASSERT_EQ(mb.groups.size(), 2u);
  Group* g = ma.groups[0];
  EXPECT_EQ(mb.groups[0], g);
  // Compared as a pointer: the group holds no copy of its name but points into the name table of
  // the module that created it. Those strings must therefore stay where they are as long as the
  // group is in use.
  EXPECT_EQ(g->name, &ma.names[5]);  // named by the module that created it
  // Members from a later module are appended to the shared group, and b's data segment appears
  // once although its record names it twice.
  EXPECT_EQ(g->members, (std::vector<Segment*>{ma.segments[1], ma.segments[2], mb.segments[1]}));
  EXPECT_EQ(f.st.tables.groups, mb.groups[1]);  // newest first
  EXPECT_EQ(f.st.tables.groups->next, g);
  EXPECT_EQ(find_group(f.st, "DGROUP"), g);
}

TEST(Pass1, PublicsDefineExternalsAndScopesKeepLocalsApart) {
  ObjreadFixture f;
  OmfFile a = module_386("a");  // module 0
  // The EXTDEF asks for a global local0 while the LPUBDEF defines one private to the module. The
  // two must end up as separate symbols.
  a.extdef({"shared", "local0"}).lpubdef({.segment = 1, .names = {{"local0", 1}}}).modend();
  OmfFile b = module_386("b");  // module 1
  b.pubdef({.segment = 2, .names = {{"shared", 6}}}).lextdef({"helper"}).modend();
  OmfFile c = module_386("c");  // module 2
  // The same name is both local and public in one module. The scopes differ, so this is no double
  // definition and the console stays empty.
  c.lpubdef({.segment = 1, .names = {{"helper", 2}}}).pubdef({.segment = 1, .names = {{"helper", 3}}}).modend();
  ObjectModule& ma = f.add("a", a);
  ObjectModule& mb = f.add("b", b);
  ObjectModule& mc = f.add("c", c);
  ASSERT_EQ(f.pass1(), 0) << f.console;

  Symbol* shared = f.symbol("shared");
  EXPECT_EQ(ma.externals[0], shared);
  EXPECT_EQ(shared->state, 1);
  // The symbol was created by a's EXTDEF, but its module and segment are those of b, which defines
  // it.
  EXPECT_EQ(shared->module, &mb);
  EXPECT_EQ(shared->segment, mb.segments[1]);
  // The first module's local stays apart from its global external.
  EXPECT_EQ(ma.externals[1]->state, 0);
  EXPECT_EQ(ma.externals[1]->scope, 0u);
  // Scope 0 is the global one, so even the first module needs a local scope other than 0, or its
  // locals would fall in with the publics.
  EXPECT_EQ(f.symbol("local0", local_scope(ma))->state, 1);
  // LEXTDEF in module 1 is not satisfied by module 2's local or global.
  EXPECT_EQ(mb.externals[0]->scope, local_scope(mb));
  EXPECT_EQ(mb.externals[0]->state, 0);
  EXPECT_NE(f.symbol("helper", local_scope(mc)), f.symbol("helper", 0));
  // The public's offset 3, not the local's 2, which shows that neither definition overwrote the
  // other.
  EXPECT_EQ(f.symbol("helper", 0)->value, 3u);
  EXPECT_EQ(f.console, "");
}

TEST(Pass1, SecondDefinitionIsReportedAndTheFirstStays) {
  ObjreadFixture f;
  OmfFile a = module_386("a.asm");
  a.pubdef({.segment = 1, .names = {{"twice", 1}}}).modend();
  OmfFile b = module_386("b.asm");
  // The second name shows that only the repeated public is skipped and that the record's remaining
  // names are still taken.
  b.pubdef({.segment = 1, .names = {{"twice", 2}, {"after", 3}}});
  std::string at = last_checksum(b);
  b.modend();
  ObjectModule& ma = f.add("a", a);
  f.add("b", b);
  // A double definition sets exit status 7 but does not end the pass, so further errors can be
  // found in the same run.
  EXPECT_EQ(f.pass1(), 0);
  // The lone tab near the end stands where the NAMELEN hint is printed when the first definition
  // was spelled differently. Both names are "twice" here, so the hint is empty.
  EXPECT_EQ(f.console,
            "\r\nERROR: Public twice multiply defined.\r\n\tB.OBJ(b.asm) " + at +
                "h\r\n\tFirst definition was twice\r\n\tA.OBJ(a.asm)\r\n\t\r\n");
  EXPECT_EQ(f.st.run.exit_status, 7);
  EXPECT_EQ(f.symbol("twice")->module, &ma);
  EXPECT_EQ(f.symbol("twice")->value, 1u);
  EXPECT_EQ(f.symbol("after")->state, 1);  // the record goes on
}

// NAMELEN 8: names that agree in 8 characters are one symbol.
TEST(Pass1, NameLengthConflictsGiveMessages6With120And119) {
  ObjreadFixture f;
  f.st.settings.name_length_limit = 8;
  OmfFile a = module_386("a.asm");
  // The reference comes first, so the symbol keeps the name abcdefghi for good, even though the
  // module read next defines it as abcdefghX.
  a.extdef({"abcdefghi"}).modend();
  OmfFile b = module_386("b.asm");
  b.pubdef({.segment = 1, .names = {{"abcdefghX", 4}}}).modend();
  OmfFile c = module_386("c.asm");
  // This spelling equals the symbol's own name, so it is reported as an ordinary double
  // definition. The hint about NAMELEN is added because the first definition was spelled
  // abcdefghX.
  c.pubdef({.segment = 1, .names = {{"abcdefghi", 5}}});
  std::string at_c = last_checksum(c);
  c.modend();
  OmfFile d = module_386("d.asm");
  // Both spellings differ from the symbol's name abcdefghi, so both give a name length conflict.
  // That holds even for abcdefghX, the very spelling of the first definition, because the
  // comparison is with the symbol's name and not with the name as defined.
  d.pubdef({.segment = 1, .names = {{"abcdefghX", 6}, {"abcdefghZ", 7}}});
  std::string at_d = last_checksum(d);
  d.modend();
  ObjectModule& ma = f.add("a", a);
  ObjectModule& mb = f.add("b", b);
  f.add("c", c);
  f.add("d", d);
  EXPECT_EQ(f.pass1(), 0);
  Symbol* s = ma.externals[0];
  EXPECT_EQ(s->name, "abcdefghi");
  ASSERT_TRUE(f.st.tables.names_as_defined.contains(s));
  // The defining spelling is kept in a table beside the symbol, and the message for c takes its
  // "First definition was" name from there.
  EXPECT_EQ(f.st.tables.names_as_defined.at(s), "abcdefghX");
  EXPECT_EQ(s->module, &mb);
  EXPECT_EQ(s->value, 4u);
  // Both conflicts come from one record and so share its checksum offset; only the name filled in
  // for %s differs.
  const std::string conflict = "\r\nERROR: Public %s multiply defined.\r\n\tD.OBJ(d.asm) " + at_d +
                               "h\r\n\tName length conflict with abcdefghi\r\n\tB.OBJ(b.asm)\r\n";
  EXPECT_EQ(f.console, "\r\nERROR: Public abcdefghi multiply defined.\r\n\tC.OBJ(c.asm) " + at_c +
                           "h\r\n\tFirst definition was abcdefghX\r\n\tB.OBJ(b.asm)\r\n\t"
                           "Probably detected because of linker option NAMELEN.\r\n\r\n" +
                           format_text(conflict.c_str(), "abcdefghX") + format_text(conflict.c_str(), "abcdefghZ"));
  // One error from c and two from d: a conflict does not stop the rest of its record.
  EXPECT_EQ(f.st.run.error_count, 3u);
}

// A NUL ends what the comparison sees of a name: a public matches the
// symbol of a name that differs after it, and keeps its own name apart,
// whichever of the two carries the NUL.
TEST(Pass1, NamesThatDifferAfterANulAreOneSymbol) {
  // The length is given because construction from the bare literal would stop at the NUL and leave
  // just "ab".
  const std::string with_nul("ab\0x", 4);
  struct Case {
    std::string referenced, defined;
  } cases[] = {{"ab", with_nul}, {with_nul, "ab"}};
  for (const Case& c : cases) {
    // The two cases are told apart by length, 4 and 2, since a name with a NUL in it would not
    // print clearly.
    SCOPED_TRACE(c.defined.size());
    ObjreadFixture f;
    OmfFile a = module_386("a.asm");
    a.extdef({c.referenced}).modend();
    OmfFile b = module_386("b.asm");
    b.pubdef({.segment = 1, .names = {{c.defined, 4}}}).modend();
    ObjectModule& ma = f.add("a", a);
    f.add("b", b);
    ASSERT_EQ(f.pass1(), 0);
    Symbol* s = ma.externals[0];
    // As with NAMELEN, the symbol keeps the name it was first referenced by, and the defining name
    // goes to the side table only because the two differ in full.
    EXPECT_EQ(s->name, c.referenced);
    EXPECT_EQ(s->state, 1);
    ASSERT_TRUE(f.st.tables.names_as_defined.contains(s));
    EXPECT_EQ(f.st.tables.names_as_defined.at(s), c.defined);
  }
}

// Names of 128 to 255 characters are taken whole.
TEST(Pass1, LongNamesAreComparedWhole) {
  // With one more letter the names are 200 characters long, differing in the last character only.
  // That length also needs the length byte read as unsigned.
  std::string base(199, 'n');
  // A limit of 0 means no limit. At 31 the names agree as far as they are compared and become one
  // symbol.
  for (int32_t limit : {0, 31}) {
    SCOPED_TRACE(limit);
    ObjreadFixture f;
    f.st.settings.name_length_limit = limit;
    OmfFile a = module_386("a");
    // The external has to come before the public: the symbol takes the name of whichever creates
    // it, and the last check below expects the external's name at limit 31.
    a.extdef({base + "a"}).pubdef({.segment = 1, .names = {{base + "b", 1}}}).modend();
    ObjectModule& m = f.add("a", a);
    ASSERT_EQ(f.pass1(), 0) << f.console;
    Symbol* ext = m.externals[0];
    EXPECT_EQ(ext->name.size(), 200u);
    // Without a limit the external stays undefined, as only the name ending in "b" has a
    // definition. At 31 the public defines it.
    EXPECT_EQ(ext->state, limit == 0 ? 0 : 1);
    EXPECT_EQ(f.symbol(base + "b")->name, limit == 0 ? base + "b" : base + "a");
  }
}

// Message 128 drops the rest of its record; the names before it stay and
// the pass goes on.
TEST(Pass1, InvalidPublicNameDropsTheRestOfTheRecord) {
  struct Case {
    const char* name;
    std::vector<uint8_t> tail;  // after one good name
  };
  // The tails are a zero length byte, a length of 9 with two characters behind it, and a
  // one-letter name with only two of the four offset bytes a 32-bit PUBDEF needs.
  const Case cases[] = {
      {"zero length", {0, 4, 0, 0, 0, 0}},
      {"too long for the record", {9, 'x', 'y'}},
      {"offset cut off", {1, 'x', 4, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjreadFixture f;
    OmfFile o = module_386("m.asm");
    OmfBody body;
    // Group index 0, segment index 1, then one complete entry of name, 4-byte offset and type
    // index. The tail starts exactly where the next entry's name length is expected.
    body.index(0).index(1).name("good").le32(2).index(0).bytes(c.tail);
    o.record(0x91, body);
    std::string at = last_checksum(o);
    o.pubdef({.segment = 1, .names = {{"next", 3}}}).modend();
    f.add("m", o);
    // Unlike the malformed records of the next test, a bad name here leaves the pass running and
    // its result 0; only the exit status shows the error.
    EXPECT_EQ(f.pass1(), 0);
    EXPECT_EQ(f.console,
              "\r\nERROR: PUBDEF record contains invalid name -\r\n\tzero length, too long for record, or bad "
              "offset data.\r\n\tM.OBJ(m.asm) " + at + "h\r\n\r\n");
    EXPECT_EQ(f.st.run.exit_status, 7);
    EXPECT_EQ(f.symbol("good")->state, 1);
    EXPECT_EQ(f.symbol("next")->state, 1);
  }
}

// Malformed input: each case ends pass 1 with one numbered message.
TEST(Pass1, MalformedRecordsEndThePassWithANumberedMessage) {
  struct Case {
    const char* name;
    // Adds the bad part to a module that has names 1-5 and segments 1-2;
    // returns the message text after "ERROR: ".
    std::function<std::string(OmfFile&)> add;
    int status;
    bool ends_file = false;  // no MODEND follows
  };
  // To be called after the bad record has been added and before MODEND, since it takes the file's
  // last byte as that record's checksum.
  auto where = [](const OmfFile& o) { return "\r\n\tM.OBJ(m.asm) " + last_checksum(o) + "h"; };
  const Case cases[] = {
      {"LNAMES name past the body",
       [&](OmfFile& o) { o.record(0x96, OmfBody().name("ok").u8(5).text("ab")); return "LNAMES record ends before its fields." + where(o); },
       151},
      {"THEADR name past the body",
       [&](OmfFile& o) { o.record(0x80, OmfBody().u8(9).text("ab")); return "THEADR record ends before its fields." + where(o); },
       151},
      {"SEGDEF cut after its attributes",
       [&](OmfFile& o) { o.record(0x99, OmfBody().u8(0x69)); return "SEGDEF record ends before its fields." + where(o); },
       151},
      {"SEGDEF without class index",
       [&](OmfFile& o) { o.record(0x99, OmfBody().u8(0x69).le32(1).index(2)); return "SEGDEF record ends before its fields." + where(o); },
       151},
      {"SEGDEF name index 0",
       [&](OmfFile& o) { o.segdef({.name_index = 0, .class_index = 3}); return "Invalid name index 0 in SEGDEF record." + where(o); },
       150},
      {"SEGDEF class index beyond the names",
       [&](OmfFile& o) { o.segdef({.name_index = 2, .class_index = 300}); return "Invalid name index 300 in SEGDEF record." + where(o); },
       150},
      {"GRPDEF name index beyond the names",
       [&](OmfFile& o) { o.grpdef(6, {1}); return "Invalid name index 6 in GRPDEF record." + where(o); },
       150},
      {"GRPDEF segment index beyond the segments",
       [&](OmfFile& o) { o.grpdef(2, {1, 3}); return "Invalid segment index 3 in GRPDEF record." + where(o); },
       150},
      {"GRPDEF segment index 0",
       [&](OmfFile& o) { o.grpdef(2, {0}); return "Invalid segment index 0 in GRPDEF record." + where(o); },
       150},
      {"GRPDEF descriptor without index",
       [&](OmfFile& o) { o.record(0x9A, OmfBody().index(2).u8(0xFF)); return "GRPDEF record ends before its fields." + where(o); },
       151},
      {"PUBDEF segment index beyond the segments",
       [&](OmfFile& o) { o.pubdef({.segment = 3, .names = {{"x", 0}}}); return "Invalid segment index 3 in PUBDEF record." + where(o); },
       150},
      {"PUBDEF offset beyond the end of its segment (its end itself is fine)",
       [&](OmfFile& o) {
         // The segment is 8 bytes long, so offset 8, one past the last byte, is still accepted as
         // a label at its end, while 9 is refused.
         o.pubdef({.segment = 2, .names = {{"at_end", 8}, {"past", 9}}});
         return "Public past at 9h lies beyond the end of segment _DATA (8h bytes)." + where(o);
       },
       159},
      {"PUBDEF absolute without its frame",
       [&](OmfFile& o) { o.record(0x91, OmfBody().index(0).index(0).u8(1)); return "PUBDEF record ends before its fields." + where(o); },
       151},
      {"PUBDEF without type index",
       [&](OmfFile& o) { o.record(0x91, OmfBody().index(0).index(1).name("x").le32(0)); return "PUBDEF record ends before its fields." + where(o); },
       151},
      {"EXTDEF name past the record",
       [&](OmfFile& o) { o.record(0x8C, OmfBody().name("ok").index(0).u8(8).text("abc")); return "EXTDEF record ends before its fields." + where(o); },
       151},
      {"LEXTDEF without type index",
       [&](OmfFile& o) { o.record(0xB4, OmfBody().name("x")); return "LEXTDEF record ends before its fields." + where(o); },
       151},
      {"COMDEF with a data type other than far and near",
       [&](OmfFile& o) {
         // The first entry is valid, so the message has to name the second, the one with type 01h.
         o.record(0xB0, OmfBody().name("buf").index(0).u8(0x62).u8(4).name("seg").index(0).u8(0x01).u8(4));
         return "Communal name seg has data type 01h; only 61h (far) and 62h (near) are known." + where(o);
       },
       165},
      {"COMDEF length with an unknown first byte",
       [&](OmfFile& o) {
         // Sizes up to 80h stand in the first byte itself; above that, only certain bytes announce
         // a longer field, and 82h is none of them.
         o.record(0xB0, OmfBody().name("buf").index(0).u8(0x62).u8(0x82).le16(4));
         return "Communal name buf has an invalid size: its length field is cut short or has an unknown first byte." +
                where(o);
       },
       164},
      {"LCOMDEF length cut short",
       [&](OmfFile& o) {
         // 84h announces three size bytes, but only two follow before the checksum.
         o.record(0xB8, OmfBody().name("buf").index(0).u8(0x62).u8(0x84).le16(4));
         return "Communal name buf has an invalid size: its length field is cut short or has an unknown first byte." +
                where(o);
       },
       164},
      {"COMDEF far variable past 4 GB",
       [&](OmfFile& o) {
         // 0x10000 elements of 0x10000 bytes make 4294967296, which is 2 to the 32nd. A 32-bit
         // product would wrap to 0 and pass for a valid size, so the multiplication must be done
         // wider.
         o.record(0xB0, OmfBody().name("big").index(0).u8(0x61).u8(0x88).le32(0x10000).u8(0x88).le32(0x10000));
         return "Communal name big has an invalid size: 4294967296 bytes, more than an image holds." + where(o);
       },
       164},
      {"COMDEF without its data type",
       [&](OmfFile& o) { o.record(0xB0, OmfBody().name("buf").index(0)); return "COMDEF record ends before its fields." + where(o); },
       151},
      {"ALIAS without its substitute",
       [&](OmfFile& o) { o.record(0xC6, OmfBody().name("alias")); return "ALIAS record ends before its fields." + where(o); },
       151},
      {"weak extern comment naming an external the module does not have",
       [&](OmfFile& o) {
         // The EXTDEF gives the module externals 1 and 2, so 3 is the first index beyond them.
         o.extdef({"weak", "fallback"}).record(0x88, OmfBody().u8(0x80).u8(0xA8).index(1).index(3));
         return "Invalid external index 3 in COMENT record." + where(o);
       },
       150},
      {"export comment cut short",
       [&](OmfFile& o) {
         // The exported name claims five characters but has two, so it must not run on into the
         // checksum or the next record.
         o.record(0x88, OmfBody().u8(0).u8(0xA0).u8(2).u8(0).u8(5).text("ab"));
         return "COMENT record ends before its fields." + where(o);
       },
       151},
      {"record length 0",
       [&](OmfFile& o) {
         // A record of length 0 has no checksum byte to point at, so the message gives the offset
         // where its header starts.
         std::string at = hex(o.size());
         o.record_with_length(0x96, 0, {});
         return "Object record type 150 has length 0.\r\n\tM.OBJ(m.asm) " + at + "h";
       },
       152},
      {"record running past the end of the file",
       [&](OmfFile& o) {
         std::string at = hex(o.size());
         // The header promises 100 bytes and three follow. The offset reported is again that of
         // the header, not of the end of the file.
         o.record_with_length(0xA0, 100, {1, 0, 0});
         return "Object file ends before its MODEND record.\r\n\tM.OBJ(m.asm) " + at + "h";
       },
       153, true},
      {"file ending without MODEND",
       [&](OmfFile& o) {
         o.ledata(1, 0, {1, 2});
         // Every record here is complete, so the offset is the file size, the place where the next
         // header should have been.
         return "Object file ends before its MODEND record.\r\n\tM.OBJ(m.asm) " + hex(o.size()) + "h";
       },
       153, true},
      {"file ending inside a record header",
       [&](OmfFile& o) {
         std::string at = hex(o.size());
         // A header is three bytes, a type and a 2-byte length; with two of them present the
         // length can't be read, even though the type is that of a MODEND.
         o.raw({0x8B, 0x02});
         return "Object file ends before its MODEND record.\r\n\tM.OBJ(m.asm) " + at + "h";
       },
       153, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ObjreadFixture f;
    OmfFile o = module_386("m.asm");
    // Adds the bad part and builds the expected text in one call, so offsets are taken while the
    // file ends where the case needs it.
    std::string message = c.add(o);
    if (!c.ends_file) o.modend();
    f.add("m", o);
    EXPECT_EQ(f.pass1(), -1);
    EXPECT_EQ(f.console, "\r\nERROR: " + message + "\r\n");
    EXPECT_EQ(f.st.run.exit_status, c.status);
    // One message only: the first malformed record ends the pass, and nothing is reported as a
    // consequence of it.
    EXPECT_EQ(f.st.run.error_count, 1u);
    EXPECT_EQ(f.st.reader.fd, -1);
  }
}

TEST(Pass1, ModuleTablesHoldAtMost65535Entries) {
  ObjreadFixture f;
  OmfFile o;
  o.theadr("m.asm");
  OmfBody names;
  // An empty name is a single length byte, so 40000 of them fit in one record, whose length field
  // is two bytes wide. Two such records make 80000 names, over the limit of 65535.
  for (int i = 0; i < 40000; ++i) names.name("");
  o.record(0x96, names).record(0x96, names);
  std::string at = last_checksum(o);
  o.modend();
  ObjectModule& m = f.add("m", o);
  EXPECT_EQ(f.pass1(), -1);
  EXPECT_EQ(f.console, "\r\nERROR: More than 65535 names in one module.\r\n\tM.OBJ(m.asm) " + at + "h\r\n");
  EXPECT_EQ(f.st.run.exit_status, 157);
  // Nothing of the second record is kept, so the table does not stop part-way at 65535 names.
  EXPECT_EQ(m.names.size(), 40000u);  // the first record, read into a grown buffer
}

TEST(Pass1, AnEmptyModuleFileEndsThePass) {
  ObjreadFixture f;
  OmfFile a = module_386("a");
  a.modend();
  f.add("a", a);
  // The empty file stands between two good ones, to show that the pass stops there and does not go
  // on to c.
  f.add("b", std::vector<uint8_t>{});
  OmfFile c = module_386("c");
  c.modend();
  ObjectModule& mc = f.add("c", c);
  EXPECT_EQ(f.pass1(), -1);
  // The message carries no module name or offset in the form of the record messages, since no
  // record was ever read from this file.
  EXPECT_EQ(f.console, "\r\nERROR: file is zero length:  B.OBJ\r\n\r\n");
  EXPECT_EQ(f.st.run.error_count, 1u);
  EXPECT_FALSE(mc.has_bitmap);
}

TEST(Pass1, VerboseRunsShowAProgressMarkPerModule) {
  ObjreadFixture f;
  f.st.settings.verbose = true;
  for (const char* n : {"a", "b", "c"}) {
    OmfFile o = module_386(n);
    f.add(n, o.modend());
  }
  ASSERT_EQ(f.pass1(), 0);
  // Each mark is followed by a carriage return, so the next one is written over it on a terminal.
  // Three modules show a backslash, a slash and a backslash.
  EXPECT_EQ(f.console, "\\\r/\r\\\r");
  // The state holds the mark to be shown next, not the last one shown: after the third module's
  // backslash it is a slash again.
  EXPECT_EQ(f.st.run.progress_mark, '/');
}

}  // namespace
}  // namespace doriduz::test
