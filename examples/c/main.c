/* The C example's entry points: the start and exit procedures the linker
   looks for by default, and one exported procedure with arguments. */
#include "calc.h"

/* Imported data: a cell of the KRTS module (IMPORT (KRTS) console_width). */
extern int console_width;

static int calls; /* zero at load: BSS */

/* Start procedure: greets; 0 means the module stays loaded. */
int _Prelude(void) {
  printf("calc module ready, %d columns\n", console_width);
  return 0;
}

/* Exit procedure: returns how often Calculate was called. */
int _Stop(void) { return calls; }

/* Exported: applies operation op (0 add, 1 sub, 2 mul, 3 larger) and then
   shuffle step `how` to the result, and prints what it did. */
int Calculate(int op, int how, int a, int b) {
  int r = shuffle(how, apply(op, a, b));
  calls++;
  printf("%s(%d, %d), step %d: %d\n", op_name(op), a, b, how, r);
  return r;
}
