/* The operations of the C example: a table of function pointers, a switch
   large enough for the compiler to make a jump table, and the names of the
   operations as strings. */
#include "calc.h"

static int add(int a, int b) { return a + b; }
static int sub(int a, int b) { return a - b; }
static int mul(int a, int b) { return a * b; }
static int larger(int a, int b) { return a > b ? a : b; }

/* Function pointers in the data image that point into the code image. */
static int (*const operations[])(int, int) = {add, sub, mul, larger};
static const char *const names[] = {"add", "sub", "mul", "larger"};

int apply(int op, int a, int b) {
  if (op < 0 || op >= 4) return 0;
  return operations[op](a, b);
}

const char *op_name(int op) { return op >= 0 && op < 4 ? names[op] : "none"; }

/* Dense cases with different code: the compiler jumps through a table of
   code addresses that it keeps in the data image. */
int shuffle(int how, int x) {
  switch (how) {
    case 0: return x + 11;
    case 1: return x * 3;
    case 2: return x - 7;
    case 3: return x << 4;
    case 4: return x ^ 0x55;
    case 5: return x / 3;
    case 6: return -x;
    case 7: return x * x;
    case 8: return x % 10;
    default: return 0;
  }
}
