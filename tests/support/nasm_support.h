// Assembling test sources with NASM at test time: `nasm -f obj` turns a
// source text into a 386 object file in a directory of the test's choice.
//
//   AssembleResult a = assemble_obj(dir.path(), "MAIN.OBJ", source);
//   ASSERT_TRUE(a.ok) << a.messages;
#pragma once

#include <string>

namespace doriduz::test {

// True when the build found nasm (NASM_EXE is set by the build).
bool nasm_available();

struct AssembleResult {
  bool ok = false;
  std::string path;      // dir/object_name
  std::string messages;  // what nasm printed (errors and warnings)
};

// Writes `source` next to the object file, named after it (MAIN.OBJ:
// MAIN.asm, which NASM records as the module name), and assembles it in
// `dir` with `nasm -f obj`.
AssembleResult assemble_obj(const std::string& dir, const std::string& object_name, const std::string& source);

}  // namespace doriduz::test
