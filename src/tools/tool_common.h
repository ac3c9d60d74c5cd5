// What the three inspection tools share: the version line, the exit
// statuses (0 fine, 1 a problem found, 2 a usage error or a file that cannot
// be read) and the command line of the dumpers.
#pragma once

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace doriduz::tools {

constexpr int kFine = 0;
constexpr int kProblem = 1;
constexpr int kUsage = 2;

// The tools carry the project's version: they read what its linker writes.
inline void print_version(const char* tool) { printf("%s (doriduz) %s\n", tool, DORIDUZ_VERSION); }

// An option without a value: its spelling and the switch it turns on.
struct Flag {
  const char* name;
  bool* on;
};

// An option followed by its value: its spelling and where the value goes.
struct ValueOption {
  const char* name;
  std::string* value;
};

// Reads a dumper's command line: flags, options with a value (`values`) and
// the names of the files to dump.
// "--" ends the options, and so "-" alone is a file name. --help (or -h)
// prints the usage text and --version the version line; an unknown option,
// or no file named (`what` says what kind of file was wanted), is reported
// on standard error with the usage text. Gives the exit status when the tool
// is to end here, nothing when `files` holds the files to dump.
inline std::optional<int> read_command_line(int argc, char** argv, const char* tool, const char* usage,
                                            std::initializer_list<Flag> flags, const char* what,
                                            std::vector<std::string>& files,
                                            std::initializer_list<ValueOption> values = {}) {
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (options_done || a[0] != '-' || a[1] == '\0') {
      files.push_back(a);
      continue;
    }
    bool known = true;
    if (!strcmp(a, "--")) {
      options_done = true;
    } else if (!strcmp(a, "--help") || !strcmp(a, "-h")) {
      fputs(usage, stdout);
      return kFine;
    } else if (!strcmp(a, "--version")) {
      print_version(tool);
      return kFine;
    } else {
      known = false;
      for (const Flag& f : flags) {
        if (!strcmp(a, f.name)) {
          *f.on = true;
          known = true;
        }
      }
      for (const ValueOption& v : values) {
        if (strcmp(a, v.name)) continue;
        if (i + 1 >= argc || argv[i + 1][0] == '\0') {
          fprintf(stderr, "%s: %s needs a value\n%s", tool, a, usage);
          return kUsage;
        }
        *v.value = argv[++i];
        known = true;
      }
    }
    if (!known) {
      fprintf(stderr, "%s: unknown option %s\n%s", tool, a, usage);
      return kUsage;
    }
  }
  if (files.empty()) {
    fprintf(stderr, "%s: no %s named\n%s", tool, what, usage);
    return kUsage;
  }
  return std::nullopt;
}

}  // namespace doriduz::tools
