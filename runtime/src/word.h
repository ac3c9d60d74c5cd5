/* Word-at-a-time helpers of the runtime's string functions. A 32-bit word
   read at an aligned address never crosses a page, so reading the whole
   word that holds a string's last byte is safe; reads at unaligned
   addresses go through a type that may alias anything. */
#ifndef KRXRT_WORD_H
#define KRXRT_WORD_H

#include <stddef.h>
#include <stdint.h>

typedef uint32_t __attribute__((may_alias)) krxrt_word;
typedef uint32_t __attribute__((may_alias, aligned(1))) krxrt_loose_word;

#define KRXRT_ONES 0x01010101u
#define KRXRT_HIGHS 0x80808080u

/* Non-zero when one of the four bytes of x is zero. */
static inline uint32_t krxrt_has_zero(uint32_t x) { return (x - KRXRT_ONES) & ~x & KRXRT_HIGHS; }

static inline int krxrt_aligned(const void *p) { return ((uintptr_t)p & 3) == 0; }

#endif
