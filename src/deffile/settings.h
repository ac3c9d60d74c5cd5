// What the definition file asks for: the settings and the lists of the
// definition file (input modules, imports, exports, dependencies, hidden
// names, list files, stamped data). The deffile layer of the link state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "common/files.h"
#include "common/messages.h"
#include "common/names.h"
#include "common/run_state.h"

namespace doriduz {

// One place in an image that refers to an imported symbol.
struct ImportFixup {
  uint32_t place_offset = 0;
  uint8_t absolute = 0;    // 1 segment-relative 32-bit, 0 self-relative
  uint8_t place_kind = 0;  // 1 code image, 0 data image
};

struct ImportItem {
  std::string name;  // with "PREFIX@" in front when given under a prefix
  // Its places in the order the fixups made them (the module's import
  // table and the map list them newest first). Each import keeps its own,
  // so that writing them reads each list front to back.
  std::vector<ImportFixup> fixup_places;
  ImportItem* next = nullptr;
  uint8_t prefix_length = 0;  // characters of name taken by prefix and "@"
};

struct Symbol;

struct ExportItem {
  std::string name;
  // The symbol it exports when an export definition comment gives another
  // name than the exported one; empty: the name after its prefix.
  std::string internal_name;
  Symbol* symbol = nullptr;  // bound by the export table writer
  // The global symbol of its own name (after the prefix), looked up once
  // pass 1 is closed; null when there is none.
  Symbol* global = nullptr;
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

struct BlockBuffer;
struct Segment;
struct Group;

// One INPUT file, in INPUT order. The definition file gives its name and
// search path; the object reader fills in the rest (its block cache and its
// tables by OMF index) when it reads the file.
struct ObjectModule {
  std::string file_name;    // upper-cased, ".OBJ" added when it had none
  std::string search_path;  // path at INPUT; the directory found once opened
  std::string module_name;  // from THEADR; empty until one is read
  uint32_t read_position = 0;
  bool has_bitmap = false;           // opened before: size known
  // The file as its first opening found it; every later opening must find
  // the same file, unchanged, or the link would mix two files' records.
  FileStamp stamp;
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
  // A library member: its bytes lie in memory, in its library read whole
  // (`file_size` bytes from here), and it is never opened as a file.
  // file_name and search_path are the library's.
  const uint8_t* member_bytes = nullptr;

  // Where a message about the record at `offset` of this module points.
  InputPlace place(unsigned long offset) const { return {file_name, module_name, offset}; }
};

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

  // Libraries named by LIBRARY, in order: file name (".LIB" added when it
  // had none) and the PATH in force when it was named. NODEFAULTLIB: the
  // libraries that object files name in their comments are not searched.
  struct LibraryName {
    std::string file_name;
    std::string search_path;
  };
  std::vector<LibraryName> libraries;
  bool no_default_libraries = false;
  // RELATIVEADDEND: a self-relative fixup adds the value its field holds
  // instead of replacing it (objects that keep the addend in the field).
  bool relative_addend = false;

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

struct DefState : CommonState {
  LinkSettings settings;
};

}  // namespace doriduz
