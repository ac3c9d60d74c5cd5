// The reader's pieces on small texts: words and separators, comments,
// continuation lines, quoted strings with their trace lines, the word
// limits, and the number notation.
#include <gtest/gtest.h>

#include "def_fixture.h"

namespace doriduz {
namespace {

using test::error_line;
using test::warning_line;

// Used in messages only; the tests here read from strings in memory and open no file.
const std::string kFile = "T.DEF";

// Reads the text as the definition file reader does and shows what each
// command got: "KEYWORD(arg arg) NEXT()".
std::string commands_of(const std::string& text, std::string* console = nullptr) {
  LinkState st;
  std::string out;
  st.run.console_capture = &out;
  // The cursor is a plain pointer into the text, so the string must stay alive and unchanged while
  // it is in use.
  DefCursor cur{text.c_str()};
  std::string word, shown;
  // The outer loop ends at the end of the text or at a keyword that is too long, the inner one
  // when no argument is left for the command. A failing next_argument leaves the cursor where
  // next_keyword can go on.
  while (next_keyword(st, cur, word, kFile) == 0) {
    if (!shown.empty()) shown += ' ';
    shown += word + "(";
    bool first = true;
    while (next_argument(st, cur, word, kFile) == 0) {
      if (!first) shown += ' ';
      shown += word;
      first = false;
    }
    shown += ")";
  }
  if (console) *console = out;
  return shown;
}

// Blanks, tabs and commas all separate words, and a # starts a comment even in the middle of one,
// so a#b gives a. Keywords are upper-cased while arguments keep their case. The first column
// decides what a new line means: text there starts a command, and a line that begins with a
// separator continues the last one.
TEST(Lexer, WordsSeparatorsCommentsAndContinuationLines) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"input a.obj b.obj", "INPUT(a.obj b.obj)"},
      {"INPUT A.OBJ,B.OBJ", "INPUT(A.OBJ B.OBJ)"},
      {"MiXeD Case,,\tArgs", "MIXED(Case Args)"},
      {"STACK 16384 # bigger stack\r\nDEBUG", "STACK(16384) DEBUG()"},
      {"STACK#x", "STACK()"},
      {"INPUT a#b c", "INPUT(a)"},
      {"INPUT a\r\n, b", "INPUT(a b)"},
      {"INPUT a\n\tb\n c", "INPUT(a b c)"},
      {"INPUT a\r\nb", "INPUT(a) B()"},
      // Empty lines and comment lines do not end a command.
      {"INPUT a\r\n\r\n# note\r\n\r\n b", "INPUT(a b)"},
      {"INPUT a\r\n  # indented note\r\n b", "INPUT(a b)"},
      {"INPUT a\r\n# note\r\nOUTPUT x", "INPUT(a) OUTPUT(x)"},
      {"  # leading comment\r\n\r\n,,INPUT a", "INPUT(a)"},
      {"INPUT a", "INPUT(a)"},
      {"INPUT\r\n", "INPUT()"},
      {"\r\n \t, # nothing but separators\r\n", ""},
      {"", ""},
      {"INPUT a\0b", "INPUT(a)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string console;
    EXPECT_EQ(commands_of(c.text, &console), c.want);
    // None of these texts may cause a message, not even the ones with nothing to read.
    EXPECT_EQ(console, "");
  }
}

// The return value tells whether a comment was passed over. The line end is left in place because
// the reader still has to see that a new line begins.
TEST(Lexer, SkipCommentStopsBeforeTheLineEnd) {
  std::string text = "# note\r\nX";
  DefCursor cur{text.c_str()};
  EXPECT_EQ(skip_comment(cur), 1);
  EXPECT_STREQ(cur.pos, "\r\nX");
  // The cursor now stands on the CR and not on a #, so nothing is skipped.
  EXPECT_EQ(skip_comment(cur), 0);
  // A comment that is the last thing in the text must stop at its terminating zero.
  std::string last = "#";
  DefCursor end{last.c_str()};
  EXPECT_EQ(skip_comment(end), 1);
  EXPECT_STREQ(end.pos, "");
}

TEST(Lexer, WordsHoldAtMost127Characters) {
  const std::string w127(127, 'k'), w128(128, 'k');
  // The message shows only the first 127 characters of the word, not all 128.
  const std::string too_long =
      error_line("The string \"" + std::string(127, 'k') + "\" in the file T.DEF is too long.");
  LinkState st;
  std::string console;
  st.run.console_capture = &console;

  {
    SCOPED_TRACE("keyword of 127");
    std::string text = w127 + " next";
    DefCursor cur{text.c_str()};
    std::string word;
    EXPECT_EQ(next_keyword(st, cur, word, kFile), 0);
    EXPECT_EQ(word, std::string(127, 'K'));
  }
  {
    SCOPED_TRACE("keyword of 128: reported, and the whole word passed over");
    std::string text = w128 + " next";
    DefCursor cur{text.c_str()};
    // A marker that shows whether a failed read touches the word.
    std::string word = "OLD";
    EXPECT_EQ(next_keyword(st, cur, word, kFile), -1);
    EXPECT_EQ(word, "OLD");
    // The cursor stands behind the whole word, so its last character is not read as a word of its
    // own.
    EXPECT_STREQ(cur.pos, " next");
    EXPECT_EQ(console, too_long);
  }
  // The blocks share one console string, so it is emptied before the next one expects silence.
  console.clear();
  {
    SCOPED_TRACE("argument of 127, case kept");
    std::string text = " " + w127 + " next";
    DefCursor cur{text.c_str()};
    std::string word = "INPUT";
    EXPECT_EQ(next_argument(st, cur, word, kFile), 0);
    EXPECT_EQ(word, w127);
    EXPECT_EQ(console, "");
  }
  {
    SCOPED_TRACE("argument of 128: taken as missing, the keyword stays in the buffer");
    std::string text = " " + w128 + " next";
    DefCursor cur{text.c_str()};
    std::string word = "INPUT";
    EXPECT_EQ(next_argument(st, cur, word, kFile), -1);
    // The keyword must survive a failed read, since the command then names it in its message about
    // missing input.
    EXPECT_EQ(word, "INPUT");
    EXPECT_STREQ(cur.pos, " next");
    EXPECT_EQ(console, too_long);
  }
}

// A failed read passes over the empty line and leaves the cursor at the start of the next command,
// which is what next_keyword needs.
TEST(Lexer, ArgumentsEndAtTheNextCommandsLine) {
  LinkState st;
  std::string text = "a\r\n\r\nOUTPUT x";
  DefCursor cur{text.c_str()};
  std::string word = "INPUT";
  ASSERT_EQ(next_argument(st, cur, word, kFile), 0);
  EXPECT_EQ(next_argument(st, cur, word, kFile), -1);
  EXPECT_EQ(word, "a");  // left as it was
  EXPECT_STREQ(cur.pos, "OUTPUT x");
}

// A string that does not open with a quote is missing input; one that meets a line end or the end
// of the text before closing is invalid. Past 128 characters the rule changes: the text is cut
// with a warning, the rest is skipped across line ends up to a quote or the end of the text, and
// the read succeeds. Each backslash prints trace lines showing the text from there on,
// right-aligned in 20 columns and cut to 20 characters, so \nb" gets 16 blanks in front.
TEST(Lexer, QuotedStrings) {
  const std::string missing = error_line("Missing expected input following DESCRIPTION in the file T.DEF.");
  const std::string invalid = error_line(
      "A quoted string near DESCRIPTION in the file T.DEF contains\r\n       invalid characters");
  const std::string too_long = warning_line("The loadable extension description string in file T.DEF is too long.");
  struct Case {
    const char* name;
    std::string text;
    int result;
    std::string word;  // DESCRIPTION when the read failed
    std::string rest;  // what the cursor is left on
    std::string console;
  } cases[] = {
      {"plain", " \t\"abc def\" NEXT", 0, "abc def", " NEXT", ""},
      {"empty", "\"\"", 0, "", "", ""},
      {"commas and # are ordinary inside", "\"a,b # c\"", 0, "a,b # c", "", ""},
      {"on a continuation line", "\r\n\r\n\t \"abc\"", 0, "abc", "", ""},
      {"next line is another command's", "\r\n\"abc\"", -1, "DESCRIPTION", "\r\n\"abc\"", missing},
      {"no quote", "  abc", -1, "DESCRIPTION", "abc", missing},
      {"commas are not skipped", ", \"abc\"", -1, "DESCRIPTION", ", \"abc\"", missing},
      {"comments are not skipped", " # \"abc\"", -1, "DESCRIPTION", "# \"abc\"", missing},
      {"end of text", "   ", -1, "DESCRIPTION", "", missing},
      {"line end inside", " \"ab\r\ncd\"", -1, "DESCRIPTION", "\r\ncd\"", invalid},
      {"no closing quote", " \"abc", -1, "DESCRIPTION", "", invalid},
      {"escaped quote",
       " \"a\\\"b\" NEXT",
       0,
       "a\"b",
       " NEXT",
       "saw escape start:  " + std::string(11, ' ') + "\\\"b\" NEXT\n"
       "Next three chars are: \\ \" b\n"
       "saw quote  \\\"b\" NEXT\n"
       "ate quote  b\" NEXT\n"},
      {"other backslashes stay, with two trace lines",
       "\"x\\yz\" ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       0,
       "x\\yz",
       " ABCDEFGHIJKLMNOPQRSTUVWXYZ",
       "saw escape start:  \\yz\" ABCDEFGHIJKLMNO\n"
       "Next three chars are: \\ y z\n"},
      {"backslash n stays two characters", "\"a\\nb\"", 0, "a\\nb", "",
       "saw escape start:  " + std::string(16, ' ') + "\\nb\"\n"
       "Next three chars are: \\ n b\n"},
      {"backslash at the end of the text",
       "\"ab\\",
       -1,
       "DESCRIPTION",
       "",
       "saw escape start:  " + std::string(19, ' ') + "\\\n" + std::string("Next three chars are: \\ \0 \0\n", 28) + invalid},
      {"128 characters", std::string("\"").append(128, 'a').append("\""), 0, std::string(128, 'a'), "", ""},
      {"129 characters: cut, rest skipped across line ends",
       std::string("\"").append(129, 'a').append("b\r\nc\" NEXT"), 0, std::string(128, 'a'), " NEXT", too_long},
      {"too long and never closed", std::string("\"").append(140, 'a'), 0, std::string(128, 'a'), "", too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkState st;
    std::string console;
    st.run.console_capture = &console;
    DefCursor cur{c.text.c_str()};
    // Callers pass the keyword in this string. It supplies the name in the messages and must still
    // be there when the read fails.
    std::string word = "DESCRIPTION";
    EXPECT_EQ(read_quoted_string(st, cur, word, kFile), c.result);
    EXPECT_EQ(word, c.word);
    EXPECT_EQ(std::string(cur.pos), c.rest);
    EXPECT_EQ(console, c.console);
  }
}

// Counting starts in base ten, and an x switches to base 16 while keeping the value so far: 1x10
// goes 1, 17, 272. Letters A to F count as digits in either base, so FF is 15 * 10 + 15 = 165. Any
// other character ends the number, one leading minus is allowed, and a text without digits gives
// 0.
TEST(Lexer, ParseNumber) {
  struct Case {
    const char* text;
    // The result is signed and wraps at 32 bits without a report, so 4294967295 comes out as -1. A
    // command that needs a range must check it itself.
    int32_t want;
  } cases[] = {
      {"X1F", 31},           {"0x1F", 31},
      {"x10", 16},           {"16384", 16384},
      {"1F", 25},            {"FF", 165},
      {"1x10", 272},         {"4000h", 4000},
      {"-x10", -16},         {"12z", 12},
      {"", 0},               {"-", 0},
      {"x", 0},              {"--5", 0},
      {"0x7FFFFFFF", 2147483647},
      {"0x80000000", INT32_MIN},
      {"-2147483648", INT32_MIN},
      {"4294967295", -1},    {"4294967296", 0},
      {"99999999999", 1215752191},  // wraps at 32 bits
      {"0x123456789", 0x23456789},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_number(c.text), c.want);
  }
}

// The lookup compares case as well, so it relies on next_keyword having upper-cased the word.
TEST(Lexer, KeywordTableHoldsFortyExactKeywords) {
  const char* all[] = {"IMPORT",      "INPUT",     "EXPORT",   "MODULE",    "TYPE",      "DESCRIPTION", "SCREENNAME",
                       "THREADNAME",  "OUTPUT",    "CUSTOM",   "MAP",       "DEBUG",     "START",       "EXIT",
                       "CHECK",       "FLAG_ON",   "FLAG_OFF", "NAMELEN",   "REENTRANT", "MULTIPLE",    "SYNCHRONIZE",
                       "PSEUDOPREEMPTION", "OS_DOMAIN", "AUTOUNLOAD", "FULLMAP", "VERSION", "COPYRIGHT", "MESSAGES",
                       "HELP",        "DATE",      "VERBOSE",  "STACK",     "STACKSIZE", "SHARELIB",    "XDCDATA",
                       "CODESTART",   "DATASTART", "PATH",     "STAMPEDDATA", "HIDESYM"};
  // Counts the list in this test, not the table itself; an entry added to the table alone would
  // not be noticed here.
  EXPECT_EQ(std::size(all), 40u);
  for (const char* k : all) {
    SCOPED_TRACE(k);
    const Keyword* found = find_keyword(k);
    // Stops the test on a missing entry, because the next line reads through the pointer.
    ASSERT_NE(found, nullptr);
    EXPECT_STREQ(found->name, k);
  }
  // A shortened keyword, one with an extra letter, the lower-case form, the empty word and a mere
  // prefix of FLAG_ON must all be unknown.
  for (const char* k : {"STAC", "INPUTS", "input", "", "FLAG"}) EXPECT_EQ(find_keyword(k), nullptr) << k;
}

}  // namespace
}  // namespace doriduz
