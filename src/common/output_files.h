// Output files (the module file, the map file) are never written under their
// own name. Each is written into a temporary file in the folder of its name,
// ".NAME.tmp-PID" (NAME the file's own name, PID the linker's process id),
// and renamed over its name only when it is complete and closed: whoever
// opens the name, a make or a server loading the module during the link,
// finds the earlier file or the finished one, never a part of one.
#pragma once

#include <string>

#include "common/run_state.h"

namespace doriduz {

// ".NAME.tmp-PID" in the folder of `name` (whose folders are found as
// resolve_folders finds them). A name so long that the suffix would not fit
// in a folder entry gives up the end of NAME, never the suffix.
std::string temporary_name(const std::string& name);

// Creates and opens the temporary file of `name`, mode 0600 narrowed by the
// umask as any new file; `file` takes the name, the handle and the
// temporary path, and counts as created. 1 when it cannot be made, or when
// `name` is a folder (the rename at the end could never succeed); `file`
// is then left as not created. The file under `name` is not touched.
int begin_output(OutputFile& file, const std::string& name);

// Renames the closed temporary file over the file's name; from here the
// name holds the finished file. 0, or 1 when the rename failed (the
// temporary file stays for the caller to remove). Nothing to rename is 0.
int finish_output(OutputFile& file);

// The end of an output that failed: closes it, removes its temporary file
// and the file under its name (a failed link leaves no file under the name
// of an output it had begun). Nothing when the run did not create it.
void abandon_output(OutputFile& file);

// Closes the file and removes its temporary file, if there still is one;
// the file under its name is left alone.
void drop_temporary(OutputFile& file);

}  // namespace doriduz
