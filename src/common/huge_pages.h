// Memory in whole huge pages (2 MB, aligned to one), for the large arrays
// and chunks of the link tables. The system zeroes every page it hands out,
// which costs as much as filling it; so a chunk given back goes to a pool
// and the next chunk is taken from there, and an array given back (the
// symbol index's old slots after it grows, or all of them after pass 1)
// becomes chunks for the stores that fill later.
#pragma once

#include <cstddef>

namespace doriduz {

constexpr size_t kHugePage = size_t{2} << 20;

// `bytes` rounded up to whole huge pages, zeroed (fresh from the system).
// Throws std::bad_alloc when the system refuses.
void* take_huge_pages(size_t bytes);
// One huge page whose bytes are undefined: from the pool, else fresh.
void* take_huge_chunk();
// Gives back memory from take_huge_pages (with the same `bytes`) or
// take_huge_chunk (kHugePage): its pages go to the pool, as far as the pool
// takes them, and the rest back to the system.
void give_huge_pages(void* memory, size_t bytes);

}  // namespace doriduz
