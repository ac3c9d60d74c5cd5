// printf into a std::string, of whatever length the text has.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace doriduz {

inline std::string format(const char* f, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* f, ...) {
  // Most texts fit the first buffer; a longer one is printed again into a
  // string of its length.
  char b[512];
  va_list a;
  va_start(a, f);
  va_list again;
  va_copy(again, a);
  const int n = vsnprintf(b, sizeof b, f, a);
  va_end(a);
  std::string out;
  if (n < 0) {
    out.clear();
  } else if (static_cast<size_t>(n) < sizeof b) {
    out.assign(b, static_cast<size_t>(n));
  } else {
    out.resize(static_cast<size_t>(n));
    vsnprintf(out.data(), out.size() + 1, f, again);
  }
  va_end(again);
  return out;
}

}  // namespace doriduz
