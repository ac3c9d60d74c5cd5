// C sources compiled at test time and put through the converter and the
// linker: the compilers of the machine (gcc always, clang when installed),
// the built elf2omf, and the records of the objects it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "objread/omf_record.h"

namespace doriduz::test {

// The flags the README gives for module code.
inline const char* const kModuleFlags =
    "-m32 -O2 -ffreestanding -fno-pic -fno-common -fno-asynchronous-unwind-tables -fno-stack-protector";

// True when `compiler` (gcc, clang) runs on this machine.
bool compiler_available(const std::string& compiler);

struct ShellResult {
  int status = 0;
  std::string output;  // standard output and standard error together
};

// Runs a command line with sh in `dir`.
ShellResult run_in(const std::string& dir, const std::string& command);

// Writes `source` to dir/name and compiles it with `compiler -c` and `flags`
// into the object of the same base name (x.c -> x.o).
ShellResult compile_c(const std::string& dir, const std::string& compiler, const std::string& name,
                      const std::string& source, const std::string& flags = kModuleFlags);

// Runs the built elf2omf in `dir` with the arguments (a command-line text).
ShellResult run_elf2omf(const std::string& dir, const std::string& args);

// The records of an object file held in memory, through the linker's record
// reader; false when a record fails its checks or its checksum.
bool read_records(const std::vector<uint8_t>& file, std::vector<OmfRecord>& out, std::string& why);

}  // namespace doriduz::test
