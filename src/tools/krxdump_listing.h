// krxdump's listings of the images: --hex, --disassemble and --map, apart
// from its dumps of the header and tables.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "disasm/disassemble.h"
#include "disasm/listing.h"
#include "krxfile/krxfile.h"
#include "tools/tool_common.h"

namespace doriduz::tools {

struct ListingRequest {
  bool hex = false, hex_code = false, hex_data = false, disassemble = false;
  bool wanted() const { return hex || hex_code || hex_data || disassemble; }
};

// Lists the images of each file as the request asks, with the publics of
// the map file `map_path` when it is not empty; the exit status. The other
// modes (--json, --check, the size report) do not mix with it: `other_mode`
// says one was asked for.
inline int list_images(const std::vector<std::string>& files, const ListingRequest& r, const std::string& map_path,
                       bool other_mode, const char* usage) {
  auto refuse = [&](const char* why) {
    fprintf(stderr, "krxdump: %s\n%s", why, usage);
    return kUsage;
  };
  if (other_mode) return refuse("--hex and --disassemble go with neither --json, --check, --size nor --size-svg");
  if (!map_path.empty() && files.size() > 1) return refuse("--map is the map file of one module: name one module");
  if (r.disassemble && !disasm::disassembler_available()) {
    fprintf(stderr,
            "krxdump: --disassemble is not available: this krxdump was built without the disassembler "
            "(capstone); --hex=code shows the code image's bytes\n");
    return kUsage;
  }
  disasm::ListingOptions o;
  o.hex_code = r.hex || r.hex_code;
  o.hex_data = r.hex || r.hex_data;
  o.disassemble = r.disassemble;
  if (!map_path.empty()) {
    std::string text, error;
    if (!krx::load_file(map_path, text, error)) {
      fprintf(stderr, "krxdump: %s: %s\n", map_path.c_str(), error.c_str());
      return kUsage;
    }
    o.map_publics = disasm::read_map_publics(text);
    o.map_name = map_path;
  }
  int status = kFine;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0) printf("\n");
    fflush(stdout);
    std::string bytes, error;
    if (!krx::load_file(files[i], bytes, error)) {
      fprintf(stderr, "krxdump: %s: %s\n", files[i].c_str(), error.c_str());
      status = kUsage;
      continue;
    }
    bool sound = disasm::list_module(krx::read_module(bytes), bytes, files[i], o,
                                     [](const std::string& line) { printf("%s\n", line.c_str()); });
    if (!sound) status = std::max(status, kProblem);
  }
  return status;
}

}  // namespace doriduz::tools
