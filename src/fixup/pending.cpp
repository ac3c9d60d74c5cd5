// Stand-ins for the object reader and the output writer, which are built on
// their own branches; removed when they arrive.
#include "driver/files.h"
#include "modwrite/modwrite.h"
#include "objread/objread.h"

namespace doriduz {
void link_charge(LinkState&, size_t) {}
void link_uncharge(LinkState&, size_t) {}
void select_object_module(LinkState& st, ObjectModule& module) {
  st.reader.current = &module;
  module.read_position = 0;
}
int read_object_bytes(LinkState&, void*, uint32_t) { return -1; }
int positioned_write(LinkState& st, uint32_t position, const void* bytes, uint32_t length) {
  size_t written = 0;
  return write_at(st.out.fd, position, bytes, length, written) == 0 && written == length ? 0 : -1;
}
}  // namespace doriduz
