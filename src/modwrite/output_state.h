// The module writer's part of the link state: the output writer, the module
// header image and the relocation table that pass 2 fills.
#pragma once

#include <cstdint>
#include <vector>

#include "common/chunked_store.h"
#include "objread/tables.h"

namespace doriduz {

// The module file (or, while it is written, the map file) and its
// write-behind window.
struct OutputWriter : OutputFile {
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

struct RelocationItem {
  uint32_t place_offset = 0;
  uint8_t target_kind = 0;
  uint8_t place_kind = 0;
};

// The relocation table of the module file; add_relocation fills it from the
// fixups of pass 2 in the order they come, and the table and the map list
// it newest first (`store.walk_newest_first`).
struct RelocationTable {
  ChunkedStore<RelocationItem> store;
  bool empty() const { return store.size() == 0; }
};

// The global symbols named as start, exit and check procedure (null: none).
struct ProcedureSymbols {
  Symbol* start = nullptr;
  Symbol* exit = nullptr;
  Symbol* check = nullptr;
};

struct OutputState : ObjectState {
  OutputWriter out;
  HeaderState header;
  RelocationTable relocations;
  bool exports_looked_up = false;  // every ExportItem::global is set
  ProcedureSymbols procedures;
  bool procedures_looked_up = false;  // `procedures` is set
};

}  // namespace doriduz
