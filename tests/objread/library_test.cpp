// The library search: members linked on demand in the order they are
// wanted, members that want further members (in the same or an earlier
// library), IMPORT winning over a member, default libraries named by object
// comments, duplicate publics across members, and damaged libraries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixup/link_state.h"
#include "omflib/library.h"
#include "support/nasm_support.h"
#include "support/omf_builder.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

// An object whose code defines each of `defines` (each calling every name
// of `calls` once) and, for the main module, the start and exit procedures.
std::string object(const TempDir& dir, const std::string& name, const std::vector<std::string>& defines,
                   const std::vector<std::string>& calls, bool main = false) {
  std::string source;
  for (const std::string& c : calls) source += "extern " + c + "\n";
  std::vector<std::string> globals = defines;
  if (main) globals.insert(globals.end(), {"_Prelude", "_Stop"});
  for (const std::string& g : globals) source += "global " + g + "\n";
  source += "segment _TEXT public align=16 class=CODE use32\n";
  for (const std::string& g : globals) {
    source += g + ":\n";
    for (const std::string& c : calls) source += "  call " + c + "\n";
    source += "  ret\n";
  }
  test::AssembleResult a = test::assemble_obj(dir.path(), name + ".OBJ", source);
  EXPECT_TRUE(a.ok) << a.messages;
  return test::read_file(a.path);
}

struct Member {
  std::string name;
  std::vector<std::string> defines;
  std::vector<std::string> calls = {};
};

// A library of the members, each defining and calling as given.
std::string library(const TempDir& scratch, const std::vector<Member>& members) {
  std::vector<omflib::LibraryMember> list;
  for (const Member& m : members) list.push_back({object(scratch, m.name, m.defines, m.calls), m.defines});
  std::string bytes, error;
  EXPECT_TRUE(omflib::write_library(list, bytes, error)) << error;
  return bytes;
}

std::string definition(const std::string& extra) {
  return "DESCRIPTION \"libraries\"\r\nOUTPUT PROG\r\nINPUT MAIN\r\nMAP\r\n" + extra;
}

// The lines of the map's member section.
std::string member_lines(const TempDir& dir) {
  std::string map = test::read_file(dir.file("PROG.MAP"));
  size_t at = map.find("Library Members Linked\r\n");
  if (at == std::string::npos) return "";
  at += 24;
  return map.substr(at, map.find("\r\n\r\n", at) - at + 2);
}

class LibrarySearch : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  }
  TempDir dir, scratch;
};

TEST_F(LibrarySearch, MembersAreLinkedInTheOrderTheyAreWantedAndPullFurtherMembers) {
  test::write_file(dir.file("MAIN.OBJ"), object(scratch, "main", {"main_code"}, {"alpha", "beta"}, true));
  // alpha wants gamma (same library), gamma wants delta (the second
  // library), delta wants epsilon (back in the first); unused is never
  // wanted.
  test::write_file(dir.file("FIRST.LIB"), library(scratch, {{"unused", {"unused"}},
                                                            {"epsilon", {"epsilon"}},
                                                            {"gamma", {"gamma"}, {"delta"}},
                                                            {"beta", {"beta"}},
                                                            {"alpha", {"alpha"}, {"gamma"}}}));
  test::write_file(dir.file("SECOND.LIB"), library(scratch, {{"delta", {"delta"}, {"epsilon"}}}));
  test::write_file(dir.file("PROG.DEF"), definition("LIBRARY first second\r\n"));
  test::RunResult r = test::link_in_process(dir.path(), "PROG.DEF");
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(member_lines(dir),
            "  FIRST.LIB(alpha.asm) for alpha\r\n"
            "  FIRST.LIB(beta.asm) for beta\r\n"
            "  FIRST.LIB(gamma.asm) for gamma\r\n"
            "  SECOND.LIB(delta.asm) for delta\r\n"
            "  FIRST.LIB(epsilon.asm) for epsilon\r\n");
  // Each member is an ordinary module of the map, after the INPUT module.
  std::string map = test::read_file(dir.file("PROG.MAP"));
  EXPECT_LT(map.find("Module MAIN.OBJ"), map.find("Module FIRST.LIB(alpha.asm)"));
  EXPECT_EQ(map.find("unused"), std::string::npos);
  // Under a memory budget the members are read through the block cache:
  // the same module.
  const std::string module = test::read_file(dir.file("PROG.KRX"));
  r = test::link_in_process(dir.path(), "PROG.DEF", [](LinkState& st) { st.run.memory_budget = 40000; });
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(test::read_file(dir.file("PROG.KRX")), module);
}

TEST_F(LibrarySearch, AnImportedNameIsNotTakenFromALibrary) {
  test::write_file(dir.file("MAIN.OBJ"), object(scratch, "main", {"main_code"}, {"printf", "alpha"}, true));
  test::write_file(dir.file("RT.LIB"), library(scratch, {{"printf", {"printf"}}, {"alpha", {"alpha"}}}));
  test::write_file(dir.file("PROG.DEF"), definition("LIBRARY RT\r\nIMPORT printf\r\n"));
  test::RunResult r = test::link_in_process(dir.path(), "PROG.DEF");
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(member_lines(dir), "  RT.LIB(alpha.asm) for alpha\r\n");
}

// A default-library comment (class 0x9F) spliced in behind the THEADR.
std::string with_default_library(const std::string& object_bytes, const std::string& library) {
  test::OmfFile comment;
  comment.coment(0x00, 0x9F, library);
  size_t theadr = 3 + (static_cast<uint8_t>(object_bytes[1]) | static_cast<uint8_t>(object_bytes[2]) << 8);
  const auto& c = comment.bytes();
  return object_bytes.substr(0, theadr) + std::string(c.begin(), c.end()) + object_bytes.substr(theadr);
}

// Records spliced in before the MODEND record, where the module's externals
// are all known.
std::string before_modend(const std::string& object_bytes, const test::OmfFile& records) {
  size_t at = 0;
  while (at + 3 <= object_bytes.size()) {
    const uint8_t type = static_cast<uint8_t>(object_bytes[at]);
    if (type == 0x8A || type == 0x8B) break;
    at += 3 + (static_cast<uint8_t>(object_bytes[at + 1]) | static_cast<uint8_t>(object_bytes[at + 2]) << 8);
  }
  const auto& r = records.bytes();
  return object_bytes.substr(0, at) + std::string(r.begin(), r.end()) + object_bytes.substr(at);
}

// A weak reference links no member (its default does), an alias name that
// no library has brings in its substitute's member, and a communal name is
// looked for like any other.
TEST_F(LibrarySearch, WeakNamesAreNotLookedForAliasSubstitutesAre) {
  test::OmfFile extra;
  extra.record(0x88, test::OmfBody().u8(0x80).u8(0xA8).index(1).index(2))
      .record(0xC6, test::OmfBody().name("aliased").name("real"))
      .record(0xB0, test::OmfBody().name("cell").index(0).u8(0x62).u8(4));
  test::write_file(dir.file("MAIN.OBJ"),
                   before_modend(object(scratch, "main", {"main_code"}, {"weak_name", "fallback", "aliased"}, true),
                                 extra));
  test::write_file(dir.file("RT.LIB"), library(scratch, {{"weak", {"weak_name"}},
                                                         {"fallback", {"fallback"}},
                                                         {"real", {"real"}},
                                                         {"cell", {"cell"}}}));
  test::write_file(dir.file("PROG.DEF"), definition("LIBRARY RT\r\n"));
  test::RunResult r = test::link_in_process(dir.path(), "PROG.DEF");
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(member_lines(dir),
            "  RT.LIB(fallback.asm) for fallback\r\n"
            "  RT.LIB(cell.asm) for cell\r\n"
            "  RT.LIB(real.asm) for real\r\n");
}

TEST_F(LibrarySearch, DefaultLibrariesNamedByObjectsAreSearchedUnlessTurnedOff) {
  test::write_file(dir.file("MAIN.OBJ"),
                   with_default_library(object(scratch, "main", {"main_code"}, {"alpha"}, true), "deflib"));
  test::write_file(dir.file("DEFLIB.LIB"), library(scratch, {{"alpha", {"alpha"}}}));
  test::write_file(dir.file("PROG.DEF"), definition(""));
  test::RunResult r = test::link_in_process(dir.path(), "PROG.DEF");
  ASSERT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(member_lines(dir), "  DEFLIB.LIB(alpha.asm) for alpha\r\n");

  test::write_file(dir.file("PROG.DEF"), definition("NODEFAULTLIB\r\n"));
  r = test::link_in_process(dir.path(), "PROG.DEF");
  EXPECT_EQ(r.status, 100);
  EXPECT_NE(r.console.find("Unresolved external alpha."), std::string::npos) << r.console;

  // Not there: the names stay unresolved, and the missing library is named.
  test::write_file(dir.file("PROG.DEF"), definition(""));
  std::remove(dir.file("DEFLIB.LIB").c_str());
  r = test::link_in_process(dir.path(), "PROG.DEF");
  EXPECT_EQ(r.status, 100);
  EXPECT_NE(r.console.find("WARNING: The default library DEFLIB.LIB, named by an object file, was not found."),
            std::string::npos)
      << r.console;
}

TEST_F(LibrarySearch, PublicsDefinedByTwoMembersAreReportedAsForObjects) {
  test::write_file(dir.file("MAIN.OBJ"), object(scratch, "main", {"main_code"}, {"alpha", "beta"}, true));
  test::write_file(dir.file("RT.LIB"), library(scratch, {{"alpha", {"alpha", "twice"}}, {"beta", {"beta", "twice"}}}));
  test::write_file(dir.file("PROG.DEF"), definition("LIBRARY RT\r\n"));
  test::RunResult r = test::link_in_process(dir.path(), "PROG.DEF");
  EXPECT_EQ(r.status, 100);
  EXPECT_NE(r.console.find("Public twice multiply defined.\r\n\tRT.LIB(beta.asm)"), std::string::npos) << r.console;
}

TEST_F(LibrarySearch, DamagedLibrariesAndLibrariesGivenAsInputAreRefused) {
  const std::string main_object = object(scratch, "main", {"main_code"}, {"alpha"}, true);
  const std::string sound = library(scratch, {{"alpha", {"alpha"}}});
  // A library whose dictionary names alpha for a member defining only beta.
  std::string lying;
  {
    std::string error;
    ASSERT_TRUE(omflib::write_library({{object(scratch, "beta", {"beta"}, {}), {"alpha"}}}, lying, error)) << error;
  }
  auto patched = [&](size_t at, std::string bytes) {
    std::string lib = sound;
    lib.replace(at, bytes.size(), bytes);
    return lib;
  };
  // The first member's page, its MODEND cut off.
  std::string no_modend = sound;
  const size_t member_end = sound.find(std::string("\x8B", 1), 16);
  ASSERT_NE(member_end, std::string::npos);
  no_modend[member_end] = '\x88';  // a COMENT instead, and nothing ends the member
  struct Case {
    const char* name;
    std::string library;
    const char* reason;
  };
  const Case cases[] = {
      {"page size 24", patched(1, std::string("\x15\x00", 2)), "its page size is not a power of two"},
      {"dictionary past the end", patched(3, std::string("\x00\xF0\xFF\x00", 4)), "its dictionary lies outside"},
      {"an object, not a library", main_object, "it does not start with a library header record"},
      {"a member not defining its name", lying, "which does not define it"},
      {"a member without MODEND", no_modend, "does not end with a MODEND record"},
  };
  test::write_file(dir.file("MAIN.OBJ"), main_object);
  test::write_file(dir.file("PROG.DEF"), definition("LIBRARY RT\r\n"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::write_file(dir.file("RT.LIB"), c.library);
    test::RunResult r = test::link_in_process(dir.path(), "PROG.DEF");
    EXPECT_EQ(r.status, 161) << r.console;
    EXPECT_NE(r.console.find("ERROR: Library RT.LIB is damaged: "), std::string::npos) << r.console;
    EXPECT_NE(r.console.find(c.reason), std::string::npos) << r.console;
    EXPECT_FALSE(test::file_exists(dir.file("PROG.KRX")));
  }

  // A library named in INPUT.
  test::write_file(dir.file("RT.LIB"), sound);
  test::write_file(dir.file("PROG.DEF"), "DESCRIPTION \"x\"\r\nOUTPUT PROG\r\nINPUT MAIN RT.LIB\r\n");
  test::RunResult r = test::link_in_process(dir.path(), "PROG.DEF");
  EXPECT_EQ(r.status, 162) << r.console;
  EXPECT_NE(r.console.find("ERROR: RT.LIB is a library: name it in LIBRARY, not in INPUT."), std::string::npos)
      << r.console;
}

}  // namespace
}  // namespace doriduz
