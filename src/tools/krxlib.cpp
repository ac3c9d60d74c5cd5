// krxlib: makes and changes OMF libraries of 386 object modules, lists
// their members and extracts them. The commands themselves are in
// src/omfview/library_edit.cpp; this main reads the command line.
//
// Messages go to standard error as "krxlib: NAME: error: text". Exit
// status: 0 done, 1 a damaged library or object or a member refused (nothing
// written), 2 a usage error, 3 a file that could not be read or written.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "omfview/library_edit.h"
#include "tools/tool_common.h"

namespace {

using namespace doriduz;

const char kUsageText[] =
    "Usage: krxlib COMMAND LIBRARY [FILE|MEMBER]...\n"
    "  create LIB FILE...              a new library of the object files' modules\n"
    "                                  (a library among the FILEs gives all its members)\n"
    "  list LIB                        each member: name, page, offset, size, publics\n"
    "  add LIB FILE...                 adds members; a name already there is refused\n"
    "  replace LIB FILE...             adds members, replacing those of the same name\n"
    "  delete LIB MEMBER...            removes members\n"
    "  extract LIB MEMBER... [-d DIR]  writes each member as MEMBER.OBJ (in DIR)\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Member names are THEADR names, compared without case. Exit status: 0 done,\n"
    "1 a damaged library or object or a member refused (nothing written), 2 usage\n"
    "error, 3 a file that cannot be read or written.\n";

int usage_error(const std::string& text) {
  fprintf(stderr, "krxlib: %s\n%s", text.c_str(), kUsageText);
  return tools::kUsage;
}

}  // namespace

int main(int argc, char** argv) {
  librarian::Request request;
  std::vector<std::string> words;
  bool options_done = false, directory_given = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (options_done || a[0] != '-' || a[1] == '\0') {
      words.push_back(a);
    } else if (!strcmp(a, "--")) {
      options_done = true;
    } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(kUsageText, stdout);
      return tools::kFine;
    } else if (!strcmp(a, "--version")) {
      tools::print_version("krxlib");
      return tools::kFine;
    } else if (!strcmp(a, "-d")) {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return usage_error("-d needs a folder");
      if (directory_given) return usage_error("-d given twice");
      request.directory = argv[++i];
      directory_given = true;
    } else {
      return usage_error(std::string("unknown option ") + a);
    }
  }
  if (words.empty()) return usage_error("no command");
  request.command = words[0];
  if (words.size() > 1) request.library = words[1];
  request.operands.assign(words.begin() + std::min<size_t>(words.size(), 2), words.end());
  librarian::Outcome outcome = librarian::run_librarian(request);
  fputs(outcome.out.c_str(), stdout);
  fputs(outcome.err.c_str(), stderr);
  if (outcome.status == librarian::kUsage) fputs(kUsageText, stderr);
  return outcome.status;
}
