// Export macros of the catalog libraries (jwybase, jwy01p1, jwy01p2). They
// are built with hidden visibility; what callers name is exported with C
// linkage so that the module loader can also find it by name.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define JWY_API extern "C" __attribute__((visibility("default")))
#define JWY_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
