/* What the two files of the C example share. */
#ifndef CALC_H
#define CALC_H

/* Imported from the KRTS module at load time (IMPORT (KRTS) printf). */
int printf(const char *format, ...);

/* In ops.c. */
int apply(int op, int a, int b);
int shuffle(int how, int x);
const char *op_name(int op);

#endif
