// Pass 1: reads every input module from its first record to its MODEND and
// enters its names, segments, groups, publics and externals into the link
// tables. Data, fixups and the other records are stepped over by moving the
// read position, so their blocks are read only when a record header lies in
// them. Every record is checked against the end of the file and every field
// against the end of its body before it is used.
//
// Fields: pass1 (386 state, 32-bit flag, record offset and buffer),
// reader.pass, run.progress_mark, each module's name and tables.
#include <cstring>
#include <new>

#include "common/bytes.h"
#include "common/diagnostics.h"
#include "common/files.h"
#include "common/format.h"
#include "objread/objread.h"
#include "objread/omf_record.h"

namespace doriduz {

namespace {

constexpr size_t kTableLimit = 65535;  // 16-bit counts of the module tables

// The record being handled and where its messages point: the offset of its
// checksum byte, which is where the read position stands after its body.
struct Record {
  ObjectModule& module;
  uint8_t type;
  const char* kind;  // record name for the malformed-record messages
  uint32_t checksum_offset;
  bool wide;
};

InputPlace place(const Record& r) { return r.module.place(r.checksum_offset); }

int refuse_truncated(ObjectState& st, const Record& r) {
  report_message(st, Severity::Error, 151, kMsgRecordTooShort, r.kind, place(r));
  return -1;
}

int refuse_index(ObjectState& st, const Record& r, const char* table, uint16_t index) {
  report_message(st, Severity::Error, 150, kMsgInvalidIndex, table, index, r.kind, place(r));
  return -1;
}

int refuse_full_table(ObjectState& st, const Record& r, const std::string& what) {
  report_message(st, Severity::Error, 157, kMsgTableFull, what, place(r));
  return -1;
}

// THEADR: the module name (a later THEADR replaces it).
int handle_theadr(ObjectState& st, const Record& r, RecordCursor body) {
  std::string_view name;
  if (!body.take_name(name)) return refuse_truncated(st, r);
  link_charge(st, name.size());
  r.module.module_name.assign(name);
  st.pass1.state_386 = State386::kTheadrRead;
  return 0;
}

// A default-library comment (class 0x9F, as assemblers write for
// INCLUDELIB and C compilers for their run-time library): the rest of the
// record is the library's name, searched after the definition file's.
void note_default_library(ObjectState& st, RecordCursor body) {
  std::string name(reinterpret_cast<const char*>(body.here()), body.left());
  while (!name.empty() && (name.back() == '\0' || name.back() == ' ')) name.pop_back();
  if (name.empty()) return;
  apply_extension(name, ".LIB", false);
  std::string key = name;
  upper_case(key);
  LibrarySearchState& ls = st.library_search;
  if (ls.default_library_keys.count(key)) return;
  ls.default_library_keys.emplace(key);
  ls.default_libraries.push_back(std::move(name));
}

// Weak and lazy extern comments: pairs of external indices of this module,
// the weak external and the default that stands in for it.
int take_weak_externs(ObjectState& st, const Record& r, RecordCursor body, LinkTables::SubstituteKind kind) {
  while (!body.done()) {
    uint16_t weak_index, default_index;
    if (!body.take_index(weak_index) || !body.take_index(default_index)) return refuse_truncated(st, r);
    Symbol* weak = external_at(r.module, weak_index);
    if (!weak) return refuse_index(st, r, "external", weak_index);
    Symbol* fallback = external_at(r.module, default_index);
    if (!fallback) return refuse_index(st, r, "external", default_index);
    declare_substitute(st, *weak, *fallback, kind);
  }
  return 0;
}

// An export definition comment: a flag byte, the exported name, the
// internal name (empty: the same) and, when the flag's bit 7 says so, an
// ordinal, which a module file has no place for.
int take_export_definition(ObjectState& st, const Record& r, RecordCursor body) {
  uint8_t flags;
  std::string_view exported, internal;
  if (!body.take_u8(flags) || !body.take_name(exported) || !body.take_name(internal)) return refuse_truncated(st, r);
  if (exported.empty()) return refuse_truncated(st, r);
  declare_comment_export(st, exported, internal.empty() ? exported : internal);
  return 0;
}

// COMENT: default-library, export-definition, weak and lazy extern comments
// anywhere; after the THEADR, while the module is not yet known to be a 386
// one, the "80386" comment makes every later record of the module carry
// 32-bit fields.
int handle_coment(ObjectState& st, const Record& r, RecordCursor body) {
  if (body.left() >= 2) {
    RecordCursor text = body;
    text.skip(2);
    switch (body.here()[1]) {
      case omf::kCommentDefaultLibrary:
        note_default_library(st, text);
        break;
      case omf::kCommentWeakExtern:
        if (take_weak_externs(st, r, text, LinkTables::SubstituteKind::kWeak) != 0) return -1;
        break;
      case omf::kCommentLazyExtern:
        if (take_weak_externs(st, r, text, LinkTables::SubstituteKind::kLazy) != 0) return -1;
        break;
      case omf::kCommentDefinition: {
        uint8_t subtype;
        if (text.take_u8(subtype) && subtype == omf::kDefinitionExport && take_export_definition(st, r, text) != 0)
          return -1;
        break;
      }
      default:
        break;
    }
  }
  if (st.pass1.state_386 != State386::kTheadrRead) return 0;
  if (body.skip(2) && body.left() >= 5 && memcmp(body.here(), "80386", 5) == 0) {
    r.module.is_386 = 1;
    st.pass1.state_386 = State386::k386Module;
  }
  return 0;
}

// LNAMES: counted names appended to the module's name table, in order.
int handle_lnames(ObjectState& st, const Record& r, RecordCursor body) {
  RecordCursor count_pass = body;
  size_t count = 0, characters = 0;
  while (!count_pass.done()) {
    std::string_view name;
    if (!count_pass.take_name(name)) return refuse_truncated(st, r);
    ++count;
    characters += name.size();
  }
  if (count == 0) return 0;
  ObjectModule& m = r.module;
  if (m.names.size() + count > kTableLimit) return refuse_full_table(st, r, "names in one module");
  link_charge(st, count * sizeof(std::string) + characters);
  while (!body.done()) {
    std::string_view name;
    body.take_name(name);
    m.names.emplace_back(name);
  }
  return 0;
}

// SEGDEF: a new segment, placed in layout order. Absolute segments,
// alignment 7 and the common combine types are refused; a stack segment is
// laid out as uninitialised data, with a warning.
int handle_segdef(ObjectState& st, const Record& r, RecordCursor body) {
  ObjectModule& m = r.module;
  uint8_t attributes;
  uint32_t length;
  uint16_t name_index, class_index;
  if (!body.take_u8(attributes)) return refuse_truncated(st, r);
  uint8_t align = attributes >> 5;
  if (align == 0 && !body.skip(3)) return refuse_truncated(st, r);  // frame number and offset
  if (!body.take_offset(r.wide, length) || !body.take_index(name_index)) return refuse_truncated(st, r);
  if (attributes & 1) st.pass1.state_386 = State386::k386Module;
  const std::string* name = name_at(m, name_index);
  if (!name) return refuse_index(st, r, "name", name_index);
  if (align == 0) {
    report_message(st, Severity::Error, 20, kMsgAbsoluteSegment, *name, place(r));
    return -1;
  }
  if (!body.take_index(class_index)) return refuse_truncated(st, r);
  const std::string* class_name = name_at(m, class_index);
  if (!class_name) return refuse_index(st, r, "name", class_index);
  if (align == 7) {
    report_message(st, Severity::Error, 5, kMsgBadAlignment, 7, *name, place(r));
    return -1;
  }
  int combine = (attributes >> 2) & 7;
  if (combine == 1 || combine == 3 || combine == 6) {
    report_message(st, Severity::Error, 6, kMsgBadCombineType, combine, *name, place(r));
    return -1;
  }
  if (combine == kCombineStack) report_message(st, Severity::Warning, 0, kMsgStackSegment, *name, place(r));
  if (m.segments.size() >= kTableLimit) return refuse_full_table(st, r, "segments in one module");
  add_segment(st, m, attributes, length, name, class_name);
  return 0;
}

// GRPDEF: the group of that name (shared by every module that names it)
// gains the listed segments, each once.
int handle_grpdef(ObjectState& st, const Record& r, RecordCursor body) {
  ObjectModule& m = r.module;
  uint16_t name_index;
  if (!body.take_index(name_index)) return refuse_truncated(st, r);
  const std::string* name = name_at(m, name_index);
  if (!name) return refuse_index(st, r, "name", name_index);
  if (m.groups.size() >= kTableLimit) return refuse_full_table(st, r, "groups in one module");
  Group* g = find_group(st, *name);
  if (!g) g = add_group(st, name);
  while (!body.done()) {
    uint8_t descriptor;  // 0xFF for a segment index; not examined
    uint16_t segment_index;
    if (!body.take_u8(descriptor) || !body.take_index(segment_index)) return refuse_truncated(st, r);
    Segment* seg = segment_at(m, segment_index);
    if (!seg) return refuse_index(st, r, "segment", segment_index);
    if (g->members.size() >= kTableLimit && !g->member_index.count(seg))
      return refuse_full_table(st, r, "segments in group " + *g->name);
    add_group_member(st, *g, seg);
  }
  link_charge(st, sizeof(Group*));
  m.groups.push_back(g);
  return 0;
}

// EXTDEF and LEXTDEF: each name becomes the module's next external index,
// bound to the symbol of that name and scope (created when new).
// The index slots of the next names of an EXTDEF record (name, type index)
// or a PUBDEF record (name, offset, type index) are fetched ahead, a batch at a
// time, so that the look-ups of a record wait for memory together rather
// than one after the other. Reading stops where the record would be refused;
// the handlers then report it.
constexpr size_t kLookAhead = 64;

// Reads ahead up to kLookAhead names and works out their keys into `keys`;
// returns how many. The handler's own reading walks the same bytes, so the
// k-th name it reads is the k-th name read ahead.
size_t prefetch_names(ObjectState& st, RecordCursor ahead, bool with_offset, bool wide, uint32_t scope,
                      SymbolKey* keys) {
  std::string_view names[kLookAhead];
  size_t n = 0;
  while (n < kLookAhead && !ahead.done()) {
    uint32_t offset;
    uint16_t type_index;
    if (!ahead.take_name(names[n]) || (with_offset && !ahead.take_offset(wide, offset)) ||
        !ahead.take_index(type_index))
      break;
    ++n;
  }
  prefetch_symbols(st, names, keys, n, scope, with_offset);
  return n;
}

int handle_extdef(ObjectState& st, const Record& r, RecordCursor body, uint32_t scope) {
  ObjectModule& m = r.module;
  SymbolKey keys[kLookAhead];
  size_t ready = 0;
  for (size_t k = 0; !body.done(); ++k) {
    if (k % kLookAhead == 0) ready = prefetch_names(st, body, false, false, scope, keys);
    std::string_view name;
    uint16_t type_index;  // read and not used
    if (!body.take_name(name) || !body.take_index(type_index)) return refuse_truncated(st, r);
    if (m.externals.size() >= kTableLimit) return refuse_full_table(st, r, "externals in one module");
    const SymbolKey key = k % kLookAhead < ready ? keys[k % kLookAhead] : symbol_key(st, name, scope);
    Symbol* s = find_symbol(st, key, scope);
    if (!s) s = add_symbol(st, name, scope, key);
    link_charge(st, sizeof(Symbol*));
    m.externals.push_back(s);
  }
  return 0;
}

// COMDEF and LCOMDEF: each communal name takes the module's next external
// index, as an EXTDEF name does, and declares the variable's size: near
// (data type 62h, a length) or far (61h, a count of elements and the size
// of one). The largest declaration counts; a public definition wins over
// every declaration.
int refuse_communal_size(ObjectState& st, const Record& r, std::string_view name, const std::string& why) {
  report_message(st, Severity::Error, 164, kMsgCommunalSize, std::string(name), why, place(r));
  return -1;
}

int handle_comdef(ObjectState& st, const Record& r, RecordCursor body, uint32_t scope) {
  constexpr uint8_t kFar = 0x61, kNear = 0x62;
  ObjectModule& m = r.module;
  while (!body.done()) {
    std::string_view name;
    uint16_t type_index;  // read and not used
    uint8_t data_type;
    if (!body.take_name(name) || !body.take_index(type_index) || !body.take_u8(data_type))
      return refuse_truncated(st, r);
    if (data_type != kFar && data_type != kNear) {
      report_message(st, Severity::Error, 165, kMsgCommunalDataType, std::string(name), data_type, place(r));
      return -1;
    }
    uint32_t count = 1, length = 0;
    if ((data_type == kFar && !take_communal_length(body, count)) || !take_communal_length(body, length))
      return refuse_communal_size(st, r, name, "its length field is cut short or has an unknown first byte");
    const uint64_t size = uint64_t{count} * length;
    if (size > UINT32_MAX)
      return refuse_communal_size(st, r, name, format("%llu bytes, more than an image holds",
                                                      static_cast<unsigned long long>(size)));
    if (m.externals.size() >= kTableLimit) return refuse_full_table(st, r, "externals in one module");
    Symbol* s = find_symbol(st, name, scope);
    if (!s) s = add_symbol(st, name, scope);
    link_charge(st, sizeof(Symbol*));
    m.externals.push_back(s);
    declare_communal(st, *s, static_cast<uint32_t>(size), m);
  }
  return 0;
}

// ALIAS: pairs of an alias name and its substitute, global names both.
int handle_alias(ObjectState& st, const Record& r, RecordCursor body) {
  while (!body.done()) {
    std::string_view alias, substitute;
    if (!body.take_name(alias) || !body.take_name(substitute)) return refuse_truncated(st, r);
    declare_alias(st, alias, substitute);
  }
  return 0;
}

// A public defined a second time: messages 6 and 119; the first definition
// stays.
void report_duplicate_public(ObjectState& st, const Record& r, std::string_view written, const Symbol& s) {
  std::string as_written(written);
  const char* def_file = s.module ? s.module->file_name.c_str() : "";
  const char* def_module = s.module ? s.module->module_name.c_str() : "";
  if (written == s.name) {
    auto defined = st.tables.names_as_defined.find(&s);
    const bool cut = defined != st.tables.names_as_defined.end();
    const char* first = cut ? defined->second.c_str() : s.name.c_str();
    report_message(st, Severity::Error, 7, kMsgPublicDefinedTwice, as_written, place(r), first, def_file, def_module,
                   cut ? kMsgNamelenHint.text : "");
  } else {
    report_message(st, Severity::Error, 7, kMsgPublicNameLengthConflict, as_written, place(r), s.name, def_file,
                   def_module);
  }
}

// PUBDEF and LPUBDEF: each name defines the symbol of that name and scope at
// its offset in the base segment (or as a plain number without one). A name
// or offset that does not fit the record is message 128 and ends the record;
// the names before it stay defined and the pass goes on. An offset beyond
// the end of the base segment (its end itself is fine: a label behind the
// last byte) would put the symbol outside its image: message 159, and the
// pass fails.
int handle_pubdef(ObjectState& st, const Record& r, RecordCursor body, uint32_t scope) {
  ObjectModule& m = r.module;
  uint16_t group_index, segment_index;  // the group is read and not used
  if (!body.take_index(group_index) || !body.take_index(segment_index)) return refuse_truncated(st, r);
  if (segment_index == 0 && !body.skip(2)) return refuse_truncated(st, r);  // base frame
  Segment* seg = nullptr;
  if (segment_index != 0) {
    seg = segment_at(m, segment_index);
    if (!seg) return refuse_index(st, r, "segment", segment_index);
  }
  SymbolKey keys[kLookAhead];
  size_t ready = 0;
  for (size_t k = 0; !body.done(); ++k) {
    if (k % kLookAhead == 0) ready = prefetch_names(st, body, true, r.wide, scope, keys);
    std::string_view name;
    uint32_t offset;
    if (*body.here() == 0 || !body.take_name(name) || !body.take_offset(r.wide, offset)) {
      report_message(st, Severity::Error, 7, kMsgInvalidPublicName, place(r));
      return 0;
    }
    uint16_t type_index;  // read and not used
    if (!body.take_index(type_index)) return refuse_truncated(st, r);
    if (seg && offset > seg->length) {
      std::string public_name(name);
      report_message(st, Severity::Error, 159, kMsgPublicPastSegment, public_name, offset, *seg->name, seg->length,
                     place(r));
      return -1;
    }
    const SymbolKey key = k % kLookAhead < ready ? keys[k % kLookAhead] : symbol_key(st, name, scope);
    Symbol* s = find_symbol(st, key, scope);
    if (s && s->state != kSymbolReferenced) {
      report_duplicate_public(st, r, name, *s);
      continue;
    }
    if (!s) s = add_symbol(st, name, scope, key);
    s->segment = seg;
    s->value = offset;
    s->state = kSymbolDefined;
    s->module = &m;
    // Matched only under the NAMELEN limit? Not when both names are their
    // keys: the keys are the same.
    if (!(s->name_is_key && key.key.size() == name.size()) && name != s->name) {
      link_charge(st, name.size());
      st.tables.names_as_defined.insert_or_assign(s, std::string(name));
    }
  }
  return 0;
}

// The record buffer grows to the body length of a longer record; the old
// buffer's charge is given back once the new one is charged.
void fit_record_buffer(ObjectState& st, size_t length) {
  std::vector<uint8_t>& buffer = st.pass1.record;
  if (buffer.size() >= length) return;
  size_t old = buffer.size();
  link_charge(st, length);
  std::vector<uint8_t> grown(length);
  buffer.swap(grown);
  link_uncharge(st, old);
}

void release_record_buffer(ObjectState& st) {
  link_uncharge(st, st.pass1.record.size());
  std::vector<uint8_t>().swap(st.pass1.record);
}

enum class Step { Next, ModuleEnd, Fail };

// Reads and handles the module's next record.
Step read_record(ObjectState& st, ObjectModule& m, ModuleRecordWalk& walk) {
  Pass1State& p = st.pass1;
  OmfRecord record;
  if (!walk.next(record)) return Step::Fail;
  const OmfRecordHeader& header = record.header;
  const uint8_t type = header.type;
  if (record.offset == 0 && type == omflib::kLibraryHeader) {
    report_message(st, Severity::Error, 162, kMsgInputIsLibrary, m.file_name);
    return Step::Fail;
  }
  const uint16_t body_length = static_cast<uint16_t>(header.body_length());
  const OmfRecordType* known = record.known;
  // A wide type makes its module a 386 module from here on.
  if (omf_type_is_wide(known)) p.state_386 = State386::k386Module;
  p.wide = record.wide;

  Step step = Step::Next;
  switch (type) {
    case omf::MODEND: case omf::MODEND32:
      if (p.state_386 != State386::k386Module) {
        report_message(st, Severity::Error, 21, kMsgNot386Module, m.file_name);
        return Step::Fail;
      }
      step = Step::ModuleEnd;
      break;
    case omf::THEADR: case omf::COMENT: case omf::EXTDEF: case omf::PUBDEF: case omf::PUBDEF32: case omf::LNAMES:
    case omf::SEGDEF: case omf::SEGDEF32: case omf::GRPDEF: case omf::COMDEF: case omf::LEXTDEF: case omf::LEXTDEF32:
    case omf::LPUBDEF: case omf::LPUBDEF32: case omf::LCOMDEF: case omf::ALIAS: {
      fit_record_buffer(st, body_length);
      const uint8_t* bytes = walk.body(record, p.record.data());
      if (!bytes) return Step::Fail;
      Record r{m, type, known->name, record.checksum_offset(), p.wide};
      RecordCursor body(bytes, body_length);
      int result = 0;
      switch (type) {
        case omf::THEADR: result = handle_theadr(st, r, body); break;
        case omf::COMENT: result = handle_coment(st, r, body); break;
        case omf::EXTDEF: result = handle_extdef(st, r, body, 0); break;
        case omf::LEXTDEF: case omf::LEXTDEF32: result = handle_extdef(st, r, body, local_scope(m)); break;
        case omf::PUBDEF: case omf::PUBDEF32: result = handle_pubdef(st, r, body, 0); break;
        case omf::LPUBDEF: case omf::LPUBDEF32: result = handle_pubdef(st, r, body, local_scope(m)); break;
        case omf::LNAMES: result = handle_lnames(st, r, body); break;
        case omf::SEGDEF: case omf::SEGDEF32: result = handle_segdef(st, r, body); break;
        case omf::GRPDEF: result = handle_grpdef(st, r, body); break;
        case omf::COMDEF: result = handle_comdef(st, r, body, 0); break;
        case omf::LCOMDEF: result = handle_comdef(st, r, body, local_scope(m)); break;
        case omf::ALIAS: result = handle_alias(st, r, body); break;
      }
      if (result != 0) return Step::Fail;
      break;
    }
    default:
      if (!known)
        report_message(st, Severity::Error, 4, kMsgUnknownRecordType, type, m.place(record.offset));
      break;  // a known record pass 1 does not need: its body is stepped over
  }
  walk.step_over(record);  // skipped bodies are never read
  return step;
}

int fail_pass1(ObjectState& st) {
  release_record_buffer(st);
  close_object_file(st);
  stop_read_ahead(st);
  return -1;
}

int read_all_modules(ObjectState& st) {
  st.reader.pass = 1;
  // Under a memory budget the cached blocks are what the allocator gives
  // back first; without one, nothing is cached (see ReaderState).
  st.reader.keep_blocks = st.run.memory_budget != 0;
  if (!st.reader.keep_blocks) start_read_ahead(st, st.settings.input_modules);
  fit_record_buffer(st, 2048);
  for (ObjectModule* m = st.settings.input_modules; m; m = m->next)
    if (read_module_pass1(st, *m) != 0) return fail_pass1(st);
  close_object_file(st);
  stop_read_ahead(st);
  // The library members join the modules after the last INPUT module.
  if (search_libraries(st) != 0) return fail_pass1(st);
  // Then communal names get their room, and what is still not defined may
  // take its weak default or alias substitute.
  allocate_communals(st);
  bind_substitutes(st);
  release_record_buffer(st);
  close_object_file(st);
  return 0;
}

}  // namespace

int read_module_pass1(ObjectState& st, ObjectModule& m) {
  m.is_386 = 0;
  // The module's externals are gathered in the buffer that earlier modules
  // grew.
  if (m.externals.empty()) m.externals.swap(st.pass1.externals);
  show_progress_mark(st);
  if (open_object_file(st, m) != 0) return -1;
  st.pass1.state_386 = State386::kNoTheadr;
  ModuleRecordWalk walk(st, m);
  for (;;) {
    Step step = read_record(st, m, walk);
    if (step == Step::Fail) return -1;
    if (step == Step::ModuleEnd) break;  // whatever follows MODEND is not read
  }
  // The external table is complete: it keeps exactly its entries, and the
  // grown buffer serves the next module.
  std::vector<Symbol*>& grown = st.pass1.externals;
  grown.swap(m.externals);
  m.externals.assign(grown.begin(), grown.end());
  grown.clear();
  return 0;
}

int link_pass1(ObjectState& st) {
  try {
    return read_all_modules(st);
  } catch (const std::bad_alloc&) {
    // The system refused memory that the budget allowed: as fatal as an
    // exhausted budget, reported with the size of the latest request.
    report_message(st, Severity::Fatal, 2, kMsgOutOfMemory, st.reader.last_charge, "NALLOC1");
    return -1;
  }
}

void show_progress_mark(ObjectState& st) {
  if (!st.settings.verbose) return;
  console_printf(st, "%c\r", st.run.progress_mark);
  st.run.progress_mark = static_cast<char>(0x8B - st.run.progress_mark);
}

void close_pass1(ObjectState& st) {
  define_end_symbols(st);
  layout_segments(st);
  check_groups(st);
  resolve_externals(st);
}

}  // namespace doriduz
