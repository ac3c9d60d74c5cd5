// A hand-built link after pass 1, for pass 2 and fixup tests: one module
// "a" in A.OBJ (read position 1234h) with
//   segments  1 _TEXT  code, address 100h, length 1000h
//             2 _DATA  data, address 40h,  length 400h
//             3 $$SYMBOLS/DEBSYM debug, length 100h
//   groups    1 DGROUP (data)  2 CGROUP (code)  3 EMPTY (no segments)
//   externals 1 table     defined in the data image, value 80h
//             2 near_proc defined in the code image, value F40h
//             3 Print     imported
//             4 ABSVAL    absolute, value 234h
//             5 missing   never defined
#pragma once

#include <cstring>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "fixup/fixup.h"
#include "fixup/link_state.h"
#include "support/hand_built_link.h"

namespace doriduz::test {

using Bytes = std::vector<uint8_t>;

struct FixupFixture {
  LinkState st;
  std::string console;
  ObjectModule& m;
  Segment* code = nullptr;
  Segment* data = nullptr;
  Segment* debug = nullptr;
  ImportItem* print = nullptr;

  FixupFixture() : m(st.settings.module_store.emplace_back()) {
    st.run.console_capture = &console;
    m.file_name = "A.OBJ";
    m.module_name = "a";
    m.read_position = 0x1234;
    for (const char* n : {"_TEXT", "CODE", "_DATA", "DATA", "$$SYMBOLS", "DEBSYM", "DGROUP", "CGROUP", "EMPTY", "FLAT"})
      m.names.emplace_back(n);
    st.settings.input_modules = &m;
    code = add_segment(0, 1, 0x100, 0x1000);
    data = add_segment(2, 0, 0x40, 0x400);
    debug = add_segment(4, 0, 0, 0x100);
    debug->debug_flag = 1;
    add_group(6, kFrameData, {data});
    add_group(7, kFrameCode, {code});
    add_group(8, kFrameNone, {});
    add_group(9, kFrameNone, {});  // FLAT: the flat address space
    print = &st.settings.import_store.emplace_back();
    print->name = "Print";
    st.settings.imports = print;
    add_symbol("table", 1, kFrameData, 0x80);
    add_symbol("near_proc", 1, kFrameCode, 0xF40);
    add_symbol("Print", 2, kFrameImported, 0)->import = print;
    add_symbol("ABSVAL", 1, kFrameAbsolute, 0x234);
    add_symbol("missing", 0, 0, 0);
  }

  Segment* add_segment(size_t name, uint8_t code_flag, uint32_t address, uint32_t length) {
    Segment& s = st.tables.segment_store.emplace_back();
    s.name = &m.names[name];
    s.class_name = &m.names[name + 1];
    s.code_flag = code_flag;
    s.address = address;
    s.length = length;
    s.module = &m;
    if (st.tables.last_segment)
      st.tables.last_segment->next = &s;
    else
      st.tables.first_segment = &s;
    s.prev = st.tables.last_segment;
    st.tables.last_segment = &s;
    m.segments.push_back(&s);
    return &s;
  }
  void add_group(size_t name, uint8_t kind, std::vector<Segment*> members) {
    Group& g = st.tables.group_store.emplace_back();
    g.name = &m.names[name];
    g.frame_kind = kind;
    g.members = members;
    m.groups.push_back(&g);
  }
  Symbol* add_symbol(const char* name, uint8_t state, uint8_t kind, uint32_t value) {
    Symbol& s = st.tables.symbol_store.emplace_back();
    s.name = name;
    s.state = state;
    s.frame_kind = kind;
    s.value = value;
    m.externals.push_back(&s);
    return &s;
  }

  // A data record of `type` (LEDATA32 by default) for segment `index` at
  // `offset`, as pass 2 hands it over: the 32-bit flag follows the type.
  void data_record(uint16_t index, uint32_t offset, const Bytes& bytes, uint8_t type = 0xA1) {
    st.pass2.wide = (type & 1) != 0;
    Bytes body{static_cast<uint8_t>(index)};
    for (int i = 0; i < (st.pass2.wide ? 4 : 2); ++i) body.push_back(static_cast<uint8_t>(offset >> (8 * i)));
    body.insert(body.end(), bytes.begin(), bytes.end());
    store_data_record(st, m, body.data(), body.size(), type);
  }
  // The usual open chunk: 40h bytes of 11h at offset 20h of _TEXT.
  void open_code_chunk() { data_record(1, 0x20, Bytes(0x40, 0x11)); }
  // Clears a field of the open chunk: self-relative fixups replace a field
  // that holds 0 without a word.
  void clear(size_t offset, size_t size) { std::memset(chunk().data + offset, 0, size); }

  void fixupp32(const Bytes& body) {
    st.pass2.wide = true;
    apply_fixupp(st, m, body.data(), body.size());
  }
  void fixupp16(const Bytes& body) {
    st.pass2.wide = false;
    apply_fixupp(st, m, body.data(), body.size());
  }

  DataChunk& chunk() { return *st.pass2.last_chunk; }
  uint32_t dword_at(size_t offset) { return load_le32(chunk().data + offset); }
  Bytes chunk_bytes() { return Bytes(chunk().data, chunk().data + chunk().length); }

  struct Reloc {
    uint32_t place;
    uint8_t target_kind, place_kind;
    bool operator==(const Reloc&) const = default;
  };
  std::vector<Reloc> relocations() {
    std::vector<Reloc> out;
    for (const RelocationItem& r : newest_first(st.relocations)) out.push_back({r.place_offset, r.target_kind, r.place_kind});
    return out;
  }
  struct Place {
    uint32_t place;
    uint8_t absolute, place_kind;
    bool operator==(const Place&) const = default;
  };
  std::vector<Place> print_places() {
    std::vector<Place> out;
    for (auto f = print->fixup_places.rbegin(); f != print->fixup_places.rend(); ++f)  // newest first
      out.push_back({f->place_offset, f->absolute, f->place_kind});
    return out;
  }
};

inline void PrintTo(const FixupFixture::Reloc& r, std::ostream* os) {
  *os << "{place " << std::hex << r.place << ", target " << int(r.target_kind) << ", place kind " << int(r.place_kind) << "}";
}
inline void PrintTo(const FixupFixture::Place& p, std::ostream* os) {
  *os << "{place " << std::hex << p.place << ", absolute " << int(p.absolute) << ", place kind " << int(p.place_kind) << "}";
}

}  // namespace doriduz::test
