// ELF `ar` archives (static libraries, `.a`) and their conversion into one
// OMF library: every member converted as a single object would be, joined by
// omflib::write_library with the members' public names in its dictionary.
//
// Archive layout: the 8-byte magic "!<arch>\n", then members, each a 60-byte
// header (name 16, date 12, owner 6, group 6, mode 8, size 10 decimal
// digits, "`\n") and its bytes, padded to an even offset. Names:
//   "name/"              GNU short name
//   "/123"               GNU long name at offset 123 of the "//" member
//   "#1/17"              BSD: the name is the first 17 bytes of the member
//   "name"               short name without the GNU slash
// The symbol tables ("/", "/SYM64/", "__.SYMDEF", "__.SYMDEF SORTED") and
// the "//" name table are not members; the symbol table is not read, since
// the library's dictionary is made from the converted members themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "elfconv/elfconv.h"

namespace doriduz::elfconv {

struct ArchiveMember {
  std::string name;
  size_t offset = 0;  // of its bytes in the archive
  size_t size = 0;
};

// True when the bytes start with the magic of an archive, a full one or a
// thin one (which read_archive refuses).
bool looks_like_archive(const uint8_t* data, size_t size);

// The members of the archive held in `data`, in order. False, with the
// reason in `error`, for a damaged archive: every offset and length is
// checked against the bytes there are.
bool read_archive(const uint8_t* data, size_t size, std::vector<ArchiveMember>& members, std::string& error);

// One input of a library: an archive or a single ELF object, by its path.
struct LibraryInput {
  std::string path;
  const uint8_t* data = nullptr;
  size_t size = 0;
};

// A message about one input, or one member of an archive ("lib.a(x.o)").
struct PlacedMessage {
  std::string where;
  Message message;
};

struct LibraryConversion {
  bool ok = false;
  std::string library;  // the OMF library file, when ok
  std::vector<PlacedMessage> messages;
  size_t members = 0;   // converted members
};

// Converts the inputs into one OMF library. An archive member the converter
// refuses is left out with one note giving the reason; a single object that
// is refused, a damaged archive, or a library with no member at all fail the
// whole conversion (the error last). Each member's module (THEADR) is named
// after the member or the object file, made distinct by a "~2", "~3", ...
// suffix where names repeat (compared regardless of case).
LibraryConversion convert_to_library(const std::vector<LibraryInput>& inputs);

// The library name for an input path: its base name without the last
// extension, upper-cased, with ".LIB" (libgcc.a -> LIBGCC.LIB).
std::string default_library_name(std::string_view input_path);

}  // namespace doriduz::elfconv
