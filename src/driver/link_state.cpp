// Start values of a run and the release of what the block cache holds.
#include "driver/link_state.h"

namespace doriduz {

LinkState::LinkState() = default;

LinkState::~LinkState() {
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
