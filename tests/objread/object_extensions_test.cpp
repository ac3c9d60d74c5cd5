// Communal names, weak and lazy externals, aliases, export definition
// comments and stack segments, read by pass 1 and settled before the
// externals are bound.
#include <gtest/gtest.h>

#include "objread_fixture.h"

namespace doriduz::test {
namespace {

constexpr uint8_t kComdef = 0xB0, kLcomdef = 0xB8, kAlias = 0xC6, kComent = 0x88;
constexpr uint8_t kNear = 0x62, kFar = 0x61;

// A COMDEF entry of a near variable (`size` in the one-byte form up to
// 80h, else as 0x84 and three bytes).
OmfBody& near_communal(OmfBody& b, const std::string& name, uint32_t size) {
  b.name(name).index(0).u8(kNear);
  if (size <= 0x80) return b.u8(static_cast<uint8_t>(size));
  return b.u8(0x84).u8(static_cast<uint8_t>(size)).u8(static_cast<uint8_t>(size >> 8)).u8(static_cast<uint8_t>(size >> 16));
}

OmfFile communal_module(const std::string& name, const std::vector<std::pair<std::string, uint32_t>>& vars) {
  OmfFile f = module_386(name);
  OmfBody b;
  for (const auto& [var, size] : vars) near_communal(b, var, size);
  f.record(kComdef, b);
  return f;
}

// A communal name takes its place among the externals: the EXTDEF name after
// it is external 2, and a fixup to external 2 reaches it.
TEST(Communal, NamesShareTheExternalNumberingWithExtdefNames) {
  ObjreadFixture f;
  OmfFile a = module_386("a");
  OmfBody b;
  near_communal(b, "counter", 4);
  a.record(kComdef, b).extdef({"target"}).modend();
  OmfFile t = module_386("t");
  t.pubdef({.segment = 1, .names = {{"target", 4}}}).modend();
  ObjectModule& ma = f.add("a", a);
  f.add("t", t);
  ASSERT_EQ(f.link_tables(), 0) << f.console;
  ASSERT_EQ(ma.externals.size(), 2u);
  EXPECT_EQ(ma.externals[0]->name, "counter");
  EXPECT_EQ(ma.externals[1]->name, "target");
  EXPECT_EQ(f.console, "");
}

// Sizes from three modules, the largest counting, each variable aligned by
// its size; a public definition wins over every declaration; far sizes are
// count times element size; LCOMDEF names stay in their module; an import
// of the definition file wins too.
TEST(Communal, LargestDeclarationGetsRoomOnceAndAPublicWins) {
  ObjreadFixture f;
  ImportItem& item = f.st.settings.import_store.emplace_back();
  item.name = "elsewhere";
  f.st.settings.imports = &item;
  f.add("a", communal_module("a", {{"small", 2}, {"buf", 10}, {"shared", 8}, {"elsewhere", 4}}).modend());
  OmfFile b = communal_module("b", {{"buf", 0x30}, {"wide", 16}});
  OmfBody far;
  far.name("table").index(0).u8(kFar).u8(3).u8(0x81).le16(0x100);  // 3 x 256
  b.record(kComdef, far).record(kLcomdef, OmfBody().name("mine").index(0).u8(kNear).u8(4)).modend();
  f.add("b", b);
  OmfFile c = communal_module("c", {{"buf", 12}, {"shared", 64}});
  c.pubdef({.segment = 2, .names = {{"shared", 4}}}).modend();
  ObjectModule& mc = f.add("c", c);
  ASSERT_EQ(f.link_tables(), 0) << f.console;
  EXPECT_EQ(f.console, "");

  // The data segments of a, b, c (8 bytes each, double word aligned), then
  // the communal segment at 20h: small, buf (30h bytes, 16-aligned), wide,
  // table, and b's local name.
  EXPECT_EQ(f.symbol("elsewhere")->state, kSymbolImported);  // the definition file's import wins
  Symbol* shared = f.symbol("shared");
  EXPECT_EQ(shared->module, &mc);
  EXPECT_EQ(shared->value, 0x10u + 4);  // c's public
  struct Expect {
    const char* name;
    uint32_t scope;
    uint32_t value;
  };
  const uint32_t base = 0x20;
  const Expect expected[] = {{"small", 0, base + 0},   {"buf", 0, base + 0x10},   {"wide", 0, base + 0x40},
                             {"table", 0, base + 0x50}, {"mine", 2, base + 0x350}};
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    Symbol* s = f.symbol(e.name, e.scope);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->state, kSymbolDefined);
    EXPECT_EQ(s->value, e.value);
    ASSERT_NE(s->segment, nullptr);
    EXPECT_EQ(*s->segment->name, "COMMUNAL");
  }
  EXPECT_EQ(f.layout(), "_TEXT/CODE _TEXT/CODE _TEXT/CODE _DATA/DATA _DATA/DATA _DATA/DATA COMMUNAL/BSS");
  const Segment* communal = f.symbol("buf")->segment;
  EXPECT_EQ(communal->address, base);
  EXPECT_EQ(communal->length, 0x354u);
  EXPECT_EQ(communal->attributes >> 5, 3) << "paragraph aligned for buf";
  Group* dgroup = find_group(f.st, "DGROUP");
  ASSERT_NE(dgroup, nullptr);
  EXPECT_EQ(dgroup->members, std::vector<Segment*>{const_cast<Segment*>(communal)});
}

// A weak external takes its default only when nothing defines it; a lazy
// one likewise; an alias name its substitute unless a public defines it.
TEST(Substitutes, StandInOnlyForNamesNothingDefines) {
  for (bool strong : {false, true}) {
    for (uint8_t kind : {uint8_t{0xA8}, uint8_t{0xA9}, kAlias}) {
      SCOPED_TRACE(testing::Message() << "kind " << int(kind) << " strong " << strong);
      ObjreadFixture f;
      OmfFile a = module_386("a");
      a.extdef({"name", "fallback"});
      if (kind == kAlias)
        a.record(kAlias, OmfBody().name("name").name("fallback"));
      else
        a.record(kComent, OmfBody().u8(0x80).u8(kind).index(1).index(2));
      a.modend();
      f.add("a", a);
      OmfFile d = module_386("d");
      d.pubdef({.segment = 2, .names = {{"fallback", 4}}});
      if (strong) d.pubdef({.segment = 1, .names = {{"name", 8}}});
      d.modend();
      f.add("d", d);
      ASSERT_EQ(f.link_tables(), 0) << f.console;
      EXPECT_EQ(f.console, "");
      Symbol* s = f.symbol("name");
      EXPECT_EQ(s->state, kSymbolDefined);
      EXPECT_EQ(s->frame_kind, strong ? kFrameCode : kFrameData);
      EXPECT_EQ(s->value, strong ? 0x10u + 8 : 0x8u + 4);  // d's code and data segments
    }
  }
}

// Without any definition the weak name is unresolved like any other, a
// chain of defaults is followed, and a loop of them ends unresolved.
TEST(Substitutes, ChainsAndLoops) {
  ObjreadFixture f;
  OmfFile a = module_386("a");
  a.extdef({"w1", "w2", "end", "x", "y"})
      .record(kComent, OmfBody().u8(0x80).u8(0xA8).index(1).index(2).index(2).index(3).index(4).index(5).index(5).index(4))
      .modend();
  f.add("a", a);
  OmfFile d = module_386("d");
  d.pubdef({.segment = 1, .names = {{"end", 2}}}).modend();
  f.add("d", d);
  ASSERT_EQ(f.link_tables(), 0) << f.console;
  EXPECT_EQ(f.symbol("w1")->value, 0x10u + 2);
  EXPECT_EQ(f.symbol("w2")->value, 0x10u + 2);
  EXPECT_EQ(f.console, "\r\nERROR: Unresolved external y.\r\n\r\nERROR: Unresolved external x.\r\n");
}

// An import of the definition file counts as a definition: the weak name is
// imported, and a weak name whose default is imported takes that import.
TEST(Substitutes, ImportsCountAsDefinitions) {
  ObjreadFixture f;
  ImportItem& item = f.st.settings.import_store.emplace_back();
  item.name = "imported";
  f.st.settings.imports = &item;
  OmfFile a = module_386("a");
  a.extdef({"imported", "never", "weak"})
      .record(kComent, OmfBody().u8(0x80).u8(0xA8).index(1).index(2).index(3).index(1))
      .modend();
  f.add("a", a);
  ASSERT_EQ(f.link_tables(), 0) << f.console;
  EXPECT_EQ(f.symbol("imported")->state, kSymbolImported);
  EXPECT_EQ(f.symbol("weak")->state, kSymbolImported);
  EXPECT_EQ(f.symbol("weak")->import, &item);
  EXPECT_EQ(f.console, "\r\nERROR: Unresolved external never.\r\n");
}

// Export definition comments join the exports, once, and not where the
// definition file exports the name already.
TEST(ExportComments, JoinTheExportsOnce) {
  ObjreadFixture f;
  ExportItem& listed = f.st.settings.export_store.emplace_back();
  listed.name = "Listed";
  f.st.settings.exports = &listed;
  f.st.settings.export_name_keys.emplace("Listed");
  auto comment = [](const std::string& exported, const std::string& internal) {
    return OmfBody().u8(0).u8(0xA0).u8(2).u8(0).name(exported).name(internal);
  };
  OmfFile a = module_386("a");
  a.record(kComent, comment("Listed", "")).record(kComent, comment("Start", "")).record(kComent, comment("Api", "api_impl"));
  a.record(kComent, comment("Start", "")).modend();
  f.add("a", a);
  ASSERT_EQ(f.pass1(), 0) << f.console;
  std::vector<std::pair<std::string, std::string>> got;
  for (const ExportItem* e = f.st.settings.exports; e; e = e->next) got.emplace_back(e->name, e->internal_name);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"Api", "api_impl"}, {"Start", ""}, {"Listed", ""}}));
}

// A stack segment is laid out as data, with a warning that leaves the exit
// status alone; stack segments of one name join each other.
TEST(StackSegment, IsLaidOutAsDataWithAWarning) {
  ObjreadFixture f;
  for (const char* name : {"a", "b"}) {
    OmfFile o = module_386(name);
    o.lnames({"STACK"}).segdef({.align = 5, .combine = 5, .length = 0x40, .name_index = 6, .class_index = 6}).modend();
    f.add(name, o);
  }
  ASSERT_EQ(f.link_tables(), 0) << f.console;
  EXPECT_NE(f.console.find("WARNING: Stack segment STACK is laid out as uninitialised data"), std::string::npos);
  EXPECT_EQ(f.st.run.warning_count, 0u);
  EXPECT_EQ(f.st.run.exit_status, 0);
  EXPECT_EQ(f.layout(), "_TEXT/CODE _TEXT/CODE _DATA/DATA _DATA/DATA STACK/STACK STACK/STACK");
  EXPECT_EQ(f.st.tables.data_image_size, 0x10u + 0x80);
}

}  // namespace
}  // namespace doriduz::test
