/* strcmp and strncmp: when both strings reach a word boundary together,
   equal words without a terminating zero are skipped four bytes at a time;
   the rest is compared byte by byte. */
#include "word.h"

int strcmp(const char *a, const char *b) {
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  for (; !krxrt_aligned(p); ++p, ++q)
    if (*p != *q || !*p) return *p - *q;
  if (krxrt_aligned(q)) {
    for (;;) {
      const uint32_t w = *(const krxrt_word *)p;
      if (w != *(const krxrt_word *)q || krxrt_has_zero(w)) break;
      p += 4;
      q += 4;
    }
  }
  for (;; ++p, ++q)
    if (*p != *q || !*p) return *p - *q;
}

int strncmp(const char *a, const char *b, size_t n) {
  const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
  for (; n && !krxrt_aligned(p); --n, ++p, ++q)
    if (*p != *q || !*p) return *p - *q;
  if (krxrt_aligned(q)) {
    while (n >= 4) {
      const uint32_t w = *(const krxrt_word *)p;
      if (w != *(const krxrt_word *)q || krxrt_has_zero(w)) break;
      p += 4;
      q += 4;
      n -= 4;
    }
  }
  for (; n; --n, ++p, ++q)
    if (*p != *q || !*p) return *p - *q;
  return 0;
}
