#include "support/object_inputs.h"

#include "common/files.h"

namespace doriduz::test {

ObjectModule& add_input_module(LinkState& st, std::string name, const std::string& search_path) {
  LinkSettings& s = st.settings;
  apply_extension(name, ".OBJ", false);
  ObjectModule& m = s.module_store.emplace_back();
  m.file_name = name;
  m.search_path = search_path;
  m.module_number = s.input_module_count++;
  if (s.last_input_module)
    s.last_input_module->next = &m;
  else
    s.input_modules = &m;
  s.last_input_module = &m;
  return m;
}

}  // namespace doriduz::test
