// Reading an ELF32 relocatable object (see elf_reader.h). Offsets and sizes
// are added in 64 bits before they are compared with the file size, so no
// sum can wrap around and pass a check it should fail.
#include "elfconv/elf_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/bytes.h"

namespace doriduz::elfconv {

namespace {

constexpr size_t kHeaderSize = 52;
constexpr size_t kSectionHeaderSize = 40;
constexpr size_t kSymbolSize = 16;

ElfReadResult problem(ElfProblem kind, std::string detail) { return {kind, std::move(detail)}; }
ElfReadResult damaged(std::string detail) { return {ElfProblem::Damaged, std::move(detail)}; }

// Subtracting only after `offset <= size` is known keeps `size - offset` from wrapping. With size
// 100, offset 90 and length 20, the test is 20 <= 10, so the range is refused; length 10 would
// just fit.
bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// A NUL-terminated name at `offset` in a string table; false when the
// offset or the name runs past the table.
bool string_at(const ElfSection& table, uint32_t offset, std::string_view& out) {
  // An offset equal to the table size is refused too, so memchr has at least one byte to search,
  // and its limit stops it at the table's end.
  if (!table.has_bytes() || offset >= table.size) return false;
  const char* start = reinterpret_cast<const char*>(table.bytes) + offset;
  const void* nul = memchr(start, 0, table.size - offset);
  if (!nul) return false;
  out = std::string_view(start, static_cast<size_t>(static_cast<const char*>(nul) - start));
  return true;
}

// read_elf passes the object's own symbol vector as `out`, so `object.symbols` changes while this
// runs. Only `object.sections` may be read through `object` here.
ElfReadResult read_symbols(const ElfObject& object, const ElfSection& symtab, std::vector<ElfSymbol>& out) {
  if (symtab.entsize != kSymbolSize)
    return damaged("symbol table entries of " + std::to_string(symtab.entsize) + " bytes");
  if (!symtab.has_bytes() || symtab.size % kSymbolSize != 0) return damaged("symbol table size not a multiple of 16");
  if (symtab.link == 0 || symtab.link >= object.sections.size() || object.sections[symtab.link].type != kShtStrtab)
    return damaged("symbol table without a string table");
  const ElfSection& names = object.sections[symtab.link];
  const size_t count = symtab.size / kSymbolSize;
  out.clear();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = symtab.bytes + i * kSymbolSize;
    ElfSymbol s;
    uint32_t name = load_le32(p);
    s.value = load_le32(p + 4);
    s.size = load_le32(p + 8);
    // One byte holds both values: the binding in the high four bits, the type in the low four.
    // 0x12 gives bind 1 (global) and type 2.
    s.bind = p[12] >> 4;
    s.type = p[12] & 0x0F;
    s.shndx = load_le16(p + 14);
    // Name offset 0 means the symbol has no name, so the lookup is skipped and the view stays
    // empty.
    if (name != 0 && !string_at(names, name, s.name))
      return damaged("name of symbol " + std::to_string(i) + " outside its string table");
    out.push_back(s);
  }
  return {};
}

}  // namespace

ElfReadResult read_elf(const uint8_t* data, size_t size, ElfObject& out) {
  // Clears whatever an earlier read left behind. A failure further down can leave `out` partly
  // filled, so its contents count only when the result is None.
  out = ElfObject{};
  if (size < 4 || memcmp(data,
                         "\x7F"
                         "ELF",
                         4) != 0)
    return problem(ElfProblem::NotElf, "");
  // The first 16 bytes are enough to tell the class and byte order. The full header length is
  // checked after those, so a short 64-bit or big-endian file still gets its own kind. Both must
  // also be settled before the little-endian 32-bit fields are loaded.
  if (size < 16) return damaged("the file ends inside the ELF header");
  if (data[4] == 2) return problem(ElfProblem::Class64, "");
  if (data[4] != 1) return damaged("ELF class " + std::to_string(data[4]));
  if (data[5] == 2) return problem(ElfProblem::BigEndian, "");
  if (data[5] != 1) return damaged("ELF data encoding " + std::to_string(data[5]));
  if (size < kHeaderSize) return damaged("the file ends inside the ELF header");
  const uint16_t type = load_le16(data + 16);
  const uint16_t machine = load_le16(data + 18);
  if (type != 1) return problem(ElfProblem::NotRelocatable, std::to_string(type));
  if (machine != 3) return problem(ElfProblem::Machine, std::to_string(machine));

  const uint32_t shoff = load_le32(data + 32);
  const uint16_t shentsize = load_le16(data + 46);
  const uint16_t shnum = load_le16(data + 48);
  const uint16_t shstrndx = load_le16(data + 50);
  if (shoff == 0) return damaged("no section header table");
  // With a section table present, a count of 0 or a name index of 0xFFFF is ELF's sign that the
  // real number is stored in section 0, a form refused here.
  if (shnum == 0 || shstrndx == kShnXindex) return problem(ElfProblem::ExtendedNumbering, "");
  // Larger entries are accepted: `shentsize` is the stride through the table, and just the first
  // 40 bytes of each entry are decoded.
  if (shentsize < kSectionHeaderSize) return damaged("section headers of " + std::to_string(shentsize) + " bytes");
  if (!fits(shoff, uint64_t{shnum} * shentsize, size)) return damaged("section header table past the end of the file");

  out.sections.resize(shnum);
  // Names are resolved after the loop, because the string table holding them may come later in the
  // table than the sections it names.
  std::vector<uint32_t> name_offsets(shnum);
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint8_t* p = data + shoff + size_t{i} * shentsize;
    ElfSection& s = out.sections[i];
    name_offsets[i] = load_le32(p);
    s.type = load_le32(p + 4);
    s.flags = load_le32(p + 8);
    s.offset = load_le32(p + 16);
    s.size = load_le32(p + 20);
    s.link = load_le32(p + 24);
    s.info = load_le32(p + 28);
    s.addralign = load_le32(p + 32);
    s.entsize = load_le32(p + 36);
    if (s.type == kShtSymtabShndx) return problem(ElfProblem::ExtendedNumbering, "");
    // The size of a NOBITS section describes memory, not file bytes, so it is not held against the
    // file size. Its `bytes` stays null, which is what has_bytes() reports to later checks.
    if (s.type != kShtNull && s.type != kShtNobits) {
      if (!fits(s.offset, s.size, size))
        return damaged("section " + std::to_string(i) + " reaches past the end of the file");
      s.bytes = data + s.offset;
    }
  }
  // Sections never share bytes of the file: so everything made from their
  // contents, together, stays within the size of the file.
  std::vector<std::pair<uint64_t, uint64_t>> ranges;  // offset, end
  // Empty sections occupy nothing and are left out; otherwise one whose offset lies inside another
  // section would count as sharing bytes.
  for (const ElfSection& s : out.sections)
    if (s.has_bytes() && s.size > 0) ranges.emplace_back(s.offset, uint64_t{s.offset} + s.size);
  // Once sorted by offset, comparing neighbours is enough to find any overlap. Ranges 52-100 and
  // 96-120 clash since 96 < 100; 52-100 and 100-120 merely touch and pass.
  std::sort(ranges.begin(), ranges.end());
  for (size_t i = 1; i < ranges.size(); ++i)
    if (ranges[i].first < ranges[i - 1].second) return damaged("two sections share bytes of the file");

  if (shstrndx == 0 || shstrndx >= shnum || out.sections[shstrndx].type != kShtStrtab)
    return damaged("no table of section names");
  for (uint16_t i = 1; i < shnum; ++i) {
    if (!string_at(out.sections[shstrndx], name_offsets[i], out.sections[i].name))
      return damaged("name of section " + std::to_string(i) + " outside the table of section names");
  }

  for (uint16_t i = 1; i < shnum; ++i) {
    if (out.sections[i].type != kShtSymtab) continue;
    // Index 0 can stand for "none found yet" because the loop starts at 1.
    if (out.symtab_index != 0) return damaged("two symbol tables");
    out.symtab_index = i;
  }
  if (out.symtab_index != 0) {
    // This has to come after the section loop, since read_symbols follows the table's link into
    // `out.sections`.
    ElfReadResult r = read_symbols(out, out.sections[out.symtab_index], out.symbols);
    if (r.problem != ElfProblem::None) return r;
  }
  return {};
}

// Needs an object that read_elf has filled, as symbol numbers are checked against
// `object.symbols`. `out` is cleared only once the section's layout has passed, and a bad entry
// leaves the ones before it in place.
ElfReadResult read_relocations(const ElfObject& object, const ElfSection& section, std::vector<ElfRelocation>& out) {
  const bool rela = section.type == kShtRela;
  const uint32_t entry = rela ? 12 : 8;
  const std::string what = std::string(section.name);
  if (section.entsize != entry) return damaged(what + " has entries of " + std::to_string(section.entsize) + " bytes");
  if (!section.has_bytes() || section.size % entry != 0) return damaged(what + " size not a multiple of its entries");
  if (object.symtab_index == 0 || section.link != object.symtab_index)
    return damaged(what + " does not use the symbol table");
  const size_t count = section.size / entry;
  out.clear();
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = section.bytes + i * entry;
    ElfRelocation r;
    r.offset = load_le32(p);
    const uint32_t info = load_le32(p + 4);
    // The symbol number is the upper 24 bits and the type the lowest 8: 0x00000501 gives symbol 5,
    // type 1.
    r.symbol = info >> 8;
    r.type = static_cast<uint8_t>(info);
    r.has_addend = rela;
    // A REL entry has no third word, so its `addend` stays 0 and `has_addend` tells the caller to
    // look in the field itself.
    if (rela) r.addend = static_cast<int32_t>(load_le32(p + 8));
    if (r.symbol >= object.symbols.size())
      return damaged(what + " entry " + std::to_string(i) + " names symbol " + std::to_string(r.symbol) +
                     ", which does not exist");
    out.push_back(r);
  }
  return {};
}

}  // namespace doriduz::elfconv
