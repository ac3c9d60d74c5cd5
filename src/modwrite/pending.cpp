// Placeholder until the module file writer lands.
#include "modwrite/modwrite.h"

namespace doriduz {
void create_output(LinkState&) {}
void close_output(LinkState&) {}
void build_header(LinkState&) {}
int finish_header(LinkState&) { return 0; }
int write_relocations(LinkState&) { return 0; }
int write_imports(LinkState&) { return 0; }
int write_exports(LinkState&) { return 0; }
int write_dependencies(LinkState&) { return 0; }
}  // namespace doriduz
