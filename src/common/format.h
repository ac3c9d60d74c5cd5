// printf into a std::string, for the lines of the dumps.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace doriduz {

// A dump's line: cut at 511 characters.
inline std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* f, ...) {
  char b[512];
  va_list a;
  va_start(a, f);
  vsnprintf(b, sizeof b, f, a);
  va_end(a);
  return b;
}

}  // namespace doriduz
