/* The counter module's steps: negative ones count as 0, large ones as the
   limit. */
#include "counter.h"

unsigned int clamp_step(int n) {
  if (n < 0) return 0;
  if (n > COUNTER_STEP_LIMIT) return COUNTER_STEP_LIMIT;
  return (unsigned int)n;
}
