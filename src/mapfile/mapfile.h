// The map file: a text listing of the finished link, written last through
// the output writer. Reads everything; reorders the symbol list.
#pragma once

#include "driver/link_state.h"

namespace doriduz {

void write_map_file(LinkState& st);

}  // namespace doriduz
