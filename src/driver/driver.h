// The link run: one phase per line, in the fixed order of a link. The only
// place that ends a run early; every phase takes the LinkState.
#pragma once

#include <string>

#include "fixup/link_state.h"

namespace doriduz {

// Runs the whole link for the definition file named on the command line and
// gives back the exit status (-1 for the usage text). A FATAL report anywhere
// unwinds to here; its status is the result.
int run_link(LinkState& st, const std::string& def_name);

// The usage text, with its pause after line 22.
void print_usage(LinkState& st);

// The usage text for --help: every command, those beyond the usage text of
// a run without a definition file included, with plain line ends.
std::string help_text();

}  // namespace doriduz
