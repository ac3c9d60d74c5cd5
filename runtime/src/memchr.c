/* memchr: bytes up to a word boundary, then aligned words in which no byte
   equals c, then the word that holds it byte by byte. */
#include "word.h"

void *memchr(const void *s, int c, size_t n) {
  const unsigned char *p = s;
  const unsigned char ch = (unsigned char)c;
  for (; n && !krxrt_aligned(p); --n, ++p)
    if (*p == ch) return (void *)p;
  const uint32_t mask = ch * KRXRT_ONES;
  while (n >= 4 && !krxrt_has_zero(*(const krxrt_word *)p ^ mask)) {
    p += 4;
    n -= 4;
  }
  for (; n; --n, ++p)
    if (*p == ch) return (void *)p;
  return NULL;
}
