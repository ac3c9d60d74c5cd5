// The librarian: libraries made from objects list, extract and read back
// through their dictionary; add, replace and delete keep the members'
// order; a library written by another librarian is read whole; damaged
// libraries and objects are refused with status 1 before anything is
// written; the command line's statuses.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "omflib/library.h"
#include "omfview/library_dump.h"
#include "omfview/library_edit.h"
#include "support/nasm_support.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using librarian::Outcome;
using librarian::Request;
using test::Form;
using test::OmfFile;
using test::TempDir;
using Bytes = std::vector<uint8_t>;

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// A module with a code segment of `code` bytes, its publics, and a local
// public that no dictionary may list.
OmfFile module(const std::string& name, const std::vector<std::string>& publics, size_t code = 16) {
  OmfFile f;
  f.theadr(name).lnames({"", "_TEXT", "CODE"});
  f.segdef({.align = 3, .length = static_cast<uint32_t>(code), .name_index = 2, .class_index = 3});
  std::vector<test::PubName> names;
  for (size_t i = 0; i < publics.size(); ++i) names.push_back({publics[i], static_cast<uint32_t>(i)});
  if (!names.empty()) f.pubdef({.segment = 1, .names = names});
  f.lpubdef({.segment = 1, .names = {{name + "_local", 0}}});
  f.ledata(1, 0, Bytes(code, 0xC3)).modend();
  return f;
}

// A 386 module that says so with the "80386" comment: its 16-bit PUBDEF
// record carries 4-byte offsets, which a reader must know to find the
// second name.
OmfFile wide_module(const std::string& name) {
  OmfFile f;
  f.theadr(name).coment_80386().lnames({"", "_TEXT", "CODE"});
  f.segdef({.align = 3, .length = 0x100, .name_index = 2, .class_index = 3}, Form::k16Wide);
  f.pubdef({.segment = 1, .names = {{"WideFirst", 0x12345}, {"WideSecond", 0x20}}}, Form::k16Wide);
  f.ledata(1, 0, Bytes(4, 0x90)).modend();
  return f;
}

std::string text_of(const OmfFile& f) { return std::string(f.bytes().begin(), f.bytes().end()); }

Outcome run(const std::string& command, const std::string& library, const std::vector<std::string>& operands,
            const std::string& directory = "") {
  return librarian::run_librarian(Request{command, library, operands, directory});
}

// The file names of a folder, for the temporary files a run must not leave.
std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Every public of every member found through the dictionary, at the page
// where that member starts.
void expect_dictionary_finds(const std::string& lib, const std::vector<std::pair<std::string, std::vector<std::string>>>& members) {
  omflib::LibraryHeader h;
  ASSERT_EQ(omflib::read_library_header(bytes_of(lib), lib.size(), h), omflib::LibraryFault::None);
  omflib::Dictionary dictionary(bytes_of(lib) + h.dictionary_offset, h);
  for (const auto& [member, publics] : members) {
    for (const std::string& name : publics) {
      uint16_t page = 0;
      ASSERT_EQ(dictionary.find(name, page), omflib::Dictionary::Result::Found) << name;
      const size_t at = size_t{page} * h.page_size;
      ASSERT_LT(at + 4 + member.size(), lib.size());
      EXPECT_EQ(lib.substr(at + 4, member.size()), member) << name;
    }
  }
  uint16_t page = 0;
  EXPECT_EQ(dictionary.find("a_local", page), omflib::Dictionary::Result::Absent);
}

TEST(Krxlib, CreateListExtractRoundTrip) {
  TempDir dir;
  const OmfFile a = module("a", {"alpha", "ALPHA_TWO"}, 40);
  const OmfFile b = wide_module("b");
  const OmfFile c = module("c", {}, 3);
  a.write(dir.file("A.OBJ"));
  b.write(dir.file("B.OBJ"));
  c.write(dir.file("C.OBJ"));
  const std::vector<std::string> objects = {dir.file("C.OBJ"), dir.file("A.OBJ"), dir.file("B.OBJ")};
  Outcome made = run("create", dir.file("T.LIB"), objects);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string lib = test::read_file(dir.file("T.LIB"));
  expect_dictionary_finds(lib, {{"a", {"alpha", "ALPHA_TWO"}}, {"b", {"WideFirst", "WideSecond"}}});

  // The members in the order given, each on a page of 16 bytes behind the
  // header page.
  Outcome listed = run("list", dir.file("T.LIB"), {});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, dir.file("T.LIB") + ": 3 members, 4 publics, pages of 16 bytes\n" +
                            "c  page 1  offset 0x10  " + std::to_string(c.size()) + " bytes\n" +
                            "a  page 6  offset 0x60  " + std::to_string(a.size()) + " bytes\n" +
                            "  alpha\n  ALPHA_TWO\n" +
                            "b  page 15  offset 0xF0  " + std::to_string(b.size()) + " bytes\n" +
                            "  WideFirst\n  WideSecond\n");

  // Each member extracted is its object file, byte for byte.
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0700), 0);
  Outcome extracted = run("extract", dir.file("T.LIB"), {"A", "b", "c"}, dir.file("out"));
  ASSERT_EQ(extracted.status, 0) << extracted.err;
  EXPECT_EQ(test::read_file(dir.file("out/a.OBJ")), text_of(a));
  EXPECT_EQ(test::read_file(dir.file("out/b.OBJ")), text_of(b));
  EXPECT_EQ(test::read_file(dir.file("out/c.OBJ")), text_of(c));

  // The same members give the same bytes, from the objects or from the
  // library itself; no temporary file is left.
  ASSERT_EQ(run("create", dir.file("AGAIN.LIB"), objects).status, 0);
  ASSERT_EQ(run("create", dir.file("COPY.LIB"), {dir.file("T.LIB")}).status, 0);
  EXPECT_EQ(test::read_file(dir.file("AGAIN.LIB")), lib);
  EXPECT_EQ(test::read_file(dir.file("COPY.LIB")), lib);
  EXPECT_EQ(folder_entries(dir.path()),
            (std::vector<std::string>{"A.OBJ", "AGAIN.LIB", "B.OBJ", "C.OBJ", "COPY.LIB", "T.LIB", "out"}));
}

// NASM's objects (16-bit SEGDEF and PUBDEF records, COMENT records)
// go in and come out byte for byte, their publics in the dictionary.
TEST(Krxlib, NasmObjectsRoundTrip) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  std::vector<std::string> objects;
  for (const char* name : {"main", "counter"}) {
    test::AssembleResult a = test::assemble_obj(dir.path(), std::string(name) + ".obj",
                                                test::read_file(test::source_path(std::string("examples/") + name + ".asm")));
    ASSERT_TRUE(a.ok) << a.messages;
    objects.push_back(a.path);
  }
  ASSERT_EQ(run("create", dir.file("EX.LIB"), objects).status, 0);
  Outcome listed = run("list", dir.file("EX.LIB"), {});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find("main.asm  page 1  offset 0x10"), std::string::npos) << listed.out;
  expect_dictionary_finds(test::read_file(dir.file("EX.LIB")),
                          {{"main.asm", {"_Prelude", "_Stop", "GetCount"}}, {"counter.asm", {"counter_add"}}});
  ASSERT_EQ(mkdir(dir.file("out").c_str(), 0700), 0);
  ASSERT_EQ(run("extract", dir.file("EX.LIB"), {"MAIN.ASM", "counter.asm"}, dir.file("out")).status, 0);
  EXPECT_EQ(test::read_file(dir.file("out/main.OBJ")), test::read_file(objects[0]));
  EXPECT_EQ(test::read_file(dir.file("out/counter.OBJ")), test::read_file(objects[1]));
}

// The members' names in the order list gives them.
std::vector<std::string> member_names(const std::string& lib) {
  std::vector<std::string> names;
  std::istringstream lines(run("list", lib, {}).out);
  std::string line;
  std::getline(lines, line);  // the title
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, line.find(' ')));
  return names;
}

TEST(Krxlib, AddReplaceAndDeleteKeepTheOrderAndRefuseWithoutWriting) {
  TempDir dir;
  module("one", {"first"}).write(dir.file("ONE.OBJ"));
  module("two", {"second"}).write(dir.file("TWO.OBJ"));
  module("ONE", {"first_again", "more"}, 300).write(dir.file("ONE2.OBJ"));
  module("three", {"third"}).write(dir.file("THREE.OBJ"));
  const std::string lib = dir.file("T.LIB");
  ASSERT_EQ(run("create", lib, {dir.file("ONE.OBJ")}).status, 0);
  ASSERT_EQ(run("add", lib, {dir.file("TWO.OBJ"), dir.file("THREE.OBJ")}).status, 0);
  EXPECT_EQ(member_names(lib), (std::vector<std::string>{"one", "two", "three"}));

  // Refusals change nothing: a name already there (in any case), a member
  // given twice to create, a member to delete or extract that is not there.
  const std::string before = test::read_file(lib);
  struct Refusal {
    const char* command;
    std::vector<std::string> operands;
    const char* message;
  };
  const Refusal refusals[] = {
      {"add", {dir.file("ONE2.OBJ")}, "a member named ONE is already in "},
      {"add", {dir.file("THREE.OBJ"), dir.file("THREE.OBJ")}, "a member named three is already in "},
      {"delete", {"two", "four"}, "no member named four"},
      {"extract", {"four"}, "no member named four"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.command);
    Outcome o = run(r.command, lib, r.operands);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find(r.message), std::string::npos) << o.err;
    EXPECT_EQ(test::read_file(lib), before);
  }
  Outcome twice = run("create", dir.file("NEW.LIB"), {dir.file("ONE.OBJ"), dir.file("ONE2.OBJ")});
  EXPECT_EQ(twice.status, 1);
  EXPECT_NE(twice.err.find("a member named ONE is given twice"), std::string::npos) << twice.err;
  EXPECT_FALSE(test::file_exists(dir.file("NEW.LIB")));

  // replace: in the place of the member of that name, or behind the rest.
  // The new library is renamed over the old one, never written into it: a
  // second name of the old file keeps its bytes, and no temporary file is
  // left.
  ASSERT_EQ(link(lib.c_str(), dir.file("OLD.LIB").c_str()), 0);
  module("four", {"fourth"}).write(dir.file("FOUR.OBJ"));
  ASSERT_EQ(run("replace", lib, {dir.file("ONE2.OBJ"), dir.file("FOUR.OBJ")}).status, 0);
  EXPECT_EQ(member_names(lib), (std::vector<std::string>{"ONE", "two", "three", "four"}));
  EXPECT_EQ(test::read_file(dir.file("OLD.LIB")), before);
  for (const std::string& name : folder_entries(dir.path())) EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
  ASSERT_EQ(run("delete", lib, {"TWO", "four"}).status, 0);
  EXPECT_EQ(member_names(lib), (std::vector<std::string>{"ONE", "three"}));
  const std::string after = test::read_file(lib);
  expect_dictionary_finds(after, {{"ONE", {"first_again", "more"}}, {"three", {"third"}}});
  omflib::LibraryHeader h;
  ASSERT_EQ(omflib::read_library_header(bytes_of(after), after.size(), h), omflib::LibraryFault::None);
  uint16_t page = 0;
  for (const char* gone : {"first", "second", "fourth"})
    EXPECT_EQ(omflib::Dictionary(bytes_of(after) + h.dictionary_offset, h).find(gone, page),
              omflib::Dictionary::Result::Absent)
        << gone;

  // A library whose names are case-sensitive stays so when changed.
  std::string sensitive = after;
  sensitive[9] = 1;
  test::write_file(lib, sensitive);
  ASSERT_EQ(run("add", lib, {dir.file("FOUR.OBJ")}).status, 0);
  const std::string changed = test::read_file(lib);
  ASSERT_EQ(omflib::read_library_header(bytes_of(changed), changed.size(), h), omflib::LibraryFault::None);
  EXPECT_TRUE(h.case_sensitive);
  EXPECT_EQ(omflib::Dictionary(bytes_of(changed) + h.dictionary_offset, h).find("FOURTH", page),
            omflib::Dictionary::Result::Absent);
}

TEST(Krxlib, ReadsAnotherLibrariansLibraryWhole) {
  TempDir dir;
  const std::string ref = test::source_path("tests/omflib/data/REFLIB.LIB");
  Outcome listed = run("list", ref, {});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out.substr(0, listed.out.find('\n')), ref + ": 40 members, 323 publics, pages of 16 bytes");

  // Each public under the member the other librarian's dictionary gives.
  std::map<std::string, std::string> member_of;
  std::istringstream lines(listed.out);
  std::string line, member;
  std::vector<std::string> members;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (line.rfind("  ", 0) == 0) {
      member_of[line.substr(2)] = member;
    } else {
      member = line.substr(0, line.find(' '));
      members.push_back(member);
    }
  }
  ASSERT_EQ(members.size(), 40u);
  std::istringstream names(test::read_file(test::source_path("tests/omflib/data/REFLIB.names")));
  std::string name, want_member;
  unsigned page = 0, count = 0;
  while (names >> name >> page >> want_member) {
    EXPECT_EQ(member_of[name], want_member) << name;
    ++count;
  }
  EXPECT_EQ(count, 323u);
  EXPECT_EQ(member_of.size(), 323u);

  // Extracted and made into a library again, in the same order: the same
  // members, and the same library as one made from the library itself.
  ASSERT_EQ(run("extract", ref, members, dir.path()).status, 0);
  std::vector<std::string> objects;
  for (const std::string& m : members) objects.push_back(dir.file(m.substr(0, m.find('.')) + ".OBJ"));
  Outcome made = run("create", dir.file("NEW.LIB"), objects);
  ASSERT_EQ(made.status, 0) << made.err;
  ASSERT_EQ(run("create", dir.file("COPY.LIB"), {ref}).status, 0);
  EXPECT_EQ(test::read_file(dir.file("COPY.LIB")), test::read_file(dir.file("NEW.LIB")));
  Outcome again = run("list", dir.file("NEW.LIB"), {});
  ASSERT_EQ(again.status, 0) << again.err;
  auto without_places = [](const std::string& text) {
    std::string out;
    std::istringstream in(text.substr(text.find('\n') + 1));
    for (std::string l; std::getline(in, l);) out += l.substr(0, l.find("  page")) + "\n";
    return out;
  };
  EXPECT_EQ(without_places(again.out), without_places(listed.out));
  const std::string lib = test::read_file(dir.file("NEW.LIB"));
  std::vector<std::pair<std::string, std::vector<std::string>>> expected;
  for (const auto& [public_name, m] : member_of) expected.push_back({m, {public_name}});
  expect_dictionary_finds(lib, expected);
}

// A library of two members to damage: "a" at page 1, "b" behind it.
struct SmallLibrary {
  std::string bytes;
  size_t second = 0;  // the offset of "b"
  size_t end = 0;     // of the end record
};

SmallLibrary small_library() {
  TempDir dir;
  module("a", {"alpha"}).write(dir.file("A.OBJ"));
  module("b", {"beta"}).write(dir.file("B.OBJ"));
  EXPECT_EQ(run("create", dir.file("T.LIB"), {dir.file("A.OBJ"), dir.file("B.OBJ")}).status, 0);
  SmallLibrary s;
  s.bytes = test::read_file(dir.file("T.LIB"));
  for (size_t at = 32; at < s.bytes.size(); at += 16) {
    if (s.bytes[at] == '\x80' && s.bytes[at + 4] == 'b') s.second = at;
    if (s.bytes[at] == '\xF1') {
      s.end = at;
      break;
    }
  }
  return s;
}

TEST(Krxlib, DamagedLibrariesAndObjectsAreRefused) {
  const SmallLibrary s = small_library();
  ASSERT_NE(s.second, 0u);
  ASSERT_NE(s.end, 0u);
  const size_t modend_a = 16 + module("a", {"alpha"}).size() - 5;  // MODEND32: 5 bytes
  ASSERT_EQ(s.bytes[modend_a], '\x8B');
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"page size 24", [](std::string& l) { l[1] = 0x15; }, "page size"},
      {"page size 65538", [](std::string& l) { l[1] = l[2] = '\xFF'; }, "page size"},
      {"cut inside the header", [](std::string& l) { l.resize(6); }, "header record ends before its fields"},
      {"dictionary past the end", [](std::string& l) { l[6] = '\x7F'; }, "runs past the end of the file"},
      {"dictionary of no blocks", [](std::string& l) { l[7] = l[8] = 0; }, "no blocks"},
      {"cut in the dictionary", [](std::string& l) { l.resize(l.size() - 1); }, "runs past the end of the file"},
      {"no THEADR at the first page", [](std::string& l) { l[16] = '\x96'; }, "not THEADR"},
      {"MODEND running past the members",
       [&](std::string& l) { l[modend_a + 1] = l[modend_a + 2] = '\xFF'; }, "runs past the end of the members"},
      {"a record of length 0", [](std::string& l) { l[17] = l[18] = 0; }, "has the length 0"},
      {"no end record", [&](std::string& l) { l.replace(s.end, 3, 3, '\0'); }, "no end record"},
      {"end record off its page", [&](std::string& l) { l.replace(s.end, 2, "\0\xF1", 2); }, "not on a page boundary"},
      {"THEADR name past its record", [](std::string& l) { l[19] = 0x7F; }, "ends inside its name"},
      {"a public without a name",
       [&](std::string& l) {
         const size_t pubdef = l.find(std::string("\x05" "alpha", 6));
         l[pubdef] = 0;
       },
       "holds a public without a name"},
  };
  TempDir dir;
  module("c", {"gamma"}).write(dir.file("C.OBJ"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string damaged = s.bytes;
    c.damage(damaged);
    test::write_file(dir.file("BAD.LIB"), damaged);
    for (const char* command : {"list", "add", "delete"}) {
      Outcome o = std::string(command) == "list" ? run(command, dir.file("BAD.LIB"), {})
                  : std::string(command) == "add" ? run(command, dir.file("BAD.LIB"), {dir.file("C.OBJ")})
                                                  : run(command, dir.file("BAD.LIB"), {"a"});
      EXPECT_EQ(o.status, 1) << command;
      EXPECT_NE(o.err.find("krxlib: " + dir.file("BAD.LIB") + ": error: "), std::string::npos) << o.err;
      EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
      EXPECT_EQ(test::read_file(dir.file("BAD.LIB")), damaged);
    }
    // As a FILE of create, and under omfdump, which marks it malformed.
    EXPECT_EQ(run("create", dir.file("NEW.LIB"), {dir.file("BAD.LIB")}).status, 1);
    EXPECT_FALSE(test::file_exists(dir.file("NEW.LIB")));
    omf::DumpResult dumped = omf::dump_library(bytes_of(damaged), damaged.size(), "BAD.LIB", {});
    EXPECT_GT(dumped.malformed, 0) << dumped.text;
  }

  // Objects that are not one module from THEADR to MODEND.
  const std::string good = text_of(module("d", {"delta"}));
  const struct {
    const char* name;
    std::string bytes;
    const char* message;
  } objects[] = {
      {"empty", "", "the file is empty"},
      {"no THEADR", good.substr(good.find('\x96')), "not THEADR"},
      {"no MODEND", good.substr(0, good.size() - 4), "before the module's MODEND record"},
      {"two modules", good + good, "one module per object file"},
  };
  for (const auto& o : objects) {
    SCOPED_TRACE(o.name);
    test::write_file(dir.file("BAD.OBJ"), o.bytes);
    Outcome r = run("create", dir.file("NEW.LIB"), {dir.file("BAD.OBJ")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(o.message), std::string::npos) << r.err;
    EXPECT_FALSE(test::file_exists(dir.file("NEW.LIB")));
  }
  // Zero bytes behind MODEND are padding.
  test::write_file(dir.file("PADDED.OBJ"), good + std::string(13, '\0'));
  EXPECT_EQ(run("create", dir.file("NEW.LIB"), {dir.file("PADDED.OBJ")}).status, 0);
}

TEST(Krxlib, ExtractedFileNamesStayInTheirFolder) {
  const std::pair<std::string, std::string> cases[] = {
      {"m00.c", "m00.OBJ"},          {"START", "START.OBJ"},      {"../../etc/passwd", "passwd.OBJ"},
      {"c:\\src\\x.asm", "x.OBJ"},   {"..", "MEMBER.OBJ"},        {"", "MEMBER.OBJ"},
      {"dir/", "MEMBER.OBJ"},        {"a\x01\x7F\xC3z.c", "a___z.OBJ"}, {".hidden", ".hidden.OBJ"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(librarian::extracted_file_name(name), file) << name;

  // A member named twice is written once; two members that would share a
  // file are refused before either is written.
  TempDir dir;
  module("x.c", {"from_c"}).write(dir.file("C.OBJ"));
  module("x.asm", {"from_asm"}).write(dir.file("ASM.OBJ"));
  ASSERT_EQ(run("create", dir.file("T.LIB"), {dir.file("C.OBJ"), dir.file("ASM.OBJ")}).status, 0);
  Outcome twice = run("extract", dir.file("T.LIB"), {"x.c", "X.C"}, dir.path());
  EXPECT_EQ(twice.status, 0) << twice.err;
  EXPECT_EQ(test::read_file(dir.file("x.OBJ")), text_of(module("x.c", {"from_c"})));
  ASSERT_EQ(unlink(dir.file("x.OBJ").c_str()), 0);
  Outcome both = run("extract", dir.file("T.LIB"), {"x.c", "x.asm"}, dir.path());
  EXPECT_EQ(both.status, 1);
  EXPECT_NE(both.err.find("members x.c and x.asm would both be written to this file"), std::string::npos) << both.err;
  EXPECT_FALSE(test::file_exists(dir.file("x.OBJ")));
}

test::RunResult krxlib(const TempDir& dir, const std::vector<std::string>& args) {
  return test::run_program(KRXLIB_EXE, dir.path(), args);
}

TEST(Krxlib, CommandLineStatuses) {
  TempDir dir;
  module("a", {"alpha"}).write(dir.file("A.OBJ"));
  test::write_file(dir.file("NOTLIB.LIB"), text_of(module("x", {})));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* expected;  // in standard output
  };
  const Case cases[] = {
      {{"create", "T.LIB", "A.OBJ"}, 0, ""},
      {{"list", "T.LIB"}, 0, "T.LIB: 1 members, 1 publics, pages of 16 bytes\na  page 1"},
      {{"extract", "T.LIB", "a", "-d", "sub"}, 3, ""},  // no such folder
      {{"extract", "-d", ".", "T.LIB", "--", "a"}, 0, ""},
      {{"--help"}, 0, "Usage: krxlib COMMAND"},
      {{"--version"}, 0, "krxlib (doriduz) "},
      {{}, 2, ""},
      {{"frobnicate", "T.LIB"}, 2, ""},
      {{"list"}, 2, ""},
      {{"list", "T.LIB", "a"}, 2, ""},
      {{"add", "T.LIB"}, 2, ""},
      {{"delete", "T.LIB", "a", "-d", "."}, 2, ""},
      {{"extract", "T.LIB", "a", "-d"}, 2, ""},
      {{"list", "T.LIB", "--frobnicate"}, 2, ""},
      {{"list", "MISSING.LIB"}, 3, ""},
      {{"list", "."}, 3, ""},
      {{"add", "T.LIB", "MISSING.OBJ"}, 3, ""},
      {{"create", "sub/T.LIB", "A.OBJ"}, 3, ""},
      {{"list", "NOTLIB.LIB"}, 1, ""},
      {{"add", "T.LIB", "A.OBJ"}, 1, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    test::RunResult r = krxlib(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.console;
    EXPECT_NE(r.console.find(c.expected), std::string::npos) << r.console;
  }
  EXPECT_EQ(test::read_file(dir.file("a.OBJ")), text_of(module("a", {"alpha"})));
}

}  // namespace
}  // namespace doriduz
