// elf2omf IN.o [-o OUT.OBJ]: converts a 32-bit x86 ELF relocatable object
// (gcc -m32 -c, clang -m32 -c) into a 386 OMF object for the linker. The
// default output name is the input's base name, upper-cased, with .OBJ.
//
// Messages go to standard error as "elf2omf: IN.o: note|warning|error: ...".
// Exit status: 0 converted (notes and warnings included), 1 the input was
// refused, 2 bad arguments, 3 a file could not be read or written. Nothing
// is written when the conversion fails.
#include <cstdio>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "elfconv/elfconv.h"

namespace {

constexpr const char* kUsage = "usage: elf2omf IN.o [-o OUT.OBJ]\n";

const char* severity_word(doriduz::elfconv::Severity s) {
  switch (s) {
    case doriduz::elfconv::Severity::Note: return "note";
    case doriduz::elfconv::Severity::Warning: return "warning";
    default: return "error";
  }
}

bool write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-o" && i + 1 < argc && output.empty()) {
      output = argv[++i];
    } else if (input.empty() && !arg.empty() && arg[0] != '-') {
      input = arg;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (input.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (output.empty()) output = doriduz::elfconv::default_output_name(input);

  // An ELF32 object holds its offsets in 32 bits: nothing past 4 GB counts.
  // A FIFO or a device is refused at its open, never waited on.
  std::string bytes;
  if (int e = doriduz::read_regular_file(input, UINT32_MAX, bytes); e != 0) {
    std::fprintf(stderr, "elf2omf: %s: error: cannot read the file%s\n", input.c_str(),
                 e == doriduz::kNotRegularFile ? ": not a regular file" : "");
    return 3;
  }
  doriduz::elfconv::Conversion c =
      doriduz::elfconv::convert_elf(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), input);
  for (const doriduz::elfconv::Message& m : c.messages)
    std::fprintf(stderr, "elf2omf: %s: %s: %s\n", input.c_str(), severity_word(m.severity), m.text.c_str());
  if (!c.ok) return 1;
  if (!write_whole(output, c.object)) {
    std::fprintf(stderr, "elf2omf: %s: error: cannot write the file\n", output.c_str());
    return 3;
  }
  return 0;
}
