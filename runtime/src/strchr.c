/* strchr and strrchr: aligned words are skipped while they hold neither
   the character nor the terminating zero. */
#include "word.h"

char *strchr(const char *s, int c) {
  const char ch = (char)c;
  for (; !krxrt_aligned(s); ++s) {
    if (*s == ch) return (char *)s;
    if (!*s) return NULL;
  }
  const uint32_t mask = (unsigned char)ch * KRXRT_ONES;
  for (;;) {
    const uint32_t w = *(const krxrt_word *)s;
    if (krxrt_has_zero(w) || krxrt_has_zero(w ^ mask)) break;
    s += 4;
  }
  for (;; ++s) {
    if (*s == ch) return (char *)s;
    if (!*s) return NULL;
  }
}

char *strrchr(const char *s, int c) {
  const char *last = NULL;
  if ((char)c == 0) return strchr(s, 0);
  while ((s = strchr(s, c)) != NULL) last = s++;
  return (char *)last;
}
