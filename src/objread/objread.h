// Object input: the block cache of the object files, the link allocator,
// the link tables, pass 1, the layout and the binding of externals.
// Reads settings (input_modules, NAMELEN, imports); writes reader, tables,
// pass1, and each ObjectModule's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "driver/link_state.h"

namespace doriduz {

// --- block cache -----------------------------------------------------------
int init_object_reader(LinkState& st);
int open_object_file(LinkState& st, ObjectModule& module);
void close_object_file(LinkState& st);
void select_object_module(LinkState& st, ObjectModule& module);
int read_object_bytes(LinkState& st, void* destination, uint32_t count);

// --- link allocator ---------------------------------------------------------
// Every record of the link tables and of pass 2 is charged against the run's
// memory budget (run.memory_budget, 0: none). When a charge does not fit, the
// cascade releases cached object blocks (and in pass 2 once calls
// run.flush_images_hook); when nothing more can be freed it is FATAL 2,
// "NALLOC1". link_charge_quiet only releases earlier modules' blocks and
// reports nothing.
void link_charge(LinkState& st, size_t bytes);
bool link_charge_quiet(LinkState& st, size_t bytes);
void link_uncharge(LinkState& st, size_t bytes);

// --- link tables ------------------------------------------------------------
// Symbol lookup under the NAMELEN limit, newest symbol first; nullptr if none.
Symbol* find_symbol(LinkState& st, std::string_view name, uint16_t scope);
// The global symbol whose name equals `name` exactly (no NAMELEN), if any.
Symbol* find_global_exact(LinkState& st, std::string_view name);

// --- pass 1 -----------------------------------------------------------------
// Reads every module's records into the link tables. 0, or -1 when pass 1
// failed (reported). The closing steps are separate calls, in this order:
// define_end_symbols, layout_segments, (build_header), check_groups,
// resolve_externals.
int link_pass1(LinkState& st);
void define_end_symbols(LinkState& st);
void layout_segments(LinkState& st);
void check_groups(LinkState& st);
void resolve_externals(LinkState& st);

}  // namespace doriduz
