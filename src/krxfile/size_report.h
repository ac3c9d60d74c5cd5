// Where a module file's bytes go: the file by block (every byte counted once,
// gaps and overlaps included, so the blocks add up to the file's length),
// then the code and data images by segment, by object and by symbol, largest
// first. Symbols come from the module's debug records (its exports when it
// has none); the linker's map file, when given, adds the segments, the
// objects and its publics. A map that does not fit the module is reported,
// and only the lines that fit are used.
//
// Uninitialised data (the header's length behind the data image) is in the
// loaded image but not in the file: it is listed apart, never in the sums
// of file bytes.
//
//   krx::SizeReport r = krx::size_report(krx::read_module(bytes), bytes, "PROG.KRX", &map, "PROG.MAP");
//   fputs(krx::size_text(r).c_str(), stdout);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "krxfile/krxfile.h"
#include "krxfile/map_reader.h"

namespace doriduz::krx {

// What a row's bytes are part of: the file (blocks), an image in the file,
// or the uninitialised data after the data image.
enum class Area : uint8_t { File, Code, Data, Uninitialised };

const char* area_name(Area a);  // "file", "code", "data", "uninitialised"

struct SizeRow {
  std::string name;    // as read from the file or the map: shown escaped
  std::string detail;  // a segment's class; the object a symbol lies in; a block's note
  std::vector<std::string> aliases;  // symbols: the other names at the same place
  Area area = Area::File;
  uint64_t offset = 0;  // in the file (blocks), or in the image
  uint64_t bytes = 0;   // the bytes counted for the row
  bool unnamed = false;  // bytes that no block, segment, object or symbol claims
  size_t object = SIZE_MAX;  // symbols with a map: their object's index in `objects`
  // Objects: their bytes in each area (bytes = code + data).
  uint64_t code_bytes = 0, data_bytes = 0, uninitialised_bytes = 0;
};

struct SizeReport {
  std::string file_name, map_name;  // map_name empty without a map
  uint64_t file_size = 0;
  uint64_t code_bytes = 0, data_bytes = 0;  // the images as far as the file holds them
  uint64_t uninitialised_bytes = 0;
  std::vector<SizeRow> blocks;    // in file order; the bytes add up to file_size
  std::vector<SizeRow> segments;  // largest first, ties by name then offset
  std::vector<SizeRow> objects;   // with a map only
  std::vector<SizeRow> symbols;
  std::vector<std::string> problems;  // the module's unreadable parts, then what does not fit in the map
};

// `m` is the module read from `bytes`; `map` may be null. Never fails: what
// cannot be used is in `problems`.
SizeReport size_report(const Module& m, std::string_view bytes, const std::string& file_name, const MapFile* map,
                       const std::string& map_name);

// The report as plain text in aligned columns; the problems last.
std::string size_text(const SizeReport& r);

// The report as one self-contained SVG picture: the file's blocks as a bar
// to scale, and the code and data images as a treemap by object and symbol.
std::string size_svg(const SizeReport& r);

// A name for text and pictures: printable ASCII as it is, a backslash as
// "\\", every other byte as "\xNN".
std::string shown_name(const std::string& s);

// krxdump's size modes for one module file: reads it (and the map), prints
// the report into `out` when `text` is set, writes the picture to
// `svg_path` when it is not empty (under a temporary name renamed into place;
// nothing under its name on failure), and puts messages for standard error
// in `err`. Gives krxdump's status: 0, 1 for an unreadable part of the module
// or a map that does not fit it, 2 for a file that cannot be read or written.
struct SizeRequest {
  std::string module_path;
  std::string map_path;  // empty: no map
  bool text = false;
  std::string svg_path;  // empty: no picture
};
int size_command(const SizeRequest& request, std::string& out, std::string& err);

}  // namespace doriduz::krx
