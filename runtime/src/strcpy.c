/* strcpy, strncpy and strcat on the word-at-a-time strlen, memcpy and
   memset. */
#include <stddef.h>

size_t strlen(const char *s);
size_t strnlen(const char *s, size_t n);
void *memcpy(void *restrict dest, const void *restrict src, size_t n);
void *memset(void *dest, int c, size_t n);

char *strcpy(char *restrict dest, const char *restrict src) {
  /* The + 1 copies the terminating zero too. */
  return memcpy(dest, src, strlen(src) + 1);
}

char *strncpy(char *restrict dest, const char *restrict src, size_t n) {
  const size_t len = strnlen(src, n);
  memcpy(dest, src, len);
  /* For "ab" and n = 5, three zeros follow; when src has n or more characters, none does and dest
     stays unterminated. */
  memset(dest + len, 0, n - len);
  return dest;
}

char *strcat(char *restrict dest, const char *restrict src) {
  /* The copy starts on dest's old terminator and brings its own. */
  strcpy(dest + strlen(dest), src);
  return dest;
}
