/*
 * Turns emulated addresses into names for messages. Each module has a table of code and data
 * symbols, filled from its image and, for the first table, extended from a map file. Lookups find
 * the module whose code or data holds the address, make the address an offset and search that
 * table by bisection. This relies on the order that sort() sets up, so whatever adds entries must
 * sort again before the next lookup.
 */
#include "loader/symbols.h"

#include <algorithm>

#include "common/format.h"
#include "disasm/map_publics.h"
#include "loader/module_runner.h"

namespace doriduz::loader {

namespace {

// The end is excluded: with base 0x1000 and length 0x1000, 0x1FFF is inside and 0x2000 is not. The
// first test keeps the subtraction from wrapping for addresses below the base.
bool in(uint32_t address, uint32_t base, uint64_t length) { return address >= base && address - base < length; }

}  // namespace

Symbols::Symbols(const ModuleImage& image) { fill(tables_[0], image); }

void Symbols::fill(Table& table, const ModuleImage& image) {
  table.code_length = image.code_length;
  table.data_length = image.data_length;
  // Exports serve as symbols only for an image with no debug records at all. Of the records, kind
  // 1 is taken as code and kind 0 as data; for exports kHighBit makes that choice and is cleared
  // from the offset.
  if (!image.debug_records.empty()) {
    for (const krx::DebugRecord& d : image.debug_records)
      if (d.kind == 0 || d.kind == 1) table.entries.push_back({d.kind == 1, d.value, d.name});
  } else {
    for (const auto& [name, word] : image.exports)
      table.entries.push_back({(word & krx::kHighBit) != 0, word & ~krx::kHighBit, name});
  }
  sort(table.entries);
}

// `module` must be the index the runner uses for this module, since symbol_at() asks the runner
// for the bases by it.
void Symbols::add_module(size_t module, const std::string& name, const ModuleImage& image) {
  Table table;
  table.module = module;
  table.prefix = name + ":";
  fill(table, image);
  tables_.push_back(std::move(table));
}

void Symbols::sort(std::vector<Entry>& entries) {
  // Code entries come before data entries, each group by offset. The sort is stable, so names at
  // one offset keep the order in which they were added.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.code != b.code ? a.code : a.offset < b.offset;
  });
}

size_t Symbols::add_map_file(const std::string& text) {
  std::vector<Entry>& entries = tables_[0].entries;
  std::vector<disasm::ImageName> known;
  for (const Entry& e : entries) known.push_back({e.code, e.offset, e.name});
  std::vector<disasm::ImageName> placed = disasm::place_map_publics(
      disasm::read_map_publics(text), known, tables_[0].code_length, tables_[0].data_length);
  // Appended behind the module's own names, which therefore win at an equal offset after the
  // stable sort.
  for (disasm::ImageName& p : placed) entries.push_back({p.code, p.offset, std::move(p.name)});
  sort(entries);
  return placed.size();
}

bool Symbols::nearest(bool code, uint32_t offset, std::string& name, uint32_t& distance) const {
  return nearest_in(tables_[0], code, offset, name, distance);
}

bool Symbols::nearest_in(const Table& table, bool code, uint32_t offset, std::string& name, uint32_t& distance) {
  // The first entry past (code, offset) in the order of sort(); the one
  // before it is the nearest, and the first of those at its offset wins.
  const std::vector<Entry>& entries = table.entries;
  // With code at 0x10 and 0x20 and data at 0, a search for code 0x25 stops at the data entry; the
  // one before it is 0x20, at distance 5.
  auto after = std::upper_bound(entries.begin(), entries.end(), offset, [code](uint32_t o, const Entry& e) {
    return e.code != code ? code : o < e.offset;
  });
  if (after == entries.begin()) return false;
  auto best = after - 1;
  // The entry before may belong to the other group: a data offset below the first data symbol
  // lands on the last code symbol, which is no answer.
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
    // The first table whose module holds the address decides, even if it has no symbol at or below
    // it: the result is then false, but `in_code` is set.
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
    // The prefix ends in a colon, which the shortened length leaves out. A full text reads
    // "code:0x00000025 of lib, lib:f+0x5".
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
        // A zero cell means that there is no stub to compare with. An address up to 15 bytes past
        // the stub's start still belongs to it.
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
  // Falls back on describe() when no symbol precedes the address, so the text is not empty.
  if (symbol_at(run, address, name, distance)) return name + format("+0x%X", distance);
  return describe(run, address);
}

}  // namespace doriduz::loader
