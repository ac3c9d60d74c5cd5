// The conversion of one ELF relocatable object into one OMF object (see
// elfconv.h for the mapping). It runs in four steps over the ELF tables:
// place the sections in the three segments, check the symbols and collect
// the publics (with the communal names and weak externals), turn the
// relocations into fixups (patching the fields), and write the records. A
// refusal ends the conversion with one error message; nothing of the object
// is written then.
#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "common/bytes.h"
#include "common/format.h"
#include "elfconv/elf_reader.h"
#include "elfconv/elfconv.h"
#include "elfconv/omf_writer.h"
#include "objread/omf_record.h"

namespace doriduz::elfconv {

namespace {

// Thrown with the text of the one error that ends a conversion.
struct Refusal {
  std::string text;
};

[[noreturn]] void refuse(std::string text) { throw Refusal{std::move(text)}; }
[[noreturn]] void refuse_damaged(const std::string& what) { refuse("damaged ELF object: " + what); }

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

std::string hex(uint32_t v) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v);
  return "0x" + s;
}

enum SegmentClass : int { kCode = 0, kData = 1, kBss = 2, kSegmentCount = 3, kNoSegment = -1 };

struct OutSegment {
  const char* name;
  const char* class_name;
  uint64_t length = 0;
  uint32_t align = 1;  // bytes, the largest of its sections
  bool used = false;   // written: it has bytes, publics or fixup targets
  uint16_t index = 0;  // SEGDEF number, from 1
};

// What becomes of an ELF section.
enum class Fate {
  Structural,  // symbol, string and relocation tables: read, not copied
  Silent,      // dropped without a word (.comment, .note.*, .group)
  Noted,       // dropped with the note (.eh_frame, .debug_*, other non-allocated)
  Placed,      // joined into a segment
};

struct SectionPlace {
  Fate fate = Fate::Structural;
  int segment = kNoSegment;
  uint32_t offset = 0;  // in the segment
};

// One relocated field of a placed section, as a FIXUP subrecord will say it.
struct Fixup {
  uint32_t field = 0;  // offset in the section
  bool self_relative = false;
  bool external = false;  // target: EXTDEF number, else segment class
  uint16_t target = 0;
  uint32_t displacement = 0;
};

struct Public {
  std::string_view name;
  int segment = kNoSegment;  // kNoSegment: an absolute value
  uint32_t offset = 0;
  bool local = false;  // LPUBDEF: the default of a weak definition, seen by this module only
};

// The module's external table: EXTDEF, LEXTDEF and COMDEF names share one
// numbering, in the order of their records.
enum class ExternalKind : uint8_t { Global, Local, Communal };

struct External {
  std::string_view name;
  ExternalKind kind = ExternalKind::Global;
  uint32_t size = 0;  // communal names: the bytes asked for
};

// A weak-extern comment pairs a weak external with its default.
constexpr uint8_t kCommentWeakExtern = 0xA8;
// COMDEF data type of a near communal name.
constexpr uint8_t kCommunalNear = 0x62;
// The linker aligns a communal name's space to the largest power of two
// that divides its size, at most this.
constexpr uint32_t kMaxCommunalAlign = 16;

// Relocation types of i386 ELF.
enum : uint8_t {
  kR386None = 0,
  kR38632 = 1,
  kR386Pc32 = 2,
  kR386Got32 = 3,
  kR386Plt32 = 4,
  kR386Gotoff = 9,
  kR386Gotpc = 10,
  kR38616 = 20,
  kR386Pc16 = 21,
  kR3868 = 22,
  kR386Pc8 = 23,
  kR386Got32x = 43,
};

std::string relocation_name(uint8_t type) {
  static const char* const names[] = {
      "R_386_NONE",         "R_386_32",           "R_386_PC32",         "R_386_GOT32",
      "R_386_PLT32",        "R_386_COPY",         "R_386_GLOB_DAT",     "R_386_JMP_SLOT",
      "R_386_RELATIVE",     "R_386_GOTOFF",       "R_386_GOTPC",        "R_386_32PLT",
      nullptr,              nullptr,              "R_386_TLS_TPOFF",    "R_386_TLS_IE",
      "R_386_TLS_GOTIE",    "R_386_TLS_LE",       "R_386_TLS_GD",       "R_386_TLS_LDM",
      "R_386_16",           "R_386_PC16",         "R_386_8",            "R_386_PC8",
      "R_386_TLS_GD_32",    "R_386_TLS_GD_PUSH",  "R_386_TLS_GD_CALL",  "R_386_TLS_GD_POP",
      "R_386_TLS_LDM_32",   "R_386_TLS_LDM_PUSH", "R_386_TLS_LDM_CALL", "R_386_TLS_LDM_POP",
      "R_386_TLS_LDO_32",   "R_386_TLS_IE_32",    "R_386_TLS_LE_32",    "R_386_TLS_DTPMOD32",
      "R_386_TLS_DTPOFF32", "R_386_TLS_TPOFF32",  "R_386_SIZE32",       "R_386_TLS_GOTDESC",
      "R_386_TLS_DESC_CALL", "R_386_TLS_DESC",    "R_386_IRELATIVE",    "R_386_GOT32X",
  };
  if (type < sizeof names / sizeof names[0] && names[type]) return names[type];
  return "relocation type " + std::to_string(type);
}

bool is_tls_relocation(uint8_t type) {
  return (type >= 14 && type <= 19) || (type >= 24 && type <= 37) || (type >= 39 && type <= 41);
}

// OMF alignment code for an alignment in bytes: the smallest the module
// format has that is at least as strict. 0 when there is none.
uint8_t omf_align_code(uint32_t bytes) {
  if (bytes <= 1) return 1;     // byte
  if (bytes <= 2) return 2;     // word
  if (bytes <= 4) return 5;     // double word
  if (bytes <= 16) return 3;    // paragraph
  if (bytes <= 256) return 4;   // page
  if (bytes <= 4096) return 6;  // 4K page
  return 0;
}

constexpr size_t kMaxName = 255;      // one length byte in the object file and the module file
constexpr size_t kDataRecord = 1024;  // FIXUP data offsets have 10 bits
constexpr size_t kNameRecordBody = 1024;

class Converter {
 public:
  Converter(const ElfObject& elf, std::string_view input_name, bool name_by_input, std::vector<Message>& messages)
      : elf_(elf), module_name_(input_name), named_by_file_(name_by_input), messages_(messages) {}

  // The names a library's dictionary finds the module by: its publics, not
  // its local publics (the defaults of weak definitions) nor communal names.
  void public_names(std::vector<std::string>& out) const {
    for (const Public& p : publics_)
      if (!p.local) out.emplace_back(p.name);
  }

  std::vector<uint8_t> run() {
    place_sections();
    collect_publics();
    collect_fixups();
    check_name_lengths();
    return write();
  }

 private:
  void place_sections();
  void collect_publics();
  void collect_fixups();
  void check_name_lengths();
  std::vector<uint8_t> write();

  Fate classify(const ElfSection& s, int& segment) const;
  std::string_view symbol_name(uint32_t index) const;
  std::string where(const ElfSection& s, uint32_t offset) const { return std::string(s.name) + "+" + hex(offset); }
  void check_name(std::string_view name) const;
  uint16_t external_number(uint32_t symbol);
  uint16_t add_external(std::string_view name, ExternalKind kind, uint32_t size = 0);
  void add_communal(uint32_t symbol);
  void add_weak_definition(uint32_t symbol, int segment, uint32_t offset);
  void write_externals(OmfObjectWriter& w);
  void write_publics(OmfObjectWriter& w, bool local);
  void write_names(OmfObjectWriter& w, uint16_t lnames[kSegmentCount][2], uint16_t& dgroup_name);
  void write_data(OmfObjectWriter& w, size_t section);

  const ElfObject& elf_;
  std::string module_name_;
  bool named_by_file_ = false;
  std::vector<Message>& messages_;
  OutSegment segments_[kSegmentCount] = {{"_TEXT", "CODE"}, {"_DATA", "DATA"}, {"_BSS", "BSS"}};
  std::vector<SectionPlace> places_;
  std::vector<Public> publics_;
  // The names of this object's absolute publics, weak or not: a
  // self-relative reference through an external of the same name would be
  // bound to one of them.
  std::set<std::string_view> absolute_names_;
  std::vector<External> externals_;             // by external index - 1
  std::map<uint32_t, uint16_t> external_of_;    // symbol number -> the external index its references use
  std::vector<std::pair<uint16_t, uint16_t>> weak_pairs_;  // weak external, its default
  std::vector<std::vector<Fixup>> fixups_;      // by section
  std::vector<std::vector<uint8_t>> contents_;  // patched copies of the placed sections' bytes
};

Fate Converter::classify(const ElfSection& s, int& segment) const {
  segment = kNoSegment;
  switch (s.type) {
    case kShtNull: case kShtSymtab: case kShtStrtab: case kShtRel: case kShtRela:
      return Fate::Structural;
    case kShtGroup:
      return Fate::Silent;
    default:
      break;
  }
  const std::string_view n = s.name;
  if (n == ".comment" || n == ".note" || starts_with(n, ".note.") || n == ".llvm_addrsig") return Fate::Silent;
  if (s.flags & kShfTls)
    refuse("section " + std::string(n) +
           " holds thread-local storage, which a module does not have: declare its variables without __thread "
           "or _Thread_local");
  for (std::string_view table : {".ctors", ".dtors", ".init_array", ".fini_array", ".preinit_array"}) {
    if (starts_with(n, table))
      refuse("section " + std::string(n) +
             " holds constructors or destructors, which a module never runs: drop __attribute__((constructor)) "
             "and __attribute__((destructor)) and call the code from the start and exit procedures");
  }
  if (starts_with(n, ".text")) segment = kCode;
  else if (starts_with(n, ".data") || starts_with(n, ".rodata")) segment = kData;
  else if (starts_with(n, ".bss")) segment = kBss;
  if (segment != kNoSegment) return Fate::Placed;
  if (starts_with(n, ".eh_frame") || starts_with(n, ".debug_") || !(s.flags & kShfAlloc)) return Fate::Noted;
  refuse("section " + std::string(n) +
         " has no place in a module: put code in .text*, data in .data* or .rodata*, zeroed data in .bss*");
}

void Converter::place_sections() {
  const size_t n = elf_.sections.size();
  places_.resize(n);
  fixups_.resize(n);
  contents_.resize(n);
  std::string dropped;
  for (size_t i = 1; i < n; ++i) {
    places_[i].fate = classify(elf_.sections[i], places_[i].segment);
    if (places_[i].fate == Fate::Noted) dropped += (dropped.empty() ? "" : ", ") + std::string(elf_.sections[i].name);
  }
  if (!dropped.empty())
    messages_.push_back(
        {Severity::Note, "dropped " + dropped + ": a module carries no unwind tables or debug information"});

  for (int c = 0; c < kSegmentCount; ++c) {
    OutSegment& seg = segments_[c];
    for (size_t i = 1; i < n; ++i) {
      if (places_[i].segment != c) continue;
      const ElfSection& s = elf_.sections[i];
      const uint32_t align = std::max<uint32_t>(s.addralign, 1);
      if ((align & (align - 1)) != 0)
        refuse_damaged("section " + std::string(s.name) + " has the alignment " + std::to_string(align) +
                       ", not a power of two");
      if (omf_align_code(align) == 0)
        refuse("section " + std::string(s.name) + " asks for " + std::to_string(align) +
               "-byte alignment, more than the 4096 bytes a module segment can have: ask for less with "
               "__attribute__((aligned))");
      const uint64_t offset = (seg.length + align - 1) / align * align;
      if (offset + s.size > UINT32_MAX)
        refuse("the sections of class " + std::string(seg.class_name) + " add up to 4 GB or more");
      places_[i].offset = static_cast<uint32_t>(offset);
      seg.length = offset + s.size;
      seg.align = std::max(seg.align, align);
      if (s.size > 0) seg.used = true;
      if (s.has_bytes()) contents_[i].assign(s.bytes, s.bytes + s.size);
    }
  }
}

std::string_view Converter::symbol_name(uint32_t index) const {
  const ElfSymbol& s = elf_.symbols[index];
  if (s.type == kSttSection && s.shndx < elf_.sections.size()) return elf_.sections[s.shndx].name;
  return s.name;
}

void Converter::check_name(std::string_view name) const {
  if (name.size() > kMaxName)
    refuse("the name " + std::string(name) + " has " + std::to_string(name.size()) +
           " characters, more than the 255 that object and module files hold: shorten it");
}

void Converter::collect_publics() {
  for (uint32_t i = 1; i < elf_.symbols.size(); ++i) {
    const ElfSymbol& s = elf_.symbols[i];
    const std::string name(s.name);
    if (s.type == kSttFile) {
      // The source file's name, when the compiler recorded it, names the module.
      if (!named_by_file_ && !name.empty()) module_name_ = name;
      named_by_file_ = true;
      continue;
    }
    if (s.shndx == kShnCommon) {
      if (s.bind == kStbLocal) refuse_damaged("the symbol " + name + " is a local COMMON symbol");
      add_communal(i);
      continue;
    }
    if (s.type == kSttGnuIfunc)
      refuse("the symbol " + name + " is an indirect function, which a module cannot resolve: drop "
             "__attribute__((ifunc))");
    if (s.bind == kStbLocal) continue;  // never exported; looked at only when a relocation uses it
    if (s.shndx == kShnUndef) {
      if (s.bind == kStbWeak)
        refuse("the symbol " + name +
               " is an undefined weak symbol, which a module cannot leave unresolved: define it, import it, or "
               "drop __attribute__((weak))");
      continue;  // an EXTDEF only when a relocation uses it
    }
    if (name.empty()) refuse_damaged("global symbol " + std::to_string(i) + " has no name");
    check_name(name);
    if (s.shndx == kShnAbs) {
      absolute_names_.insert(s.name);
      if (s.bind == kStbWeak) add_weak_definition(i, kNoSegment, s.value);
      else publics_.push_back({s.name, kNoSegment, s.value});
      continue;
    }
    if (s.shndx >= kShnLoreserve || s.shndx >= elf_.sections.size())
      refuse_damaged("the symbol " + name + " lies in section " + std::to_string(s.shndx) + ", which does not exist");
    const ElfSection& sec = elf_.sections[s.shndx];
    const SectionPlace& place = places_[s.shndx];
    if (place.fate != Fate::Placed)
      refuse("the symbol " + name + " is defined in section " + std::string(sec.name) +
             ", which does not go into the module");
    if (s.value > sec.size)
      refuse_damaged("the symbol " + name + " lies past the end of section " + std::string(sec.name));
    if (s.bind == kStbWeak) add_weak_definition(i, place.segment, place.offset + s.value);
    else publics_.push_back({s.name, place.segment, place.offset + s.value});
    segments_[place.segment].used = true;
  }
}

// A COMMON symbol becomes a communal name of its size. Its ELF alignment
// does not travel with it: the linker aligns by size alone. An alignment up
// to 16 is kept by asking for the size rounded up to a multiple of it (the
// few bytes more are harmless: the largest size wins anyway); a larger one
// the linker cannot give.
void Converter::add_communal(uint32_t symbol) {
  const ElfSymbol& s = elf_.symbols[symbol];
  const std::string name(s.name);
  if (name.empty()) refuse_damaged(format("COMMON symbol %u has no name", static_cast<unsigned>(symbol)));
  check_name(name);
  const uint32_t align = std::max<uint32_t>(s.value, 1);
  if ((align & (align - 1)) != 0)
    refuse_damaged("the COMMON symbol " + name + " has the alignment " + std::to_string(align) +
                   ", not a power of two");
  if (align > kMaxCommunalAlign)
    refuse("the symbol " + name + " is a COMMON symbol (a tentative definition) that asks for " +
           std::to_string(align) +
           "-byte alignment, more than the 16 bytes the linker gives a communal name: compile with "
           "-malign-data=abi (gcc aligns arrays and structures of 32 bytes or more to 32 bytes by preference "
           "only), ask for less with __attribute__((aligned)), or compile with -fno-common");
  const uint64_t size = (uint64_t{s.size} + align - 1) / align * align;
  if (size > UINT32_MAX) refuse("the COMMON symbol " + name + " takes 4 GB or more");
  external_of_[symbol] = add_external(s.name, ExternalKind::Communal, static_cast<uint32_t>(size));
}

// A weak definition: the module defines the name for itself (a local
// public, reached through a local external of the same name) and declares
// the global name as a weak external with that default. Its own references
// go through the global name, so a definition in another module wins.
void Converter::add_weak_definition(uint32_t symbol, int segment, uint32_t offset) {
  const std::string_view name = elf_.symbols[symbol].name;
  publics_.push_back({name, segment, offset, true});
  const uint16_t global = add_external(name, ExternalKind::Global);
  const uint16_t local = add_external(name, ExternalKind::Local);
  weak_pairs_.emplace_back(global, local);
  external_of_[symbol] = global;
}

uint16_t Converter::add_external(std::string_view name, ExternalKind kind, uint32_t size) {
  if (externals_.size() >= kMaxOmfIndex)
    refuse("more than 32767 external names (undefined, COMMON and weak symbols), more than an object file can "
           "number: split the source file");
  check_name(name);
  externals_.push_back({name, kind, size});
  return static_cast<uint16_t>(externals_.size());
}

uint16_t Converter::external_number(uint32_t symbol) {
  auto it = external_of_.find(symbol);
  if (it != external_of_.end()) return it->second;
  const uint16_t number = add_external(elf_.symbols[symbol].name, ExternalKind::Global);
  external_of_.emplace(symbol, number);
  return number;
}

void Converter::collect_fixups() {
  std::vector<ElfRelocation> relocations;
  for (size_t r = 1; r < elf_.sections.size(); ++r) {
    const ElfSection& rel = elf_.sections[r];
    if (rel.type != kShtRel && rel.type != kShtRela) continue;
    if (rel.info == 0 || rel.info >= elf_.sections.size())
      refuse_damaged(std::string(rel.name) + " applies to section " + std::to_string(rel.info) +
                     ", which does not exist");
    const uint32_t t = rel.info;
    if (places_[t].fate == Fate::Silent || places_[t].fate == Fate::Noted) continue;  // dropped with its section
    if (places_[t].fate != Fate::Placed)
      refuse_damaged(std::string(rel.name) + " applies to " + std::string(elf_.sections[t].name));
    const ElfReadResult read = read_relocations(elf_, rel, relocations);
    if (read.problem != ElfProblem::None) refuse_damaged(read.detail);

    const ElfSection& sec = elf_.sections[t];
    std::vector<uint8_t>& bytes = contents_[t];
    for (const ElfRelocation& e : relocations) {
      if (e.type == kR386None) continue;
      const std::string type = relocation_name(e.type);
      const std::string at = where(sec, e.offset);
      const std::string target_name = e.symbol ? std::string(symbol_name(e.symbol)) : std::string();
      const std::string about = type + " at " + at + " against " + target_name;
      const bool self_relative = e.type == kR386Pc32 || e.type == kR386Plt32;
      if (e.type == kR386Got32 || e.type == kR386Got32x || e.type == kR386Gotoff || e.type == kR386Gotpc)
        refuse("relocation " + about +
               ": position-independent code needs a global offset table, which a module does not have: compile "
               "with -fno-pic");
      if (is_tls_relocation(e.type))
        refuse("relocation " + about +
               ": thread-local storage, which a module does not have: declare the variable without __thread or "
               "_Thread_local");
      if (e.type == kR38616 || e.type == kR386Pc16 || e.type == kR3868 || e.type == kR386Pc8)
        refuse("relocation " + about +
               ": a module has 32-bit fixups only, no 16-bit or 8-bit ones: compile with -m32, not -m16, and use "
               "32-bit addresses");
      if (e.type != kR38632 && !self_relative) refuse("relocation " + about + ": a module cannot express it");

      if (!sec.has_bytes()) refuse_damaged("relocation at " + at + " in a section without contents");
      if (uint64_t{e.offset} + 4 > sec.size) refuse_damaged("relocation at " + at + " past the end of its section");
      if (e.symbol == 0) refuse_damaged("relocation at " + at + " names no symbol");
      const uint32_t addend = e.has_addend ? static_cast<uint32_t>(e.addend) : load_le32(bytes.data() + e.offset);

      const ElfSymbol& s = elf_.symbols[e.symbol];
      Fixup f;
      f.field = e.offset;
      f.self_relative = self_relative;
      uint32_t field_value = self_relative ? 0 : addend;
      // Undefined, COMMON and weak symbols are reached through the external
      // table; a weak one through its global name.
      if (s.shndx == kShnUndef || s.shndx == kShnCommon || (s.bind == kStbWeak && external_of_.count(e.symbol))) {
        if (s.shndx == kShnUndef && s.bind == kStbLocal)
          refuse_damaged("relocation at " + at + " against an undefined local symbol");
        if (self_relative && absolute_names_.count(s.name))
          refuse("relocation " + about + ": a self-relative reference to an absolute symbol, which the linker "
                 "refuses");
        f.external = true;
        f.target = external_number(e.symbol);
        // The linker subtracts the field's end (4) from a self-relative value.
        f.displacement = self_relative ? addend + 4 : 0;
      } else if (s.shndx == kShnAbs) {
        if (self_relative)
          refuse("relocation " + about + ": a self-relative reference to an absolute symbol, which the linker "
                 "refuses");
        store_le32(bytes.data() + e.offset, addend + s.value);
        continue;  // nothing left for the linker
      } else {
        if (s.shndx >= kShnLoreserve || s.shndx >= elf_.sections.size())
          refuse_damaged("relocation at " + at + " against a symbol in section " + std::to_string(s.shndx) +
                         ", which does not exist");
        const SectionPlace& place = places_[s.shndx];
        if (place.fate != Fate::Placed)
          refuse("relocation " + about + ": the target lies in section " + std::string(elf_.sections[s.shndx].name) +
                 ", which does not go into the module");
        f.target = static_cast<uint16_t>(place.segment);
        f.displacement = place.offset + s.value + (self_relative ? addend + 4 : 0);
        segments_[place.segment].used = true;
      }
      store_le32(bytes.data() + e.offset, field_value);
      fixups_[t].push_back(f);
    }
  }
  // Fields in the order of the data records; no two may share a byte.
  for (size_t t = 1; t < fixups_.size(); ++t) {
    std::vector<Fixup>& list = fixups_[t];
    std::sort(list.begin(), list.end(), [](const Fixup& a, const Fixup& b) { return a.field < b.field; });
    for (size_t i = 1; i < list.size(); ++i) {
      if (list[i - 1].field + 4 > list[i].field)
        refuse_damaged("two relocations overlap at " + where(elf_.sections[t], list[i].field));
    }
  }
}

// Names that differ only after the 31st character are one name to the linker
// under its default NAMELEN: worth a warning, since it would bind them to the
// same symbol (or call them a duplicate).
void Converter::check_name_lengths() {
  std::map<std::string_view, std::string_view> first_of;
  auto check = [&](std::string_view name) {
    auto [it, fresh] = first_of.emplace(name.substr(0, kDefaultNameLength), name);
    if (fresh || it->second == name) return;
    messages_.push_back({Severity::Warning,
                         "the names " + std::string(it->second) + " and " + std::string(name) +
                             " agree in their first 31 characters, so the linker takes them for one name under its "
                             "default NAMELEN 31: rename one, or put NAMELEN 0 in the definition file"});
    it->second = name;  // one warning per pair of neighbours
  };
  for (const Public& p : publics_) check(p.name);
  for (const External& x : externals_) check(x.name);
}

void Converter::write_names(OmfObjectWriter& w, uint16_t lnames[kSegmentCount][2], uint16_t& dgroup_name) {
  OmfRecordBody body;
  uint16_t next = 1;
  body.name("");
  ++next;
  for (int c = 0; c < kSegmentCount; ++c) {
    if (!segments_[c].used) continue;
    body.name(segments_[c].name).name(segments_[c].class_name);
    lnames[c][0] = next++;
    lnames[c][1] = next++;
  }
  dgroup_name = 0;
  if (segments_[kData].used || segments_[kBss].used) {
    body.name("DGROUP");
    dgroup_name = next++;
  }
  w.record(omf::LNAMES, body);
}

// The external table as EXTDEF, LEXTDEF and COMDEF records, in the order of
// its numbering (a record holds one kind), then the weak-extern comments.
void Converter::write_externals(OmfObjectWriter& w) {
  OmfRecordBody body;
  ExternalKind kind = ExternalKind::Global;
  auto flush = [&] {
    if (body.empty()) return;
    w.record(kind == ExternalKind::Global ? omf::EXTDEF : kind == ExternalKind::Local ? omf::LEXTDEF : omf::COMDEF,
             body);
    body.clear();
  };
  for (const External& x : externals_) {
    // name, type index, and for a communal name its data type and size (at most 5 bytes)
    const size_t entry = 1 + x.name.size() + 1 + (x.kind == ExternalKind::Communal ? 6 : 0);
    if (x.kind != kind || body.size() + entry > kNameRecordBody) flush();
    kind = x.kind;
    body.name(x.name).index(0);
    if (x.kind != ExternalKind::Communal) continue;
    body.u8(kCommunalNear);
    // The size as a number of one, two, three or four bytes, the longer
    // ones after a byte that says their length.
    if (x.size <= 0x80) body.u8(static_cast<uint8_t>(x.size));
    else if (x.size <= 0xFFFF) body.u8(0x81).le16(static_cast<uint16_t>(x.size));
    else if (x.size <= 0xFFFFFF) body.u8(0x84).le16(static_cast<uint16_t>(x.size)).u8(static_cast<uint8_t>(x.size >> 16));
    else body.u8(0x88).le32(x.size);
  }
  flush();

  auto start = [&] { body.clear(); body.u8(0x80).u8(kCommentWeakExtern); };
  start();
  for (auto [weak, fallback] : weak_pairs_) {
    if (body.size() + 4 > kNameRecordBody) {
      w.record(omf::COMENT, body);
      start();
    }
    body.index(weak).index(fallback);
  }
  if (!weak_pairs_.empty()) w.record(omf::COMENT, body);
}

// PUBDEF (or LPUBDEF) records by segment, absolute values last (base
// segment 0 and frame 0).
void Converter::write_publics(OmfObjectWriter& w, bool local) {
  const uint8_t type = local ? omf::LPUBDEF32 : omf::PUBDEF32;
  OmfRecordBody body;
  for (int c : {int{kCode}, int{kData}, int{kBss}, int{kNoSegment}}) {
    auto start = [&] {
      body.clear();
      if (c == kNoSegment) {
        body.index(0).index(0).le16(0);
      } else {
        body.index(c == kCode ? 0 : 1).index(segments_[c].index);
      }
    };
    start();
    const size_t head = body.size();
    for (const Public& p : publics_) {
      if (p.segment != c || p.local != local) continue;
      if (body.size() + 1 + p.name.size() + 5 > kNameRecordBody && body.size() > head) {
        w.record(type, body);
        start();
      }
      body.name(p.name).le32(p.offset).index(0);
    }
    if (body.size() > head) w.record(type, body);
  }
}

// The placed section's bytes as LEDATA records of at most 1024 bytes, each
// followed by the FIXUPP record of the fields in it. A record ends early
// rather than split a relocated field: the linker applies a FIXUPP record
// to the data record just before it only.
void Converter::write_data(OmfObjectWriter& w, size_t section) {
  const std::vector<uint8_t>& bytes = contents_[section];
  const std::vector<Fixup>& fixups = fixups_[section];
  const SectionPlace& place = places_[section];
  const OutSegment& seg = segments_[place.segment];
  size_t next_fixup = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = std::min(bytes.size(), pos + kDataRecord);
    size_t last = next_fixup;  // one past the fixups of this record
    while (last < fixups.size() && fixups[last].field < end) {
      if (fixups[last].field + 4 > end) {
        end = fixups[last].field;  // never pos: a field at pos fits in the record
        break;
      }
      ++last;
    }
    OmfRecordBody data;
    data.index(seg.index).le32(static_cast<uint32_t>(place.offset + pos)).bytes(bytes.data() + pos, end - pos);
    w.record(omf::LEDATA32, data);
    if (last > next_fixup) {
      OmfRecordBody fix;
      for (size_t i = next_fixup; i < last; ++i) {
        const Fixup& f = fixups[i];
        const uint32_t offset = static_cast<uint32_t>(f.field - pos);
        // locat: 1 M 1001 oo (location 9: 32-bit offset); M 1: segment-relative.
        fix.u8(static_cast<uint8_t>(0x80 | (f.self_relative ? 0 : 0x40) | 9 << 2 | offset >> 8));
        fix.u8(static_cast<uint8_t>(offset));
        // fix data: F=0, frame method 5 (the target's), T=0, P, target method 2 or 0.
        const bool no_displacement = f.displacement == 0;
        fix.u8(static_cast<uint8_t>(5 << 4 | (no_displacement ? 0x04 : 0) | (f.external ? 2 : 0)));
        fix.index(f.external ? f.target : segments_[f.target].index);
        if (!no_displacement) fix.le32(f.displacement);
      }
      w.record(omf::FIXUPP32, fix);
    }
    next_fixup = last;
    pos = end;
  }
}

std::vector<uint8_t> Converter::write() {
  OmfObjectWriter w;
  OmfRecordBody body;
  w.record(omf::THEADR, body.name(module_name_.substr(0, kMaxName)));
  // A module shows the linker that it is a 386 module by a 32-bit record
  // before its MODEND (MODEND32 itself does not count). One without
  // segments (a C file with nothing to place) may have none: the "80386"
  // comment says it instead.
  bool any_segment = false;
  for (const OutSegment& seg : segments_) any_segment = any_segment || seg.used;
  if (!any_segment) {
    body.clear();
    static const uint8_t k386[] = {'8', '0', '3', '8', '6'};
    w.record(omf::COMENT, body.u8(0x00).u8(0x00).bytes(k386, sizeof k386));
  }

  uint16_t lnames[kSegmentCount][2] = {};
  uint16_t dgroup_name = 0;
  write_names(w, lnames, dgroup_name);

  uint16_t next_segment = 1;
  for (int c = 0; c < kSegmentCount; ++c) {
    OutSegment& seg = segments_[c];
    if (!seg.used) continue;
    seg.index = next_segment++;
    body.clear();
    // A C D D D C C B P: alignment, combine 2 (public), big 0, use32.
    body.u8(static_cast<uint8_t>(omf_align_code(seg.align) << 5 | 2 << 2 | 1));
    body.le32(static_cast<uint32_t>(seg.length)).index(lnames[c][0]).index(lnames[c][1]).index(1);
    w.record(omf::SEGDEF32, body);
  }
  if (dgroup_name) {
    body.clear();
    body.index(dgroup_name);
    for (int c : {kData, kBss})
      if (segments_[c].used) body.u8(0xFF).index(segments_[c].index);
    w.record(omf::GRPDEF, body);
  }

  write_externals(w);
  write_publics(w, false);
  write_publics(w, true);

  for (int c = 0; c < kSegmentCount; ++c) {
    for (size_t i = 1; i < elf_.sections.size(); ++i)
      if (places_[i].segment == c && !contents_[i].empty()) write_data(w, i);
  }

  body.clear();
  w.record(omf::MODEND32, body.u8(0x00));  // not a main module, no start address
  return w.take();
}

}  // namespace

Conversion convert_elf(const uint8_t* data, size_t size, std::string_view input_name, ModuleName naming) {
  Conversion result;
  try {
    ElfObject elf;
    ElfReadResult read = read_elf(data, size, elf);
    switch (read.problem) {
      case ElfProblem::None: break;
      case ElfProblem::NotElf: refuse("not an ELF object file");
      case ElfProblem::Class64: refuse("a 64-bit ELF object: compile with -m32");
      case ElfProblem::BigEndian: refuse("a big-endian ELF object, not one for x86: compile for x86 with -m32");
      case ElfProblem::Machine:
        refuse("an ELF object for machine " + read.detail + ", not for 32-bit x86: compile for x86 with -m32");
      case ElfProblem::NotRelocatable:
        refuse("an ELF file of type " + read.detail + ", not a relocatable object: compile with -c");
      case ElfProblem::ExtendedNumbering: refuse("more than 65279 sections: split the source file");
      case ElfProblem::Damaged: refuse_damaged(read.detail);
    }
    const bool by_input = naming == ModuleName::InputName;
    Converter converter(elf, by_input ? input_name : input_name.substr(input_name.find_last_of('/') + 1), by_input,
                        result.messages);
    result.object = converter.run();
    converter.public_names(result.publics);
    result.ok = true;
  } catch (const Refusal& r) {
    result.messages.push_back({Severity::Error, r.text});
  } catch (const std::bad_alloc&) {
    result.messages.push_back({Severity::Error, "out of memory"});
  } catch (const std::length_error& e) {
    // The limits are checked before writing; this would be a fault here.
    result.object.clear();
    result.messages.push_back({Severity::Error, std::string("a limit of the object format: ") + e.what()});
  }
  return result;
}

std::string default_output_name(std::string_view input_path) {
  std::string_view base = input_path.substr(input_path.find_last_of('/') + 1);
  const size_t dot = base.find_last_of('.');
  if (dot != std::string_view::npos && dot > 0) base = base.substr(0, dot);
  std::string name(base);
  for (char& ch : name)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return name + ".OBJ";
}

}  // namespace doriduz::elfconv
