// Placeholder until the map file lands.
#include "mapfile/mapfile.h"

namespace doriduz {
void write_map_file(LinkState&) {}
}  // namespace doriduz
