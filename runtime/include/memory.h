/* The memory functions under their older header name: see string.h. */
#ifndef _KRXRT_MEMORY_H
#define _KRXRT_MEMORY_H
#include <string.h>
#endif
