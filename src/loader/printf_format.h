// printf's formatting for a module: the format and the variable arguments
// are read from emulated memory as the i386 calling convention lays them out
// (every argument a multiple of 4 bytes: int, long, pointers and size_t 4,
// long long and intmax_t 8, double 8, long double 12).
#pragma once

#include <cstdint>
#include <string>

#include "loader/module_runner.h"

namespace doriduz::loader {

// Memory a runtime function reads for the module; a RunFault at `caller`
// naming `call` when a byte is not mapped.
std::string read_module_bytes(ModuleRunner& run, uint32_t address, uint32_t n, const std::string& call,
                              uint32_t caller);
// The NUL-terminated text at `address`, at most `limit` bytes of it.
std::string read_module_string(ModuleRunner& run, uint32_t address, const std::string& call, uint32_t caller,
                               uint32_t limit = 0xFFFFFFFFu);
void write_module_bytes(ModuleRunner& run, uint32_t address, const std::string& bytes, const std::string& call,
                        uint32_t caller);

// The text that `format` (at `format_address`) makes of the arguments
// starting at `args_address`. Supports the flags - + space # 0, widths and
// precisions (also *), the lengths hh h l ll j z t L q, and the conversions
// d i u o x X c s p n f F e E g G a A %. A conversion it does not know is
// copied as written. Faults (RunFault at `caller`) for arguments or strings
// outside the mapped pages and for output above 16 MB.
std::string format_module_printf(ModuleRunner& run, uint32_t format_address, uint32_t args_address,
                                 const std::string& call, uint32_t caller);

}  // namespace doriduz::loader
