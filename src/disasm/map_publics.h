// The publics of the linker's map file ("  CODE 00000120 name   (module)"),
// read back to name the places of a module's images: krxrun names fault
// addresses with them, krxdump labels its listings.
//
// The map is untrusted text: lines of any other form are skipped, and the
// addresses are taken as the link gave them, at the bases of its module
// type. place_map_publics() moves them to image offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "krxfile/map_reader.h"

namespace doriduz::disasm {

// A name at a place of an image.
struct ImageName {
  bool code = false;
  uint32_t offset = 0;
  std::string name;
};

// A public as the map file reader of the size report records it; here only
// its image, address and name are read.
using krx::MapPublic;

// Every public line of a map file, in the order of the file (a public is
// listed twice there, by name and by address), wherever it stands: unlike
// krx::read_map(), which reads a map section by section for the size
// report, this takes any line of the public's form, as krxrun always has.
std::vector<MapPublic> read_map_publics(const std::string& text);

// The publics at image offsets. Each image's distance between map addresses
// and offsets comes from the first public that `known` (the module's own
// names) holds too, in the same image; 0 when none does. Publics that then
// fall outside the image (`code_length`, `data_length`) are left out, and so
// is a name already in `known` or given before in the same image.
std::vector<ImageName> place_map_publics(const std::vector<MapPublic>& publics, const std::vector<ImageName>& known,
                                         uint32_t code_length, uint32_t data_length);

}  // namespace doriduz::disasm
