// The commands that set one value each, read from small definition files:
// their limits, their messages and the settings they leave.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "def_fixture.h"
#include "support/test_support.h"

namespace doriduz {
namespace {

using test::DefRun;
using test::error_line;
using test::fatal_line;
using test::warning_line;

// One row of a command table: the text goes into TEST.DEF, and the other fields say what reading
// it must give. The console is compared whole, so an empty string demands that nothing at all is
// printed.
struct Case {
  const char* name;
  std::string text;
  int result;           // of read_definition_file
  std::string console;  // everything printed
  // Sees the settings after the reading, also when it failed. A row that gives nullptr checks the
  // result and the console only.
  std::function<void(const LinkSettings&)> check;
};

// Each row gets its own DefRun, so it starts from default settings, an empty scratch directory and
// the fixed date of 15 June 2024. No row can lean on what an earlier one set.
void run_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefRun r;
    r.read(c.text);
    // A fatal report would leave the result at -99. Checking the status first tells that apart
    // from a reading that returned the wrong value.
    EXPECT_EQ(r.fatal, -1);
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.console, c.console);
    // Calling an empty std::function throws, hence the test before the call.
    if (c.check) c.check(r.s());
  }
}

// TEST.DEF is the name DefRun::read gives its file. The quoted word appears as the reader holds
// it: a stray b in the first column is reported as B, because it was taken as a keyword.
std::string unexpected(const std::string& what) {
  return error_line("Unexpected input \"" + what + "\" was found in file TEST.DEF.");
}
// The word named is usually the keyword, but not for every command: DATE passes a usage text, and
// STAMPEDDATA names the stamp once that has been read.
std::string missing(const std::string& what) {
  return error_line("Missing expected input following " + what + " in the file TEST.DEF.");
}
const std::string kTooLong = warning_line("The loadable extension description string in file TEST.DEF is too long.");

// Reading takes the leading digits and stops at the first other character, so 7abc gives 7, while
// x3 and -1 have no leading digit and are refused. 9999999999 wrapped to 32 bits would be
// 1410065407, below the limit of 2147483647, so the check has to come before any narrowing. A
// refused value leaves module_type at 0.
TEST(Commands, TypeTakesPlainDecimalOnly) {
  // The inner lambda copies the wanted value, since the parameter is gone by the time run_cases
  // calls the check.
  auto type_is = [](uint32_t want) { return [want](const LinkSettings& s) { EXPECT_EQ(s.module_type, want); }; };
  run_cases({
      {"decimal", "TYPE 3", 0, "", type_is(3)},
      {"digits then anything", "TYPE 7abc", 0, "", type_is(7)},
      {"largest", "TYPE 2147483647", 0, "", type_is(2147483647u)},
      {"hexadecimal refused", "TYPE x3", 1, unexpected("x3"), type_is(0)},
      {"one past the largest", "TYPE 2147483648", 1, unexpected("2147483648"), type_is(0)},
      // Counted wide: a value whose 32-bit wrap would look smaller is refused too.
      {"far too large", "TYPE 9999999999", 1, unexpected("9999999999"), type_is(0)},
      {"signed", "TYPE -1", 1, unexpected("-1"), type_is(0)},
      {"missing", "TYPE\r\nOUTPUT x", 1, missing("TYPE"), type_is(0)},
  });
}

// FLAG_ON adds bits and FLAG_OFF removes them, in file order: 5 is binary 101, and taking away 1
// leaves 4. The six keywords work on the same word and together give 0x5F, which leaves 0x20
// clear. Numbers use the reader's notation, so xFFFFFFFF sets all 32 bits and x20 then clears one,
// giving 0xFFFFFFDF.
TEST(Commands, FlagsAndTheirKeywords) {
  auto flags_are = [](uint32_t want) { return [want](const LinkSettings& s) { EXPECT_EQ(s.module_flags, want); }; };
  run_cases({
      {"FLAG_ON then FLAG_OFF", "FLAG_ON 5\r\nFLAG_OFF 1", 0, "", flags_are(0x4)},
      {"FLAG_OFF clears a keyword's bit", "REENTRANT\r\nFLAG_OFF 1", 0, "", flags_are(0)},
      {"number notation", "FLAG_ON x40", 0, "", flags_are(0x40)},
      {"every keyword",
       "REENTRANT\nMULTIPLE\nSYNCHRONIZE\nPSEUDOPREEMPTION\nOS_DOMAIN\nAUTOUNLOAD", 0, "", flags_are(0x5F)},
      {"all bits", "FLAG_ON xFFFFFFFF\nFLAG_OFF x20", 0, "", flags_are(0xFFFFFFDF)},
      {"missing", "FLAG_ON", 1, missing("FLAG_ON"), flags_are(0)},
  });
}

// Values from 1 to 127 are kept, and larger or negative ones become 127 without a message. Zero is
// kept as it is and means no limit, while a file without NAMELEN, or with a NAMELEN that lacks its
// number, leaves 32767.
TEST(Commands, NamelenIsCutTo127AndWarnsWhenRepeated) {
  auto limit_is = [](int32_t want) { return [want](const LinkSettings& s) { EXPECT_EQ(s.name_length_limit, want); }; };
  run_cases({
      {"not given", "DEBUG", 0, "", limit_is(32767)},
      {"127", "NAMELEN 127", 0, "", limit_is(127)},
      {"128", "NAMELEN 128", 0, "", limit_is(127)},
      {"200", "NAMELEN 200", 0, "", limit_is(127)},
      {"negative", "NAMELEN -3", 0, "", limit_is(127)},
      {"no limit", "NAMELEN 0", 0, "", limit_is(0)},
      {"twice: the second wins", "NAMELEN 10\r\nNAMELEN 12", 0, warning_line("Duplicate keyword: NAMELEN"),
       limit_is(12)},
      {"missing", "NAMELEN", 1, missing("NAMELEN"), limit_is(32767)},
  });
  // run_cases does not look at the counters, so the repeated keyword is read once more here: it
  // counts as a warning and must not change the exit status.
  DefRun r;
  r.read("NAMELEN 10\nNAMELEN 12");
  EXPECT_EQ(r.st.run.warning_count, 1u);
  EXPECT_EQ(r.st.run.exit_status, 0);
}

// Values are stored as they are read, so VERSION 4 alone reports the missing minor number but
// still leaves 4 as the major one. A minor number outside 0 to 99 or a revision above 26 becomes 0
// without a message and the command succeeds. The revision may be left out. DATE behaves
// differently: it stores all its values or none.
TEST(Commands, Version) {
  auto version_is = [](uint32_t major, uint32_t minor, uint32_t revision) {
    return [=](const LinkSettings& s) {
      EXPECT_EQ(s.version_major, major);
      EXPECT_EQ(s.version_minor, minor);
      EXPECT_EQ(s.version_revision, revision);
    };
  };
  run_cases({
      {"two numbers", "VERSION 1 2", 0, "", version_is(1, 2, 0)},
      {"three, in range", "VERSION 3, 12, 2", 0, "", version_is(3, 12, 2)},
      {"at the limits", "VERSION 1 99 26", 0, "", version_is(1, 99, 26)},
      {"out of range become 0", "VERSION 1, 150, 30", 0, "", version_is(1, 0, 0)},
      {"one past the limits", "VERSION 1 100 27", 0, "", version_is(1, 0, 0)},
      {"negative minor", "VERSION 1 -1", 0, "", version_is(1, 0, 0)},
      {"revision on a continuation line", "VERSION 1 2\r\n 3", 0, "", version_is(1, 2, 3)},
      {"only the major", "VERSION 4", 1, missing("VERSION"), version_is(4, 0, 0)},
      {"none", "VERSION\r\nDEBUG", 1, missing("VERSION"), version_is(0, 0, 0)},
  });
}

// Each value is held against its own fixed range: month 1 to 12, day 1 to 31, year 1900 to 3000.
// The day is not matched to the month, so 2 30 1999 is accepted. Numbers use the reader's
// notation: xC is 12, and 1F without an x counts F as 15 in base ten, 1 * 10 + 15 = 25.
TEST(Commands, DateIsStoredOnlyWhenAllThreeAreInRange) {
  auto date_is = [](uint32_t month, uint32_t day, uint32_t year) {
    return [=](const LinkSettings& s) {
      EXPECT_EQ(s.date_month, month);
      EXPECT_EQ(s.date_day, day);
      EXPECT_EQ(s.date_year, year);
    };
  };
  // The date DefRun puts into the settings before reading. A failing DATE must leave all three of
  // its parts in place, even when the month was in range and a later value was not.
  const auto today = date_is(6, 15, 2024);
  run_cases({
      {"in range", "DATE 2 30 1999", 0, "", date_is(2, 30, 1999)},
      {"at the limits", "DATE 12 31 3000", 0, "", date_is(12, 31, 3000)},
      {"low limits", "DATE 1 1 1900", 0, "", date_is(1, 1, 1900)},
      {"number notation", "DATE xC 1F 1999", 0, "", date_is(12, 25, 1999)},
      // A failing DATE names the first value out of range, as written.
      {"month 13", "DATE 13 1 1999", 1, unexpected("13"), today},
      {"month 0", "DATE 0 0 0", 1, unexpected("0"), today},
      {"day 32", "DATE 1 32 1999", 1, unexpected("32"), today},
      {"year 3001", "DATE 1 1 3001", 1, unexpected("3001"), today},
      {"year 1899", "DATE 1 1 1899", 1, unexpected("1899"), today},
      {"negative month", "DATE -1 1 2000", 1, unexpected("-1"), today},
      {"hex day out of range", "DATE 1 x20 2000", 1, unexpected("x20"), today},
      {"two values", "DATE 1 2", 1, missing("DATE <month, day, year>"), today},
      {"none", "DATE", 1, missing("DATE <month, day, year>"), today},
  });
}

// Goes through the whole link rather than the reader alone, to show that an error in the
// definition file becomes the exit status of the run.
TEST(Commands, FailingDateEndsTheRunWithStatus30) {
  test::TempDir dir;
  test::write_file(dir.file("TEST.DEF"), "OUTPUT x\r\nDATE 13 1 1999\r\n");
  // The name is given in lower case and without an extension, while the file and the message both
  // have TEST.DEF.
  test::RunResult r = test::link_in_process(dir.path(), "test");
  EXPECT_EQ(r.status, 30);
  // The full comparison also proves that the run stops there: after the banner and this one error
  // nothing more is printed.
  EXPECT_EQ(r.console, "\r\nHalvex Korvane Loadable Module Linker, Version 2.87 X2R \r\n" + unexpected("13"));
}

// The string is optional, and without it the text is built with the year the settings hold at that
// moment, so a DATE counts only if it comes first. Unlike DESCRIPTION, a string here may run over
// a line end and prints no trace lines for backslashes.
TEST(Commands, Copyright) {
  auto copyright_is = [](std::string want) {
    return [want](const LinkSettings& s) { EXPECT_EQ(s.copyright, want); };
  };
  // The longest string kept whole. Its 251-character tail followed by \n shows the edge of the
  // limit: the break is written as CR and LF, so 251 + 2 = 253 bytes are kept without a warning,
  // and only a further character is cut with one.
  const std::string x252(252, 'x');
  run_cases({
      {"none", "DEBUG", 0, "", copyright_is("")},
      {"default takes the year of an earlier DATE", "DATE 1 1 1995\r\nCOPYRIGHT", 0, "",
       copyright_is("(C) Copyright 1995 Halvex. All Rights Reserved.")},
      {"default before DATE takes today's year", "COPYRIGHT\r\nDATE 1 1 1995", 0, "",
       copyright_is("(C) Copyright 2024 Halvex. All Rights Reserved.")},
      {"default, then a comment and the next command", "COPYRIGHT # none\r\nOUTPUT x", 0, "",
       [](const LinkSettings& s) {
         EXPECT_EQ(s.copyright, "(C) Copyright 2024 Halvex. All Rights Reserved.");
         // OUTPUT on the next line must still be read as a command of its own.
         EXPECT_EQ(s.output_name, "X");
       }},
      {"string on a continuation line", "COPYRIGHT\r\n \"Mine\"", 0, "", copyright_is("Mine")},
      {"string spanning two lines", "COPYRIGHT \"line one\r\nline two\"", 0, "",
       copyright_is("line one\r\nline two")},
      {"backslash n, other backslashes, no trace", "COPYRIGHT \"a\\nb\\c\"", 0, "", copyright_is("a\r\nb\\c")},
      {"252 characters", "COPYRIGHT \"" + x252 + "\"", 0, "", copyright_is(x252)},
      {"253 characters: cut", "COPYRIGHT \"" + x252 + "y\r\nz\" DEBUG", 0, kTooLong,
       [&](const LinkSettings& s) {
         // The y, the line break and the z lie past the limit and are dropped.
         EXPECT_EQ(s.copyright, x252);
         // Cutting must still pass over the rest of the string up to its closing quote, here on
         // the following line. DEBUG behind that quote is then read as the next keyword, although
         // it does not stand in the first column.
         EXPECT_TRUE(s.debug_records);
       }},
      {"a last line break makes 253", "COPYRIGHT \"" + x252.substr(1) + "\\n\"", 0, "",
       copyright_is(x252.substr(1) + "\r\n")},
      {"a line break and more", "COPYRIGHT \"" + x252.substr(1) + "\\nz\"", 0, kTooLong,
       copyright_is(x252.substr(1) + "\r\n")},
      {"never closed", "COPYRIGHT \"abc", 1,
       error_line("A quoted string near COPYRIGHT in the file TEST.DEF contains\r\n       invalid characters"),
       copyright_is("")},
  });
}

// Two limits act on a description: the quoted-string reader cuts at 128 characters, then the
// command cuts at 127. So 128 characters give one warning and 130 give two, with the same text
// left. Screen names hold 71 characters and thread names 17; longer ones are cut with a warning
// and the command still succeeds.
TEST(Commands, DescriptionScreenAndThreadNames) {
  const std::string a127(127, 'a');
  run_cases({
      {"description", "DESCRIPTION \"Hello\"", 0, "",
       [](const LinkSettings& s) {
         // The length is kept beside the text, so both have to be checked.
         EXPECT_EQ(s.description_length, 5);
         EXPECT_EQ(s.description, "Hello");
       }},
      {"127 characters", "DESCRIPTION \"" + a127 + "\"", 0, "",
       [&](const LinkSettings& s) {
         EXPECT_EQ(s.description_length, 127);
         EXPECT_EQ(s.description, a127);
       }},
      {"128 characters: cut to 127", "DESCRIPTION \"" + a127 + "b\"", 0, kTooLong,
       [&](const LinkSettings& s) {
         // 128 characters just pass the reader's limit, so the single warning comes from the
         // command.
         EXPECT_EQ(s.description_length, 127);
         EXPECT_EQ(s.description, a127);
       }},
      {"130 characters: warned on reading and on cutting", "DESCRIPTION \"" + a127 + "bcd\"", 0,
       kTooLong + kTooLong,
       [&](const LinkSettings& s) {
         // The reader warns while cutting 130 to 128, then the command warns while cutting 128 to
         // 127.
         EXPECT_EQ(s.description_length, 127);
         EXPECT_EQ(s.description, a127);
       }},
      {"line breaks", "DESCRIPTION \"a\\nb\"", 0,
       "saw escape start:  " + std::string(16, ' ') + "\\nb\"\nNext three chars are: \\ n b\n",
       [](const LinkSettings& s) {
         // The two characters \n become CR and LF, so a, CR, LF and b make 4. The length is that
         // of the converted text, not of the text as written.
         EXPECT_EQ(s.description_length, 4);
         EXPECT_EQ(s.description, "a\r\nb");
       }},
      {"escaped quote", "DESCRIPTION \"a\\\"b\"", 0,
       "saw escape start:  " + std::string(16, ' ') + "\\\"b\"\nNext three chars are: \\ \" b\nsaw quote  \\\"b\"\nate quote  "
       "b\"\n",
       [](const LinkSettings& s) { EXPECT_EQ(s.description, "a\"b"); }},
      {"empty", "DESCRIPTION \"\"", 0, "", [](const LinkSettings& s) { EXPECT_EQ(s.description_length, 0); }},
      {"never closed", "DESCRIPTION \"abc\r\n\"", 1,
       error_line("A quoted string near DESCRIPTION in the file TEST.DEF contains\r\n       invalid characters"),
       nullptr},
      {"missing", "DESCRIPTION abc", 1, missing("DESCRIPTION"), nullptr},
      {"screen name of 71", "SCREENNAME \"" + std::string(71, 's') + "\"", 0, "",
       [](const LinkSettings& s) { EXPECT_EQ(s.screen_name, std::string(71, 's')); }},
      {"screen name of 72", "SCREENNAME \"" + std::string(72, 's') + "\"", 0,
       warning_line("The screen name string in file TEST.DEF is too long."),
       [](const LinkSettings& s) { EXPECT_EQ(s.screen_name, std::string(71, 's')); }},
      {"thread name of 17", "THREADNAME \"" + std::string(17, 't') + "\"", 0, "",
       [](const LinkSettings& s) { EXPECT_EQ(s.thread_name, std::string(17, 't')); }},
      {"thread name of 18", "THREADNAME \"" + std::string(18, 't') + "\"", 0,
       warning_line("The thread name string in file TEST.DEF is too long."),
       [](const LinkSettings& s) { EXPECT_EQ(s.thread_name, std::string(17, 't')); }},
      {"thread name missing", "THREADNAME", 1, missing("THREADNAME"), nullptr},
  });
}

// File names are upper-cased. MAP and FULLMAP add .MAP when the name has no extension, while
// OUTPUT stays without one at this stage. Repeats are not treated alike: a second OUTPUT or CUSTOM
// is an error and the first name stays, but a second MESSAGES silently replaces the first.
TEST(Commands, FileNames) {
  run_cases({
      {"output upper-cased, extension left to the driver", "OUTPUT prog.bin", 0, "",
       [](const LinkSettings& s) { EXPECT_EQ(s.output_name, "PROG.BIN"); }},
      {"second output", "OUTPUT a\r\nOUTPUT b", 1,
       error_line("Multiple output files were specified in the file TEST.DEF."),
       [](const LinkSettings& s) { EXPECT_EQ(s.output_name, "A"); }},
      {"output missing", "OUTPUT", 1, missing("OUTPUT"), nullptr},
      {"map without a name", "MAP\r\nOUTPUT x", 0, "",
       [](const LinkSettings& s) {
         // MAP may stand alone: it asks for a map and leaves the name empty.
         EXPECT_TRUE(s.map_requested);
         EXPECT_FALSE(s.full_map);
         EXPECT_EQ(s.map_name, "");
         // OUTPUT begins in the first column, so it is the next command and not the name of the
         // map.
         EXPECT_EQ(s.output_name, "X");
       }},
      {"map name gets .MAP", "MAP prog", 0, "", [](const LinkSettings& s) { EXPECT_EQ(s.map_name, "PROG.MAP"); }},
      {"map name keeps its extension", "MAP prog.lst", 0, "",
       [](const LinkSettings& s) { EXPECT_EQ(s.map_name, "PROG.LST"); }},
      {"fullmap", "FULLMAP m", 0, "",
       [](const LinkSettings& s) {
         // FULLMAP sets both switches, so code that looks only at map_requested still sees that a
         // map is wanted.
         EXPECT_TRUE(s.map_requested);
         EXPECT_TRUE(s.full_map);
         EXPECT_EQ(s.map_name, "M.MAP");
       }},
      {"data files capture the path in force", "MESSAGES m.msg\r\nPATH lib/\r\nHELP h.hlp\r\nCUSTOM c.bin\r\n"
       "SHARELIB s.krx\r\nXDCDATA x.dat",
       0, "",
       [](const LinkSettings& s) {
         EXPECT_EQ(s.message_file, "M.MSG");
         // MESSAGES stands before PATH, so the path it captured is the empty one. A later PATH
         // must not reach back to it.
         EXPECT_EQ(s.message_search_path, "");
         EXPECT_EQ(s.help_file, "H.HLP");
         // HELP, CUSTOM and XDCDATA follow PATH and each hold their own copy of LIB/.
         EXPECT_EQ(s.help_search_path, "LIB/");
         EXPECT_EQ(s.custom_file, "C.BIN");
         EXPECT_EQ(s.custom_search_path, "LIB/");
         EXPECT_EQ(s.sharelib_file, "S.KRX");
         EXPECT_EQ(s.xdc_file, "X.DAT");
         EXPECT_EQ(s.xdc_search_path, "LIB/");
       }},
      {"second messages replaces the first", "MESSAGES a.msg\r\nMESSAGES b.msg", 0, "",
       [](const LinkSettings& s) { EXPECT_EQ(s.message_file, "B.MSG"); }},
      {"second custom", "CUSTOM a\r\nCUSTOM b", 1,
       error_line("Multiple custom data files were specified in the file TEST.DEF."),
       [](const LinkSettings& s) { EXPECT_EQ(s.custom_file, "A"); }},
      {"help missing", "HELP", 1, missing("HELP"), nullptr},
  });
}

// Procedure names are symbols, so they keep the case they were written in, and one over 38
// characters is an error rather than being cut as the descriptive strings are.
TEST(Commands, ProceduresNumbersSwitchesAndPath) {
  // The longest procedure name accepted; with one more character it is reported in full and
  // nothing is stored.
  const std::string n38(38, 'p');
  run_cases({
      {"procedure names keep their case", "START Init\r\nEXIT Fini\r\nCHECK CanGo", 0, "",
       [](const LinkSettings& s) {
         EXPECT_EQ(s.start_name, "Init");
         EXPECT_EQ(s.exit_name, "Fini");
         EXPECT_EQ(s.check_name, "CanGo");
       }},
      {"38 characters", "START " + n38, 0, "", [&](const LinkSettings& s) { EXPECT_EQ(s.start_name, n38); }},
      {"39 characters", "EXIT " + n38 + "q", 1,
       error_line("The procedure name \"" + n38 + "q\" in the file TEST.DEF is too long."),
       [](const LinkSettings& s) { EXPECT_EQ(s.exit_name, ""); }},
      {"check missing", "CHECK", 1, missing("CHECK"), nullptr},
      {"stack sizes and offsets", "STACK 16384\r\nCODESTART x1000\r\nDATASTART 4096", 0, "",
       [](const LinkSettings& s) {
         // The three commands share the reader's number notation: decimal as written, hexadecimal
         // after an x.
         EXPECT_EQ(s.stack_size, 16384u);
         EXPECT_EQ(s.code_start_offset, 0x1000u);
         EXPECT_EQ(s.data_start_offset, 4096u);
       }},
      {"STACKSIZE is its own keyword", "STACKSIZE x4000", 0, "",
       [](const LinkSettings& s) { EXPECT_EQ(s.stack_size, 0x4000u); }},
      {"stack missing", "STACK # none", 1, missing("STACK"),
       [](const LinkSettings& s) { EXPECT_EQ(s.stack_size, 8192u); }},
      {"switches", "DEBUG\r\nVERBOSE", 0, "",
       [](const LinkSettings& s) {
         EXPECT_TRUE(s.debug_records);
         EXPECT_TRUE(s.verbose);
       }},
      {"path upper-cased", "PATH lib/;;obj/", 0, "",
       [](const LinkSettings& s) {
         // The empty entry between the two semicolons is kept, since the text is stored as one
         // string and not split here.
         EXPECT_EQ(s.search_path, "LIB/;;OBJ/");
       }},
      {"path without an argument is none", "PATH lib/\r\nPATH\r\nDEBUG", 0, "",
       [](const LinkSettings& s) {
         // A PATH with no argument clears the earlier one instead of reporting a missing word.
         EXPECT_EQ(s.search_path, "");
         // Shows that the bare PATH did not take the DEBUG on the next line as its argument.
         EXPECT_TRUE(s.debug_records);
       }},
  });
}

// Each STAMPEDDATA adds one item made of a stamp of 1 to 8 characters, a file name and the path in
// force at that point. A stamp of the wrong length or a missing file name adds no item.
TEST(Commands, StampedData) {
  // Flattens the list to "stamp|file|path" strings so that order and contents are compared at
  // once. The stamp is taken as exactly eight bytes, which makes the blanks that pad a short one
  // visible.
  auto stamps = [](const LinkSettings& s) {
    std::vector<std::string> all;
    // The head of the list is the item read last, so the result runs opposite to the file.
    for (const StampedDataItem* i = s.stamped_data; i; i = i->next)
      all.push_back(std::string(i->stamp, 8) + "|" + i->file_name + "|" + i->search_path);
    return all;
  };
  run_cases({
      {"stamp padded, file upper-cased", "STAMPEDDATA \"ABC\" data.bin", 0, "",
       [&](const LinkSettings& s) {
         // ABC is filled up with five blanks.
         EXPECT_EQ(stamps(s), std::vector<std::string>{"ABC     |DATA.BIN|"});
         // The scratch directory holds no DATA.BIN, yet the row expects no message, so the command
         // must record the item without needing the file.
         EXPECT_EQ(s.stamped_data->block_length, 16u);
         EXPECT_EQ(s.stamped_data->data_offset, 0u);
       }},
      {"newest first, each with its path", "STAMPEDDATA \"ONE\" a\r\nPATH d/\r\nSTAMPEDDATA \"12345678\" b", 0, "",
       [&](const LinkSettings& s) {
         // ONE was read before PATH d/ and keeps an empty path; only the later stamp carries D/.
         // An eight-character stamp gets no padding.
         EXPECT_EQ(stamps(s), (std::vector<std::string>{"12345678|B|D/", "ONE     |A|"}));
       }},
      {"nine characters", "STAMPEDDATA \"123456789\" a", 1,
       error_line("STAMPEDDATA  argument \"123456789\" in file TEST.DEF\r\n  should be 1 to 8 characters in length."),
       [&](const LinkSettings& s) { EXPECT_TRUE(stamps(s).empty()); }},
      {"empty stamp", "STAMPEDDATA \"\" a", 1,
       error_line("STAMPEDDATA  argument \"\" in file TEST.DEF\r\n  should be 1 to 8 characters in length."),
       [&](const LinkSettings& s) { EXPECT_TRUE(stamps(s).empty()); }},
      {"file missing names the stamp", "STAMPEDDATA \"ABC\"\r\nDEBUG", 1, missing("ABC"),
       [&](const LinkSettings& s) { EXPECT_TRUE(stamps(s).empty()); }},
      // The stamp could not be read: reported, and the command goes on blank.
      {"stamp missing", "STAMPEDDATA data.bin", 0, missing("STAMPEDDATA"),
       [&](const LinkSettings& s) { EXPECT_EQ(stamps(s), std::vector<std::string>{"        |DATA.BIN|"}); }},
      {"stamp and file missing", "STAMPEDDATA\r\nDEBUG", 1, missing("STAMPEDDATA") + missing("STAMPEDDATA"),
       [&](const LinkSettings& s) { EXPECT_TRUE(stamps(s).empty()); }},
  });
}

// Reading ends at an unknown keyword, at a zero byte, at the end of the text, or at a keyword that
// is too long, and only the first of these gives result 1. What was set before the end stays set.
TEST(DefinitionFile, UnknownKeywordsAndTheEndOfTheText) {
  // The longest keyword the reader accepts; the row adds one K to pass the limit.
  const std::string k127(127, 'K');
  run_cases({
      {"unknown keyword stops the reading", "OUTPUT a\r\nFROB x\r\nDEBUG", 1, unexpected("FROB"),
       [](const LinkSettings& s) {
         EXPECT_EQ(s.output_name, "A");
         // DEBUG stands after the unknown keyword and must never be reached.
         EXPECT_FALSE(s.debug_records);
       }},
      {"an argument in the first column", "INPUT a\r\nb", 1, unexpected("B"), nullptr},
      {"keywords are not abbreviated", "STAC 5", 1, unexpected("STAC"), nullptr},
      // A keyword over 127 characters ends the reading as the end of the text does.
      {"keyword of 128", "DEBUG\r\n" + k127 + "K\r\nVERBOSE", 0,
       error_line("The string \"" + k127 + "\" in the file TEST.DEF is too long."),
       [](const LinkSettings& s) {
         // The command before the overlong keyword has taken effect.
         EXPECT_TRUE(s.debug_records);
         // VERBOSE after it is not read, and the result is still 0 although an error was printed.
         EXPECT_FALSE(s.verbose);
       }},
      {"end-of-file marks dropped", std::string("OUTPUT x\x1A\x1A"), 0, "",
       [](const LinkSettings& s) { EXPECT_EQ(s.output_name, "X"); }},
      {"nothing but end-of-file marks", std::string("\x1A\x1A\x1A"), 0, "", nullptr},
      {"a single end-of-file mark", std::string("\x1A"), 0, "", nullptr},
      {"empty file", "", 0, "", nullptr},
      {"a zero byte ends the text", std::string("OUTPUT x\r\n\0FROB", 15), 0, "",
       [](const LinkSettings& s) { EXPECT_EQ(s.output_name, "X"); }},
      {"no line break after the last command", "OUTPUT x\r\nDEBUG", 0, "",
       [](const LinkSettings& s) { EXPECT_TRUE(s.debug_records); }},
  });
}

// Covers both ways of naming the file: TEST gets .DEF added and must still find test.def in lower
// case, while PROG.LNK already has an extension and is used as given.
TEST(DefinitionFile, NameGetsDefExtensionAndIsFoundWhateverItsCase) {
  DefRun r;
  r.file("test.def", "OUTPUT lower");
  // Calls read_named directly, because read would write a TEST.DEF of its own beside the
  // lower-case file.
  r.read_named("TEST");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.s().output_name, "LOWER");

  // A second DefRun gives a new directory and new settings, so the OUTPUT already read cannot
  // affect this one.
  DefRun other;
  other.file("PROG.LNK", "OUTPUT lnk");
  other.read_named("PROG.LNK");
  EXPECT_EQ(other.result, 0);
  EXPECT_EQ(other.s().output_name, "LNK");
}

// The name is shown with the extension that was added to it. The explanation comes first and
// starts with a bare line feed, unlike the fatal line with its CR LF pairs.
TEST(DefinitionFile, MissingFileIsFatalWithItsExplanation) {
  DefRun r;
  r.read_named("NOPE");
  // The status carried by the FatalStop that DefRun catches; a missing file gives 1, a refused
  // block of memory 2.
  EXPECT_EQ(r.fatal, 1);
  EXPECT_EQ(r.console, "\nOpen Error: File not found\n" + fatal_line("Can't open file NOPE.DEF (error = 1)."));
}

// The text of a definition or include file is one block of the file's size
// plus a zero byte, under a 32-bit count: a 4 GB file is refused as memory
// is, with the count asked for and the tag of the block (sparse files, so
// nothing is read).
TEST(DefinitionFile, TextTooLargeForItsBlockIsFatal) {
  struct Case {
    const char* name;
    const char* def;     // nullptr: TEST.DEF itself is the large file
    // Both sizes overflow a 32-bit count once the zero byte is added: 4294967296 + 1 would wrap to
    // 1, and 4294967295 + 1 to 0. The messages show 4294967295, the largest count, and not the
    // wrapped one.
    uint64_t size;
    const char* console;
  } cases[] = {
      {"definition file", nullptr, uint64_t{1} << 32,
       "\r\nFATAL: Unable to allocate 4294967295 bytes of memory (ARG1).\r\n"},
      {"include file", "INPUT a @big", UINT32_MAX,
       "\r\nFATAL: Unable to allocate 4294967295 bytes of memory (PINC3).\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DefRun r;
    // In the include row, TEST.DEF is a small file that pulls in the large one by its name, big.
    const std::string large = c.def ? "big" : "TEST.DEF";
    if (c.def) r.file("TEST.DEF", c.def);
    r.file(large, "");
    // Extending an empty file this way sets its size without writing any data. If it fails the
    // file stays empty and the checks below would mean nothing, so the test stops here.
    ASSERT_EQ(truncate(r.dir.file(large).c_str(), static_cast<off_t>(c.size)), 0);
    r.read_named("TEST");
    EXPECT_EQ(r.fatal, 2);
    EXPECT_EQ(r.console, c.console);
  }
}

// The missing stamp is reported but STAMPEDDATA goes on with the x as its file, so the reading
// reaches TYPE and reports a second error.
TEST(DefinitionFile, ErrorsKeepTheLastStatus) {
  DefRun r;
  r.read("STAMPEDDATA\r\n x\r\nTYPE x3");  // ERROR 31, then ERROR 30
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.st.run.error_count, 2u);
  // The later error's 30 replaces the 31, so the status is that of the last error and not the
  // highest one.
  EXPECT_EQ(r.st.run.exit_status, 30);
}

}  // namespace
}  // namespace doriduz
