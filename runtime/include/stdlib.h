/* General functions of modules. abs and labs are defined here; the
   others come from the server's C library module, and a module that calls
   them imports them in its definition file, e.g. IMPORT (KRTS) malloc
   free. */
#ifndef _KRXRT_STDLIB_H
#define _KRXRT_STDLIB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *malloc(size_t size);
void *calloc(size_t count, size_t size);
void *realloc(void *p, size_t size);
void free(void *p);
int atoi(const char *s);
long atol(const char *s);
long strtol(const char *s, char **end, int base);
unsigned long strtoul(const char *s, char **end, int base);

static inline int abs(int x) { return x < 0 ? -x : x; }
static inline long labs(long x) { return x < 0 ? -x : x; }

#ifdef __cplusplus
}
#endif

#endif
