// Export macros of the data server base library. The library is built with
// hidden visibility; what callers and loaders name is exported with C
// linkage.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define JMB_API extern "C" __attribute__((visibility("default")))
#define JMB_DATA extern "C" __attribute__((visibility("default")))
#define JMB_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
