/*
 * Hands the link state's settings, the name and the search path on to append_input_module.
 */
#include "support/object_inputs.h"

#include <utility>

#include "deffile/deffile.h"

namespace doriduz::test {

ObjectModule& add_input_module(LinkState& st, std::string name, const std::string& search_path) {
  return append_input_module(st.settings, std::move(name), search_path);
}

}  // namespace doriduz::test
