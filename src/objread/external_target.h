// What a fixup reads of an external, copied from its symbol once the
// externals are bound: the fixups of a module then find their targets
// beside each other instead of one symbol record apiece.
#pragma once

#include <cstdint>

namespace doriduz {

struct ExternalTarget {
  uint32_t value = 0;
  uint8_t state = 0;  // as the symbol's; 2 only with its import bound (3: imported, import missing)
  uint8_t frame_kind = 0;
};

}  // namespace doriduz
