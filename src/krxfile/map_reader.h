// Reading the linker's map file back: its segment tables (each input
// module's part of a segment, at its offset in the image), its publics and
// the segments of each input module. The size report takes segments,
// objects and symbol names from it.
//
// The map is untrusted text: a line of a section that does not have the
// section's form is noted in `problems` and skipped, the other sections are
// not read at all. Nothing here knows the module; whether the map fits it is
// the size report's question.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doriduz::krx {

// A line of the code or data segment table: one input module's part of a
// segment, at its offset in the image. Names are cut at 20 characters, as
// the map prints them.
struct MapSegment {
  bool code = false;
  uint32_t offset = 0;
  uint32_t length = 0;
  std::string name;
  std::string class_name;
  size_t line = 0;  // its line in the map, from 1
};

// A public with its address at the link's load base: "  CODE 00000120 name
// (module)". Names are cut at 32 characters.
struct MapPublic {
  bool code = false;
  uint32_t address = 0;
  std::string name;
  std::string module;
  size_t line = 0;
};

// A segment line of an input module's section: its address at the load base.
struct MapModuleSegment {
  std::string name;
  uint32_t address = 0;
  uint32_t length = 0;
  size_t line = 0;
};

// "Module MAIN.OBJ(examples/main.asm)": the object file (with the folder it
// was found in) and the module name its header record gives.
struct MapObject {
  std::string file;
  std::string module;
  std::vector<MapModuleSegment> segments;
  size_t line = 0;
};

struct MapFile {
  std::string title;  // the module file named by "Map file for module: ..."
  std::vector<MapSegment> segments;
  std::vector<MapPublic> publics;  // by name and by address: most appear twice
  std::vector<MapObject> objects;
  std::vector<std::string> problems;  // the first lines that could not be read, and a count of the rest
};

MapFile read_map(std::string_view text);

}  // namespace doriduz::krx
