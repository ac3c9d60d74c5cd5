// C sources compiled at test time and put through the converter and the
// linker: the compilers of the machine (gcc always, clang when installed),
// the built elf2omf, and the object files' records walked one by one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// One record of an OMF object file.
struct OmfRecord {
  uint8_t type = 0;
  std::vector<uint8_t> body;  // without the checksum
  uint8_t checksum = 0;
  size_t offset = 0;
};

// Splits an object file into its records; false when a record's length runs
// past the end of the file or the bytes of a record do not add up to 0.
bool split_records(const std::vector<uint8_t>& file, std::vector<OmfRecord>& out, std::string& why);

}  // namespace doriduz::test
