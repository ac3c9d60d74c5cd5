// Placeholder until the module file writer lands.
#include "modwrite/modwrite.h"

namespace doriduz {
void build_header(LinkState&) {}
int finish_header(LinkState&) { return 0; }
int write_relocations(LinkState&) { return 0; }
int write_imports(LinkState&) { return 0; }
int write_exports(LinkState&) { return 0; }
int write_dependencies(LinkState&) { return 0; }
int write_custom_data(LinkState&) { return 0; }
int write_stamped_data(LinkState&) { return 0; }
int write_debug_records(LinkState&) { return 0; }
int write_message_file(LinkState&) { return 0; }
int write_help_file(LinkState&) { return 0; }
int write_shared_library(LinkState&) { return 0; }
int write_xdc_data(LinkState&) { return 0; }
}  // namespace doriduz
