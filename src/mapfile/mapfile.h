// The map file: a text listing of the finished link, written last through
// the output writer. Reads everything; reorders the symbol list (it is left
// in address order) and, while the map is written, borrows the writer and
// settings.output_name for the map file.
#pragma once

#include <cstdint>

#include "fixup/link_state.h"

namespace doriduz {

// Writes the map file named by settings.map_name. A map that cannot be
// created is an ERROR (status 14); the module file is never touched.
void write_map_file(LinkState& st);

// --- pieces the map is built from ---------------------------------------------

// Where the loader puts the two images, by module type: public symbols and
// the segments of each module are shown at base + offset.
struct AddressBases {
  uint32_t code = 0;
  uint32_t data = 0;
};
AddressBases address_bases(uint32_t module_type, uint32_t code_start_offset,
                           uint32_t data_start_offset, uint32_t code_image_length);

// Symbol orders: negative, zero or positive.
using SymbolCompare = int (*)(const Symbol& a, const Symbol& b);
// Names without regard to case (A-Z as a-z), ties by the exact bytes.
int compare_by_name(const Symbol& a, const Symbol& b);
// Frame kind first (data, code, then absolute), then value, unsigned.
int compare_by_address(const Symbol& a, const Symbol& b);

// Quicksort of the symbol list from `head` to `tail`, which is linked again
// in the sorted order; head and tail follow the symbols that end at the
// ends. Not stable: equal keys end where the partitioning leaves them.
void sort_symbol_list(Symbol*& head, Symbol*& tail, SymbolCompare compare);

}  // namespace doriduz
