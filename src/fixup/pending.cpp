// Stand-ins for the object reader, which is built on its own branch;
// removed when it arrives.
#include "objread/objread.h"

namespace doriduz {
void link_charge(LinkState&, size_t) {}
void link_uncharge(LinkState&, size_t) {}
void select_object_module(LinkState& st, ObjectModule& module) {
  st.reader.current = &module;
  module.read_position = 0;
}
int read_object_bytes(LinkState&, void*, uint32_t) { return -1; }
}  // namespace doriduz
