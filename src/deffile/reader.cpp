// The definition file reader: the file read in one piece, cut into keywords,
// arguments and quoted strings in place, each keyword handed to its command;
// include (@) files read the same way for the list commands.
//
// A command's arguments stand on its keyword's line and on the following
// lines that begin with a blank, tab or comma; a line that begins with any
// other character starts the next command.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <iterator>
#include <new>
#include <set>

#include "common/bytes.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "deffile/commands.h"

namespace doriduz {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ','; }
bool is_line_end(char c) { return c == '\r' || c == '\n'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool ends_word(char c) { return c == '\0' || c == '#' || is_separator(c); }

// Copies the word at the cursor into `word`. A word over 127 characters is
// reported with its first 127 and passed over whole, so that the reading
// resumes behind it; `word` is then unchanged.
int copy_word(DefState& st, DefCursor& cur, std::string& word, const std::string& file_name) {
  const char* start = cur.pos;
  const char* p = start;
  while (!ends_word(*p)) {
    if (static_cast<size_t>(p - start) == kMaxWord) {
      std::string first(start, kMaxWord);
      while (!ends_word(*p)) ++p;
      cur.pos = p;
      report_message(st, Severity::Error, 33, kMsgWordTooLong, first, file_name);
      return -1;
    }
    ++p;
  }
  word.assign(start, p);
  cur.pos = p;
  return 0;
}

// The whole file from position 0 into `text`, which keeps its zero terminator
// behind the bytes read; the file is closed in every case. The block holds
// the file and that zero byte under a 32-bit count, so a file of 4 GB or more
// is refused as a block the system refuses: FATAL 2 with the count asked for
// (at most 4294967295) and the caller's tag. A failed seek or read is FATAL 3.
void read_text_block(DefState& st, int handle, const std::string& name, const char* tag, std::string& text) {
  uint64_t size = 0;
  if (seek_file(handle, 0, SeekOrigin::End, size) != 0) {
    close_file(handle);
    report_message(st, Severity::Fatal, 3, kMsgReadFailed, name, -1);
  }
  bool refused = size >= UINT32_MAX;
  if (!refused) {
    try {
      text.assign(static_cast<size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
      refused = true;
    }
  }
  if (refused) {
    close_file(handle);
    report_message(st, Severity::Fatal, 2, kMsgOutOfMemory, static_cast<unsigned>(std::min<uint64_t>(size + 1, UINT32_MAX)), tag);
  }
  size_t got = 0;
  int r = read_at(handle, 0, text.data(), text.size(), got);
  close_file(handle);
  if (r != 0) report_message(st, Severity::Fatal, 3, kMsgReadFailed, name, -1);
  text.resize(got);
}

FileIdentity identity_of(int handle) {
  struct stat info;
  if (fstat(handle, &info) != 0) return {0, 0};
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Keywords are matched whole after upper-casing: no abbreviations, and
// STACK and STACKSIZE are two keywords.
const Keyword kKeywords[] = {
    {"IMPORT", command_import},
    {"INPUT", command_input},
    {"LIBRARY", command_library},
    {"NODEFAULTLIB", command_nodefaultlib},
    {"RELATIVEADDEND", command_relativeaddend},
    {"EXPORT", command_export},
    {"MODULE", command_module},
    {"TYPE", command_type},
    {"DESCRIPTION", command_description},
    {"SCREENNAME", command_screenname},
    {"THREADNAME", command_threadname},
    {"OUTPUT", command_output},
    {"CUSTOM", command_custom},
    {"MAP", command_map},
    {"DEBUG", command_debug},
    {"START", command_start},
    {"EXIT", command_exit},
    {"CHECK", command_check},
    {"FLAG_ON", command_flag_on},
    {"FLAG_OFF", command_flag_off},
    {"NAMELEN", command_namelen},
    {"REENTRANT", command_reentrant},
    {"MULTIPLE", command_multiple},
    {"SYNCHRONIZE", command_synchronize},
    {"PSEUDOPREEMPTION", command_pseudopreemption},
    {"OS_DOMAIN", command_os_domain},
    {"AUTOUNLOAD", command_autounload},
    {"FULLMAP", command_fullmap},
    {"VERSION", command_version},
    {"COPYRIGHT", command_copyright},
    {"MESSAGES", command_messages},
    {"HELP", command_help},
    {"DATE", command_date},
    {"VERBOSE", command_verbose},
    {"STACK", command_stack},
    {"STACKSIZE", command_stack},
    {"SHARELIB", command_sharelib},
    {"XDCDATA", command_xdcdata},
    {"CODESTART", command_codestart},
    {"DATASTART", command_datastart},
    {"PATH", command_path},
    {"STAMPEDDATA", command_stampeddata},
    {"HIDESYM", command_hidesym},
};
static_assert(std::size(kKeywords) == 43);  // 40, LIBRARY, NODEFAULTLIB and RELATIVEADDEND

}  // namespace

int skip_comment(DefCursor& cur) {
  if (*cur.pos != '#') return 0;
  while (*cur.pos != '\0' && !is_line_end(*cur.pos)) ++cur.pos;
  return 1;
}

int next_keyword(DefState& st, DefCursor& cur, std::string& word, const std::string& file_name) {
  for (;;) {
    while (is_separator(*cur.pos)) ++cur.pos;
    if (!skip_comment(cur)) break;
  }
  if (*cur.pos == '\0') return -1;
  if (copy_word(st, cur, word, file_name) != 0) return -1;
  upper_case(word);
  return 0;
}

int next_argument(DefState& st, DefCursor& cur, std::string& word, const std::string& file_name) {
  for (;;) {
    char c = *cur.pos;
    if (c == ' ' || c == '\t' || c == ',') {
      ++cur.pos;
      continue;
    }
    if (skip_comment(cur)) continue;
    if (is_line_end(c)) {
      // Empty lines and comment lines do not end the command; the first
      // line with something on it decides.
      for (;;) {
        while (is_line_end(*cur.pos)) ++cur.pos;
        if (!skip_comment(cur)) break;
      }
      c = *cur.pos;
      if (c == ' ' || c == '\t' || c == ',') continue;  // a continuation line
      return -1;  // the next command starts here
    }
    if (c == '\0') return -1;
    return copy_word(st, cur, word, file_name);
  }
}

const char* skip_to_quoted_string(const char* p) {
  for (;;) {
    while (is_blank(*p)) ++p;
    if (!is_line_end(*p)) return p;
    const char* line_end = p;
    while (is_line_end(*p)) ++p;
    if (!is_blank(*p)) return line_end;  // the next line is another command's
  }
}

int read_quoted_string(DefState& st, DefCursor& cur, std::string& word, const std::string& file_name) {
  const char* p = skip_to_quoted_string(cur.pos);
  if (*p != '"') {
    cur.pos = p;
    report_message(st, Severity::Error, 31, kMsgMissingInput, word, file_name);
    return -1;
  }
  ++p;
  std::string text;
  for (;;) {
    char c = *p;
    if (c == '"') {
      ++p;
      break;
    }
    if (c == '\0' || is_line_end(c)) {
      cur.pos = p;
      report_message(st, Severity::Error, 32, kMsgBadQuotedString, word, file_name);
      return -1;
    }
    if (text.size() == kMaxQuoted) {
      // The rest is passed over up to its closing quote, across line ends.
      while (*p != '\0' && *p != '"') ++p;
      if (*p == '"') ++p;
      report_message(st, Severity::Warning, 33, kMsgDescriptionTooLong, file_name);
      break;
    }
    if (c == '\\') {
      // Each backslash leaves its trace on the console, verbose or not.
      char after = p[1];
      char second = after != '\0' ? p[2] : '\0';
      console_printf(st, "saw escape start:  %20.20s\n", p);
      console_printf(st, "Next three chars are: %c %c %c\n", c, after, second);
      if (after == '"') {
        console_printf(st, "saw quote  %s\n", p);
        p += 2;
        console_printf(st, "ate quote  %s\n", p);
        text += '"';
        continue;
      }
    }
    text += c;
    ++p;
  }
  cur.pos = p;
  word = std::move(text);
  return 0;
}

int32_t parse_number(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    ++i;
  }
  uint32_t base = 10;
  uint32_t value = 0;  // wraps at 32 bits, as the notation's numbers do
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == 'x' || c == 'X') {
      base = 16;
      continue;
    }
    const int digit = hex_digit_value(c);
    if (digit < 0) break;
    value = value * base + static_cast<uint32_t>(digit);
  }
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

const Keyword* find_keyword(std::string_view word) {
  for (const Keyword& k : kKeywords)
    if (word == k.name) return &k;
  return nullptr;
}

// An include file being read: its text, the routine of the command that
// named it, and where its reading goes on after an include file it names.
struct IncludeFrame {
  std::string block;
  DefText text;
  CommandRoutine routine;
  FileIdentity id;
  const char* resume = nullptr;
};

// The files being read, by identity, and the stack of include files. A deque
// keeps each frame in place while the frames above it come and go: the
// routine of the top frame runs on its text while it names the next one.
struct IncludeChain {
  std::set<FileIdentity> reading;
  std::deque<IncludeFrame> frames;
};

int process_include_file(DefText& text, const std::string& name, CommandRoutine routine,
                         ListFile** list_files) {
  DefState& st = text.st;
  IncludeChain& chain = text.chain;
  std::string directory = st.settings.search_path;
  int handle = -1;
  if (open_on_search_path(name, directory, true, handle) != 0)
    report_message(st, Severity::Fatal, 1, kMsgCantOpenFile, name, 1);
  FileIdentity id = identity_of(handle);
  if (chain.reading.count(id) != 0) {
    // Reading it again would name it again, without end.
    close_file(handle);
    report_message(st, Severity::Fatal, 1, kMsgIncludeCycle, name, text.file_name);
  }
  if (st.settings.verbose) console_message(st, kMsgIncludeFile, directory, name);
  if (list_files) {
    ListFile& node = st.settings.list_file_store.emplace_back();
    node.path_and_name = directory + name;
    node.next = *list_files;
    *list_files = &node;
  }
  std::string block;
  read_text_block(st, handle, name, "PINC3", block);
  bool outermost = chain.frames.empty();
  IncludeFrame& frame =
      chain.frames.emplace_back(IncludeFrame{std::move(block), DefText{st, {}, {}, name, chain}, routine, id});
  frame.text.cursor.pos = frame.block.c_str();
  chain.reading.insert(id);
  if (!outermost) {
    // Named inside an include file, which is the frame below: its reading
    // stops here, as at the end of its text, and goes on after this file.
    IncludeFrame& below = chain.frames[chain.frames.size() - 2];
    below.resume = text.cursor.pos;
    text.cursor.pos = "";
    return 0;
  }
  // Named in the definition file: the whole chain is read here, always the
  // top frame, until the stack is empty again.
  while (!chain.frames.empty()) {
    IncludeFrame& top = chain.frames.back();
    if (top.resume) {
      top.text.cursor.pos = top.resume;
      top.resume = nullptr;
    }
    size_t count = chain.frames.size();
    top.routine(top.text);  // its result does not stop the including command
    if (chain.frames.size() > count) continue;  // it named a further include file
    chain.reading.erase(top.id);
    chain.frames.pop_back();
  }
  return 0;
}

int read_definition_file(DefState& st, const std::string& name) {
  std::string file_name = name;
  apply_extension(file_name, ".DEF", false);
  int handle = -1;
  if (open_file(st, file_name, false, true, handle) != 0)
    report_message(st, Severity::Fatal, 1, kMsgCantOpenFile, file_name, 1);
  FileIdentity id = identity_of(handle);
  std::string block;
  read_text_block(st, handle, file_name, "ARG1", block);
  // End-of-file marks at the very end are dropped; a file of nothing else
  // reads as an empty one.
  size_t end = block.size();
  while (end > 0 && block[end - 1] == '\x1A') --end;
  block.resize(end);

  IncludeChain chain;
  chain.reading.insert(id);
  DefText text{st, DefCursor{block.c_str()}, {}, file_name, chain};
  while (next_keyword(st, text.cursor, text.word, text.file_name) == 0) {
    const Keyword* keyword = find_keyword(text.word);
    if (!keyword) {
      report_message(st, Severity::Error, 30, kMsgUnexpectedInput, text.word, file_name);
      return 1;
    }
    if (keyword->run(text) != 0) return 1;
  }
  return 0;
}

}  // namespace doriduz
