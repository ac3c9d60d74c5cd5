// A fault report a person can read: under the line that names the fault,
// the faulting instruction disassembled, the registers, and a backtrace
// through the frame-pointer chain with the nearest symbol of each address;
// for a runaway call, where it was looping.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader/module_runner.h"
#include "loader/symbols.h"

namespace doriduz::loader {

// The return addresses of the frames the EBP chain links, innermost first:
// each frame [EBP] = the caller's EBP, [EBP+4] = a return address. The walk
// stops at a frame outside the call's stack (below ESP or above the call's
// entry), at a return address outside the code image, at a link that does not
// lead up the stack (a loop), or after 64 frames.
std::vector<uint32_t> frame_chain(ModuleRunner& run, const FaultDetail& d);

// The report's lines (indented, without newlines).
std::vector<std::string> fault_report(ModuleRunner& run, const FaultDetail& d, const Symbols& symbols);

}  // namespace doriduz::loader
