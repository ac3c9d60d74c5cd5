// What compilers and assemblers write beside the basic records, and how it
// is settled once pass 1 has read every module and library member:
//
// - communal names (COMDEF, LCOMDEF): variables that every module may
//   declare and none need define. One that no public defines gets room
//   once, with the largest size declared, in a segment of uninitialised
//   data the linker makes (COMMUNAL, class BSS, in DGROUP);
// - weak and lazy externals (their COMENT classes) and aliases (ALIAS): a
//   name that nothing defines and the definition file does not import takes
//   the definition or import of its default or substitute. The library
//   search passes weak names over and looks for lazy and alias names like
//   any other;
// - export definition comments: the public is exported as if the
//   definition file's EXPORT named it.
//
// Everything is settled in the order the records came, never in the order
// of a hash table, so the module file does not depend on the hash key.
//
// Fields: tables (communals, substitutes, aliases, made_names, the symbols
// they settle, one segment and DGROUP), settings.exports.
#include <algorithm>

#include "common/diagnostics.h"
#include "common/names.h"
#include "objread/objread.h"

namespace doriduz {

namespace {

const std::string* made_name(LinkTables& t, std::string_view name) { return &t.made_names.emplace_back(name); }

// The alignment a variable of this size wants: the largest power of two
// that divides its size (the size of a type is a multiple of its
// alignment), at most 16.
uint32_t communal_alignment(uint32_t size) {
  if (size == 0) return 1;
  return std::min<uint32_t>(size & (~size + 1), 16);
}

// Alignment code of a segment whose contents want `bytes`.
uint8_t alignment_code(uint32_t bytes) {
  switch (bytes) {
    case 1: return 1;  // byte
    case 2: return 2;  // word
    case 4: return 5;  // double word
    default: return 3;  // paragraph, for 8 and 16
  }
}

Segment& make_communal_segment(ObjectState& st, ObjectModule& module) {
  LinkTables& t = st.tables;
  constexpr uint8_t kPublicUse32 = (2 << 2) | 1;
  Segment* seg = add_made_segment(st, module, kPublicUse32, 0, made_name(t, "COMMUNAL"), made_name(t, "BSS"));
  Group* dgroup = find_group(st, "DGROUP");
  if (!dgroup) dgroup = add_group(st, made_name(t, "DGROUP"));
  add_group_member(st, *dgroup, seg);
  return *seg;
}

}  // namespace

void declare_communal(ObjectState& st, Symbol& symbol, uint32_t size, ObjectModule& module) {
  LinkTables& t = st.tables;
  if (!(symbol.roles & kSymbolCommunal)) {
    link_charge(st, sizeof(LinkTables::Communal) + 2 * sizeof(void*) + sizeof(size_t));
    symbol.roles |= kSymbolCommunal;
    t.communal_index.emplace(&symbol, t.communals.size());
    t.communals.push_back({&symbol, size, &module});
    return;
  }
  LinkTables::Communal& c = t.communals[t.communal_index.at(&symbol)];
  if (size > c.size) {
    c.size = size;
    c.module = &module;
  }
}

void declare_substitute(ObjectState& st, Symbol& symbol, Symbol& target, LinkTables::SubstituteKind kind) {
  LinkTables& t = st.tables;
  if ((symbol.roles & kSymbolHasSubstitute) || &symbol == &target) return;
  link_charge(st, sizeof(LinkTables::Substitute) + 2 * sizeof(void*) + sizeof(size_t));
  symbol.roles |= kSymbolHasSubstitute;
  if (kind == LinkTables::SubstituteKind::kWeak) symbol.roles |= kSymbolWeak;
  t.substitute_index.emplace(&symbol, t.substitutes.size());
  t.substitutes.push_back({&symbol, &target, kind});
}

void declare_alias(ObjectState& st, std::string_view alias, std::string_view substitute) {
  LinkTables& t = st.tables;
  if (t.alias_index.count(alias)) return;
  link_charge(st, sizeof(LinkTables::AliasName) + alias.size() + substitute.size() + 2 * sizeof(void*));
  LinkTables::AliasName& a = t.aliases.emplace_back();
  a.name.assign(alias);
  a.substitute.assign(substitute);
  t.alias_index.emplace(a.name, &a);
}

void declare_comment_export(ObjectState& st, std::string_view exported, std::string_view internal) {
  LinkSettings& s = st.settings;
  if (s.export_name_keys.count(name_key(exported, s.name_key_limit))) return;  // exported already
  link_charge(st, sizeof(ExportItem) + exported.size() + internal.size());
  ExportItem& item = s.export_store.emplace_back();
  item.name.assign(exported);
  if (internal != exported) item.internal_name.assign(internal);
  item.next = s.exports;  // newest first, as the definition file's
  s.exports = &item;
  s.export_name_keys.emplace(name_key(item.name, s.name_key_limit));
}

Symbol* make_alias_substitute(ObjectState& st, const Symbol& symbol) {
  LinkTables& t = st.tables;
  if (symbol.scope != 0 || t.aliases.empty()) return nullptr;
  auto it = t.alias_index.find(symbol.name);
  if (it == t.alias_index.end() || find_symbol(st, it->second->substitute, 0)) return nullptr;
  return add_symbol(st, it->second->substitute, 0);
}

void allocate_communals(ObjectState& st) {
  LinkTables& t = st.tables;
  if (t.communals.empty()) return;
  ImportIndex imports(st);
  Segment* seg = nullptr;
  uint64_t end = 0;
  uint32_t widest = 1;
  for (const LinkTables::Communal& c : t.communals) {
    Symbol& s = *c.symbol;
    // A public definition wins, and so does an import of the definition
    // file: the variable lives in another module then.
    if (s.state != kSymbolReferenced || (s.scope == 0 && imports.find(s.name))) continue;
    if (!seg) seg = &make_communal_segment(st, *c.module);
    const uint32_t align = communal_alignment(static_cast<uint32_t>(c.size));
    widest = std::max(widest, align);
    end = (end + align - 1) / align * align;
    s.segment = seg;
    s.value = static_cast<uint32_t>(end);
    s.state = kSymbolDefined;
    s.module = c.module;
    end += c.size;
    if (end > UINT32_MAX) {
      report_message(st, Severity::Fatal, 156, kMsgSegmentPastImage, *seg->name, "data", end, c.module->file_name,
                     c.module->module_name);
      throw FatalStop{156};  // not reached: a fatal report does not return
    }
  }
  if (!seg) return;
  seg->length = static_cast<uint32_t>(end);
  seg->attributes = static_cast<uint8_t>((seg->attributes & 0x1F) | (alignment_code(widest) << 5));
}

void bind_substitutes(ObjectState& st) {
  LinkTables& t = st.tables;
  // An alias name that is referenced and not defined takes its substitute,
  // when a module defined or referenced that name.
  for (const LinkTables::AliasName& a : t.aliases) {
    Symbol* s = find_symbol(st, a.name, 0);
    if (!s || s->state != kSymbolReferenced) continue;
    if (Symbol* target = find_symbol(st, a.substitute, 0))
      declare_substitute(st, *s, *target, LinkTables::SubstituteKind::kAlias);
  }
  if (t.substitutes.empty()) return;

  ImportIndex imports(st);
  // Settled: defined, imported, or to be imported by the definition file.
  auto settled = [&](const Symbol& s) {
    return s.state != kSymbolReferenced || (s.scope == 0 && imports.find(s.name));
  };
  for (const LinkTables::Substitute& sub : t.substitutes) {
    Symbol& s = *sub.symbol;
    if (settled(s)) continue;
    // Through a chain of defaults and substitutes; a loop ends unsettled.
    Symbol* target = sub.target;
    for (size_t steps = 0; target && !settled(*target) && steps < t.substitutes.size(); ++steps) {
      auto next = t.substitute_index.find(target);
      target = next == t.substitute_index.end() ? nullptr : t.substitutes[next->second].target;
    }
    if (!target || !settled(*target)) continue;  // reported as unresolved
    if (target->state == kSymbolDefined) {
      s.state = kSymbolDefined;
      s.segment = target->segment;
      s.value = target->value;  // both get their segment's address later
      s.module = target->module;
    } else {
      s.state = kSymbolImported;
      s.import = target->state == kSymbolImported ? target->import : imports.find(target->name);
    }
  }
}

}  // namespace doriduz
