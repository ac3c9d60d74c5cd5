/* The counter module: a running total, the count of the additions and their
   mean, whose 64-bit division the compiler leaves to KRXRT.LIB. */
#include "counter.h"

static unsigned long long total; /* zero at load: BSS */
static unsigned int additions;

/* Start procedure: 0 keeps the module loaded. */
int _Prelude(void) {
  total = 0;
  additions = 0;
  return 0;
}

/* Exit procedure: how many additions were made. */
int _Stop(void) { return (int)additions; }

/* Exported: adds n, kept within the step limit, and returns the total. */
int Add(int n) {
  total += clamp_step(n);
  additions++;
  return (int)total;
}

/* Exported: the mean of the additions (a call of __udivdi3). */
int Mean(void) { return additions ? (int)(total / additions) : 0; }

/* Exported: twice the total, from the NASM helper. */
int Twice(void) { return util_twice((int)total); }
