// What the three inspection tools share: the version line and the exit
// statuses (0 fine, 1 a problem found, 2 a usage error or a file that cannot
// be read).
#pragma once

#include <cstdio>

namespace doriduz::tools {

constexpr int kFine = 0;
constexpr int kProblem = 1;
constexpr int kUsage = 2;

// The tools carry the project's version: they read what its linker writes.
inline void print_version(const char* tool) { printf("%s (doriduz) %s\n", tool, DORIDUZ_VERSION); }

}  // namespace doriduz::tools
