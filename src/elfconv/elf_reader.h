// A bounds-checked reader of 32-bit little-endian ELF relocatable objects.
// Every offset, size, count and string of the file is checked against the
// file before it is used: a damaged file is refused with a short reason,
// and nothing is ever read outside the bytes given. Sections that share
// bytes of the file are refused as damaged, so whatever is built from the
// sections' contents stays proportional to the file. The reader keeps views
// into those bytes; they must outlive the ElfObject.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace doriduz::elfconv {

// Section types, flags and special section numbers the converter looks at.
enum : uint32_t {
  kShtNull = 0,
  kShtProgbits = 1,
  kShtSymtab = 2,
  kShtStrtab = 3,
  kShtRela = 4,
  kShtNobits = 8,
  kShtRel = 9,
  kShtGroup = 17,
  kShtSymtabShndx = 18,
};
enum : uint32_t { kShfAlloc = 0x2, kShfExecinstr = 0x4, kShfTls = 0x400 };
enum : uint16_t { kShnUndef = 0, kShnLoreserve = 0xFF00, kShnAbs = 0xFFF1, kShnCommon = 0xFFF2, kShnXindex = 0xFFFF };
enum : uint8_t { kStbLocal = 0, kStbGlobal = 1, kStbWeak = 2 };
enum : uint8_t { kSttSection = 3, kSttFile = 4, kSttTls = 6, kSttGnuIfunc = 10 };

struct ElfSection {
  std::string_view name;
  uint32_t type = 0, flags = 0, offset = 0, size = 0, link = 0, info = 0, addralign = 0, entsize = 0;
  // The section's bytes in the file; empty for NOBITS and NULL sections.
  const uint8_t* bytes = nullptr;
  bool has_bytes() const { return bytes != nullptr; }
};

struct ElfSymbol {
  std::string_view name;
  uint32_t value = 0, size = 0;
  uint8_t bind = 0, type = 0;
  uint16_t shndx = 0;
};

struct ElfRelocation {
  uint32_t offset = 0;
  uint32_t symbol = 0;
  uint8_t type = 0;
  bool has_addend = false;  // RELA: the addend is here, not in the field
  int32_t addend = 0;
};

struct ElfObject {
  std::vector<ElfSection> sections;  // section 0 included
  std::vector<ElfSymbol> symbols;    // symbol 0 included; empty without a symbol table
  uint32_t symtab_index = 0;         // 0: no symbol table
};

// Why a file was not read. Foreign files (not ELF, 64-bit, another machine,
// not relocatable) get their own kinds, so the caller can say which compiler
// option makes the right kind of file; everything else is Damaged.
enum class ElfProblem { None, NotElf, Class64, BigEndian, Machine, NotRelocatable, ExtendedNumbering, Damaged };

struct ElfReadResult {
  ElfProblem problem = ElfProblem::None;
  std::string detail;  // what is damaged, or the foreign value
};

// Reads the header, the section table with the section names, and the
// symbol table with the symbol names.
ElfReadResult read_elf(const uint8_t* data, size_t size, ElfObject& out);

// Reads the entries of a REL or RELA section of `object`. The section must
// name the symbol table as its link; every symbol number must exist.
ElfReadResult read_relocations(const ElfObject& object, const ElfSection& section, std::vector<ElfRelocation>& out);

}  // namespace doriduz::elfconv
