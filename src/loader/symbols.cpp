#include "loader/symbols.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <sstream>

#include "common/format.h"
#include "loader/module_runner.h"

namespace doriduz::loader {

namespace {

bool in(uint32_t address, uint32_t base, uint64_t length) { return address >= base && address - base < length; }

// One public line of a map file: "  CODE 00000120 name   (module)". The name
// is one word; the module in parentheses may be empty.
bool parse_public(const std::string& line, bool& code, uint32_t& address, std::string& name) {
  std::istringstream in(line);
  std::string kind, hex, module;
  if (!(in >> kind >> hex >> name >> module)) return false;
  if (kind != "CODE" && kind != "DATA") return false;
  if (hex.size() != 8 || !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
    return false;
  if (name.empty() || name[0] == '(' || module.front() != '(') return false;
  std::string rest;
  std::getline(in, rest);
  if ((module + rest).find(')') == std::string::npos) return false;
  code = kind == "CODE";
  address = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
  return true;
}

}  // namespace

Symbols::Symbols(const ModuleImage& image) { fill(tables_[0], image); }

void Symbols::fill(Table& table, const ModuleImage& image) {
  table.code_length = image.code_length;
  table.data_length = image.data_length;
  if (!image.debug_records.empty()) {
    for (const krx::DebugRecord& d : image.debug_records)
      if (d.kind == 0 || d.kind == 1) table.entries.push_back({d.kind == 1, d.value, d.name});
  } else {
    for (const auto& [name, word] : image.exports)
      table.entries.push_back({(word & krx::kHighBit) != 0, word & ~krx::kHighBit, name});
  }
  sort(table.entries);
}

void Symbols::add_module(size_t module, const std::string& name, const ModuleImage& image) {
  Table table;
  table.module = module;
  table.prefix = name + ":";
  fill(table, image);
  tables_.push_back(std::move(table));
}

void Symbols::sort(std::vector<Entry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.code != b.code ? a.code : a.offset < b.offset;
  });
}

size_t Symbols::add_map_file(const std::string& text) {
  struct Public {
    bool code;
    uint32_t address;
    std::string name;
  };
  std::vector<Public> publics;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Public p{};
    if (parse_public(line, p.code, p.address, p.name)) publics.push_back(std::move(p));
  }
  // Each image's distance between map addresses and image offsets, from the
  // first public that the module names too.
  bool known[2] = {false, false};
  uint32_t distance[2] = {0, 0};
  std::vector<Entry>& entries = tables_[0].entries;
  for (const Public& p : publics)
    for (const Entry& e : entries)
      if (!known[p.code] && e.code == p.code && e.name == p.name) {
        known[p.code] = true;
        distance[p.code] = p.address - e.offset;
      }
  std::map<std::pair<bool, std::string>, bool> seen;
  for (const Entry& e : entries) seen[{e.code, e.name}] = true;
  size_t added = 0;
  for (const Public& p : publics) {
    uint32_t offset = p.address - distance[p.code];
    if (offset >= (p.code ? tables_[0].code_length : tables_[0].data_length)) continue;
    if (!seen.emplace(std::pair{p.code, p.name}, true).second) continue;  // listed by name and by address
    entries.push_back({p.code, offset, p.name});
    ++added;
  }
  sort(entries);
  return added;
}

bool Symbols::nearest(bool code, uint32_t offset, std::string& name, uint32_t& distance) const {
  return nearest_in(tables_[0], code, offset, name, distance);
}

bool Symbols::nearest_in(const Table& table, bool code, uint32_t offset, std::string& name, uint32_t& distance) {
  // The first entry past (code, offset) in the order of sort(); the one
  // before it is the nearest, and the first of those at its offset wins.
  const std::vector<Entry>& entries = table.entries;
  auto after = std::upper_bound(entries.begin(), entries.end(), offset, [code](uint32_t o, const Entry& e) {
    return e.code != code ? code : o < e.offset;
  });
  if (after == entries.begin()) return false;
  auto best = after - 1;
  if (best->code != code) return false;
  while (best != entries.begin() && (best - 1)->code == code && (best - 1)->offset == best->offset) --best;
  name = table.prefix + best->name;
  distance = offset - best->offset;
  return true;
}

bool Symbols::symbol_at(const ModuleRunner& run, uint32_t address, std::string& name, uint32_t& distance,
                        bool* in_code) const {
  for (const Table& t : tables_) {
    if (t.module >= run.module_count()) continue;
    uint32_t code_base = run.code_base(t.module), data_base = run.data_base(t.module);
    bool code = in(address, code_base, run.image(t.module).code_length);
    bool data = in(address, data_base, run.image(t.module).data_length);
    if (!code && !data) continue;
    if (in_code) *in_code = code;
    return nearest_in(t, code, address - (code ? code_base : data_base), name, distance);
  }
  return false;
}

std::string Symbols::describe(const ModuleRunner& run, uint32_t address) const {
  for (size_t m = 0; m < run.module_count(); ++m) {
    bool code = in(address, run.code_base(m), run.image(m).code_length);
    bool data = in(address, run.data_base(m), run.image(m).data_length);
    if (!code && !data) continue;
    uint32_t offset = address - (code ? run.code_base(m) : run.data_base(m));
    std::string s = format("%s:0x%08X", code ? "code" : "data", offset);
    if (m != 0)
      for (const Table& t : tables_)
        if (t.module == m) s += format(" of %.*s", static_cast<int>(t.prefix.size() - 1), t.prefix.c_str());
    std::string name;
    uint32_t distance = 0;
    if (symbol_at(run, address, name, distance)) s += ", " + name + format("+0x%X", distance);
    return s;
  }
  if (in(address, ModuleRunner::kStubBase, ModuleRunner::kStubSize)) {
    for (size_t m = 0; m < run.module_count(); ++m)
      for (const ModuleImage::Import& imp : run.image(m).imports) {
        uint32_t stub = run.data_cell(imp.name);
        if (stub && address >= stub && address - stub < 16) return "import stub of " + imp.name;
      }
    return "in the import stubs";
  }
  if (in(address, ModuleRunner::kStackBase, ModuleRunner::kStackSize)) return "on the stack";
  return "outside the images";
}

std::string Symbols::short_name(const ModuleRunner& run, uint32_t address) const {
  std::string name;
  uint32_t distance = 0;
  if (symbol_at(run, address, name, distance)) return name + format("+0x%X", distance);
  return describe(run, address);
}

}  // namespace doriduz::loader
