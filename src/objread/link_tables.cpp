// The link tables: symbols, segments in layout order, groups. The lists keep
// the orders that messages and the map show; an index beside each list finds
// what a walk of the list would find, without the walk.
//
// Fields: tables (lists, stores, indexes), each module's segment table.
#include <algorithm>
#include <cstring>

#include "objread/objread.h"

namespace doriduz {

namespace {

// Approximate cost of one index entry (node, hash slot).
constexpr size_t kIndexEntryBytes = 48;
// What a symbol is charged under a memory budget besides its name: the size
// its record had when it carried two list links and a name as defined, so
// that a link under a budget is refused exactly where it was.
constexpr size_t kSymbolCharge = 96;

// Alignment strictness by alignment code: byte < word < double word <
// paragraph < page < 4K page.
int alignment_rank(uint8_t code) {
  static const int rank[8] = {0, 1, 2, 4, 5, 3, 6, 0};
  return rank[code & 7];
}

bool is_public_combine(uint8_t combine) {
  return combine == 2 || combine == 4 || combine == 7 || combine == kCombineStack;
}

void link_segment_after(LinkTables& t, Segment* seg, Segment* after) {
  if (!after) {  // a new class: at the end of the list
    seg->prev = t.last_segment;
    seg->next = nullptr;
    if (t.last_segment)
      t.last_segment->next = seg;
    else
      t.first_segment = seg;
    t.last_segment = seg;
    return;
  }
  seg->prev = after;
  seg->next = after->next;
  if (after->next)
    after->next->prev = seg;
  else
    t.last_segment = seg;
  after->next = seg;
}

}  // namespace

SymbolKey symbol_key(const ObjectState& st, std::string_view name, uint32_t scope) {
  SymbolKey k;
  k.key = match_key(name, st.settings.name_length_limit);
  k.hash = SymbolIndex::hash(scope, k.key);
  return k;
}

Symbol* find_symbol(ObjectState& st, const SymbolKey& key, uint32_t scope) {
  const int32_t limit = st.settings.name_length_limit;
  auto is_it = [&](const Symbol* s) { return s->scope == scope && match_key(s->name, limit) == key.key; };
  if (st.tables.symbol_index_released) {
    // What the index answered, found by the walk from the newest symbol.
    for (Symbol* s = st.tables.first_symbol; s; s = s->next)
      if (is_it(s)) return s;
    return nullptr;
  }
  return st.tables.symbol_index.find(key.hash, scope, key.key, is_it);
}

Symbol* find_symbol(ObjectState& st, std::string_view name, uint32_t scope) {
  return find_symbol(st, symbol_key(st, name, scope), scope);
}

namespace {
// The hash the reader thread worked out for a global name that lies in the
// current module's file as read whole: found when an entry has exactly the
// name's offset and length (the names come in file order, so the search
// goes on from the last one found).
bool hash_from_reader(ReaderState& rd, std::string_view name, uint32_t& hash) {
  const std::vector<NameHashAt>& hashes = rd.ahead.name_hashes;
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  const uint8_t* base = rd.whole_file.data();
  if (p < base || p >= base + rd.whole_file.size()) return false;
  const auto offset = static_cast<uint32_t>(p - base);
  size_t i = rd.next_name_hash;
  while (i < hashes.size() && hashes[i].offset < offset) ++i;
  rd.next_name_hash = i;
  if (i == hashes.size() || hashes[i].offset != offset || hashes[i].length != name.size()) return false;
  hash = hashes[i].hash;
  return true;
}
}  // namespace

void prefetch_symbols(ObjectState& st, const std::string_view* names, SymbolKey* keys, size_t count, uint32_t scope,
                      bool defining) {
  const SymbolIndex& index = st.tables.symbol_index;
  ReaderState& rd = st.reader;
  const bool from_reader = scope == 0 && rd.name_hashes_of && rd.name_hashes_of == rd.whole_file_of;
  for (size_t i = 0; i < count; ++i) {
    if (from_reader && hash_from_reader(rd, names[i], keys[i].hash))
      keys[i].key = match_key(names[i], st.settings.name_length_limit);
    else
      keys[i] = symbol_key(st, names[i], scope);
    index.prefetch_slot(keys[i].hash);
  }
  if (defining)
    for (size_t i = 0; i < count; ++i) index.prefetch_symbol(keys[i].hash, scope, keys[i].key);
}

static_assert(static_cast<uint8_t>(TargetState::kReferenced) == kSymbolReferenced &&
              static_cast<uint8_t>(TargetState::kDefined) == kSymbolDefined &&
              static_cast<uint8_t>(TargetState::kImported) == kSymbolImported,
              "a target's state is its symbol's state, copied as it is");

void copy_external_targets(const std::vector<Symbol*>& externals, std::vector<ExternalTarget>& out) {
  const size_t n = externals.size();
  out.resize(n);
  constexpr size_t kAhead = 16;  // symbols fetched ahead of the copy
  for (size_t i = 0; i < std::min(n, kAhead); ++i) __builtin_prefetch(&externals[i]->value);
  for (size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(&externals[i + kAhead]->value);
    const Symbol& s = *externals[i];
    ExternalTarget& t = out[i];
    t.value = s.value;
    t.state = s.state == kSymbolImported && !s.import ? TargetState::kImportMissing : static_cast<TargetState>(s.state);
    t.frame_kind = s.frame_kind;
  }
}

bool symbol_index_complete(const ObjectState& st) {
  return st.tables.symbol_index.size() == st.tables.symbol_store.size();
}

void release_symbol_index(ObjectState& st) {
  st.tables.symbol_index.clear();
  st.tables.symbol_index_released = true;
}

Symbol* find_global_exact(ObjectState& st, std::string_view name) {
  // At most one symbol per key exists, so the only candidate is the indexed
  // one; it counts when its whole name is the wanted one.
  Symbol* s = find_symbol(st, name, 0);
  return s && s->name == name ? s : nullptr;
}

Group* find_group(ObjectState& st, std::string_view name) {
  auto it = st.tables.group_index.find(name);
  return it == st.tables.group_index.end() ? nullptr : it->second;
}

Symbol* add_symbol(ObjectState& st, std::string_view name, uint32_t scope) {
  return add_symbol(st, name, scope, symbol_key(st, name, scope));
}

Symbol* add_symbol(ObjectState& st, std::string_view name, uint32_t scope, const SymbolKey& key) {
  LinkTables& t = st.tables;
  link_charge(st, kSymbolCharge + name.size() + kIndexEntryBytes);
  // Once the index is given back, look-ups walk the symbol list instead.
  const bool indexed = !t.symbol_index_released;
  if (indexed && t.symbol_index.full()) {
    const int32_t limit = st.settings.name_length_limit;
    t.symbol_index.grow([&t, limit](auto enter) {
      t.symbol_store.for_each([&](Symbol& s) { enter(s.index_hash, s.scope, match_key(s.name, limit), &s); });
    });
  }
  Symbol& s = t.symbol_store.emplace_back();
  s.name = name;
  s.name_is_key = key.key.size() == name.size();
  s.scope = scope;
  // In front of the list: the list runs from the newest symbol.
  s.next = t.first_symbol;
  if (!t.first_symbol) t.last_symbol = &s;
  t.first_symbol = &s;
  s.index_hash = key.hash;
  if (indexed) t.symbol_index.insert(key.hash, scope, key.key, &s);
  return &s;
}

namespace {

Segment& new_segment(ObjectState& st, ObjectModule& module, uint8_t attributes, uint32_t length,
                     const std::string* name, const std::string* class_name) {
  LinkTables& t = st.tables;
  link_charge(st, sizeof(Segment) + sizeof(Segment*) + kIndexEntryBytes);
  Segment& seg = t.segment_store.emplace_back();
  seg.attributes = attributes;
  seg.code_flag = *class_name == "CODE" ? kFrameCode : kFrameData;
  seg.length = length;
  seg.name = name;
  seg.class_name = class_name;
  seg.debug_flag = (*name == "$$TYPES" && *class_name == "DEBTYP") || (*name == "$$SYMBOLS" && *class_name == "DEBSYM");
  seg.module = &module;
  return seg;
}

// After the last segment of its class; a new class goes last.
void place_after_class(LinkTables& t, Segment& seg) {
  auto last_of_class = t.class_last.find(*seg.class_name);
  Segment* after = last_of_class == t.class_last.end() ? nullptr : last_of_class->second;
  link_segment_after(t, &seg, after);
  t.class_last[*seg.class_name] = &seg;
}

}  // namespace

Segment* add_segment(ObjectState& st, ObjectModule& module, uint8_t attributes, uint32_t length,
                     const std::string* name, const std::string* class_name) {
  LinkTables& t = st.tables;
  Segment& seg = new_segment(st, module, attributes, length, name, class_name);
  module.segments.push_back(&seg);
  uint8_t combine = (attributes >> 2) & 7;
  if (is_public_combine(combine)) {
    SegmentRunKey key{*class_name, *name, combine};
    auto run = t.segment_runs.find(key);
    if (run != t.segment_runs.end()) {
      // Join the run right after its last segment; the run's first segment
      // takes the stricter alignment, so the whole run starts aligned.
      Segment* first = run->second.first;
      uint8_t align = attributes >> 5;
      if (alignment_rank(align) > alignment_rank(first->attributes >> 5))
        first->attributes = static_cast<uint8_t>((first->attributes & 0x1F) | (align << 5));
      Segment* m = run->second.last;
      run->second.last = &seg;
      Segment*& class_last = t.class_last[*class_name];
      link_segment_after(t, &seg, m);
      if (m == class_last) class_last = &seg;
      return &seg;
    }
    t.segment_runs.emplace(key, SegmentRun{&seg, &seg});
  }
  place_after_class(t, seg);
  return &seg;
}

Segment* add_made_segment(ObjectState& st, ObjectModule& module, uint8_t attributes, uint32_t length,
                          const std::string* name, const std::string* class_name) {
  Segment& seg = new_segment(st, module, attributes, length, name, class_name);
  place_after_class(st.tables, seg);
  return &seg;
}

Group* add_group(ObjectState& st, const std::string* name) {
  LinkTables& t = st.tables;
  link_charge(st, sizeof(Group) + kIndexEntryBytes);
  Group& g = t.group_store.emplace_back();
  g.name = name;
  g.next = t.groups;
  t.groups = &g;
  t.group_index.emplace(*name, &g);
  return &g;
}

void add_group_member(ObjectState& st, Group& group, Segment* segment) {
  if (group.member_index.count(segment)) return;
  link_charge(st, sizeof(Segment*) + kIndexEntryBytes);
  group.members.push_back(segment);
  group.member_index.insert(segment);
}

const std::string* name_at(const ObjectModule& module, uint16_t index) {
  if (index == 0 || index > module.names.size()) return nullptr;  // OMF counts from 1
  return &module.names[index - 1u];
}

Segment* segment_at(const ObjectModule& module, uint16_t index) {
  if (index == 0 || index > module.segments.size()) return nullptr;
  return module.segments[index - 1u];
}

Group* group_at(const ObjectModule& module, uint16_t index) {
  if (index == 0 || index > module.groups.size()) return nullptr;
  return module.groups[index - 1u];
}

Symbol* external_at(const ObjectModule& module, uint16_t index) {
  if (index == 0 || index > module.externals.size()) return nullptr;
  return module.externals[index - 1u];
}

}  // namespace doriduz
