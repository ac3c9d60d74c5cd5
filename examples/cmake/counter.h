/* What the files of the counter module share. */
#ifndef COUNTER_H
#define COUNTER_H

/* The largest step one Add takes. */
#define COUNTER_STEP_LIMIT 1000

/* In ops.c. */
unsigned int clamp_step(int n);

/* In util.asm. */
int util_twice(int x);

#endif
