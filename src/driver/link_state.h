// The one record of a link run. Every phase takes a LinkState& and reads and
// writes its own group of fields; nothing lives in globals or statics, so a
// whole link can be run in-process (tests do) and a second link starts clean.
//
// Field groups, by owner:
//   run       driver/    counters, pending status, console, memory budget
//   settings  deffile/   what the definition file asked for, and its lists
//   reader    objread/   the block cache of the object files
//   tables    objread/   modules' tables, segments, groups, symbols, layout
//   pass1     objread/   per-record state of pass 1
//   pass2     fixup/     data chunks, threads, relocation list
//   out       modwrite/  the output writer and its write-behind window
//   header    modwrite/  the module header image and the block positions
//
// Lists are singly (symbols: doubly) linked and keep the orders the module
// file and the map file show: most run newest first. Where a lookup would
// have to walk a list, an index sits beside it and gives the same answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "objread/symbol_index.h"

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

// ---------------------------------------------------------------------------
// Definition file lists and settings (deffile/)

// One place in an image that refers to an imported symbol; newest first.
struct ImportFixup {
  ImportFixup* next = nullptr;
  uint32_t place_offset = 0;
  uint8_t absolute = 0;    // 1 segment-relative 32-bit, 0 self-relative
  uint8_t place_kind = 0;  // 1 code image, 0 data image
};

struct ImportItem {
  std::string name;  // with "PREFIX@" in front when given under a prefix
  ImportFixup* fixup_places = nullptr;
  ImportItem* next = nullptr;
  uint8_t prefix_length = 0;  // characters of name taken by prefix and "@"
};

struct Symbol;

struct ExportItem {
  std::string name;
  Symbol* symbol = nullptr;  // bound by the export table writer
  ExportItem* next = nullptr;
  uint8_t prefix_length = 0;
};

struct ModuleDependency {
  std::string name;
  ModuleDependency* next = nullptr;
};

struct HiddenSymbol {
  HiddenSymbol* next = nullptr;
  std::string name;
};

// An include (@) file read by IMPORT or EXPORT, for the map file.
struct ListFile {
  ListFile* next = nullptr;
  std::string path_and_name;  // directory where found, then the name
};

struct StampedDataItem {
  StampedDataItem* next = nullptr;
  uint32_t block_position = 0;  // of its StampBlock in the module header
  uint32_t block_length = 16;
  uint32_t data_offset = 0;
  uint32_t data_length = 0;
  char stamp[8] = {};  // padded with blanks, no terminator
  std::string file_name;
  std::string search_path;  // path at the command; later the directory found
};

struct ObjectModule;

// Sets of names looked up by string_view without building a string.
struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

// Everything the definition file sets. Defaults are the values of a run
// without any command, except the date, which the driver sets to today.
struct LinkSettings {
  std::string output_name;
  uint32_t module_type = 0;
  uint32_t module_flags = 0;
  uint8_t description_length = 0;
  std::string description;  // up to 127 characters
  std::string screen_name;  // up to 71
  std::string thread_name;  // up to 17
  std::string copyright;    // up to 253
  uint32_t version_major = 0, version_minor = 0, version_revision = 0;
  uint32_t date_year = 0, date_month = 0, date_day = 0;
  uint32_t stack_size = 8192;
  std::string start_name, exit_name, check_name;
  bool map_requested = false;
  bool full_map = false;
  std::string map_name;
  bool debug_records = false;
  bool verbose = false;
  int32_t name_length_limit = 32767;  // 32767: no NAMELEN given yet
  uint32_t code_start_offset = 0, data_start_offset = 0;
  std::string search_path;  // PATH entries separated by ";", upper-cased; empty: none
  std::string custom_file, custom_search_path;
  std::string message_file, message_search_path;
  std::string help_file, help_search_path;
  std::string sharelib_file, sharelib_search_path;
  std::string xdc_file, xdc_search_path;
  bool hidesym_given = false;
  StampedDataItem* stamped_data = nullptr;  // newest first
  std::string import_prefix, export_prefix;

  // The lists. Input modules keep INPUT order; the others run newest first.
  ObjectModule* input_modules = nullptr;
  ObjectModule* last_input_module = nullptr;
  uint16_t input_module_count = 0;
  ImportItem* imports = nullptr;
  ExportItem* exports = nullptr;
  ModuleDependency* dependencies = nullptr;
  HiddenSymbol* hidden_symbols = nullptr;
  ListFile* import_list_files = nullptr;
  ListFile* export_list_files = nullptr;

  // Owners of the list records (the lists above link into them).
  std::deque<ObjectModule> module_store;
  std::deque<ImportItem> import_store;
  std::deque<ExportItem> export_store;
  std::deque<ModuleDependency> dependency_store;
  std::deque<HiddenSymbol> hidden_store;
  std::deque<ListFile> list_file_store;
  std::deque<StampedDataItem> stamped_store;
  NameSet hidden_index;  // beside hidden_symbols: the exact names
  // Beside imports and exports, for the repeated-name test: name_key of each
  // full name under name_key_limit; rebuilt when NAMELEN changes the limit.
  NameSet import_name_keys, export_name_keys;
  int32_t name_key_limit = 32767;
};

// ---------------------------------------------------------------------------
// Object files and link tables (objread/)

// One 4096-byte block of an object file, cached from pass 1 to pass 2.
struct BlockBuffer {
  uint16_t block_number = 0xFFFF;  // 0xFFFF: holds no block
  BlockBuffer* next = nullptr;     // older block of the same module's cache list
  BlockBuffer* prev = nullptr;     // newer one, so pass 2 unlinks in constant time
  uint8_t data[4096] = {};
};

struct DataChunk;
struct Segment;
struct Group;

struct ObjectModule {
  std::string file_name;    // upper-cased, ".OBJ" added when it had none
  std::string search_path;  // path at INPUT; the directory found once opened
  std::string module_name;  // from THEADR; empty until one is read
  uint32_t read_position = 0;
  bool has_bitmap = false;           // opened before: size known
  std::vector<uint8_t> block_bitmap;  // bit n set while block n is cached
  BlockBuffer* cache_list = nullptr;  // most recently read first
  std::vector<BlockBuffer*> cached_blocks;  // beside the list: block n, or null
  uint32_t file_size = 0;
  std::deque<std::string> names;   // LNAMES, index k is entry k - 1
  std::vector<Segment*> segments;  // SEGDEF order
  std::vector<Group*> groups;      // GRPDEF order
  std::vector<Symbol*> externals;  // EXTDEF/LEXTDEF names in order
  ObjectModule* next = nullptr;
  uint8_t is_386 = 0;  // carries the "80386" comment
  uint16_t module_number = 0;
};

struct Segment {
  uint8_t attributes = 0;  // bits 7-5 alignment, 4-2 combine, 1 big, 0 use32
  uint8_t code_flag = 0;   // class "CODE": its FrameKind
  uint32_t address = 0;
  uint32_t length = 0;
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

// Scope of a symbol: 0 for the global names of PUBDEF and EXTDEF; for the
// local names of LPUBDEF and LEXTDEF the defining module's number plus one,
// so that even the first module's locals stay apart from the global names
// and every "scope 0 is global" test holds.
inline uint32_t local_scope(const ObjectModule& module) { return uint32_t{module.module_number} + 1; }

struct Symbol {
  Symbol* next = nullptr;  // older
  Symbol* prev = nullptr;  // newer
  std::string name;
  uint32_t value = 0;
  Segment* segment = nullptr;
  ImportItem* import = nullptr;
  ObjectModule* module = nullptr;
  uint8_t state = 0;  // 0 referenced only, 1 defined, 2 imported
  uint8_t frame_kind = 0;
  bool has_name_as_defined = false;
  std::string name_as_defined;
  uint32_t scope = 0;  // 0 global, else local_scope() of its module
};

// Reader state of the block cache.
struct ReaderState {
  int fd = -1;
  ObjectModule* current = nullptr;
  BlockBuffer* shared = nullptr;  // owned; released with the LinkState
  int pass = 0;  // 0 before pass 1, 1 in pass 1, 2 from pass 2 on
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
    std::hash<std::string_view> h;
    return h(k.class_name) * 31 + h(k.name) * 7 + k.combine;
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
  std::deque<Symbol> symbol_store;
  // Beside the lists: symbols by scope and name cut to the NAMELEN limit,
  // groups by exact name, the last segment of each class (a class's segments
  // lie together in layout order) and the runs of public segments.
  SymbolIndex symbol_index;
  std::unordered_map<std::string_view, Group*> group_index;
  std::unordered_map<std::string_view, Segment*> class_last;
  std::unordered_map<SegmentRunKey, SegmentRun, SegmentRunKeyHash> segment_runs;
};

struct Pass1State {
  uint8_t state_386 = 0;  // 0 no THEADR, 1 THEADR read, 2 a 386 module
  bool wide = false;      // the record carries 32-bit fields
  uint32_t record_offset = 0;
  std::vector<uint8_t> record;  // grows to the longest body
};

// ---------------------------------------------------------------------------
// Pass 2 (fixup/)

struct DataChunk {
  DataChunk* next = nullptr;
  uint32_t offset = 0;
  uint16_t length = 0;
  uint8_t kind = 0;  // 0xA0/0xA2 while open, 0x00/0x02 once closed
  uint8_t repeat_size = 2;  // iterated data: bytes of a repeat count (4 in LIDATA32)
  uint8_t* data = nullptr;
  std::unique_ptr<uint8_t[]> owner;
};

struct FixupThread {
  uint8_t method = 0;
  uint16_t index = 0;
};

struct RelocationItem {
  RelocationItem* next = nullptr;
  uint32_t place_offset = 0;
  uint8_t target_kind = 0;
  uint8_t place_kind = 0;
};

struct Pass2State {
  Segment* current_segment = nullptr;
  DataChunk* last_chunk = nullptr;
  // The most recent data record was refused: the FIXUPP records behind it
  // belong to it and are skipped without a further message.
  bool data_refused = false;
  bool wide = false;
  uint32_t record_offset = 0;
  std::vector<uint8_t> record;
  FixupThread target_threads[4];
  FixupThread frame_threads[4];
  RelocationItem* relocations = nullptr;  // newest first
  std::deque<RelocationItem> relocation_store;
  std::deque<ImportFixup> import_fixup_store;
  // Chunk records; a written chunk's record goes to free_chunks for reuse
  // (its data block is released at once).
  std::deque<DataChunk> chunk_store;
  DataChunk* free_chunks = nullptr;
};

// ---------------------------------------------------------------------------
// Output writer and module header (modwrite/)

struct OutputWriter {
  int fd = -1;
  uint32_t recorded_end = 0;
  uint8_t window[16384] = {};
  uint32_t window_base = 0;
  uint32_t window_end = 0;
  uint32_t window_limit = 0;
  bool window_in_use = false;
};

struct HeaderState {
  std::vector<uint8_t> image;  // the module header, laid out in memory
  uint32_t next_free_offset = 0;  // where the next block of the file goes
  uint32_t extended_offset = 0;   // of the ExtendedHeader in the image
};

// ---------------------------------------------------------------------------
// Driver (driver/)

struct RunState {
  uint8_t exit_status = 0;
  uint32_t error_count = 0;    // wide: never wraps back to 0
  uint32_t warning_count = 0;
  bool output_created = false;
  char progress_mark = '\\';
  long long start_time = 0;
  // When set, console text is appended here instead of going to stdout.
  std::string* console_capture = nullptr;
  // Memory budget of the link allocator in bytes; 0: no budget.
  size_t memory_budget = 0;
  size_t memory_used = 0;
  // Called once per allocation in pass 2 when memory runs out: writes the
  // collected segment data and releases it.
  std::function<void()> flush_images_hook;
};

struct LinkState {
  LinkState();
  ~LinkState();
  LinkState(const LinkState&) = delete;
  LinkState& operator=(const LinkState&) = delete;

  RunState run;
  LinkSettings settings;
  ReaderState reader;
  LinkTables tables;
  Pass1State pass1;
  Pass2State pass2;
  OutputWriter out;
  HeaderState header;
};

}  // namespace doriduz

namespace doriduz {

// Symbol names compared under the NAMELEN limit: at most `limit` characters
// (all when 0), stopping at the end of both texts; case-sensitive. Result 0
// when equal, else the difference of the first differing unsigned bytes.
inline int names_match(std::string_view a, std::string_view b, int32_t limit) {
  size_t n = limit > 0 ? static_cast<size_t>(limit) : SIZE_MAX;
  for (size_t i = 0; i < n; ++i) {
    int x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    int y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    if (x != y) return x - y;
    if (x == 0) return 0;
  }
  return 0;
}

// The part of a name that names_match looks at: two names match exactly when
// their keys are equal. Indexes beside the symbol and import lists use it.
inline std::string_view name_key(std::string_view name, int32_t limit) {
  if (limit > 0 && name.size() > static_cast<size_t>(limit)) return name.substr(0, static_cast<size_t>(limit));
  return name;
}

}  // namespace doriduz
