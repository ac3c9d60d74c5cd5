// The process's heap on huge pages. A large link fills tens of megabytes of
// symbols, slot arrays, relocations and images once each; on 4 KB pages
// every page costs a fault (several microseconds on a virtual machine, a
// good part of the link), on 2 MB pages a few hundred faults cover it all.
#pragma once

#include <cstddef>

namespace doriduz {

// Called once by the linker's main() before anything is allocated: the
// heap grows in large steps of address space (the system backs only what is
// touched), that space is offered to the system as huge pages, and all
// threads allocate from it. Where a step cannot be had (a limit of address
// space), the step halves, down to the size of the request, so a link fits
// wherever its memory does. Only a hint: where the system or the C library
// does not take it, the heap works as before.
void prefer_huge_pages_for_heap();

// Offers what the heap has grown by since the last call as huge pages too.
// The heap grows by its step only now and then; the stores that fill it
// call this after each chunk they take, so a link of more than one step
// keeps all of its heap on huge pages. Does nothing without the set-up above.
void advise_heap_growth();

// A zeroed table of `bytes` that is read at random (the symbol index's
// slots). From 32 MB on, where the C library would map it on 4 KB pages
// of its own, it gets a mapping offered as huge pages; below, it comes from
// the heap. nullptr when the memory is refused. Give it back with
// free_table and the same size.
void* allocate_table(size_t bytes);
void free_table(void* table, size_t bytes);

}  // namespace doriduz
