// omfdump's view of an OMF library: the header record (page size,
// dictionary offset and blocks, flags), each member as the walk from the
// first page finds it (its page and offset, then its records as
// dump_object prints an object file, with the library's offsets), the end
// record, and the dictionary block by block (each bucket's entry: name and
// page; whether the block is full). Marked malformed: a damaged header, a
// member the walk cannot get through, a bucket whose entry runs past its
// block, an entry whose page starts no member or that the dictionary's own
// look-up does not find, and a member's public that is not in the
// dictionary. Nothing outside the file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "omfview/omf_dump.h"

namespace doriduz::omf {

DumpResult dump_library(const uint8_t* data, size_t size, const std::string& file_name, const DumpOptions& options);

}  // namespace doriduz::omf
