// Output files (the module file, the map file) are never written under their
// own name. Each is written into a temporary file in the folder of its name,
// ".NAME.tmp-PID" (NAME the file's own name, PID the linker's process id),
// and renamed over its name only when it is complete and closed: whoever
// opens the name, a make or a server loading the module during the link,
// finds the earlier file or the finished one, never a part of one.
//
// A stop signal (SIGINT, SIGTERM, SIGHUP) removes the temporary files and
// ends the run; for that their names are also kept in a list that a signal
// handler can read. After SIGKILL at most a temporary file is left, and the
// file under the output's name is untouched.
#pragma once

#include <signal.h>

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

// Installed by the linker's main() before the link, never as a side effect
// of a link (tests run links in-process): SIGINT, SIGTERM and SIGHUP remove
// every temporary file, print one FATAL line (message 192) and end the
// process with status 128 + the signal's number. A stop signal that was
// ignored when the linker started (nohup, a background job) stays ignored.
// SIGXFSZ is ignored, so a write beyond the file size limit fails like one
// on a full disk (FATAL 10) instead of killing the linker unreported.
void install_stop_signal_handlers();

// Keeps the stop signals from the calling thread while it lives; threads
// started meanwhile inherit that, so the signals always reach the main
// thread, which is the only one that adds to or takes from the list of
// temporary files.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  sigset_t saved_;  // the thread's mask before
};

}  // namespace doriduz
