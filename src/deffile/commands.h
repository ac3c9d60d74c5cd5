// The definition file reader's pieces: the cursor and its words, the keyword
// table, include (@) files and one routine per command. For the deffile
// folder and its tests; other folders use deffile/deffile.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deffile/deffile.h"

namespace doriduz {

// --- the reader's pieces ----------------------------------------------------
// A text is read in place, zero-terminated: its first zero byte ends it.

// The reading position in a definition or include text.
struct DefCursor {
  const char* pos = nullptr;
};

// Words hold at most 127 characters, quoted strings at most 128.
constexpr size_t kMaxWord = 127;
constexpr size_t kMaxQuoted = 128;

// Skips a "#" comment at the cursor, up to (not over) the line end. 1 when
// there was one.
int skip_comment(DefCursor& cur);

// The next keyword, upper-cased, into `word`. -1 at the end of the text, or
// after reporting a word over 127 characters.
int next_keyword(DefState& st, DefCursor& cur, std::string& word, const std::string& file_name);

// The next argument of the current command (its line and the continuation
// lines that start with a blank, tab or comma), case kept. -1 when the
// command has no more (word unchanged, cursor left at the start of the next
// command's line), or after reporting a word over 127 characters.
int next_argument(DefState& st, DefCursor& cur, std::string& word, const std::string& file_name);

// Where a quoted string of the current command would start: blanks and tabs
// passed over, and line ends when the next line starts with a blank or tab
// (otherwise the line end itself, so the next command stays whole).
const char* skip_to_quoted_string(const char* p);

// A double-quoted string of the current command into `word` (\" stands for a
// quote; a backslash prints its trace lines). -1 after reporting a missing or
// unterminated string; `word` is then unchanged (it names the keyword).
int read_quoted_string(DefState& st, DefCursor& cur, std::string& word, const std::string& file_name);

// A file being read, by device and inode: the chain of include files still
// being read is refused when it comes back to one of them.
using FileIdentity = std::pair<uint64_t, uint64_t>;

// The definition file and the include files still being read (reader.cpp).
struct IncludeChain;

// One text being read and what its command routines work with: the cursor,
// the word buffer (the keyword, then each argument in turn), the name that
// its messages give, and the files still being read around it.
struct DefText {
  DefState& st;
  DefCursor cursor;
  std::string word;
  std::string file_name;
  IncludeChain& chain;
};

// A command routine: 0 to go on, non-zero to stop the reading with failure.
using CommandRoutine = int (*)(DefText& text);

struct Keyword {
  const char* name;
  CommandRoutine run;
};

// The 40 keywords of the definition file; nullptr when `word` is none of them.
const Keyword* find_keyword(std::string_view word);

// Reads the include file `name` (found along the current search path) and
// runs `routine` on its text; records it in `list_files` when given. 0.
// Include files named inside include files are read one after the other from
// a stack, not by nested calls, so any depth that fits in memory is read: the
// text that names one stops (its routine returns as at its end) and goes on
// where it stopped once the named file has been read.
int process_include_file(DefText& text, const std::string& name, CommandRoutine routine,
                         ListFile** list_files);

// The command routines, by keyword (commands.cpp and lists.cpp).
int command_input(DefText& text);
int command_library(DefText& text);
int command_nodefaultlib(DefText& text);
int command_relativeaddend(DefText& text);
int command_import(DefText& text);
int command_export(DefText& text);
int command_module(DefText& text);
int command_hidesym(DefText& text);
int command_type(DefText& text);
int command_description(DefText& text);
int command_screenname(DefText& text);
int command_threadname(DefText& text);
int command_output(DefText& text);
int command_custom(DefText& text);
int command_map(DefText& text);
int command_fullmap(DefText& text);
int command_debug(DefText& text);
int command_start(DefText& text);
int command_exit(DefText& text);
int command_check(DefText& text);
int command_flag_on(DefText& text);
int command_flag_off(DefText& text);
int command_namelen(DefText& text);
int command_reentrant(DefText& text);
int command_multiple(DefText& text);
int command_synchronize(DefText& text);
int command_pseudopreemption(DefText& text);
int command_os_domain(DefText& text);
int command_autounload(DefText& text);
int command_version(DefText& text);
int command_copyright(DefText& text);
int command_messages(DefText& text);
int command_help(DefText& text);
int command_date(DefText& text);
int command_verbose(DefText& text);
int command_stack(DefText& text);
int command_sharelib(DefText& text);
int command_xdcdata(DefText& text);
int command_codestart(DefText& text);
int command_datastart(DefText& text);
int command_path(DefText& text);
int command_stampeddata(DefText& text);

}  // namespace doriduz
