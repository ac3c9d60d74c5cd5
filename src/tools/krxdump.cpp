// krxdump: prints every part of module files, as text or JSON, and with
// --check verifies their structure.
#include <cstdio>
#include <string>
#include <vector>

#include "krxfile/dump.h"
#include "krxfile/krxfile.h"
#include "tools/tool_common.h"

namespace {

using namespace doriduz;

const char kUsageText[] =
    "Usage: krxdump [--json] [--check] MODULE...\n"
    "Prints every part of each module file: header, blocks, relocations, imports,\n"
    "exports, dependencies, debug records, extended header and stamp blocks.\n"
    "  --json     one JSON object per file, on one line\n"
    "  --check    verify the file's structure: one line per violation\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Exit status: 0 fine, 1 a violation or an unreadable part, 2 usage error or\n"
    "a file that cannot be read.\n";

int dump_one(const std::string& path, bool json, bool check) {
  std::string bytes, error;
  if (!krx::load_file(path, bytes, error)) {
    fprintf(stderr, "krxdump: %s: %s\n", path.c_str(), error.c_str());
    return tools::kUsage;
  }
  krx::Module m = krx::read_module(bytes);
  std::vector<krx::Problem> problems;
  if (check) {
    problems = krx::check_module(m);
  } else {
    for (const krx::Problem& p : m.problems)
      if (p.unreadable) problems.push_back(p);
  }
  if (json) {
    printf("%s\n", krx::dump_json(m, path, problems).c_str());
  } else if (check) {
    for (const krx::Problem& p : problems) printf("%s: %s\n", path.c_str(), p.text.c_str());
    if (problems.empty()) printf("%s: sound\n", path.c_str());
  } else {
    fputs(krx::dump_text(m, path).c_str(), stdout);
  }
  return problems.empty() ? tools::kFine : tools::kProblem;
}

}  // namespace

int main(int argc, char** argv) {
  bool json = false, check = false;
  std::vector<std::string> files;
  if (std::optional<int> end = tools::read_command_line(argc, argv, "krxdump", kUsageText,
                                                        {{"--json", &json}, {"--check", &check}}, "module file", files))
    return *end;
  int status = tools::kFine;
  for (size_t i = 0; i < files.size(); ++i) {
    if (i > 0 && !json && !check) printf("\n");
    fflush(stdout);
    status = std::max(status, dump_one(files[i], json, check));
  }
  return status;
}
