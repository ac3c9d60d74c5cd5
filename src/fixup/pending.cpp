// Placeholder until pass 2 lands.
#include "fixup/fixup.h"

namespace doriduz {
int run_pass2(LinkState&) { return 0; }
void write_images(LinkState&) {}
}  // namespace doriduz
