/*
 * Puts a link state together one item at a time, without parsing or linking anything. Each item is
 * created in a store inside the state and then hooked by raw pointer into the lists, tables and
 * indexes that belong to it, so the references handed back rely on stores that keep their elements
 * in place. Segments join at the tail and so keep layout order, while the other linked lists take
 * a new item at the head and read back in reverse order of the calls. A module has to exist before
 * its segments, and segments before a group that holds them.
 */
#include "support/hand_built_link.h"

#include <cstring>

#include "common/bytes.h"
#include "support/object_inputs.h"

namespace doriduz::test {

ObjectModule& HandBuiltLink::add_module(const std::string& file_name, const std::string& search_path,
                                        const std::string& module_name) {
  ObjectModule& m = add_input_module(st, file_name, search_path);
  m.file_name = file_name;  // exactly as the test spells it
  m.module_name = module_name;
  return m;
}

// The segment points at strings kept in the module's name store instead of owning them. It
// therefore needs the module to outlive it, and that store to leave its elements in place as more
// names arrive.
Segment& HandBuiltLink::add_segment(ObjectModule& module, const std::string& name, const std::string& class_name,
                                    uint8_t attributes, uint32_t address, uint32_t length) {
  LinkTables& t = st.tables;
  Segment& g = t.segment_store.emplace_back();
  module.names.push_back(name);
  g.name = &module.names.back();
  module.names.push_back(class_name);
  g.class_name = &module.names.back();
  g.attributes = attributes;
  // The match is exact: class "CODE" gives 1, while "code" or "DATA" gives 0.
  g.code_flag = class_name == "CODE" ? 1 : 0;
  g.address = address;
  g.length = length;
  g.module = &module;
  // The old tail is read before last_segment moves on. For the first segment it is null, so prev
  // stays null and first_segment is set as well.
  g.prev = t.last_segment;
  if (t.last_segment)
    t.last_segment->next = &g;
  else
    t.first_segment = &g;
  t.last_segment = &g;
  module.segments.push_back(&g);
  return g;
}

Group& HandBuiltLink::add_group(ObjectModule& module, const std::string& name, const std::vector<Segment*>& members) {
  LinkTables& t = st.tables;
  Group& g = t.group_store.emplace_back();
  module.names.push_back(name);
  g.name = &module.names.back();
  g.members = members;
  for (Segment* m : members) g.member_index.insert(m);
  // An empty group has no front member to read, so it takes kFrameNone. With mixed members the
  // first one decides, which makes their order matter.
  g.frame_kind = members.empty() ? uint8_t{kFrameNone} : members.front()->code_flag;
  g.next = t.groups;
  t.groups = &g;
  // A second group of the same name takes over this entry, while both remain in the linked list.
  t.group_index[name] = &g;
  module.groups.push_back(&g);
  return g;
}

Symbol& HandBuiltLink::add_symbol(const std::string& name, uint8_t state, uint8_t frame_kind, uint32_t value,
                                  ObjectModule* module, uint16_t scope) {
  LinkTables& t = st.tables;
  Symbol& s = t.symbol_store.emplace_back();
  s.name = name;
  s.state = state;
  s.frame_kind = frame_kind;
  s.value = value;
  s.module = module;
  s.scope = scope;
  s.next = t.first_symbol;
  // The list grows at its head, so the first symbol ever added stays the tail. last_symbol is set
  // only while the list is empty.
  if (!t.first_symbol) t.last_symbol = &s;
  t.first_symbol = &s;
  return s;
}

void HandBuiltLink::add_external(ObjectModule& module, Symbol& symbol) { module.externals.push_back(&symbol); }

ImportItem& HandBuiltLink::add_import(const std::string& name, uint8_t prefix_length) {
  LinkSettings& s = st.settings;
  ImportItem& i = s.import_store.emplace_back();
  i.name = name;
  i.prefix_length = prefix_length;
  i.next = s.imports;
  s.imports = &i;
  return i;
}

void HandBuiltLink::add_import_place(ImportItem& import, uint32_t place_offset, uint8_t absolute, uint8_t place_kind) {
  import.fixup_places.push_back(ImportFixup{place_offset, absolute, place_kind});
}

ExportItem& HandBuiltLink::add_export(const std::string& name, uint8_t prefix_length, Symbol* symbol) {
  LinkSettings& s = st.settings;
  ExportItem& e = s.export_store.emplace_back();
  e.name = name;
  e.prefix_length = prefix_length;
  e.symbol = symbol;
  e.next = s.exports;
  s.exports = &e;
  return e;
}

// Relocations have no linked list to join; their place in the store is their order.
RelocationItem& HandBuiltLink::add_relocation(uint32_t place_offset, uint8_t place_kind, uint8_t target_kind) {
  RelocationItem& r = st.relocations.store.emplace_back();
  r.place_offset = place_offset;
  r.place_kind = place_kind;
  r.target_kind = target_kind;
  return r;
}

// Returns copies, so a test can keep the result while it goes on changing the table.
std::vector<RelocationItem> newest_first(const RelocationTable& relocations) {
  std::vector<RelocationItem> out;
  relocations.store.walk_newest_first([&](const RelocationItem& r) {
    out.push_back(r);
    return true;
  });
  return out;
}

void HandBuiltLink::add_dependency(const std::string& name) {
  LinkSettings& s = st.settings;
  ModuleDependency& d = s.dependency_store.emplace_back();
  d.name = name;
  d.next = s.dependencies;
  s.dependencies = &d;
}

// Sets the flag, the list and the index together, so that code consulting any one of them agrees
// with the others.
void HandBuiltLink::hide(const std::string& name) {
  LinkSettings& s = st.settings;
  s.hidesym_given = true;
  HiddenSymbol& h = s.hidden_store.emplace_back();
  h.name = name;
  h.next = s.hidden_symbols;
  s.hidden_symbols = &h;
  s.hidden_index.insert(name);
}

StampedDataItem& HandBuiltLink::add_stamped(const std::string& stamp, const std::string& file_name,
                                            const std::string& search_path) {
  LinkSettings& s = st.settings;
  StampedDataItem& d = s.stamped_store.emplace_back();
  // The stamp is padded with blanks and has no terminating NUL: "STMP" is followed by blanks, and
  // a stamp longer than 8 bytes is cut to its first 8.
  std::memset(d.stamp, ' ', sizeof d.stamp);
  std::memcpy(d.stamp, stamp.data(), stamp.size() < 8 ? stamp.size() : 8);
  d.file_name = file_name;
  d.search_path = search_path;
  d.next = s.stamped_data;
  s.stamped_data = &d;
  return d;
}

void HandBuiltLink::add_list_file(bool import, const std::string& path_and_name) {
  LinkSettings& s = st.settings;
  ListFile& f = s.list_file_store.emplace_back();
  f.path_and_name = path_and_name;
  // A reference to the chosen head pointer, so the assignment below changes the list in the
  // settings and not a local copy.
  ListFile*& head = import ? s.import_list_files : s.export_list_files;
  f.next = head;
  head = &f;
}

// The image only ever grows. Setting offset 8 in an empty image makes it 12 bytes long, with bytes
// 0 to 7 zero.
void HandBuiltLink::set_header_word(size_t offset, uint32_t value) {
  if (st.header.image.size() < offset + 4) st.header.image.resize(offset + 4);
  store_le32(st.header.image.data() + offset, value);
}

// A field that reaches past the end of the image reads as 0, the same as a field stored as 0.
uint32_t HandBuiltLink::header_word(size_t offset) const {
  return st.header.image.size() >= offset + 4 ? load_le32(st.header.image.data() + offset) : 0;
}

}  // namespace doriduz::test
