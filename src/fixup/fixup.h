// Pass 2, the fixups and the code and data images. Reads the link tables;
// writes pass2 (data chunks, threads, relocation list) and each ImportItem's
// fixup places; writes the images through the output writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/link_state.h"

namespace doriduz {

int run_pass2(LinkState& st);
int store_data_record(LinkState& st, ObjectModule& module, const uint8_t* body, size_t length, uint8_t kind);
int apply_fixupp(LinkState& st, ObjectModule& module, const uint8_t* body, size_t length);
// Writes and releases every closed chunk of every non-debug segment.
void write_images(LinkState& st);

}  // namespace doriduz
