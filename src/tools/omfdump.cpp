// omfdump: prints every record of object files in file order and marks the
// records the linker refuses.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "krxfile/krxfile.h"
#include "omfview/omf_dump.h"
#include "tools/tool_common.h"

namespace {

using namespace doriduz;

const char kUsageText[] =
    "Usage: omfdump [-x] OBJECT...\n"
    "Prints every record of each 386 object file in file order: offset, type,\n"
    "length, checksum state and the record's fields with indexes resolved to\n"
    "names; marks each record the linker refuses as malformed.\n"
    "  -x         the bytes of LEDATA and LIDATA records as hex\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 fine, 1 a malformed record, 2 usage error or a file that\n"
    "cannot be read.\n";

}  // namespace

int main(int argc, char** argv) {
  omf::DumpOptions options;
  bool options_done = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!options_done && a[0] == '-' && a[1] != '\0') {
      if (!strcmp(a, "--")) {
        options_done = true;
      } else if (!strcmp(a, "-x")) {
        options.hex = true;
      } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
        fputs(kUsageText, stdout);
        return tools::kFine;
      } else if (!strcmp(a, "--version")) {
        tools::print_version("omfdump");
        return tools::kFine;
      } else {
        fprintf(stderr, "omfdump: unknown option %s\n%s", a, kUsageText);
        return tools::kUsage;
      }
    } else {
      files.push_back(a);
    }
  }
  if (files.empty()) {
    fprintf(stderr, "omfdump: no object file named\n%s", kUsageText);
    return tools::kUsage;
  }
  int status = tools::kFine;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string bytes, error;
    if (i > 0) printf("\n");
    fflush(stdout);
    if (!krx::load_file(files[i], bytes, error)) {
      fprintf(stderr, "omfdump: %s: %s\n", files[i].c_str(), error.c_str());
      status = tools::kUsage;
      continue;
    }
    omf::DumpResult r =
        omf::dump_object(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), files[i], options);
    fputs(r.text.c_str(), stdout);
    if (r.malformed) status = std::max(status, tools::kProblem);
  }
  return status;
}
