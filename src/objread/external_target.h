// What a fixup reads of an external, copied from its symbol once the
// externals are bound: the fixups of a module then find their targets
// beside each other instead of one symbol record apiece.
#pragma once

#include <cstdint>

namespace doriduz {

// The symbol's state (the same numbers as kSymbolReferenced, kSymbolDefined
// and kSymbolImported), with an imported symbol whose import was not found
// set apart.
enum class TargetState : uint8_t {
  kReferenced = 0,     // referenced only: never defined
  kDefined = 1,
  kImported = 2,       // imported, its import bound
  kImportMissing = 3,  // imported, the import missing
};

struct ExternalTarget {
  uint32_t value = 0;
  TargetState state = TargetState::kReferenced;
  uint8_t frame_kind = 0;
};
static_assert(sizeof(ExternalTarget) == 8, "the targets of a module lie close together");

}  // namespace doriduz
