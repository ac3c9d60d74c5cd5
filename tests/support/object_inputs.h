// Input modules for tests that link through pass 1 without a definition
// file: each call appends an ObjectModule as INPUT does (file name
// upper-cased, ".OBJ" added when it has none, module number = count so far).
#pragma once

#include <string>

#include "fixup/link_state.h"

namespace doriduz::test {

// `search_path` is the PATH in effect: directory entries each ending in a
// slash, separated by ';' (typically a TempDir's path plus "/").
ObjectModule& add_input_module(LinkState& st, std::string name, const std::string& search_path = "");

}  // namespace doriduz::test
