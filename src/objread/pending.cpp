// Placeholder until object input lands.
#include "objread/objread.h"

namespace doriduz {
int init_object_reader(LinkState&) { return 0; }
void close_object_file(LinkState&) {}
// Gives null for every name, so callers must handle the not-found case.
Symbol* find_global_exact(LinkState&, std::string_view) { return nullptr; }
// Returns the failure value -1 without touching the state.
int link_pass1(LinkState&) { return -1; }
void define_end_symbols(LinkState&) {}
void layout_segments(LinkState&) {}
void check_groups(LinkState&) {}
void resolve_externals(LinkState&) {}
}  // namespace doriduz
