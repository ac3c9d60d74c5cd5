// Files read ahead on the reader thread: the pass sees the same bytes, the
// same search path and the same messages, in the same places, as when it
// reads each file itself.
#include <unistd.h>

#include <memory>

#include "objread_fixture.h"

namespace doriduz::test {
namespace {

std::vector<uint8_t> bytes_of(size_t n, uint8_t salt) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 13 + salt);
  return v;
}

// A letter and a number. Made with append, not operator+: GCC 12 warns
// wrongly on a literal plus a string at -O3.
std::string numbered(char letter, int i) { return std::string(1, letter).append(std::to_string(i)); }

std::vector<uint8_t> read_whole(ObjreadFixture& f, ObjectModule& m) {
  std::vector<uint8_t> out(m.file_size);
  EXPECT_EQ(read_object_bytes(f.st, out.data(), m.file_size), 0);
  return out;
}

struct AheadFixture : ObjreadFixture {
  AheadFixture() { st.reader.keep_blocks = false; }
};

// Pass 1's first opening: found along the path, measured and read; an empty
// file is ERROR 0 there, a missing one FATAL 9 when the pass reaches it, not
// when the reader does.
TEST(ReadAhead, FirstOpeningsFindMeasureAndReportInPassOrder) {
  AheadFixture f;
  TempDir elsewhere;
  ObjectModule& found = add_input_module(f.st, "found", elsewhere.path() + "/;" + f.dir.path() + "/");
  write_file(f.dir.file("FOUND.OBJ"), bytes_of(5000, 1));
  ObjectModule& plain = f.add("plain", bytes_of(300, 2));
  ObjectModule& empty = f.add("empty", std::vector<uint8_t>{});
  ObjectModule& gone = add_input_module(f.st, "gone", f.dir.path() + "/");
  f.st.reader.pass = 1;
  start_read_ahead(f.st, f.st.settings.input_modules);

  ASSERT_EQ(open_object_file(f.st, found), 0);
  EXPECT_EQ(found.search_path, f.dir.path() + "/");
  EXPECT_EQ(found.file_size, 5000u);
  EXPECT_EQ(read_whole(f, found), bytes_of(5000, 1));
  ASSERT_EQ(open_object_file(f.st, plain), 0);
  EXPECT_EQ(read_whole(f, plain), bytes_of(300, 2));
  EXPECT_EQ(f.console, "");
  EXPECT_EQ(open_object_file(f.st, empty), -1);
  EXPECT_EQ(f.console, "\r\nERROR: file is zero length:  EMPTY.OBJ\r\n\r\n");
  f.console.clear();
  EXPECT_THROW(open_object_file(f.st, gone), FatalStop);
  EXPECT_EQ(f.console, "\r\nFATAL: Can't open file GONE.OBJ (error = 6789).\r\n");
  stop_read_ahead(f.st);
}

// Pass 2 reads the size pass 1 measured: a file that has become shorter
// is refused as changed, never read with stale bytes; a module taken out of
// turn is read by the pass itself, and so is every one after it.
TEST(ReadAhead, SecondPassReadsMeasuredSizesAndSurvivesAnotherOrder) {
  AheadFixture f;
  ObjectModule& a = f.add("a", bytes_of(700, 3));
  ObjectModule& b = f.add("b", bytes_of(900, 4));
  ObjectModule& c = f.add("c", bytes_of(400, 5));
  for (ObjectModule* m : {&a, &b, &c}) ASSERT_EQ(open_object_file(f.st, *m), 0);
  close_object_file(f.st);
  f.st.reader.pass = 2;

  start_read_ahead(f.st, f.st.settings.input_modules);
  select_object_module(f.st, b);  // out of turn: the reader served a first
  EXPECT_EQ(read_whole(f, b), bytes_of(900, 4));
  EXPECT_EQ(f.st.reader.read_ahead, nullptr);
  select_object_module(f.st, a);
  EXPECT_EQ(read_whole(f, a), bytes_of(700, 3));

  ASSERT_EQ(truncate(f.dir.file("C.OBJ").c_str(), 399), 0);
  start_read_ahead(f.st, &c);
  select_object_module(f.st, c);
  uint8_t byte = 0;
  EXPECT_THROW(read_object_bytes(f.st, &byte, 1), FatalStop);
  EXPECT_EQ(f.console, "\r\nFATAL: The object file C.OBJ was changed or replaced after the link first read it.\r\n");
  stop_read_ahead(f.st);
}

// A pass that ends early (a FATAL report) leaves the reader running; the
// link state stops it before the symbols and externals it copies go. Under
// AddressSanitizer a reader outliving them is a use after free.
TEST(ReadAhead, ALinkStateDroppedMidPassStopsTheReaderFirst) {
  for (int run = 0; run < 3; ++run) {
    auto f = std::make_unique<AheadFixture>();
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) names.push_back(numbered('X', i));
    for (int i = 0; i < 40; ++i) {
      OmfFile m = module_386(numbered('M', i));
      m.extdef(names);
      m.modend();
      f->add(numbered('m', i), m);
    }
    ASSERT_EQ(f->pass1(), 0) << f->console;
    f->st.reader.pass = 2;
    start_read_ahead(f->st, f->st.settings.input_modules, true);
    ObjectModule& first = *f->st.settings.input_modules;
    select_object_module(f->st, first);
    uint8_t byte = 0;
    ASSERT_EQ(read_object_bytes(f->st, &byte, 1), 0);
    EXPECT_EQ(byte, 0x80);  // THEADR
    f.reset();  // the reader still has files and targets to copy
  }
}

// Whole links through the reader thread: more modules than it reads ahead,
// so that it waits for the pass and the pass reads files itself, now one and
// now another, give the same module file on every run.
TEST(ReadAhead, LinksOfManyModulesAreTheSameOnEveryRun) {
  TempDir dir;
  std::string def = "OUTPUT many\r\nDESCRIPTION \"many\"\r\nVERSION 1,0,0\r\n";
  for (int i = 0; i < 150; ++i) {
    std::string name = numbered('M', i);
    OmfFile f = module_386(name);
    if (i == 0) f.pubdef({.segment = 1, .names = {{"_Prelude", 0}, {"_Stop", 4}}});
    f.pubdef({.segment = 1, .names = {{numbered('F', i), 8}}});
    f.extdef({numbered('F', (i + 1) % 150)});
    f.modend();
    write_file(dir.file(name + ".OBJ"), f.bytes());
    def += "INPUT " + name + "\r\n";
  }
  write_file(dir.file("MANY.DEF"), def);
  RunResult first = link_in_process(dir.path(), "MANY.DEF");
  ASSERT_EQ(first.status, 0) << first.console;
  std::string module = read_file(dir.file("MANY.KRX"));
  for (int run = 0; run < 3; ++run) {
    RunResult again = link_in_process(dir.path(), "MANY.DEF");
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.console, first.console);
    EXPECT_EQ(read_file(dir.file("MANY.KRX")), module);
  }
}

}  // namespace
}  // namespace doriduz::test

namespace doriduz::test {
namespace {

// The reader's hashes of a file's global names: one per EXTDEF and PUBDEF
// name (16- and 32-bit publics, absolute ones with their frame, two-byte
// indexes), each the symbol index's hash of that very name's key; cut
// anywhere, a file gives only entries that still name its own bytes.
TEST(ReadAhead, HashesEveryGlobalNameOfTheFileWhereItLies) {
  std::vector<std::string> names;
  OmfFile f;
  f.theadr("m").lnames({"", "_TEXT", "CODE"}).segdef({.length = 0x100, .name_index = 2, .class_index = 3});
  f.extdef({"ext_one", "a_rather_long_external_name_over_the_limit", ""});
  f.pubdef({.segment = 1, .names = {{"pub16", 4, 0x90}, {"x", 5}}}, Form::k16);
  f.pubdef({.segment = 0, .frame = 0x1234, .names = {{"absolute", 0x12345678, 0x200}}});
  f.lpubdef({.segment = 1, .names = {{"local_one", 1}}});  // local: not hashed
  f.modend();
  const std::vector<uint8_t>& bytes = f.bytes();
  const std::vector<std::string> globals = {"ext_one", "a_rather_long_external_name_over_the_limit", "",
                                            "pub16", "x", "absolute"};
  for (int32_t limit : {31, 0}) {
    std::vector<NameHashAt> hashes;
    hash_record_names(bytes, limit, hashes);
    ASSERT_EQ(hashes.size(), globals.size());
    for (size_t i = 0; i < globals.size(); ++i) {
      const std::string_view at(reinterpret_cast<const char*>(bytes.data()) + hashes[i].offset, hashes[i].length);
      EXPECT_EQ(at, globals[i]);
      EXPECT_EQ(hashes[i].hash, SymbolIndex::hash(0, match_key(at, limit))) << globals[i];
    }
  }
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
    std::vector<NameHashAt> hashes;
    hash_record_names(part, 31, hashes);
    for (const NameHashAt& h : hashes) {
      ASSERT_LE(size_t{h.offset} + h.length, cut);
      EXPECT_EQ(h.hash, SymbolIndex::hash(0, match_key(std::string_view(reinterpret_cast<const char*>(part.data()) +
                                                                             h.offset, h.length), 31)));
    }
  }
}

}  // namespace
}  // namespace doriduz::test
