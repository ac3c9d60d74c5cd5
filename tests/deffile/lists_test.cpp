// The list commands and their include (@) files, the PATH search and the
// file name extensions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/files.h"
#include "def_fixture.h"

namespace doriduz {
namespace {

using test::DefRun;
using test::error_line;
using test::fatal_line;
using test::info_line;
using Names = std::vector<std::string>;

// A prefix and a number, built by appending: GCC 12 at -O3 reports a false
// -Wrestrict overlap inside std::string for "literal" + std::string.
std::string numbered(std::string prefix, int number) {
  prefix += std::to_string(number);
  return prefix;
}

// A name without an extension gets ".OBJ" and one that has its own, like d.o, keeps it; both are
// upper-cased. A module repeated in INPUT is kept as a second entry with its own number, unlike a
// repeated import.
TEST(Lists, InputModulesKeepTheirOrderAndNumbers) {
  DefRun r;
  r.read("input a.obj b\r\nPATH lib/\r\nINPUT d.o a.obj\r\n");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.inputs(), (Names{"A.OBJ", "B.OBJ", "D.O", "A.OBJ"}));
  Names paths;
  std::vector<int> numbers;
  // Each module holds the search path in force when its INPUT was read, so the PATH between the
  // two commands touches the last two modules and leaves the first two empty.
  for (const ObjectModule* m = r.s().input_modules; m; m = m->next) {
    paths.push_back(m->search_path);
    numbers.push_back(m->module_number);
  }
  EXPECT_EQ(paths, (Names{"", "", "LIB/", "LIB/"}));
  EXPECT_EQ(numbers, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(r.s().last_input_module->file_name, "A.OBJ");
  EXPECT_EQ(r.s().input_module_count, 4);
}

// Imports and exports are listed newest first, so the expected names run backwards from the text.
// An empty "()" drops the prefix for the names after it: exit stands bare although KRTS was set
// earlier on the same line.
TEST(Lists, ImportAndExportPrefixes) {
  DefRun r;
  r.read("IMPORT (KRTS) printf malloc () exit\r\nEXPORT (ABC) f g\r\nIMPORT put\r\nEXPORT h");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.console, "");
  EXPECT_EQ(r.imports(), (Names{"put", "exit", "KRTS@malloc", "KRTS@printf"}));
  std::vector<int> lengths;
  // The prefix length counts the "@" as well: "KRTS@" gives 5, and a name without a prefix gives
  // 0.
  for (const ImportItem* i = r.s().imports; i; i = i->next) lengths.push_back(i->prefix_length);
  EXPECT_EQ(lengths, (std::vector<int>{0, 0, 5, 5}));
  // Each IMPORT or EXPORT starts without a prefix.
  EXPECT_EQ(r.exports(), (Names{"h", "ABC@g", "ABC@f"}));
  // The second export from the head is ABC@g, whose prefix "ABC@" is 4 long.
  EXPECT_EQ(r.s().exports->next->prefix_length, 4);
  // Reading the definition file only records names; the symbol and the fixup places are still
  // empty at this point.
  EXPECT_EQ(r.s().exports->symbol, nullptr);
  EXPECT_TRUE(r.s().imports->fixup_places.empty());
}

// A prefix of 125 characters plus its "@" makes the 126 expected below. The name of 127 is the
// longest taken; one more character is refused, as OverlongNameEndsTheListAndTheReadingGoesOn
// shows.
TEST(Lists, LongestPrefixAndName) {
  DefRun r;
  const std::string prefix(125, 'P'), name(127, 'n');
  r.read("IMPORT (" + prefix + ") " + name);
  ASSERT_EQ(r.imports().size(), 1u);
  EXPECT_EQ(r.imports()[0], prefix + "@" + name);
  EXPECT_EQ(r.s().imports->prefix_length, 126);
}

TEST(Lists, RepeatedImportsAndExportsAreDroppedWithInformation) {
  struct Case {
    const char* name;
    std::string text;
    Names imports;
    std::string console;
  } cases[] = {
      {"same name twice", "IMPORT printf\r\nIMPORT printf", {"printf"},
       info_line("Duplicate IMPORT symbol: printf")},
      {"case counts", "IMPORT printf Printf", {"Printf", "printf"}, ""},
      {"same name under two prefixes", "IMPORT (A) f (B) f", {"B@f", "A@f"}, ""},
      {"the full name is reported", "IMPORT (A) f\r\nIMPORT (A) f", {"A@f"},
       info_line("Duplicate IMPORT symbol: A@f")},
      {"NAMELEN before: compared on 4 characters", "NAMELEN 4\r\nIMPORT abcdef abcdxy", {"abcdef"},
       info_line("Duplicate IMPORT symbol: abcdxy")},
      {"NAMELEN after: both stay", "IMPORT abcdef abcdxy\r\nNAMELEN 4", {"abcdxy", "abcdef"}, ""},
      {"NAMELEN between: later names compare under it", "IMPORT abcdef abcdxy\r\nNAMELEN 4\r\nIMPORT abcdzz",
       {"abcdxy", "abcdef"}, info_line("Duplicate IMPORT symbol: abcdzz")},
      {"NAMELEN 0: whole names", "NAMELEN 0\r\nIMPORT " + std::string(40, 'a') + " " + std::string(40, 'a') + "b",
       {std::string(40, 'a') + "b", std::string(40, 'a')}, ""},
      {"imports and exports are apart", "IMPORT f\r\nEXPORT f", {"f"}, ""},
  };
  // Names are compared under the NAMELEN in force when the later one is read. With NAMELEN 4,
  // abcdxy and abcdef both compare as "abcd", so the second is dropped, yet the first stays stored
  // as the whole "abcdef". A NAMELEN that comes afterwards does not go back over names already
  // listed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefRun r;
    r.read(c.text);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.imports(), c.imports);
    EXPECT_EQ(r.console, c.console);
    // A dropped duplicate is information only: it must leave the exit status and both counters at
    // zero, or a harmless repeat would change the result of the link.
    EXPECT_EQ(r.st.run.exit_status, 0);
    EXPECT_EQ(r.st.run.warning_count, 0u);
    EXPECT_EQ(r.st.run.error_count, 0u);
  }
  DefRun e;
  e.read("EXPORT g g");
  EXPECT_EQ(e.exports(), Names{"g"});
  EXPECT_EQ(e.console, info_line("Duplicate EXPORT symbol: g"));
}

// MODULE keeps repeats and takes "@abc" as a plain name, not as an include file. HIDESYM does drop
// repeats, and without a message, which is why the console stays empty.
TEST(Lists, ModulesAndHiddenSymbols) {
  DefRun r;
  r.read("MODULE @abc Lib lib\r\nHIDESYM x y x\r\nMODULE Lib");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.console, "");
  Names modules;
  for (const ModuleDependency* d = r.s().dependencies; d; d = d->next) modules.push_back(d->name);
  EXPECT_EQ(modules, (Names{"Lib", "lib", "Lib", "@abc"}));
  EXPECT_EQ(r.hidden(), (Names{"y", "x"}));
  EXPECT_TRUE(r.s().hidesym_given);
  // Hidden names match whole and with their case: "x" is found, while "X" and "xx" are not.
  EXPECT_EQ(is_hidden(r.st, "x"), 1);
  EXPECT_EQ(is_hidden(r.st, "X"), 0);
  EXPECT_EQ(is_hidden(r.st, "xx"), 0);

  // A list command without names is accepted. HIDESYM still sets its flag then, so the flag, not
  // an empty list, tells whether the command was given.
  DefRun empty;
  empty.read("HIDESYM\r\nINPUT\r\nIMPORT\r\nMODULE");
  EXPECT_EQ(empty.result, 0);
  EXPECT_TRUE(empty.s().hidesym_given);
  EXPECT_TRUE(empty.hidden().empty());
  EXPECT_TRUE(empty.inputs().empty());
}

// Cut to 2 characters, both names would be "ab" and the second would go as a repeat. Both stay,
// and "ab" itself is not hidden.
TEST(Lists, HiddenNamesAreWholeWhateverTheNamelen) {
  DefRun r;
  r.read("NAMELEN 2\r\nHIDESYM abc abd");
  EXPECT_EQ(r.hidden(), (Names{"abd", "abc"}));
  EXPECT_EQ(is_hidden(r.st, "ab"), 0);
}

// The name is one character over the limit of 127. The message shows 127 of its characters, which
// is why the expected text takes substr(1).
TEST(Lists, OverlongNameEndsTheListAndTheReadingGoesOn) {
  DefRun r;
  const std::string n128(128, 'n');
  r.read("INPUT a " + n128 + "\r\n  b\r\nOUTPUT x");
  EXPECT_EQ(r.result, 1);  // b, on a continuation line, is read as a keyword
  EXPECT_EQ(r.inputs(), Names{"A.OBJ"});
  EXPECT_EQ(r.console,
            error_line("The string \"" + n128.substr(1) + "\" in the file TEST.DEF is too long.") +
                error_line("Unexpected input \"B\" was found in file TEST.DEF."));

  // With no continuation line after the bad name, the next line is read as a normal command and
  // the reading itself succeeds. The error is still held in the run's count and in exit status 33,
  // so a result of 0 does not mean there was no error.
  DefRun last;
  last.read("INPUT a " + n128 + "\r\nOUTPUT x");
  EXPECT_EQ(last.result, 0);
  EXPECT_EQ(last.inputs(), Names{"A.OBJ"});
  EXPECT_EQ(last.s().output_name, "X");
  EXPECT_EQ(last.st.run.error_count, 1u);
  EXPECT_EQ(last.st.run.exit_status, 33);
}

TEST(Lists, TooManyInputModulesAreRefused) {
  std::string names;
  // The loop runs up to and including 65536, which makes 65537 names, one more than allowed.
  for (int i = 0; i <= 65536; ++i) names += " m" + std::to_string(i);
  DefRun r;
  r.read("INPUT" + names);
  EXPECT_EQ(r.fatal, 28);
  EXPECT_EQ(r.console, fatal_line("More than 65536 input files were specified in the file TEST.DEF."));
  // The name over the limit is refused before it is stored: 65536 modules remain, numbered 0 to
  // 65535.
  EXPECT_EQ(r.s().module_store.size(), 65536u);
  EXPECT_EQ(r.s().last_input_module->module_number, 65535);
}

// --- include (@) files -------------------------------------------------------

TEST(IncludeFiles, ArgumentsComeFromTheFirstLineAndItsContinuations) {
  struct Case {
    const char* name;
    std::string include;
    Names inputs;
  } cases[] = {
      {"one line", "x.obj y.obj", {"A.OBJ", "X.OBJ", "Y.OBJ", "B.OBJ"}},
      {"second line in the first column ends it", "x.obj\r\ny.obj", {"A.OBJ", "X.OBJ", "B.OBJ"}},
      {"continuation lines", "x.obj\r\n y.obj\r\n,z", {"A.OBJ", "X.OBJ", "Y.OBJ", "Z.OBJ", "B.OBJ"}},
      {"empty first line, then the first column", "\r\nx.obj", {"A.OBJ", "B.OBJ"}},
      {"empty first line, then a blank", "\r\n x.obj", {"A.OBJ", "X.OBJ", "B.OBJ"}},
      {"comments", "# objects\r\n x.obj # first\r\n\ty.obj", {"A.OBJ", "X.OBJ", "Y.OBJ", "B.OBJ"}},
      {"empty", "", {"A.OBJ", "B.OBJ"}},
      // End-of-file marks are not dropped from include files.
      {"end-of-file mark kept", "x.obj\x1A", {"A.OBJ", "X.OBJ\x1A", "B.OBJ"}},
  };
  // A line of the include file continues the list when it starts with a blank, a tab or a comma;
  // text in the first column ends it. Either way the reading goes back to the INPUT line, so B.OBJ
  // comes last in every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefRun r;
    r.file("list.lnk", c.include);
    r.read("INPUT a @list.lnk b");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.console, "");
    EXPECT_EQ(r.inputs(), c.inputs);
  }
}

TEST(IncludeFiles, NestToAnyDepthAndMayRepeatSideBySide) {
  DefRun r;
  const int depth = 200;
  for (int i = 0; i < depth; ++i) {
    std::string text = numbered("m", i);
    // The last file, l199, names no further one, so the chain ends there.
    if (i + 1 < depth) text += numbered(" @l", i + 1);
    r.file(numbered("l", i), text);
  }
  // Naming one file twice in a row is no cycle, because its first reading has ended when the
  // second starts. HIDESYM drops the repeated name, which leaves a single "t".
  r.file("twice", "t");
  r.read("INPUT @l0\r\nHIDESYM @twice @twice");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.console, "");
  Names inputs = r.inputs();
  ASSERT_EQ(inputs.size(), static_cast<size_t>(depth));
  EXPECT_EQ(inputs.front(), "M0.OBJ");
  EXPECT_EQ(inputs.back(), "M199.OBJ");
  EXPECT_EQ(r.hidden(), Names{"t"});
}

TEST(IncludeFiles, ACycleIsRefused) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string def;
    std::string console;
  } cases[] = {
      {"includes itself", {{"a.lst", "x @a.lst"}}, "INPUT @a.lst",
       fatal_line("The include (@) file a.lst named in the file a.lst is already being read: the include files "
                  "form a cycle.")},
      {"through another", {{"a.lst", "@b.lst"}, {"b.lst", "y @a.lst"}}, "IMPORT @a.lst",
       fatal_line("The include (@) file a.lst named in the file b.lst is already being read: the include files "
                  "form a cycle.")},
      {"the definition file itself", {}, "HIDESYM @TEST.DEF",
       fatal_line("The include (@) file TEST.DEF named in the file TEST.DEF is already being read: the include "
                  "files form a cycle.")},
  };
  // A cycle is found by the files still being read, the definition file among them, so TEST.DEF
  // can be refused without any include file. The message gives the refused file first and then the
  // file that named it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefRun r;
    for (const auto& [name, text] : c.files) r.file(name, text);
    r.read(c.def);
    EXPECT_EQ(r.fatal, 1);
    EXPECT_EQ(r.console, c.console);
  }
}

TEST(IncludeFiles, PrefixesCarryAcrossAndListFilesAreRecorded) {
  DefRun r;
  ASSERT_EQ(mkdir(r.dir.file("SUB").c_str(), 0700), 0);
  r.file("SUB/syms", "a (Q) b");
  r.file("exp", "e");
  // The empty first PATH entry stands for the current directory, where syms does not exist, so it
  // is found through the second as SUB/syms. The prefix P reaches into the include file, and Q,
  // set inside it, still holds for c after it.
  r.read("PATH ;sub/\r\nVERBOSE\r\nIMPORT (P) @syms c\r\nEXPORT @exp\r\nINPUT @exp\r\nHIDESYM @exp");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.imports(), (Names{"Q@c", "Q@b", "P@a"}));
  EXPECT_EQ(r.exports(), Names{"e"});
  EXPECT_EQ(r.inputs(), Names{"E.OBJ"});
  EXPECT_EQ(r.hidden(), Names{"e"});
  ASSERT_NE(r.s().import_list_files, nullptr);
  EXPECT_EQ(r.s().import_list_files->path_and_name, "SUB/syms");
  // INPUT and HIDESYM also read exp here, but just the files named by IMPORT and EXPORT are
  // recorded, one in each list.
  EXPECT_EQ(r.s().import_list_files->next, nullptr);
  ASSERT_NE(r.s().export_list_files, nullptr);
  EXPECT_EQ(r.s().export_list_files->path_and_name, "exp");
  EXPECT_EQ(r.s().export_list_files->next, nullptr);
  EXPECT_EQ(r.console,
            "Processing include (@) file: SUB/syms\r\n"
            "Processing include (@) file: exp\r\n"
            "Processing include (@) file: exp\r\n"
            "Processing include (@) file: exp\r\n");
}

// The overlong name ends the list of the include file alone; the INPUT command that named the file
// goes on and still takes b.
TEST(IncludeFiles, MessagesNameTheIncludeFile) {
  DefRun r;
  r.file("inc", "a " + std::string(128, 'n'));
  r.read("INPUT @inc b");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.inputs(), (Names{"A.OBJ", "B.OBJ"}));
  EXPECT_EQ(r.console, error_line("The string \"" + std::string(127, 'n') + "\" in the file inc is too long."));
}

// The message gives the name as written, without the search path, and no "Open Error" text comes
// before it.
TEST(IncludeFiles, MissingIncludeIsFatalWithoutExplanation) {
  DefRun r;
  r.read("PATH lib/\r\nINPUT @nope.lst");
  EXPECT_EQ(r.fatal, 1);
  EXPECT_EQ(r.console, fatal_line("Can't open file nope.lst (error = 1)."));
}

// --- the PATH search -----------------------------------------------------------

struct SearchFixture {
  test::TempDir dir;
  LinkState st;
  SearchFixture() {
    mkdir(dir.file("D1").c_str(), 0700);
    mkdir(dir.file("D2").c_str(), 0700);
  }
  // Opens along `path`; gives back the directory (or "<none>" when not found
  // anywhere, with the path left as it was).
  std::string find(const std::string& name, std::string path) {
    // The path entries are relative, so the search has to run from inside the temporary directory.
    test::ScopedChdir cd(dir.path());
    std::string before = path;
    int handle = -1;
    // With true, the path is both input and output: on success it is replaced by the entry that
    // held the file, and on failure it must stay untouched.
    if (open_on_search_path(name, path, true, handle) != 0) {
      EXPECT_EQ(path, before);
      return "<none>";
    }
    std::string contents(16, '\0');
    ssize_t n = ::read(handle, contents.data(), contents.size());
    // A failed read gives -1; turning it into an empty string makes the comparison below fail
    // cleanly instead of asking for a huge size.
    contents.resize(n > 0 ? static_cast<size_t>(n) : 0);
    close_file(handle);
    EXPECT_EQ(contents, path + name);  // each file holds its own path
    return path;
  }
};

TEST(SearchPath, EntriesInOrderAndTheCurrentDirectoryOnlyThroughAnEmptyEntry) {
  SearchFixture f;
  // Three files share the name X.OBJ; since each holds its own path, the contents tell which one
  // was really opened.
  for (const char* p : {"X.OBJ", "D1/X.OBJ", "D2/X.OBJ", "D2/Y.OBJ", "Z.OBJ"}) test::write_file(f.dir.file(p), p);
  struct Case {
    const char* name;
    const char* file;
    const char* path;
    const char* want;
  } cases[] = {
      {"no path: opened as named", "X.OBJ", "", ""},
      {"first entry wins", "X.OBJ", "D1/;D2/", "D1/"},
      {"second entry", "Y.OBJ", "D1/;D2/", "D2/"},
      {"never the current directory", "Z.OBJ", "D1/;D2/", "<none>"},
      {"trailing semicolon adds no entry", "Z.OBJ", "D1/;", "<none>"},
      {"leading empty entry: current directory first", "X.OBJ", ";D1/", ""},
      {"empty entry in the middle", "Z.OBJ", "D1/;;D2/", ""},
      {"no separator is put in", "X.OBJ", "D1", "<none>"},
      {"a directory part: opened as named", "D2/Y.OBJ", "D1/", ""},
      {"found nowhere", "W.OBJ", "D1/;D2/", "<none>"},
  };
  // An entry is put before the name just as it stands: "D1" and X.OBJ give "D1X.OBJ", which does
  // not exist, so entries need their own trailing slash.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(f.find(c.file, c.path), c.want);
  }
}

TEST(SearchPath, DirectoryPartAndTheDirectoryLeftAlone) {
  for (const char* n : {"a:b", "a/b", "a\\b", ":"}) EXPECT_EQ(has_directory_part(n), 1) << n;
  for (const char* n : {"ab.obj", "", "a.b.c"}) EXPECT_EQ(has_directory_part(n), 0) << n;

  SearchFixture f;
  test::write_file(f.dir.file("D2/Y.OBJ"), "D2/Y.OBJ");
  test::ScopedChdir cd(f.dir.path());
  // With false in the call below, the file is found in D2/ but the caller's path keeps its full
  // list, so it can serve for further searches.
  std::string path = "D1/;D2/";
  int handle = -1;
  ASSERT_EQ(open_on_search_path("Y.OBJ", path, false, handle), 0);
  close_file(handle);
  EXPECT_EQ(path, "D1/;D2/");
}

TEST(SearchPath, InputOfAnIncludeFollowsThePathOfItsCommand) {
  DefRun r;
  mkdir(r.dir.file("LIB").c_str(), 0700);
  r.file("LIB/objs", "x");
  r.file("objs", "y");
  // Two files are called objs, and the names inside tell them apart. The first INPUT finds
  // LIB/objs through the path; the bare PATH then clears it, and the second opens objs in the
  // current directory.
  r.read("PATH lib/\r\nINPUT @objs\r\nPATH\r\nINPUT @objs");
  EXPECT_EQ(r.inputs(), (Names{"X.OBJ", "Y.OBJ"}));
}

TEST(ApplyExtension, AddsReplacesAndUpperCases) {
  struct Case {
    const char* name;
    const char* extension;
    bool replace;
    const char* want;
  } cases[] = {
      {"test", ".DEF", false, "TEST.DEF"},
      {"a.b\\x", ".OBJ", false, "A.B\\X.OBJ"},
      {"dir.d/x", ".OBJ", false, "DIR.D/X.OBJ"},
      {"a.b:c", ".OBJ", false, "A.B:C.OBJ"},
      {"prog.bin", ".MAP", true, "PROG.MAP"},
      {"prog.bin", ".KRX", false, "PROG.BIN"},
      {"x.", ".OBJ", false, "X."},
      {"x.", ".MAP", true, "X.MAP"},
      {"a.b.c", ".MAP", true, "A.B.MAP"},
      {"prog", ".LAN", true, "PROG.LAN"},
      {"MiXed_9.Ext", ".OBJ", false, "MIXED_9.EXT"},
      {"\xE4x", ".OBJ", false, "\xE4X.OBJ"},
  };
  // Only a dot after the last "/", "\" or ":" counts as the start of an extension, so DIR.D/X
  // still gets ".OBJ". A bare trailing dot counts too: "x." stays as it is unless replacing is
  // asked for. Replacing cuts at the last dot, and bytes outside ASCII such as E4 are not
  // upper-cased.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = c.name;
    apply_extension(name, c.extension, c.replace);
    EXPECT_EQ(name, c.want);
  }
}

}  // namespace
}  // namespace doriduz

// --- deep chains of include files ----------------------------------------------

namespace doriduz {
namespace {

// Each include file names the next between two object names of its own, so
// every file's reading stops at its "@" and goes on after the whole rest of
// the chain; the definition file's next command follows the chain.
TEST(IncludeFiles, AChainOfThirtyThousandFilesIsReadWithoutDeepening) {
  DefRun r;
  const int depth = 30000;
  // The loop stops one short, since the last file has no next one to name. File 0 holds "a0
  // @i1.lst z0".
  for (int i = 0; i + 1 < depth; ++i) {
    std::string text = numbered("a", i);
    text += numbered(" @i", i + 1);
    text += numbered(".lst z", i);
    r.file(numbered("i", i) + ".lst", text);
  }
  r.file(numbered("i", depth - 1) + ".lst", "last");
  r.read("INPUT first @i0.lst after\r\nHIDESYM h");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.console, "");
  Names want{"FIRST.OBJ"};
  for (int i = 0; i + 1 < depth; ++i) want.push_back(numbered("A", i) + ".OBJ");
  want.push_back("LAST.OBJ");
  // The files finish from the innermost outwards, so the names after each "@" come in falling
  // order, from Z29998 down to Z0, before the definition file goes on with AFTER.
  for (int i = depth - 2; i >= 0; --i) want.push_back(numbered("Z", i) + ".OBJ");
  want.push_back("AFTER.OBJ");
  EXPECT_TRUE(r.inputs() == want);  // 60,000 names: compared without printing them
  EXPECT_EQ(r.hidden(), Names{"h"});
}

}  // namespace
}  // namespace doriduz
