// The release of what the block cache holds.
#include "objread/tables.h"

namespace doriduz {

ObjectState::ObjectState() = default;

ObjectState::~ObjectState() {
  // The reader thread reads the modules' externals and their symbols: it
  // stops before they go (a FATAL report can end a pass with it running).
  reader.read_ahead.reset();
  // Cached object blocks are owned through the modules' cache lists and the
  // shared buffer; everything else is owned by the stores.
  for (ObjectModule& m : settings.module_store) {
    for (BlockBuffer* b = m.cache_list; b;) {
      BlockBuffer* next = b->next;
      delete b;
      b = next;
    }
    m.cache_list = nullptr;
  }
  delete reader.shared;
  reader.shared = nullptr;
}

}  // namespace doriduz
