/* strlen and strnlen: bytes up to a word boundary, then aligned words
   until one holds the terminating zero. */
#include "word.h"

void *memchr(const void *s, int c, size_t n);

size_t strlen(const char *s) {
  const char *p = s;
  for (; !krxrt_aligned(p); ++p)
    if (!*p) return (size_t)(p - s);
  while (!krxrt_has_zero(*(const krxrt_word *)p)) p += 4;
  while (*p) ++p;
  return (size_t)(p - s);
}

size_t strnlen(const char *s, size_t n) {
  const char *end = memchr(s, 0, n);
  return end ? (size_t)(end - s) : n;
}
