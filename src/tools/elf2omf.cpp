// elf2omf IN.o [-o OUT.OBJ]: converts a 32-bit x86 ELF relocatable object
// (gcc -m32 -c, clang -m32 -c) into a 386 OMF object for the linker. The
// default output name is the input's base name, upper-cased, with .OBJ.
//
// elf2omf IN.a [-o OUT.LIB] and elf2omf -o OUT.LIB IN.a|IN.o ...: converts
// an ar archive, or several archives and objects, into one OMF library.
// A library is written when an input is an archive, when there are several
// inputs, or when the -o name ends in .lib (any case); several inputs need
// -o. An archive member that cannot convert is left out with a note.
// -q leaves the notes out of the messages (warnings and errors stay).
//
// Messages go to standard error as "elf2omf: IN.o: note|warning|error: ...".
// Exit status: 0 converted (notes and warnings included), 1 the input was
// refused, 2 bad arguments, 3 a file could not be read or written. Nothing
// is written when the conversion fails.
#include <cstdio>
#include <string>
#include <vector>

#include "common/regular_file.h"
#include "elfconv/archive.h"
#include "elfconv/elfconv.h"

namespace {

constexpr const char* kUsage =
    "usage: elf2omf [-q] IN.o [-o OUT.OBJ]\n"
    "       elf2omf [-q] IN.a [-o OUT.LIB]\n"
    "       elf2omf [-q] -o OUT.LIB IN.a|IN.o ...\n";

bool quiet = false;  // -q: no notes

const char* severity_word(doriduz::elfconv::Severity s) {
  switch (s) {
    case doriduz::elfconv::Severity::Note: return "note";
    case doriduz::elfconv::Severity::Warning: return "warning";
    default: return "error";
  }
}

template <typename Bytes>
bool write_whole(const std::string& path, const Bytes& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::remove(path.c_str());
  return ok;
}

bool ends_with_lib(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return tail == ".lib";
}

// Reads an input whole. An ELF32 object holds its offsets in 32 bits:
// nothing past 4 GB counts. A FIFO or a device is refused at its open,
// never waited on.
bool read_input(const std::string& path, std::string& bytes) {
  if (int e = doriduz::read_regular_file(path, UINT32_MAX, bytes); e != 0) {
    std::fprintf(stderr, "elf2omf: %s: error: cannot read the file%s\n", path.c_str(),
                 e == doriduz::kNotRegularFile ? ": not a regular file" : "");
    return false;
  }
  return true;
}

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

int make_library(const std::vector<std::string>& inputs, std::string output) {
  std::vector<std::string> contents(inputs.size());
  std::vector<doriduz::elfconv::LibraryInput> list;
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (!read_input(inputs[i], contents[i])) return 3;
    list.push_back({inputs[i], bytes_of(contents[i]), contents[i].size()});
  }
  if (output.empty()) output = doriduz::elfconv::default_library_name(inputs.front());
  doriduz::elfconv::LibraryConversion c = doriduz::elfconv::convert_to_library(list);
  for (const doriduz::elfconv::PlacedMessage& m : c.messages) {
    if (quiet && m.message.severity == doriduz::elfconv::Severity::Note) continue;
    if (m.where.empty())
      std::fprintf(stderr, "elf2omf: %s: %s\n", severity_word(m.message.severity), m.message.text.c_str());
    else
      std::fprintf(stderr, "elf2omf: %s: %s: %s\n", m.where.c_str(), severity_word(m.message.severity),
                   m.message.text.c_str());
  }
  if (!c.ok) return 1;
  if (!write_whole(output, c.library)) {
    std::fprintf(stderr, "elf2omf: %s: error: cannot write the file\n", output.c_str());
    return 3;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  std::string output;
  bool have_output = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-q") {
      quiet = true;
    } else if (arg == "-o" && i + 1 < argc && !have_output) {
      output = argv[++i];
      have_output = true;
    } else if (!arg.empty() && arg[0] != '-') {
      inputs.push_back(arg);
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (inputs.empty() || (inputs.size() > 1 && !have_output) || (have_output && output.empty())) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string& input = inputs.front();
  std::string bytes;
  if (inputs.size() > 1 || ends_with_lib(output)) return make_library(inputs, output);
  if (!read_input(input, bytes)) return 3;
  if (doriduz::elfconv::looks_like_archive(bytes_of(bytes), bytes.size())) return make_library(inputs, output);
  if (output.empty()) output = doriduz::elfconv::default_output_name(input);

  doriduz::elfconv::Conversion c = doriduz::elfconv::convert_elf(bytes_of(bytes), bytes.size(), input);
  for (const doriduz::elfconv::Message& m : c.messages)
    if (!quiet || m.severity != doriduz::elfconv::Severity::Note)
      std::fprintf(stderr, "elf2omf: %s: %s: %s\n", input.c_str(), severity_word(m.severity), m.text.c_str());
  if (!c.ok) return 1;
  if (!write_whole(output, c.object)) {
    std::fprintf(stderr, "elf2omf: %s: error: cannot write the file\n", output.c_str());
    return 3;
  }
  return 0;
}
