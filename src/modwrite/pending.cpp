// Placeholder until the debug records and the placed data files land.
#include "modwrite/modwrite.h"

namespace doriduz {
int write_custom_data(LinkState&) { return 0; }
int write_stamped_data(LinkState&) { return 0; }
int write_debug_records(LinkState&) { return 0; }
int write_message_file(LinkState&) { return 0; }
int write_help_file(LinkState&) { return 0; }
int write_shared_library(LinkState&) { return 0; }
int write_xdc_data(LinkState&) { return 0; }
}  // namespace doriduz
