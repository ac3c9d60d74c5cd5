// The four tables behind the images, back to back in this order, each written
// through the write-behind window from header.next_free_offset:
//
//   relocations   one word per place:  bits 0-29 place offset,
//                 bit 30 place in the code image, bit 31 target in the code image
//   imports       n, name, k, then k place words: bits 0-29 place offset,
//                 bit 30 place in the code image, bit 31 absolute fixup
//   exports       n, full name, value word: bits 0-30 value, bit 31 code image
//   dependencies  n, module name
//
// Every list is written in its own order (newest first). Reads pass2's
// relocation list and the settings' import, export, dependency and HIDESYM
// lists; writes the header's table offsets and counts and binds each export.
#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/bytes.h"
#include "common/diagnostics.h"
#include "common/names.h"
#include "deffile/deffile.h"
#include "modwrite/modwrite.h"
#include "objread/objread.h"

namespace doriduz {

namespace {

constexpr uint32_t kCodePlaceBit = uint32_t{1} << 30;
constexpr uint32_t kHighFlagBit = uint32_t{1} << 31;

// A place word of the relocation and import tables: the place's offset in
// its image, bit 30 for a place in the code image, bit 31 for the table's
// own flag (a code-image target, or an absolute import fixup).
uint32_t place_word(uint32_t offset, uint8_t place_kind, bool high_flag) {
  uint32_t word = offset;
  if (place_kind != 0) word |= kCodePlaceBit;
  if (high_flag) word |= kHighFlagBit;
  return word;
}

// Pieces of one table at ascending positions. After a failed write nothing
// more is written and the result stays -1 (the failure was fatal anyway).
class TableWriter {
 public:
  TableWriter(OutputState& st, uint32_t start) : st_(st), position_(start) {}
  uint32_t position() const { return position_; }
  int result() const { return result_; }
  bool ok() const { return result_ == 0; }

  // buffered_write refuses a piece whose end would pass the 32-bit file
  // positions, so the position never wraps.
  void bytes(const void* p, uint32_t n) {
    if (result_ != 0) return;
    if (buffered_write(st_, position_, p, n) != 0) {
      result_ = -1;
      return;
    }
    position_ += n;
  }
  void le32(uint32_t v) {
    uint8_t b[4];
    store_le32(b, v);
    bytes(b, 4);
  }
  // Length byte and characters. Names stay below 256 characters (a word of
  // the definition file, or prefix, "@" and word); the cut keeps the table
  // readable if one ever did not.
  void name(std::string_view s) {
    uint8_t n = static_cast<uint8_t>(std::min<size_t>(s.size(), 255));
    bytes(&n, 1);
    bytes(s.data(), n);
  }

 private:
  OutputState& st_;
  uint32_t position_;
  int result_ = 0;
};

const char* image_name(uint8_t kind) { return kind != kFrameData ? "code" : "data"; }


// Export binding looks names up in the symbol list and the import list, as
// the walk of each list from its newest entry would find them. The symbol
// index holds at most one symbol per key and answers directly; when it does
// not hold every symbol (tables built by hand), an index of the list is
// built, keeping the first (newest) symbol of each key.
struct ExportLookup {
  OutputState& st;
  const bool whole_index;
  NameMap<Symbol*> globals;

  explicit ExportLookup(OutputState& state)
      : st(state), whole_index(symbol_index_complete(state)) {
    const int32_t limit = st.settings.name_length_limit;
    if (!whole_index)
      for (Symbol* sym = st.tables.first_symbol; sym; sym = sym->next)
        if (sym->scope == 0) globals.try_emplace(match_key(sym->name, limit), sym);
  }
  Symbol* global(std::string_view name) {
    if (whole_index) return find_symbol(st, name, 0);
    auto found = globals.find(match_key(name, st.settings.name_length_limit));
    return found == globals.end() ? nullptr : found->second;
  }
};

// A name of the HIDESYM list, compared whole and byte for byte; the set
// beside the list holds the same names.
}  // namespace

// What a relocation item costs under a memory budget: the size it had while
// it carried a link to the next item, so that a link under a budget is
// refused exactly where it was.
constexpr size_t kRelocationItemCharge = 16;

void add_relocation(OutputState& st, uint8_t target_kind, uint8_t place_kind, uint32_t place_offset) {
  link_charge(st, kRelocationItemCharge);
  RelocationItem& item = st.relocations.store.emplace_back();
  item.place_offset = place_offset;
  item.target_kind = target_kind;
  item.place_kind = place_kind;
}

int write_relocations(OutputState& st) {
  const uint32_t start = header_field(st, krx::kRelocationOffset);
  TableWriter t(st, start);
  uint32_t count = 0;
  st.relocations.store.walk_newest_first([&](const RelocationItem& r) {
    if (r.place_offset >= kTableOffsetLimit)
      report_message(st, Severity::Fatal, 36, kMsgRelocationPastTableLimit, static_cast<unsigned long>(r.place_offset),
                     image_name(r.place_kind));
    // A group without segments (target kind 0xFF) sets bit 31 too.
    t.le32(place_word(r.place_offset, r.place_kind, r.target_kind != 0));
    ++count;
    return t.ok();
  });
  set_header_field(st, krx::kRelocationCount, count);
  st.header.next_free_offset = t.position();
  return t.result();
}

int write_imports(OutputState& st) {
  TableWriter t(st, st.header.next_free_offset);
  set_header_field(st, krx::kImportOffset, t.position());
  uint32_t count = 0;
  for (const ImportItem* imp = st.settings.imports; imp && t.ok(); imp = imp->next) {
    if (imp->fixup_places.empty()) continue;  // never referenced: no record
    t.name(imp->name);
    t.le32(static_cast<uint32_t>(imp->fixup_places.size()));
    for (auto f = imp->fixup_places.rbegin(); f != imp->fixup_places.rend(); ++f) {  // newest first
      if (f->place_offset >= kTableOffsetLimit)
        report_message(st, Severity::Fatal, 36, kMsgImportPastTableLimit, imp->name, static_cast<unsigned long>(f->place_offset),
                       image_name(f->place_kind));
      t.le32(place_word(f->place_offset, f->place_kind, f->absolute != 0));
    }
    ++count;
  }
  set_header_field(st, krx::kImportCount, count);
  st.header.next_free_offset = t.position();
  return t.result();
}

void look_up_exports(OutputState& st) {
  if (st.exports_looked_up || !st.settings.exports) return;
  ExportLookup lookup(st);
  for (ExportItem* exp = st.settings.exports; exp; exp = exp->next) {
    // The symbol's own name follows the prefix and its "@".
    std::string_view own = !exp->internal_name.empty()
                               ? std::string_view(exp->internal_name)
                               : std::string_view(exp->name).substr(std::min<size_t>(exp->prefix_length, exp->name.size()));
    exp->global = lookup.global(own);
  }
  st.exports_looked_up = true;
}

int write_exports(OutputState& st) {
  TableWriter t(st, st.header.next_free_offset);
  set_header_field(st, krx::kExportOffset, t.position());
  uint32_t count = 0;
  if (st.settings.exports) {
    const int32_t limit = st.settings.name_length_limit;
    look_up_exports(st);
    // The import list is short and gets its own set.
    NameViewSet imports;
    for (const ImportItem* imp = st.settings.imports; imp; imp = imp->next) imports.insert(match_key(imp->name, limit));
    for (ExportItem* exp = st.settings.exports; exp && t.ok(); exp = exp->next) {
      Symbol* sym = exp->global;
      if (!sym || sym->state != kSymbolDefined || sym->frame_kind == kFrameAbsolute) {
        // An import of the same name satisfies the export silently.
        if (!imports.count(match_key(exp->name, limit)))
          report_message(st, Severity::Warning, 35, kMsgExportUnresolved, exp->name);
        continue;
      }
      exp->symbol = sym;
      if (is_hidden(st, sym->name)) report_message(st, Severity::Fatal, 35, kMsgHiddenExported, sym->name);
      if (sym->value >= kTableOffsetLimit)
        report_message(st, Severity::Fatal, 36, kMsgExportPastTableLimit, exp->name, static_cast<unsigned long>(sym->value));
      t.name(exp->name);
      t.le32(sym->frame_kind != kFrameData ? sym->value | kHighFlagBit : sym->value);
      ++count;
    }
  }
  set_header_field(st, krx::kExportCount, count);
  st.header.next_free_offset = t.position();
  return t.result();
}

int write_dependencies(OutputState& st) {
  TableWriter t(st, st.header.next_free_offset);
  set_header_field(st, krx::kDependencyOffset, t.position());
  uint32_t count = 0;
  for (const ModuleDependency* dep = st.settings.dependencies; dep && t.ok(); dep = dep->next) {
    t.name(dep->name);
    ++count;
  }
  set_header_field(st, krx::kDependencyCount, count);
  st.header.next_free_offset = t.position();
  return t.result();
}

}  // namespace doriduz
