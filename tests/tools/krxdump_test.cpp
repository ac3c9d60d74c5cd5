// krxdump, the built tool: statuses of its modes on sound, broken and
// unreadable files, and its options.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/linked_modules.h"
#include "support/nasm_support.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::TempDir;

test::RunResult krxdump(const TempDir& dir, const std::vector<std::string>& args) {
  return test::run_program(KRXDUMP_EXE, dir.path(), args);
}

TEST(Krxdump, StatusesOfEachMode) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  std::string error;
  std::string sound = test::link_small_module(dir.path(), error);
  ASSERT_FALSE(sound.empty()) << error;
  std::string broken = sound;
  broken[24] = 5;  // format version
  test::write_file(dir.file("BROKEN.KRX"), broken);
  test::write_file(dir.file("CUT.KRX"), sound.substr(0, 500));
  test::write_file(dir.file("NOTMAP.MAP"), std::string("hello\r\n"));
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* expected;  // in the output
  };
  const Case cases[] = {
      {{"SMALL.KRX"}, 0, "SMALL.KRX: module file, 578 bytes\n"},
      {{"--check", "SMALL.KRX"}, 0, "SMALL.KRX: sound\n"},
      {{"--json", "SMALL.KRX"}, 0, "{\"file\":\"SMALL.KRX\",\"file_size\":578,"},
      {{"--json", "--check", "SMALL.KRX"}, 0, "\"problems\":[]}\n"},
      // A broken rule shows only under --check; the dump of a readable file is fine.
      {{"BROKEN.KRX"}, 0, "Format version            5\n"},
      {{"--check", "BROKEN.KRX"}, 1, "BROKEN.KRX: the format version is 5, not 4\n"},
      {{"--json", "--check", "BROKEN.KRX"}, 1, "\"problems\":[\"the format version is 5, not 4\"]}"},
      // A cut file: the dump says what it could not read.
      {{"CUT.KRX"}, 1, "Unreadable parts\n  the file ends inside the debug records"},
      {{"--check", "SMALL.KRX", "CUT.KRX"}, 1, "SMALL.KRX: sound\nCUT.KRX: the file ends inside"},
      {{"MISSING.KRX"}, 2, ""},
      {{"SMALL.KRX", "MISSING.KRX"}, 2, "SMALL.KRX: module file"},
      {{"."}, 2, ""},
      {{}, 2, ""},
      {{"--frobnicate", "SMALL.KRX"}, 2, ""},
      // Where the bytes go; the map and the picture belong to one module.
      {{"--size", "SMALL.KRX"}, 0, "SMALL.KRX: 578 bytes\n\nFile blocks\n"},
      {{"--size", "CUT.KRX"}, 1, "Problems\n  the file ends inside the debug records"},
      {{"--size", "--map", "NOTMAP.MAP", "SMALL.KRX"}, 1, "map: no segment table and no publics found"},
      {{"--size", "--map", "MISSING.MAP", "SMALL.KRX"}, 2, ""},
      {{"--size", "--map"}, 2, ""},
      {{"--map", "NOTMAP.MAP", "SMALL.KRX"}, 2, ""},
      {{"--size", "--json", "SMALL.KRX"}, 2, ""},
      {{"--size-svg", "TWO.SVG", "SMALL.KRX", "CUT.KRX"}, 2, ""},
      {{"--size-svg", "./SMALL.KRX", "SMALL.KRX"}, 2, ""},  // would replace the module
      // The listings: a map labels them, and they mix neither with the dumps nor with the size modes.
      {{"--hex=code", "SMALL.KRX"}, 0, "Code image: 29 bytes"},
      {{"--hex", "--json", "SMALL.KRX"}, 2, ""},
      {{"--disassemble", "--size", "SMALL.KRX"}, 2, ""},
      {{"--hex", "--map", "MISSING.MAP", "SMALL.KRX"}, 2, ""},
      {{"--hex", "--map", "NOTMAP.MAP", "SMALL.KRX", "CUT.KRX"}, 2, ""},
      {{"--hex=text", "SMALL.KRX"}, 2, ""},
      {{"--hex", "CUT.KRX"}, 1, "Problems\n  the file ends inside the debug records"},
      {{"--help"}, 0, "Usage: krxdump [--json] [--check] MODULE..."},
      {{"--version"}, 0, "krxdump (doriduz) "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "" : c.args.front() + " " + c.args.back());
    test::RunResult r = krxdump(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.console;
    EXPECT_NE(r.console.find(c.expected), std::string::npos) << r.console;
  }
  EXPECT_EQ(test::read_file(dir.file("SMALL.KRX")), sound);
}

// The picture is written whole under its name, or not at all.
TEST(Krxdump, PictureIsWrittenWholeOrNotAtAll) {
  if (!test::nasm_available()) GTEST_SKIP() << "nasm not found";
  TempDir dir;
  std::string error;
  ASSERT_FALSE(test::link_small_module(dir.path(), error).empty()) << error;
  test::RunResult r = krxdump(dir, {"--size-svg", "SMALL.SVG", "SMALL.KRX"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console, "");
  std::string svg = test::read_file(dir.file("SMALL.SVG"));
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
  // A name as long as a folder entry may be: the temporary name beside it
  // is cut to fit.
  const std::string longest(255 - 4, 'P');
  EXPECT_EQ(krxdump(dir, {"--size-svg", longest + ".SVG", "SMALL.KRX"}).status, 0);
  EXPECT_EQ(test::read_file(dir.file(longest + ".SVG")), svg);
  // A folder cannot be replaced, nor a file made in a folder that is missing.
  for (const char* target : {"SUB", "MISSING/SMALL.SVG"}) {
    SCOPED_TRACE(target);
    std::filesystem::create_directory(dir.file("SUB"));
    EXPECT_EQ(krxdump(dir, {"--size-svg", target, "SMALL.KRX"}).status, 2);
  }
  std::string left;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
    if (e.path().filename().string().find(".tmp-") != std::string::npos) left += e.path().string() + " ";
  EXPECT_EQ(left, "");
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("SUB")));
}

}  // namespace
}  // namespace doriduz
