// Listings of a module's images for people: the bytes in hexadecimal with
// their characters, and the code image disassembled as 32-bit code. Both
// mark what the tables say about the bytes: the names of the debug records,
// of the exports and of the map file's publics at their places, and every
// relocation and import place at the row or instruction that holds it.
//
// The module is untrusted: only the bytes that the file holds are shown, and
// a place, name or image that the file cannot back is listed under
// "Problems" instead of being followed.
//
//   ListingOptions o;
//   o.disassemble = true;
//   bool sound = list_module(m, bytes, "MAIN.KRX", o, [](const std::string& l) { puts(l.c_str()); });
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "disasm/map_publics.h"
#include "krxfile/krxfile.h"

namespace doriduz::disasm {

struct ListingOptions {
  bool hex_code = false;     // the code image in hexadecimal
  bool hex_data = false;     // the data image in hexadecimal
  bool disassemble = false;  // the code image disassembled (needs capstone)
  // Publics of the module's map file, and its name for the heading; none
  // when `map_name` is empty.
  std::vector<MapPublic> map_publics;
  std::string map_name;
};

// Lists the module read from `bytes` (`m` is read_module(bytes)), one call
// of `line` per line, without its line end. False when something could not
// be shown: a part of the file the reader could not read, an image that
// passes the end of the file, a place or name outside its image, a
// disassembly asked for in a build without the disassembler.
bool list_module(const krx::Module& m, std::string_view bytes, const std::string& file_name,
                 const ListingOptions& options, const std::function<void(const std::string&)>& line);

}  // namespace doriduz::disasm
