// Placeholder until the definition file reader lands.
#include "deffile/deffile.h"
#include "driver/diagnostics.h"

namespace doriduz {
int read_definition_file(LinkState& st, const std::string& name) {
  (void)name;
  report_message(st, Severity::Fatal, 1, 1, name.c_str(), 1);
  return 1;
}
}  // namespace doriduz
