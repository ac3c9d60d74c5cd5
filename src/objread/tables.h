// The object reader's part of the link state: the block cache of the object
// files, the link tables (segments, groups, symbols, layout) and the
// per-record state of pass 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "deffile/settings.h"
#include "common/chunked_store.h"
#include "common/keyed_hash.h"
#include "common/names.h"
#include "objread/external_target.h"
#include "objread/read_ahead.h"
#include "objread/symbol_index.h"
#include "omflib/library.h"

namespace doriduz {

// In which image a thing lies: segments (their code flag), groups, symbols,
// fixup places and fixup targets all use it.
enum FrameKind : uint8_t {
  kFrameData = 0,
  kFrameCode = 1,
  kFrameImported = 2,
  kFrameAbsolute = 3,
  kFrameNone = 0xFF,
};

// One 4096-byte block of an object file, cached from pass 1 to pass 2.
struct BlockBuffer {
  uint16_t block_number = 0xFFFF;  // 0xFFFF: holds no block
  BlockBuffer* next = nullptr;     // older block of the same module's cache list
  BlockBuffer* prev = nullptr;     // newer one, so pass 2 unlinks in constant time
  uint8_t data[4096] = {};
};

struct DataChunk;

struct Segment {
  uint8_t attributes = 0;  // bits 7-5 alignment, 4-2 combine, 1 big, 0 use32
  uint8_t code_flag = kFrameData;  // a FrameKind, kFrameCode for class "CODE" (8 bits, set as a number by tests)
  uint32_t address = 0;
  uint32_t length = 0;
  uint32_t layout_ordinal = 0;  // its place in layout order, from pass 2's start
  const std::string* name = nullptr;        // in the module's name table
  const std::string* class_name = nullptr;  // likewise
  DataChunk* first_chunk = nullptr;
  DataChunk* last_chunk = nullptr;
  Segment* next = nullptr;  // layout order
  Segment* prev = nullptr;
  uint8_t debug_flag = 0;  // $$TYPES/DEBTYP or $$SYMBOLS/DEBSYM
  ObjectModule* module = nullptr;
};

struct Group {
  Group* next = nullptr;  // newest first
  std::vector<Segment*> members;
  std::unordered_set<const Segment*> member_index;
  const std::string* name = nullptr;
  uint8_t frame_kind = kFrameNone;
};

// What the link knows of a symbol (Symbol::state). Plain 8-bit constants
// rather than an enum: hand-built links in the tests set and compare the
// state as a number, and an ExternalTarget carries a copy of it.
inline constexpr uint8_t kSymbolReferenced = 0;  // referenced only, not (yet) defined
inline constexpr uint8_t kSymbolDefined = 1;     // defined by a PUBDEF or the layout
inline constexpr uint8_t kSymbolImported = 2;    // bound to an import

// What else the records said of a symbol (Symbol::roles, bits).
inline constexpr uint8_t kSymbolCommunal = 1;       // a COMDEF or LCOMDEF declared it
inline constexpr uint8_t kSymbolWeak = 2;           // a weak external: the library search passes it over
inline constexpr uint8_t kSymbolHasSubstitute = 4;  // a weak or lazy default, or an alias, may stand in for it

// Scope of a symbol: 0 for the global names of PUBDEF and EXTDEF; for the
// local names of LPUBDEF and LEXTDEF the defining module's number plus one,
// so that even the first module's locals stay apart from the global names
// and every "scope 0 is global" test holds.
inline uint32_t local_scope(const ObjectModule& module) { return uint32_t{module.module_number} + 1; }

// The fields a look-up compares (name, scope) and those a fixup reads
// (value, state, frame kind) come first, close together.
// 16-byte aligned: the symbol index keeps a symbol's address divided by 16.
// A cache line long: in the symbol store, whose chunks start a line, each
// symbol is one line to fetch.
struct alignas(16) Symbol {
  Symbol* next = nullptr;  // older
  SymbolName name;
  uint32_t scope = 0;  // 0 global, else local_scope() of its module
  uint32_t value = 0;
  uint8_t state = kSymbolReferenced;
  uint8_t frame_kind = 0;
  // The whole name is its key (no NUL, within the NAMELEN limit), so a name
  // with the same key that is its own key too is this very name.
  bool name_is_key = false;
  uint8_t roles = 0;  // kSymbolCommunal, kSymbolWeak, kSymbolHasSubstitute
  // The hash of its scope and key in the symbol index, kept so that a
  // growing index enters the symbol again without hashing its name.
  uint32_t index_hash = 0;
  Segment* segment = nullptr;
  ImportItem* import = nullptr;
  ObjectModule* module = nullptr;
};
static_assert(sizeof(Symbol) == 64, "a symbol is one cache line of the symbol store");

// Reader state of the block cache.
struct ReaderState {
  int fd = -1;
  ObjectModule* current = nullptr;
  BlockBuffer* shared = nullptr;  // owned; released with the ObjectState
  int pass = 0;  // 0 before pass 1, 1 in pass 1, 2 from pass 2 on
  // Pass 1 keeps the blocks it reads for pass 2. Without a memory budget it
  // keeps none (link_pass1 decides): pass 2 reads the files again, from the
  // system's file cache, which costs less than holding every block.
  bool keep_blocks = true;
  // While no blocks are kept, the current module's file is read whole, in
  // one read, into this buffer (outside the budget, like the shared buffer).
  std::vector<uint8_t> whole_file;
  const ObjectModule* whole_file_of = nullptr;  // whose bytes it holds; null: none
  // While no blocks are kept, a reader thread opens and reads the next files
  // ahead of the pass (null: none); `ahead` is what it found for the module
  // taken last (`ahead_of`), whose bytes then wait in whole_file.
  std::unique_ptr<ReadAhead> read_ahead;
  AheadFile ahead;
  const ObjectModule* ahead_of = nullptr;
  // The module whose bytes in whole_file the reader also hashed the names
  // of (`ahead.name_hashes`), and the first of those not yet passed.
  const ObjectModule* name_hashes_of = nullptr;
  size_t next_name_hash = 0;
  // In pass 2 the reader also copies each module's external targets (the
  // symbols no longer change then): `ahead.targets` holds those of this
  // module until its first FIXUPP takes them.
  const ObjectModule* ahead_targets_of = nullptr;
  // The reader closed the current module's file: what closing it returned
  // is reported when the pass closes the module.
  bool close_owed = false;
  int owed_close_result = 0;
  // Where the search for a block to give back starts: every module in front
  // of it has given up all its blocks and can never cache one again (null:
  // the first module).
  ObjectModule** release_start = nullptr;
  size_t last_charge = 0;  // bytes of the latest link_charge, for the report of a refused allocation
};

// Index keys beside the lists. Views point into the modules' name tables,
// which never move.
// A run of public segments that join each other: same class, name and
// combine code.
struct SegmentRunKey {
  std::string_view class_name;
  std::string_view name;
  uint8_t combine;
  bool operator==(const SegmentRunKey&) const = default;
};
struct SegmentRunKeyHash {
  size_t operator()(const SegmentRunKey& k) const {
    return keyed_hash(k.name, keyed_hash(k.class_name) ^ k.combine);
  }
};
struct SegmentRun {
  Segment* first;  // its alignment is raised for the whole run
  Segment* last;   // the next segment of the run goes right after it
};

// The link tables, filled by pass 1 and fixed by the layout.
struct LinkTables {
  Segment* first_segment = nullptr;
  Segment* last_segment = nullptr;
  Group* groups = nullptr;
  Symbol* first_symbol = nullptr;  // newest
  Symbol* last_symbol = nullptr;   // oldest
  uint32_t code_image_size = 0;
  uint32_t data_image_size = 0;
  Segment* end_of_data_segment = nullptr;
  uint32_t end_of_data_offset = 0;

  std::deque<Segment> segment_store;
  std::deque<Group> group_store;
  ChunkedStore<Symbol> symbol_store;
  // The name as a PUBDEF wrote it, for the few symbols whose definition
  // matched them only under the NAMELEN limit.
  std::unordered_map<const Symbol*, std::string> names_as_defined;
  // Beside the lists: symbols by scope and name cut to the NAMELEN limit,
  // groups by exact name, the last segment of each class (a class's segments
  // lie together in layout order) and the runs of public segments.
  SymbolIndex symbol_index;
  bool symbol_index_released = false;  // given back after pass 1: look-ups walk the list
  NameMap<Group*> group_index;
  NameMap<Segment*> class_last;
  std::unordered_map<SegmentRunKey, SegmentRun, SegmentRunKeyHash> segment_runs;

  // Communal names in the order first declared, each with the largest size
  // any module declared and the first module that declared that size.
  struct Communal {
    Symbol* symbol;
    uint64_t size;
    ObjectModule* module;
  };
  std::vector<Communal> communals;
  std::unordered_map<const Symbol*, size_t> communal_index;  // into communals
  // Names that may stand in for a symbol nothing defines: the defaults of
  // weak and lazy externals (the first comment that names a symbol counts)
  // and the substitutes of ALIAS records, in the order the records came.
  enum class SubstituteKind : uint8_t { kWeak, kLazy, kAlias };
  struct Substitute {
    Symbol* symbol;
    Symbol* target;
    SubstituteKind kind;
  };
  std::vector<Substitute> substitutes;
  std::unordered_map<const Symbol*, size_t> substitute_index;  // into substitutes
  // ALIAS records in their order, each alias name once (the first record
  // naming it counts), and an index by alias name.
  struct AliasName {
    std::string name;
    std::string substitute;
  };
  std::deque<AliasName> aliases;
  NameMap<const AliasName*> alias_index;
  // Names of the segment and group the linker makes for communal names.
  std::deque<std::string> made_names;
};

// How far pass 1 has found the current module to be a 386 module.
enum class State386 : uint8_t {
  kNoTheadr = 0,    // no THEADR read yet
  kTheadrRead = 1,  // THEADR read: an "80386" comment may follow
  k386Module = 2,   // a 386 module: the comment, a 32-bit record or a use32 segment
};

struct Pass1State {
  State386 state_386 = State386::kNoTheadr;
  bool wide = false;      // the record carries 32-bit fields
  std::vector<uint8_t> record;  // grows to the longest body
  std::vector<Symbol*> externals;  // a module's externals while it is read; empty between modules
};

// A library being searched: the whole file, read once and held for the run
// (its members are read from it in both passes, never opened as files).
struct LibraryFile {
  std::string file_name;    // as named, ".LIB" added
  std::string search_path;  // the folder it was found in
  std::vector<uint8_t> bytes;
  omflib::LibraryHeader header;
  std::unordered_map<uint16_t, ObjectModule*> members;  // linked members by page
};

// A member the search linked, and the name it was linked for (map file).
struct LinkedMember {
  const LibraryFile* library;
  const ObjectModule* module;
  std::string wanted;
};

// The library search after pass 1 has read the INPUT modules.
struct LibrarySearchState {
  std::deque<LibraryFile> libraries;  // LIBRARY's in order, then the default libraries
  std::vector<LinkedMember> linked;   // in the order they were linked
  // The libraries the object files' comments name, in the order first
  // named (".LIB" added), each once.
  std::vector<std::string> default_libraries;
  NameSet default_library_keys;  // upper-cased names of default_libraries
};

struct ObjectState : DefState {
  ObjectState();
  ~ObjectState();

  ReaderState reader;
  LinkTables tables;
  Pass1State pass1;
  LibrarySearchState library_search;
};

}  // namespace doriduz
