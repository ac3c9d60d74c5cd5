// Names crafted to collide: each table keyed by text from the input (the
// symbol index; the sets of IMPORT, EXPORT and HIDESYM names; the segment
// runs; the groups) gets names that all had one hash under the functions
// these tables used before, and the link must cost about what it costs with
// random names of the same count and length. Under those functions the
// colliding links took from 37 to 188 times as long at 20,000 names.
//
// The same links under two hash keys: the module and map files of a link
// must not depend on the key.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/keyed_hash.h"
#include "support/colliding_names.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::OmfFile;
using test::PubDef;
using test::PubName;
using test::SegDef;
using test::TempDir;

// DORIDUZ_FLOOD_NAMES sets another count (the README's figures are for
// 100,000 names).
size_t name_count() {
  const char* v = std::getenv("DORIDUZ_FLOOD_NAMES");
  const long n = v ? std::atol(v) : 0;
  return n > 0 ? static_cast<size_t>(n) : 20000;
}

// A module with the start and exit procedures, in every link.
void write_base(const TempDir& dir) {
  OmfFile f;
  f.theadr("base")
      .lnames({"", "_TEXT", "CODE"})
      .segdef({.align = 1, .length = 2, .name_index = 2, .class_index = 3})
      .pubdef({.segment = 1, .names = {{"_Prelude", 0}, {"_Stop", 1}}})
      .ledata(1, 0, {0xC3, 0xC3})
      .modend();
  f.write(dir.file("BASE.OBJ"));
}

// The names cut into pieces of at most `size`, in order.
std::vector<std::vector<std::string>> pieces(const std::vector<std::string>& names, size_t size) {
  std::vector<std::vector<std::string>> out;
  for (size_t i = 0; i < names.size(); i += size)
    out.emplace_back(names.begin() + static_cast<long>(i), names.begin() + static_cast<long>(std::min(names.size(), i + size)));
  return out;
}

// Publics of every name in one code segment, in records of a few thousand.
void write_publics(const TempDir& dir, const std::string& file, const std::vector<std::string>& names) {
  OmfFile f;
  f.theadr("publics").lnames({"", "PTEXT", "CODE"}).segdef({.align = 1, .length = 1, .name_index = 2, .class_index = 3});
  for (const std::vector<std::string>& piece : pieces(names, 2000)) {
    PubDef p{.segment = 1};
    for (const std::string& n : piece) p.names.push_back(PubName{n, 0});
    f.pubdef(p);
  }
  f.ledata(1, 0, {0xC3}).modend();
  f.write(dir.file(file));
}

// References to every name, so each is looked up a second time.
void write_externals(const TempDir& dir, const std::string& file, const std::vector<std::string>& names) {
  OmfFile f;
  f.theadr("externals").coment_80386();
  for (const std::vector<std::string>& piece : pieces(names, 2000)) f.extdef(piece);
  f.modend();
  f.write(dir.file(file));
}

// Modules named PREFIX0, PREFIX1, ... of up to `per_module` names each
// (a module's tables have 16-bit counts and 15-bit indexes); `fill` writes
// a module's records for its names, the object builder adds THEADR and
// MODEND.
void write_modules(const TempDir& dir, std::vector<std::string>& inputs, const std::string& prefix,
                   const std::vector<std::string>& names, size_t per_module,
                   const std::function<void(OmfFile&, const std::vector<std::string>&)>& fill) {
  const auto modules = pieces(names, per_module);
  for (size_t m = 0; m < modules.size(); ++m) {
    OmfFile f;
    f.theadr(prefix);
    fill(f, modules[m]);
    f.modend();
    const std::string name = prefix + std::to_string(m);
    f.write(dir.file(name + ".OBJ"));
    inputs.push_back(name);
  }
}

// LNAMES records of a few thousand names each (the names accumulate): the
// fixed names first, then `names`.
void add_lnames(OmfFile& f, std::vector<std::string> fixed, const std::vector<std::string>& names) {
  fixed.insert(fixed.end(), names.begin(), names.end());
  for (const std::vector<std::string>& piece : pieces(fixed, 2000)) f.lnames(piece);
}

// Each segment named by the next name, all of class CODE: a run of public
// segments each.
void write_segments(const TempDir& dir, std::vector<std::string>& inputs, const std::vector<std::string>& names) {
  write_modules(dir, inputs, "SEG", names, 20000, [](OmfFile& f, const std::vector<std::string>& mine) {
    add_lnames(f, {"", "CODE"}, mine);
    for (size_t i = 0; i < mine.size(); ++i)
      f.segdef({.align = 1, .length = 1, .name_index = static_cast<uint16_t>(i + 3), .class_index = 2});
  });
}

// Each group named by the next name and holding the module's one data
// segment.
void write_groups(const TempDir& dir, std::vector<std::string>& inputs, const std::vector<std::string>& names) {
  write_modules(dir, inputs, "GRP", names, 20000, [](OmfFile& f, const std::vector<std::string>& mine) {
    add_lnames(f, {"", "_DATA", "DATA"}, mine);
    f.segdef({.align = 1, .length = 1, .name_index = 2, .class_index = 3});
    for (size_t i = 0; i < mine.size(); ++i) f.grpdef(static_cast<uint16_t>(i + 4), {1});
  });
}

void write_list(const TempDir& dir, const std::string& file, const std::vector<std::string>& names) {
  // A list's arguments go on over lines that begin with a blank.
  std::string text;
  for (const std::string& n : names) text += " " + n + "\r\n";
  test::write_file(dir.file(file), text);
}

enum class Table { kSymbols, kImports, kExports, kHidden, kSegments, kGroups };

struct FloodCase {
  const char* label;
  Table table;
  bool string_hash;  // the names collide under the former string hash, else the symbol index's
};

// Writes a link whose `table` holds `names`: objects, lists and FLOOD.DEF.
void write_link(const TempDir& dir, Table table, const std::vector<std::string>& names) {
  write_base(dir);
  std::vector<std::string> inputs = {"BASE"};
  std::string commands;
  switch (table) {
    case Table::kSymbols:
      write_publics(dir, "PUB.OBJ", names);
      inputs.push_back("PUB");
      // A module takes at most 65,535 externals.
      write_modules(dir, inputs, "EXT", names, 50000, [](OmfFile& f, const std::vector<std::string>& mine) {
        f.coment_80386();
        for (const std::vector<std::string>& piece : pieces(mine, 2000)) f.extdef(piece);
      });
      break;
    case Table::kImports:
      write_list(dir, "IMP.LST", names);
      commands += "IMPORT @IMP.LST\r\n";
      break;
    case Table::kExports:
      write_publics(dir, "PUB.OBJ", names);
      inputs.push_back("PUB");
      write_list(dir, "EXP.LST", names);
      commands += "EXPORT @EXP.LST\r\n";
      break;
    case Table::kHidden:
      write_list(dir, "HID.LST", names);
      commands += "HIDESYM @HID.LST\r\nMAP\r\n";
      break;
    case Table::kSegments:
      write_segments(dir, inputs, names);
      break;
    case Table::kGroups:
      write_groups(dir, inputs, names);
      break;
  }
  std::string def = "DESCRIPTION \"flood\"\r\nOUTPUT FLOOD\r\nDATE 1 2 2003\r\nINPUT";
  for (const std::string& in : inputs) def += " " + in;
  test::write_file(dir.file("FLOOD.DEF"), def + "\r\n" + commands);
}

// One in-process link, in seconds; its status in `status`.
double timed_link(const TempDir& dir, int& status) {
  const auto start = std::chrono::steady_clock::now();
  status = test::link_in_process(dir.path(), "FLOOD.DEF").status;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class Flood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(Flood, CollidingNamesCostAboutWhatRandomNamesCost) {
  const FloodCase& c = GetParam();
  const size_t count = name_count();
  if (c.string_hash && test::former_string_hash("the former hash") != std::hash<std::string_view>{}("the former hash"))
    GTEST_SKIP() << "this C++ library hashes strings another way";
  const std::vector<std::string> crafted =
      c.string_hash ? test::names_colliding_in_string_hash(count) : test::names_colliding_in_symbol_hash(count);
  // They do collide under the former hash.
  for (const std::string& n : {crafted[1], crafted[count / 2], crafted.back()}) {
    if (c.string_hash)
      ASSERT_EQ(test::former_string_hash(n), test::former_string_hash(crafted[0]));
    else
      ASSERT_EQ(test::former_symbol_hash(0, n), test::former_symbol_hash(0, crafted[0]));
  }
  TempDir colliding_dir, random_dir;
  write_link(colliding_dir, c.table, crafted);
  write_link(random_dir, c.table, test::random_names(count));
  int colliding_status = 0, random_status = 0;
  // The fastest of five links each, taken in turn, so that a busy moment of
  // the machine slows both alike.
  double random_time = 1e9, colliding_time = 1e9;
  for (int i = 0; i < 5; ++i) {
    random_time = std::min(random_time, timed_link(random_dir, random_status));
    colliding_time = std::min(colliding_time, timed_link(colliding_dir, colliding_status));
  }
  EXPECT_EQ(colliding_status, random_status);
  std::printf("%s: %zu names, status %d, colliding %.3f s, random %.3f s\n", c.label, count, colliding_status,
              colliding_time, random_time);
  EXPECT_LE(colliding_time, 4 * random_time + 0.02)
      << count << " names: colliding " << colliding_time << " s, random " << random_time << " s";
}

INSTANTIATE_TEST_SUITE_P(EveryNameTable, Flood,
                         ::testing::Values(FloodCase{"Symbols", Table::kSymbols, false},
                                           FloodCase{"Imports", Table::kImports, true},
                                           FloodCase{"Exports", Table::kExports, true},
                                           FloodCase{"Hidden", Table::kHidden, true},
                                           FloodCase{"Segments", Table::kSegments, true},
                                           FloodCase{"Groups", Table::kGroups, true}),
                         [](const ::testing::TestParamInfo<FloodCase>& i) { return std::string(i.param.label); });

// Every file in `dir` by name, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) files[e.path().string()] = test::read_file(e.path().string());
  return files;
}

// Links `def` in `dir` under two keys and compares every file and the
// console.
void expect_same_link_under_two_keys(const std::string& dir, const std::string& def, bool compare_console) {
  const HashKey saved = hash_key();
  set_hash_key(HashKey{0x0123456789ABCDEFull, 0xFEDCBA9876543210ull});
  const test::RunResult first = test::link_in_process(dir, def);
  const auto first_files = snapshot(dir);
  set_hash_key(HashKey{0x1111111111111111ull, 0x2222222222222222ull});
  const test::RunResult second = test::link_in_process(dir, def);
  const auto second_files = snapshot(dir);
  set_hash_key(saved);
  EXPECT_EQ(first.status, second.status);
  if (compare_console) {
    EXPECT_EQ(first.console, second.console);
  }
  ASSERT_EQ(first_files.size(), second_files.size());
  for (const auto& [name, bytes] : first_files) EXPECT_TRUE(second_files.at(name) == bytes) << name;
}

TEST(NameTables, OutputDoesNotDependOnTheHashKey) {
  // Every command of the definition file, with a full map and debug records.
  TempDir all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(test::source_path("fuzz/fixtures"))) {
    const auto target = std::filesystem::path(all.path()) /
                        std::filesystem::relative(e.path(), test::source_path("fuzz/fixtures"));
    if (e.is_directory())
      std::filesystem::create_directories(target);
    else
      std::filesystem::copy_file(e.path(), target);
  }
  std::filesystem::copy_file(test::source_path("fuzz/corpus/deffile/all.def"), all.file("ALL.DEF"));
  expect_same_link_under_two_keys(all.path(), "ALL.DEF", false);  // VERBOSE prints the time used

  // Thousands of symbols, imports, exports and hidden names and a map of
  // them all; then publics defined twice, whose messages come in input
  // order.
  TempDir many;
  const std::vector<std::string> names = test::random_names(3000);
  const std::vector<std::string> imported = test::random_names(1000, 2);
  std::vector<std::string> referenced = names;
  referenced.insert(referenced.end(), imported.begin(), imported.end());
  write_base(many);
  write_publics(many, "PUB.OBJ", names);
  write_publics(many, "DUP.OBJ", std::vector<std::string>(names.begin(), names.begin() + 50));
  write_externals(many, "EXT.OBJ", referenced);
  write_list(many, "IMP.LST", imported);
  write_list(many, "EXP.LST", std::vector<std::string>(names.begin(), names.begin() + 1500));
  write_list(many, "HID.LST", std::vector<std::string>(names.begin() + 1500, names.begin() + 2000));
  test::write_file(many.file("MANY.DEF"),
                   "DESCRIPTION \"many\"\r\nOUTPUT MANY\r\nDATE 1 2 2003\r\nINPUT BASE PUB EXT\r\n"
                   "IMPORT @IMP.LST\r\nEXPORT @EXP.LST\r\nHIDESYM @HID.LST\r\nDEBUG\r\nFULLMAP\r\n");
  expect_same_link_under_two_keys(many.path(), "MANY.DEF", true);
  EXPECT_TRUE(test::file_exists(many.file("MANY.KRX")) && test::file_exists(many.file("MANY.MAP")));
  test::write_file(many.file("DUPS.DEF"), "DESCRIPTION \"dups\"\r\nOUTPUT DUPS\r\nINPUT BASE PUB DUP\r\n");
  expect_same_link_under_two_keys(many.path(), "DUPS.DEF", true);
}

}  // namespace
}  // namespace doriduz
