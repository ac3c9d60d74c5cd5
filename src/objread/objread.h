// Object input: the block cache of the object files, the link allocator,
// the link tables, pass 1, the layout and the binding of externals.
// Reads settings (input_modules, NAMELEN, imports, verbose); writes reader,
// tables, pass1, and each ObjectModule's tables.
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

#include "objread/omf_record.h"
#include "objread/tables.h"

namespace doriduz {

// --- block cache -----------------------------------------------------------
// At most one object file is open. Under a memory budget, blocks read in
// pass 1 stay cached in their module's list until pass 2 has read past them
// (or memory runs short); without a budget pass 1 caches nothing and pass 2
// reads the files again.
int init_object_reader(ObjectState& st);
// Opens the module's file along its search path (which becomes the directory
// where it was found) and makes it current at position 0. The first open
// measures the file: 0 bytes is ERROR 0 (message 135), more than 65,535
// blocks ERROR 154; both return -1. A missing file is FATAL 9. A later open
// that finds another file, or this one changed (device, inode, size or
// modification time), is FATAL 3 (message 160).
int open_object_file(ObjectState& st, ObjectModule& module);
void close_object_file(ObjectState& st);
// Makes the module current at position 0 without opening its file (pass 2).
void select_object_module(ObjectState& st, ObjectModule& module);
// Copies `count` bytes at the current module's read position and advances it.
// A read that reaches past the end of the file reads nothing: ERROR 153, -1.
int read_object_bytes(ObjectState& st, void* destination, uint32_t count);

// Without a memory budget: a reader thread reads the files of every module
// from `first` on ahead of the pass (see ReadAhead); stopping it closes what
// it read and nobody took. Nothing observable changes; where the thread
// cannot be started there is none, and the passes read every file. With
// `external_targets` (pass 2, once the externals are bound) it also copies
// each module's external targets; take_external_targets() hands them over.
void start_read_ahead(ObjectState& st, ObjectModule* first, bool external_targets = false);
void stop_read_ahead(ObjectState& st);

// The `count` bytes at the read position, advancing past them: in place in
// the module's whole file when the pass reads whole files (valid until the
// next module is opened or selected), else copied into `copy` by
// read_object_bytes. nullptr when that fails (reported there).
const uint8_t* take_object_bytes(ObjectState& st, void* copy, uint32_t count);

// The external targets of the module, in external index order: as the
// reader thread copied them when it did, else copied now.
void take_external_targets(ObjectState& st, const ObjectModule& module, std::vector<ExternalTarget>& out);
// The copy itself, from the module's external symbols.
void copy_external_targets(const std::vector<Symbol*>& externals, std::vector<ExternalTarget>& out);

// Makes a library member (member_bytes set, `length` bytes) a module the
// reader serves from memory.
void open_member(ObjectState& st, ObjectModule& member, uint32_t length);

// Reads the three bytes of a record header at the read position (the type
// byte, then the length) and advances past them; -1 as read_object_bytes.
int read_record_header(ObjectState& st, OmfRecordHeader& header);

// The walk over the current module's records that both passes make through
// the block cache, from the module's first record. next() reads the header
// at the walk's offset, checks it and settles its width (module_is_386 is
// read at each record: pass 1 learns it as it goes); a record that fails a
// check is reported (messages 152 and 153), and next() returns false then,
// as when a read fails (reported by the reader). body() reads the body into
// `buffer` (or gives it in place, see take_object_bytes); step_over() moves
// the read position past the checksum byte, and past a body not read.
class ModuleRecordWalk {
 public:
  ModuleRecordWalk(ObjectState& st, ObjectModule& m) : st_(st), m_(m), walk_(m.file_size) {}

  bool next(OmfRecord& record);
  const uint8_t* body(OmfRecord& record, void* buffer);
  void step_over(const OmfRecord& record) { m_.read_position = record.next_offset(); }
  uint32_t offset() const { return walk_.offset(); }

 private:
  ObjectState& st_;
  ObjectModule& m_;
  OmfRecordWalk walk_;
};

// The import that the walk of the import list, in its order, would bind a
// symbol name to: the first whose name after its prefix matches under the
// NAMELEN limit.
class ImportIndex {
 public:
  explicit ImportIndex(ObjectState& st) : limit_(st.settings.name_length_limit) {
    for (ImportItem* item = st.settings.imports; item; item = item->next) {
      std::string_view name = item->name;
      name.remove_prefix(std::min<size_t>(item->prefix_length, name.size()));
      by_key_.emplace(key(name), item);  // emplace keeps the first one
    }
  }
  ImportItem* find(std::string_view name) const {
    auto it = by_key_.find(key(name));
    return it == by_key_.end() ? nullptr : it->second;
  }

 private:
  std::string_view key(std::string_view name) const {
    return match_key(name, limit_);
  }
  int32_t limit_;
  NameMap<ImportItem*> by_key_;
};


// Lends the reader's shared block buffer (4096 bytes) as scratch space: it
// then holds no block, and the reader fetches its block again when it next
// needs it. nullptr before the reader has made the buffer. Valid until the
// next call into the reader or the link allocator.
uint8_t* borrow_staging_block(ObjectState& st);

// Largest object file whose blocks can be numbered (65,535 blocks).
constexpr uint64_t kMaxObjectFileSize = 65535ull * 4096;

// --- link allocator ---------------------------------------------------------
// Every record of the link tables and of pass 2 is charged against the run's
// memory budget (run.memory_budget, 0: none). When a charge does not fit, the
// cascade releases cached object blocks: earlier modules' first, the current
// module's only after them (and in pass 1 never a later module's), in pass 2
// once calls run.flush_images_hook and then takes later modules' blocks too;
// when nothing more can be freed it is FATAL 2, "NALLOC1". link_charge_quiet
// only releases blocks of modules before the current one and reports nothing.
// A charge may replace reader.shared (a released block of the current module
// moves into an empty shared buffer): never hold its address across a charge.
void link_charge_within_budget(ObjectState& st, size_t bytes);
inline void link_charge(ObjectState& st, size_t bytes) {
  if (st.run.memory_budget == 0) {  // nothing can be refused: only counted
    st.reader.last_charge = bytes;
    st.run.memory_used += bytes;
    return;
  }
  link_charge_within_budget(st, bytes);
}
bool link_charge_quiet(ObjectState& st, size_t bytes);
void link_uncharge(ObjectState& st, size_t bytes);

// --- link tables ------------------------------------------------------------
// Symbol lookup under the NAMELEN limit: the symbol the walk of the symbol
// list from its newest entry would find; nullptr if none.
Symbol* find_symbol(ObjectState& st, std::string_view name, uint32_t scope);
// A name's key and its hash in a scope, worked out once for a look-up and,
// when the name is new, for adding it.
struct SymbolKey {
  std::string_view key;
  uint32_t hash;  // left unset until symbol_key works it out: batches of keys cost no clearing
};
SymbolKey symbol_key(const ObjectState& st, std::string_view name, uint32_t scope);
Symbol* find_symbol(ObjectState& st, const SymbolKey& key, uint32_t scope);
// A hint before the look-ups of a record's names: works out their keys and
// starts fetching the index slots the look-ups will probe, so that the
// memory waits overlap. With `defining` (PUBDEF names, whose symbols the
// look-ups then change) the symbols found are fetched too. Changes nothing.
void prefetch_symbols(ObjectState& st, const std::string_view* names, SymbolKey* keys, size_t count, uint32_t scope,
                      bool defining = false);
// True when every symbol of the store is in the symbol index, as add_symbol
// makes them; tables built by hand (tests) may hold symbols it never saw,
// and look-ups that must see those walk the symbol list instead.
bool symbol_index_complete(const ObjectState& st);
// Gives the symbol index's memory back once no name is looked up any more
// (the tables stay; look-ups from then on walk the symbol list).
void release_symbol_index(ObjectState& st);
// The global symbol whose name equals `name` exactly (no NAMELEN), if any.
Symbol* find_global_exact(ObjectState& st, std::string_view name);
// The group of exactly this name, if any.
Group* find_group(ObjectState& st, std::string_view name);

// Building the tables (pass 1 does it from the records; tests may directly).
// A new symbol in front of the symbol list (the caller found none).
Symbol* add_symbol(ObjectState& st, std::string_view name, uint32_t scope);
Symbol* add_symbol(ObjectState& st, std::string_view name, uint32_t scope, const SymbolKey& key);
// A new segment of the module, placed in layout order: after the last
// segment of its class (a new class goes last), a public one right after the
// run of earlier public segments of its name, class and combine code, whose
// first segment takes the stricter alignment. Appended to the module's table.
Segment* add_segment(ObjectState& st, ObjectModule& module, uint8_t attributes, uint32_t length,
                     const std::string* name, const std::string* class_name);
// A segment the linker itself makes (no module's table holds it), placed in
// layout order after the last segment of its class; `module` is the one its
// messages name.
Segment* add_made_segment(ObjectState& st, ObjectModule& module, uint8_t attributes, uint32_t length,
                          const std::string* name, const std::string* class_name);
// Combine code of a stack segment: it joins the run of stack segments of its
// name and class, as public segments join theirs.
constexpr uint8_t kCombineStack = 5;
// A new group in front of the group list; members are added once each.
Group* add_group(ObjectState& st, const std::string* name);
void add_group_member(ObjectState& st, Group& group, Segment* segment);

// Entries of a module's tables by OMF index (counted from 1); nullptr when
// the index is 0 or beyond the table.
const std::string* name_at(const ObjectModule& module, uint16_t index);
Segment* segment_at(const ObjectModule& module, uint16_t index);
Group* group_at(const ObjectModule& module, uint16_t index);
Symbol* external_at(const ObjectModule& module, uint16_t index);

// --- pass 1 -----------------------------------------------------------------
// With VERBOSE, the mark that turns once per module read (pass 1 and pass 2):
// "\" and "/" in turn, each followed by a carriage return.
void show_progress_mark(ObjectState& st);

// Pass 1 on one module: its records read into the link tables, to its
// MODEND. 0, or -1 when it failed (reported).
int read_module_pass1(ObjectState& st, ObjectModule& m);

// The library search, once the INPUT modules are read: each global name
// still referenced, not defined and not imported is looked up in the
// libraries (LIBRARY's in order, then, while names stay unfound, the
// default libraries that object files name); the member that defines it is
// appended to the modules and read by pass 1, and may want further names.
// 0, or -1 when it failed (reported).
int search_libraries(ObjectState& st);

// What compilers and assemblers add to the basic records, as pass 1 reads
// them. A communal name of `size` bytes declared by `module` (the largest
// declaration counts).
void declare_communal(ObjectState& st, Symbol& symbol, uint32_t size, ObjectModule& module);
// A weak or lazy default, or an alias substitute, for `symbol`: the first
// declaration counts.
void declare_substitute(ObjectState& st, Symbol& symbol, Symbol& target, LinkTables::SubstituteKind kind);
// An ALIAS record's pair: the first record that names an alias counts.
void declare_alias(ObjectState& st, std::string_view alias, std::string_view substitute);
// An export definition comment: exported as if EXPORT named it; a name the
// definition file exports already is not added again.
void declare_comment_export(ObjectState& st, std::string_view exported, std::string_view internal);
// For the library search, when an alias name is in no library: its
// substitute, made now as a referenced name so that the search looks for
// it; nullptr when `symbol` is no alias or its substitute has a symbol
// already (a module referenced or defined it, so it is looked for anyway).
Symbol* make_alias_substitute(ObjectState& st, const Symbol& symbol);
// After the library search: every communal name that no public defines gets
// room in a segment of uninitialised data, COMMUNAL of class BSS in DGROUP.
void allocate_communals(ObjectState& st);
// Then every global name still not defined, and not imported by the
// definition file, takes the definition or import of its default or
// substitute, through chains of them, when that has one.
void bind_substitutes(ObjectState& st);

// Reads every module's records into the link tables. 0, or -1 when pass 1
// failed (reported); then close_pass1.
int link_pass1(ObjectState& st);
// The closing steps of pass 1, in their fixed order, for a run that writes
// no module header: define_end_symbols, layout_segments, check_groups and
// resolve_externals. The linker's run calls them one by one and lays out
// the header between the layout and the checks.
void close_pass1(ObjectState& st);
void define_end_symbols(ObjectState& st);
// Places every non-debug segment in its image; FATAL 156 when an image would
// pass 4 GB.
void layout_segments(ObjectState& st);
void check_groups(ObjectState& st);
// `unresolved`, when given, is called right after each "Unresolved
// external" message with its symbol (the driver names who refers to it).
void resolve_externals(ObjectState& st, const std::function<void(const Symbol&)>& unresolved = {});

}  // namespace doriduz
