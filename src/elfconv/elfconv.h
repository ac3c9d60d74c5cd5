// The converter from 32-bit x86 ELF relocatable objects (gcc -m32 -c,
// clang -m32 -c) to 386 OMF objects that the linker reads. It stands apart
// from the linker's passes: input bytes in, object file bytes and messages
// out.
//
// What goes where:
//   .text*              -> segment _TEXT, class CODE
//   .data*, .rodata*    -> segment _DATA, class DATA   (group DGROUP)
//   .bss*               -> segment _BSS,  class BSS    (group DGROUP)
// Sections of one class are joined in the order of the section table, each
// at its own alignment; the segment takes the largest one, rounded up to an
// alignment the module format has (1, 2, 4, 16, 256 or 4096 bytes).
// Global definitions become PUBDEFs, undefined symbols that relocations use
// become EXTDEFs, COMMON symbols communal names (COMDEF). A weak definition
// becomes a weak external (EXTDEF) whose default is the module's own
// definition (LPUBDEF, reached by an LEXTDEF of the same name). R_386_32
// becomes a 32-bit segment-relative fixup (its
// addend stays in the data, which the linker adds to); R_386_PC32 and
// R_386_PLT32 become 32-bit self-relative fixups (the linker replaces the
// field, so the addend moves into the target displacement). Every fixup
// takes the target's own frame (method 5) and names a segment or an
// external, never a group: a group target's value would be its displacement
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doriduz::elfconv {

enum class Severity { Note, Warning, Error };

struct Message {
  Severity severity;
  std::string text;
};

struct Conversion {
  bool ok = false;
  std::vector<uint8_t> object;    // the OMF object file, when ok
  std::vector<Message> messages;  // notes and warnings; on failure the error last
  std::vector<std::string> publics;  // the PUBDEF names, when ok: what a library's dictionary finds it by
};

// How the module (its THEADR) is named.
enum class ModuleName : uint8_t {
  SourceFirst,  // the source file the object records, else the input's base name
  InputName,    // the input name as given (an archive member's name)
};

// Converts the ELF file held in `data`. `input_name` names the module (its
// THEADR) when the object carries no source file name, or always under
// ModuleName::InputName.
Conversion convert_elf(const uint8_t* data, size_t size, std::string_view input_name,
                       ModuleName naming = ModuleName::SourceFirst);

// The output name for an input path: its base name without the last
// extension, upper-cased, with ".OBJ" (src/counter.o -> COUNTER.OBJ).
std::string default_output_name(std::string_view input_path);

// The significant length of names under the linker's default NAMELEN.
constexpr size_t kDefaultNameLength = 31;

}  // namespace doriduz::elfconv
