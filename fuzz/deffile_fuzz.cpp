// The definition file and its include files: the whole link, in a fresh
// directory beside small valid objects, list files and data files.
//
// The input is the definition file LINK.DEF; each line "====" starts the
// next include file, INC1.LST, INC2.LST, INC3.LST (the definition file names
// them with @, or the fixtures' IMPORTS.LST, EXPORTS.LST, OBJS.LST). Inputs
// that could name a file outside the directory are not linked: a '/' must
// follow a letter, digit or '_' and be followed by neither '/' nor '.' (so
// "SUB/OPS" is fine, "/etc", "../x" and "SUB/../.." are not).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "harness.h"

namespace {

bool stays_inside(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '/') continue;
    if (i == 0 || i + 1 == text.size()) return false;
    unsigned char before = static_cast<unsigned char>(text[i - 1]);
    if (!(isalnum(before) || before == '_')) return false;
    if (text[i + 1] == '/' || text[i + 1] == '.') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  doriduz::fuzz::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (!stays_inside(text)) return -1;  // kept out of the corpus
  doriduz::fuzz::Files files = doriduz::fuzz::fixtures();
  static const std::string_view kNextFile = "\n====\n";
  std::string name = "LINK.DEF";
  for (int piece = 1;; ++piece) {
    size_t end = piece <= 3 ? text.find(kNextFile) : std::string_view::npos;
    files[name] = std::string(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + kNextFile.size());
    name = "INC" + std::to_string(piece) + ".LST";
  }
  doriduz::fuzz::link_and_check(files, {});
  return 0;
}
