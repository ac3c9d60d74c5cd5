/* memcpy and memmove: whole words with rep movsd, the last bytes with rep
   movsb. memmove copies downwards (direction flag set, and cleared again,
   as the calling convention wants it on return) when the destination lies
   inside the source. */
#include <stddef.h>
#include <stdint.h>

void *memcpy(void *restrict dest, const void *restrict src, size_t n) {
  void *d = dest;
  const void *s = src;
  size_t words = n >> 2, rest = n & 3;
  __asm__ volatile("rep movsl\n\tmovl %3, %%ecx\n\trep movsb"
                   : "+D"(d), "+S"(s), "+c"(words)
                   : "r"(rest)
                   : "memory");
  return dest;
}

void *memmove(void *dest, const void *src, size_t n) {
  if ((uintptr_t)dest - (uintptr_t)src >= n) return memcpy(dest, src, n);  /* no overlap from below */
  /* dest lies above src and inside it: copy from the end. */
  unsigned char *d = (unsigned char *)dest + n - 1;
  const unsigned char *s = (const unsigned char *)src + n - 1;
  size_t rest = n & 3, words = n >> 2;
  __asm__ volatile(
      "std\n\t"
      "rep movsb\n\t"
      "subl $3, %%esi\n\t"
      "subl $3, %%edi\n\t"
      "movl %3, %%ecx\n\t"
      "rep movsl\n\t"
      "cld"
      : "+D"(d), "+S"(s), "+c"(rest)
      : "r"(words)
      : "memory", "cc");
  return dest;
}
