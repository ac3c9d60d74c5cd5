// omfdump: prints every record of object files in file order and marks the
// records the linker refuses; a library (a file that starts with a library
// header record) is printed part by part: header, members, dictionary.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "krxfile/krxfile.h"
#include "omflib/library.h"
#include "omfview/library_dump.h"
#include "omfview/omf_dump.h"
#include "tools/tool_common.h"

namespace {

using namespace doriduz;

const char kUsageText[] =
    "Usage: omfdump [-x] [--json] OBJECT...\n"
    "Prints every record of each 386 object file in file order: offset, type,\n"
    "length, checksum state and the record's fields with indexes resolved to\n"
    "names; marks each record the linker refuses as malformed. A library is\n"
    "printed as its header, each member's records and its dictionary.\n"
    "  -x         the bytes of data records and of TYPDEF and RHEADR as hex\n"
    "  --json     one JSON object per file, on one line: every record with its\n"
    "             decoded fields and malformed marks, and the problems\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 fine, 1 a malformed record, 2 usage error or a file that\n"
    "cannot be read.\n";

}  // namespace

// A file that cannot be read does not end the run: the loop goes on, and the exit status keeps the
// worst result over all the files.
int main(int argc, char** argv) {
  omf::DumpOptions options;
  bool json = false;
  std::vector<std::string> files;
  // The parser sets options.hex and json through these pointers, so both must exist before the
  // call. A returned value, which may be 0 as after --help, ends the program here.
  if (std::optional<int> end = tools::read_command_line(argc, argv, "omfdump", kUsageText,
                                                        {{"-x", &options.hex}, {"--json", &json}}, "object file", files))
    return *end;
  // Copied only now because json stays false until the command line has been read.
  options.records = json;
  int status = tools::kFine;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string bytes, error;
    if (i > 0 && !json) printf("\n");
    // Pushes out the dumps so far, so that an error message on unbuffered stderr lands after them
    // when both streams share a terminal or file.
    fflush(stdout);
    if (!krx::load_file(files[i], bytes, error)) {
      fprintf(stderr, "omfdump: %s: %s\n", files[i].c_str(), error.c_str());
      status = tools::kUsage;
      continue;
    }
    // Points into bytes, so the string must stay unchanged while the dump reads it.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const bool library = omflib::looks_like_library(data, bytes.size());
    omf::DumpResult r = library ? omf::dump_library(data, bytes.size(), files[i], options)
                                : omf::dump_object(data, bytes.size(), files[i], options);
    if (json)
      printf("%s\n", omf::dump_json(r, files[i], bytes.size(), library).c_str());
    else
      fputs(r.text.c_str(), stdout);
    // max keeps the higher status: an unreadable file followed by a malformed one gives max(2, 1)
    // = 2.
    if (r.malformed) status = std::max(status, tools::kProblem);
  }
  return status;
}
