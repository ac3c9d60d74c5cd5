// The module file: output writer, header, tables, debug records and placed
// data files. Writes `out` and `header`; reads settings, tables and pass2.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/link_state.h"

namespace doriduz {

// --- output writer ------------------------------------------------------------
void create_output(LinkState& st);
int positioned_write(LinkState& st, uint32_t position, const void* bytes, uint32_t length);
int buffered_write(LinkState& st, uint32_t position, const void* bytes, uint32_t length);
int flush_window(LinkState& st);
void close_output(LinkState& st);

// --- header -------------------------------------------------------------------
// Lays out the header in memory after layout_segments; prints the version line.
void build_header(LinkState& st);
int finish_header(LinkState& st);

// --- tables, in file order ------------------------------------------------------
int write_relocations(LinkState& st);
int write_imports(LinkState& st);
int write_exports(LinkState& st);
int write_dependencies(LinkState& st);
int write_custom_data(LinkState& st);
int write_stamped_data(LinkState& st);
int write_debug_records(LinkState& st);
int write_message_file(LinkState& st);
int write_help_file(LinkState& st);
int write_shared_library(LinkState& st);
int write_xdc_data(LinkState& st);

}  // namespace doriduz
