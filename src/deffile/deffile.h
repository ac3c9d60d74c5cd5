// The definition file's front door: reading a definition file, the search
// path and the hidden-name test. Reading writes `settings` (every
// LinkSettings field and list); reads run (verbose progress) and reports
// through report_message. The reader's pieces and the command routines are
// in deffile/commands.h, for the folder's own files and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "deffile/settings.h"

namespace doriduz {

// Reads and carries out the whole definition file. `name` is the command-line
// name, already upper-cased. 0: end of text reached; non-zero: a command
// failed or a keyword was unknown (already reported).
int read_definition_file(DefState& st, const std::string& name);

// The definition file's numbers: optional "-", decimal digits, a-f/A-F in
// either base, x/X switches to base 16; anything else ends the number.
// 32-bit arithmetic that wraps.
int32_t parse_number(std::string_view text);

// 1 when the name holds a colon, slash or backslash.
int has_directory_part(const std::string& name);

// Opens `name` for reading along `search_path` (entries separated by ';', each
// immediately followed by the name). 0 with an open handle; when
// `want_directory` is set, `search_path` is replaced by the entry where the
// file was found (empty when opened under its own name). Non-zero when found
// nowhere; `search_path` is then unchanged. `stamp`, when given, receives
// the opened file's. Touches no link state: the reader thread searches with
// it too.
// With `stop_at`, the search ends at a place that is that name's folder
// entry (same_folder_entry), whether a file is there or not: 2, nothing
// opened, `search_path` set as for a file found there.
int open_on_search_path(const std::string& name, std::string& search_path, bool want_directory, int& handle,
                        FileStamp* stamp = nullptr, const std::string* stop_at = nullptr);

// Appends an input module as INPUT does: ".OBJ" added to a name without an
// extension, the whole name upper-cased, numbered by the count so far, with
// `search_path` as the PATH in force. The caller checks the module count.
ObjectModule& append_input_module(LinkSettings& s, std::string name, const std::string& search_path);

// 1 when a HIDESYM name equals `name` exactly.
int is_hidden(const DefState& st, std::string_view name);

}  // namespace doriduz
