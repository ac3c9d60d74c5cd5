// The map file read back, line by line. The linker prints its tables in
// fixed columns (see src/mapfile/map_file.cpp), so the fields are taken from
// their columns and checked; a line of a known section that does not fit is
// a problem, every other line of the map is passed over.
#include "krxfile/map_reader.h"

#include "common/bytes.h"
#include "common/format.h"

namespace doriduz::krx {

namespace {

constexpr size_t kProblemLines = 20;  // shown; the rest are counted

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Eight hexadecimal digits at `at`.
bool hex8(std::string_view s, size_t at, uint32_t& v) {
  if (at > s.size() || s.size() - at < 8) return false;
  v = 0;
  for (size_t i = at; i < at + 8; ++i) {
    int d = hex_digit_value(s[i]);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  return true;
}

// The alignment texts of the segment tables, each five characters wide; an
// alignment the linker has no text for is printed as four spaces.
bool known_alignment(std::string_view s) {
  for (std::string_view a : {"ABS  ", "BYTE ", "WORD ", "PARA ", "PAGE ", "DWORD", "4K   "})
    if (s == a) return true;
  return false;
}

class MapReader {
 public:
  MapFile run(std::string_view text);

 private:
  enum class Section { Other, SegmentTable, Publics, ModuleSegments };

  void bad(std::string_view what) {
    if (++bad_lines_ <= kProblemLines)
      map_.problems.push_back(format("line %zu: %.*s", line_, static_cast<int>(what.size()), what.data()));
  }
  void heading(std::string_view s);
  void segment_table_line(std::string_view s);
  void public_line(std::string_view s);
  void module_line(std::string_view s);
  void module_segment_line(std::string_view s);

  MapFile map_;
  Section section_ = Section::Other;
  bool code_table_ = false;
  size_t line_ = 0;
  size_t bad_lines_ = 0;
};

// "00000030 00000016  PARA  PUBLIC   _TEXT                CODE"
void MapReader::segment_table_line(std::string_view s) {
  MapSegment g;
  g.code = code_table_;
  g.line = line_;
  // The name begins after start, length, alignment and combine type; one
  // column earlier when the alignment has no text.
  size_t name_at = s.size() >= 24 && known_alignment(s.substr(19, 5)) ? 34 : 33;
  if (!hex8(s, 0, g.offset) || s.size() < 18 || s[8] != ' ' || !hex8(s, 9, g.length) || s.size() <= name_at)
    return bad("not a line of the segment table");
  std::string_view name = trim_right(s.substr(name_at, 20));
  if (name.empty() || name.front() == ' ') return bad("a segment table line without a name in its column");
  g.name = name;
  if (s.size() > name_at + 21) g.class_name = trim_right(s.substr(name_at + 21));
  map_.segments.push_back(std::move(g));
}

// "  CODE 00000120 name                                (module)"; a name
// that is undefined or imported has no kind and no address.
void MapReader::public_line(std::string_view s) {
  if (starts_with(s, std::string_view("                "))) return;  // UNDEFINED, IMPORTED
  if (starts_with(s, "  ABS ")) return;                               // not in an image
  MapPublic p;
  p.line = line_;
  if (!(starts_with(s, "  CODE ") || starts_with(s, "  DATA ")) || !hex8(s, 7, p.address) || s.size() < 17 ||
      s[15] != ' ')
    return bad("not a public of the form \"  CODE 00000120 name (module)\"");
  p.code = s[2] == 'C';
  std::string_view rest = s.substr(16);
  size_t open = rest.size() >= 38 ? 36 : std::string_view::npos;  // name column, four spaces, "("
  if (open == std::string_view::npos || rest[open] != '(' || rest.back() != ')')
    return bad("a public without its module in parentheses");
  std::string_view name = trim_right(rest.substr(0, 32));
  if (name.empty()) return bad("a public without a name");
  p.name = name;
  p.module = rest.substr(open + 1, rest.size() - open - 2);
  map_.publics.push_back(std::move(p));
}

// "Module MAIN.OBJ(examples/main.asm)": the module name is in the
// parentheses that close the line.
void MapReader::module_line(std::string_view s) {
  std::string_view rest = s.substr(7);
  MapObject o;
  o.line = line_;
  size_t open = std::string_view::npos;
  if (!rest.empty() && rest.back() == ')') {
    int depth = 0;
    for (size_t i = rest.size(); i-- > 0;) {
      if (rest[i] == ')') ++depth;
      if (rest[i] == '(' && --depth == 0) {
        open = i;
        break;
      }
    }
  }
  if (open == std::string_view::npos) {
    bad("a module line without the module's name in parentheses");
    o.file = rest;
  } else {
    o.file = rest.substr(0, open);
    o.module = rest.substr(open + 1, rest.size() - open - 2);
  }
  map_.objects.push_back(std::move(o));
  section_ = Section::Other;
}

// "    _TEXT                00000000 00000029": name, address, length.
void MapReader::module_segment_line(std::string_view s) {
  s = trim_right(s);
  MapModuleSegment g;
  g.line = line_;
  if (s.size() < 4 + 1 + 18 || !starts_with(s, "    ") || s[s.size() - 9] != ' ' || s[s.size() - 18] != ' ' ||
      !hex8(s, s.size() - 17, g.address) || !hex8(s, s.size() - 8, g.length))
    return bad("not a segment line of a module: name, address, length");
  std::string_view name = trim_right(s.substr(4, s.size() - 18 - 4));
  if (name.empty()) return bad("a module's segment line without a name");
  g.name = name;
  map_.objects.back().segments.push_back(std::move(g));
}

void MapReader::heading(std::string_view s) {
  if (s == "Code Segment Table" || s == "Data Segment Table") {
    section_ = Section::SegmentTable;
    code_table_ = s[0] == 'C';
  } else if (s == "Publics By Name" || s == "Publics By Address") {
    section_ = Section::Publics;
  } else if (starts_with(s, "Module ")) {
    module_line(s);
  } else if (s == "  Segments:" && !map_.objects.empty()) {
    section_ = Section::ModuleSegments;
  } else {
    section_ = Section::Other;
  }
}

MapFile MapReader::run(std::string_view text) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view s = text.substr(at, end - at);
    at = end + 1;
    ++line_;
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    if (line_ == 1 && starts_with(s, "Map file for module: ")) {
      map_.title = trim_right(s.substr(21));
      continue;
    }
    bool blank = trim_right(s).empty();
    // Headings start in the first column (a module's parts two spaces in);
    // a line of a segment table starts with its eight-digit start, the
    // lines of the other tables with spaces.
    uint32_t start;
    bool table_row = hex8(s, 0, start) && s.size() > 8 && s[8] == ' ';
    bool is_heading = !blank && ((s[0] != ' ' && !table_row) || s == "  Segments:" || s == "  Groups:" ||
                                 s == "  Externals:");
    if (is_heading && section_ == Section::SegmentTable && starts_with(s, "Start    Length")) continue;
    if (is_heading) {
      heading(s);
      continue;
    }
    switch (section_) {
      case Section::SegmentTable:
        if (blank) section_ = Section::Other;
        else segment_table_line(s);
        break;
      case Section::Publics:
        if (blank) section_ = Section::Other;
        else public_line(s);
        break;
      case Section::ModuleSegments:
        if (!blank) module_segment_line(s);  // a short row of segments ends in an empty line
        break;
      case Section::Other:
        break;
    }
  }
  if (bad_lines_ > kProblemLines) map_.problems.push_back(format("and %zu more lines", bad_lines_ - kProblemLines));
  return std::move(map_);
}

}  // namespace

MapFile read_map(std::string_view text) { return MapReader().run(text); }

}  // namespace doriduz::krx
