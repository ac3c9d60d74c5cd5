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

namespace doriduz::disasm {

// A name at a place of an image.
struct ImageName {
  bool code = false;
  uint32_t offset = 0;
  std::string name;
};

struct MapPublic {
  bool code = false;
  uint32_t address = 0;  // as the map gives it
  std::string name;
};

// Every public line of a map file, in the order of the file (a public is
// listed twice there, by name and by address).
std::vector<MapPublic> read_map_publics(const std::string& text);

// The publics at image offsets. Each image's distance between map addresses
// and offsets comes from the first public that `known` (the module's own
// names) holds too, in the same image; 0 when none does. Publics that then
// fall outside the image (`code_length`, `data_length`) are left out, and so
// is a name already in `known` or given before in the same image.
std::vector<ImageName> place_map_publics(const std::vector<MapPublic>& publics, const std::vector<ImageName>& known,
                                         uint32_t code_length, uint32_t data_length);

}  // namespace doriduz::disasm
