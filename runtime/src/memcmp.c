/* memcmp: equal words are skipped four bytes at a time; the first word
   that differs is compared byte by byte. */
#include "word.h"

int memcmp(const void *a, const void *b, size_t n) {
  const unsigned char *p = a, *q = b;
  while (n >= 4 && *(const krxrt_loose_word *)p == *(const krxrt_loose_word *)q) {
    p += 4;
    q += 4;
    n -= 4;
  }
  for (; n; --n, ++p, ++q)
    if (*p != *q) return *p - *q;
  return 0;
}
