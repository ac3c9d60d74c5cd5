// The process's heap on huge pages. A large link fills tens of megabytes of
// symbols, slot arrays, relocations and images once each; on 4 KB pages
// every page costs a fault (several microseconds on a virtual machine, a
// good part of the link), on 2 MB pages a few hundred faults cover it all.
#pragma once

namespace doriduz {

// Called once by the linker's main() before anything is allocated: the
// heap grows in large steps of address space (the system backs only what is
// touched), that space is offered to the system as huge pages, and all
// threads allocate from it. Where a step cannot be had (a limit of address
// space), the step halves, down to the size of the request, so a link fits
// wherever its memory does. Only a hint: where the system or the C library
// does not take it, the heap works as before.
void prefer_huge_pages_for_heap();

}  // namespace doriduz
