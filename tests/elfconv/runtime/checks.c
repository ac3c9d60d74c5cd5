/* A module that checks the runtime library from inside: every string and
   memory function at every alignment of its arguments, against byte-wise
   references that read and write through volatile pointers (so that the
   compiler cannot turn them into calls of the functions under test). Each
   Check... export returns 0, or a number that tells the first failing case.
   Divide and High give 64-bit results to the test, which knows them. */
#include <limits.h>
#include <stdint.h>
#include <string.h>

#define SIZE 160
static unsigned char buf[SIZE], want[SIZE], other[SIZE];

static void fill(volatile unsigned char *p, int seed) {
  for (int i = 0; i < SIZE; ++i) p[i] = (unsigned char)(i * 7 + seed + 1);
}

static void same(volatile unsigned char *to, volatile const unsigned char *from) {
  for (int i = 0; i < SIZE; ++i) to[i] = from[i];
}

static int differs(volatile const unsigned char *a, volatile const unsigned char *b) {
  for (int i = 0; i < SIZE; ++i)
    if (a[i] != b[i]) return 1;
  return 0;
}

static const int offsets[] = {0, 1, 2, 3, 5, 8, 13, 40};
#define OFFSETS 8

/* memmove inside one buffer, both directions, overlapping and not. */
int CheckMove(void) {
  for (int s = 0; s < OFFSETS; ++s)
    for (int d = 0; d < OFFSETS; ++d)
      for (int n = 0; n <= 70; ++n) {
        fill(buf, n);
        same(want, buf);
        volatile unsigned char *w = want, *b = buf;
        for (int i = 0; i < n; ++i) w[20 + offsets[d] + i] = b[20 + offsets[s] + i];
        if (memmove(buf + 20 + offsets[d], buf + 20 + offsets[s], n) != buf + 20 + offsets[d]) return -1;
        if (differs(buf, want)) return 1 + (s * OFFSETS + d) * 100 + n;
      }
  return 0;
}

/* memcpy between buffers and memset, at every alignment: nothing outside
   the destination changes. */
int CheckCopyAndSet(void) {
  for (int s = 0; s < 4; ++s)
    for (int d = 0; d < 4; ++d)
      for (int n = 0; n <= 70; ++n) {
        fill(buf, n);
        fill(other, 3 * n);
        same(want, buf);
        volatile unsigned char *w = want, *o = other;
        for (int i = 0; i < n; ++i) w[9 + d + i] = o[5 + s + i];
        if (memcpy(buf + 9 + d, other + 5 + s, n) != buf + 9 + d) return -1;
        if (differs(buf, want)) return 1 + (s * 4 + d) * 100 + n;
        for (int i = 0; i < n; ++i) w[30 + s + i] = 0xA5;
        if (memset(buf + 30 + s, 0x1A5, n) != buf + 30 + s) return -2;
        if (differs(buf, want)) return 10001 + (s * 4 + d) * 100 + n;
      }
  return 0;
}

static int sign(int x) { return x < 0 ? -1 : x > 0; }

/* strlen, strnlen, strchr, strrchr, memchr, memcmp, strcmp, strncmp on
   strings at every alignment, with the interesting byte at every place. */
int CheckSearchAndCompare(void) {
  for (int at = 0; at < 8; ++at)
    for (int len = 0; len <= 40; ++len) {
      volatile unsigned char *b = buf, *o = other;
      for (int i = 0; i < SIZE; ++i) b[i] = o[i] = 'a' + (i % 20);
      b[at + len] = 0;
      o[at + 1 + len] = 0;  /* the same text at another alignment */
      for (int i = 0; i < len; ++i) o[at + 1 + i] = b[at + i];
      const char *s = (const char *)buf + at, *t = (const char *)other + at + 1;
      const int code = 1 + at * 100 + len;
      if (strlen(s) != (size_t)len) return code;
      if (strnlen(s, 5) != (size_t)(len < 5 ? len : 5)) return 1000 + code;
      if (strcmp(s, t) != 0 || strncmp(s, t, len + 3) != 0 || memcmp(s, t, len) != 0) return 2000 + code;
      if (strchr(s, 0) != s + len || strrchr(s, 0) != s + len) return 3000 + code;
      if (len > 0) {
        /* the last character is the only 'z' */
        b[at + len - 1] = 'z';
        if (strchr(s, 'z') != s + len - 1 || strrchr(s, 'z') != s + len - 1) return 4000 + code;
        if (memchr(s, 'z', len) != s + len - 1 || memchr(s, 'z', len - 1) != 0) return 5000 + code;
        /* 'z' against an earlier letter; a byte of 0x80 and up is larger */
        if (sign(strcmp(s, t)) != 1 || sign(memcmp(t, s, len)) != -1) return 6000 + code;
        if (strncmp(s, t, len - 1) != 0 || sign(strncmp(s, t, len)) != 1) return 7000 + code;
        b[at + len - 1] = 0x90;
        if (sign(strcmp(s, t)) != 1 || sign(memcmp(s, t, len)) != 1) return 8000 + code;
        if (sign(strcmp(s, "")) != 1 || sign(strcmp("", s)) != -1) return 9000 + code;
      }
      if (strchr(s, 'y' + 2) != 0) return 10000 + code;
    }
  /* strrchr finds the last of several. */
  {
    const char *abc = "abcabcabc";
    if (strrchr(abc, 'b') != abc + 7 || strchr(abc, 'c') != abc + 2) return -2;
  }
  return 0;
}

/* strcpy, strncpy (with its zero padding) and strcat. */
int CheckCopyStrings(void) {
  for (int at = 0; at < 4; ++at)
    for (int len = 0; len <= 20; ++len) {
      fill(buf, len);
      volatile unsigned char *o = other;
      for (int i = 0; i < SIZE; ++i) o[i] = 'A' + i % 26;
      o[len] = 0;
      const char *src = (const char *)other;
      char *d = (char *)buf + at;
      const int code = 1 + at * 100 + len;
      if (strcpy(d, src) != d || strcmp(d, src) != 0) return code;
      if (strcat(d, "xyz") != d || strlen(d) != (size_t)len + 3 || strcmp(d + len, "xyz") != 0) return 1000 + code;
      if (strncpy(d, src, 30) != d || strcmp(d, src) != 0) return 2000 + code;
      for (int i = len; i < 30; ++i)
        if (d[i] != 0) return 3000 + code;
      if (d[30] == 0) return 4000 + code;
      strncpy(d, "0123456789ABCDEFGHIJKL", 4);
      if (d[3] != '3' || (len > 4 && d[4] != 'A' + 4)) return 5000 + code;
    }
  return 0;
}

/* Structure copies, which the compiler makes calls of memcpy. */
struct Block {
  int words[500];
  char tail[3];
};
static struct Block first, second;
int CheckStructCopy(int seed) {
  for (int i = 0; i < 500; ++i) first.words[i] = seed + i;
  first.tail[2] = (char)seed;
  second = first;
  return second.words[499] + second.tail[2] + INT_MAX / 1000000000;
}

static uint64_t high;
uint32_t Divide(uint32_t a_low, uint32_t a_high, uint32_t b_low, uint32_t b_high, int op) {
  const uint64_t a = (uint64_t)a_high << 32 | a_low, b = (uint64_t)b_high << 32 | b_low;
  uint64_t r = 0;
  switch (op) {
    case 0: r = a / b; break;
    case 1: r = a % b; break;
    case 2: r = (uint64_t)((int64_t)a / (int64_t)b); break;
    case 3: r = (uint64_t)((int64_t)a % (int64_t)b); break;
    case 4: r = (uint64_t)__builtin_popcountll(a); break;
    case 5: r = (uint64_t)__builtin_ffsll((long long)a); break;
  }
  high = r >> 32;
  return (uint32_t)r;
}
uint32_t High(void) { return (uint32_t)high; }

int _Prelude(void) { return 0; }
void _Stop(void) {}
