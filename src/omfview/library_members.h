// The members of OMF libraries and the object modules they are made of, as
// the librarian and omfdump read them: a module's name (its THEADR or
// LHEADR record), its exact bytes from that record through MODEND, and the
// public names (PUBDEF, PUBDEF32; local publics are not listed) that the
// dictionary must find it by. A library's members are found by walking
// them from the first page, never through the dictionary: each starts on a
// page boundary, zero bytes fill the gaps, and the end record (0xF1) ends
// them. Nothing outside the bytes given is read, whatever they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "omflib/library.h"

namespace doriduz::librarian {

struct Member {
  std::string name;                  // of the THEADR or LHEADR record
  std::string bytes;                 // that record through MODEND
  std::vector<std::string> publics;  // PUBDEF names, in record order
  uint32_t offset = 0;               // where it starts in the library read
  std::string problem;               // a PUBDEF record that could not be read; "" when sound
};

// Why a module's records could not be walked to MODEND (the text names the
// record and its offset from `base`), or "" with `member` filled and
// `length` the bytes through MODEND. `end_name` says what ends the bytes
// given ("the file", "the members"). A damaged PUBDEF record does not stop
// the walk: it is left in member.problem.
std::string read_module(const uint8_t* data, size_t size, uint64_t base, const char* end_name, Member& member,
                        size_t& length);

// An object file: one module, and nothing but zero bytes behind its MODEND.
// The reason it is refused, or "".
std::string read_object(const uint8_t* data, size_t size, Member& member);

// Where a library's parts lie, as far as the walk could find them.
struct LibraryLayout {
  omflib::LibraryFault header_fault = omflib::LibraryFault::NotALibrary;
  omflib::LibraryHeader header;   // sound unless NotALibrary or BadPageSize
  uint64_t members_end = 0;       // the dictionary's offset, or the file's end when smaller
  std::vector<Member> members;
  bool ended = false;             // the end record was found
  uint32_t end_offset = 0;        // of the end record
  std::string fault;              // why the walk stopped before the end record
  uint32_t fault_offset = 0;
  // The member the walk stopped in, when it did (its offset), else 0.
  uint32_t broken_member = 0;
};

// Reads the header and walks the members. A header whose page size is
// sound is walked even when its dictionary lies past the end of the file
// (up to the file's end); header_fault and fault tell what is wrong.
LibraryLayout walk_library(const uint8_t* data, size_t size);

// The first thing wrong with a library that the walk found (header, member
// records, a PUBDEF record), or "" for a sound one.
std::string library_problem(const LibraryLayout& layout, size_t size);

// Member names compare without regard to case (A-Z, a-z), as in the
// dictionary of a library without the case-sensitive flag.
bool same_member_name(const std::string& a, const std::string& b);
// The key under which a name is the same as same_member_name finds it: A-Z
// folded to a-z.
std::string member_name_key(const std::string& name);

// A name as text lines show it: bytes outside printable ASCII and the
// backslash as \xNN.
std::string printable(const std::string& name);

}  // namespace doriduz::librarian
