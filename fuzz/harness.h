// What every fuzz target of the linker shares: a scratch directory laid
// anew for every link, filled with the fixture files of a small valid link
// and the fuzzed files; the link run in-process with its console captured;
// and the checks that a crash would not show. A broken rule prints what it
// saw and aborts, which the fuzzer records as a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace doriduz::fuzz {

// Set once at start-up: a file size limit (a declared segment of a gigabyte
// is cut short as a failed write, not written out), SIGXFSZ ignored, the
// scratch directory of this process (under $DORIDUZ_FUZZ_SCRATCH, else
// /dev/shm or /tmp) and the fixture files read from the source tree. With
// $DORIDUZ_FUZZ_SHOW set, every link's status and console go to stderr.
void initialize();

// The fixture files, by the name they get in the scratch directory
// (SUB/OPS.OBJ lies in a subdirectory).
const std::map<std::string, std::string>& fixtures();
std::string fixture(const std::string& name);

// Files of one link: name (relative, may hold one "SUB/") and content.
using Files = std::map<std::string, std::string>;

struct LinkOptions {
  std::string def_name = "LINK.DEF";
  size_t memory_budget = 0;  // 0: none
};

// One link as seen from outside: status, console with the time of VERBOSE
// blanked, every file of the directory afterwards, and the module file's
// name as the run settled it.
struct Outcome {
  int status = 0;
  std::string console;
  Files files_after;
  std::string module_name;
  bool error_reported = false;
  bool fatal_reported = false;
};

// Lays the scratch directory anew with `files`, links there and checks the
// rules; then does it all once more and checks that the second link gave
// the same status, console and files.
Outcome link_and_check(const Files& files, const LinkOptions& options);

// The rules on one module file: signature and format, header, both images
// and every table inside the file. Empty when sound, else what is wrong.
std::string module_faults(const std::string& bytes);

// A rule of a target broken outside a link (a tool's output): prints the
// rule and what the target saw, and aborts.
[[noreturn]] void broken_rule(const char* rule, const std::string& detail);

// A hash of the input, for choices a target makes per input (memory budget,
// place of the fuzzed file) that must be the same whenever it is replayed.
uint64_t input_hash(const uint8_t* data, size_t size);

}  // namespace doriduz::fuzz
