/*
 * Turns map text into named image offsets in two stages. Reading keeps the lines that parse, with
 * their line numbers counted from 1. Placing first settles one distance for each image, indexed by
 * the code flag, then shifts and filters the publics with it.
 */
#include "disasm/map_publics.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

namespace doriduz::disasm {

namespace {

// One public line of a map file: "  CODE 00000120 name   (module)". The name
// is one word; the module in parentheses may be empty.
bool parse_public(const std::string& line, MapPublic& p) {
  std::istringstream in(line);
  std::string kind, hex, module;
  if (!(in >> kind >> hex >> p.name >> module)) return false;
  if (kind != "CODE" && kind != "DATA") return false;
  // Exactly eight hex digits keep stoul below from throwing and its value within 32 bits.
  if (hex.size() != 8 || !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return false;
  if (p.name.empty() || p.name[0] == '(' || module.front() != '(') return false;
  std::string rest;
  std::getline(in, rest);
  // The module may contain blanks, so the closing parenthesis can stand in a later word, as in
  // "(my file)".
  if ((module + rest).find(')') == std::string::npos) return false;
  p.code = kind == "CODE";
  p.address = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  return true;
}

}  // namespace

std::vector<MapPublic> read_map_publics(const std::string& text) {
  std::vector<MapPublic> publics;
  std::istringstream lines(text);
  std::string line;
  for (size_t number = 1; std::getline(lines, line); ++number) {
    MapPublic p;
    p.line = number;
    if (parse_public(line, p)) publics.push_back(std::move(p));
  }
  return publics;
}

std::vector<ImageName> place_map_publics(const std::vector<MapPublic>& publics, const std::vector<ImageName>& known,
                                         uint32_t code_length, uint32_t data_length) {
  bool found[2] = {false, false};
  uint32_t distance[2] = {0, 0};
  for (const MapPublic& p : publics)
    for (const ImageName& k : known)
      if (!found[p.code] && k.code == p.code && k.name == p.name) {
        found[p.code] = true;
        // Known offset 0x20 at map address 0x120 gives 0x100; a public at 0x180 then lands at
        // 0x80.
        distance[p.code] = p.address - k.offset;
      }
  std::set<std::pair<bool, std::string>> seen;
  for (const ImageName& k : known) seen.insert({k.code, k.name});
  std::vector<ImageName> placed;
  for (const MapPublic& p : publics) {
    uint32_t offset = p.address - distance[p.code];
    // An address below the distance wraps to a huge unsigned offset, which this test also drops.
    // Testing before the insert keeps a dropped public from claiming its name.
    if (offset >= (p.code ? code_length : data_length)) continue;
    if (!seen.insert({p.code, p.name}).second) continue;  // listed by name and by address
    placed.push_back({p.code, offset, p.name});
  }
  return placed;
}

}  // namespace doriduz::disasm
