/* memset: the byte repeated in a word, stored with rep stosd, the last
   bytes with rep stosb. */
#include <stddef.h>

void *memset(void *dest, int c, size_t n) {
  void *d = dest;
  unsigned int pattern = (unsigned char)c * 0x01010101u;
  size_t words = n >> 2, rest = n & 3;
  __asm__ volatile("rep stosl\n\tmovl %3, %%ecx\n\trep stosb"
                   : "+D"(d), "+c"(words), "+a"(pattern)
                   : "r"(rest)
                   : "memory");
  return dest;
}
