// Export and attribute macros shared by every public header of the base
// services. The library is built with hidden visibility: only what callers
// name is exported, with C linkage so that loaders can find it by name.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#define JVO_API extern "C" __attribute__((visibility("default")))
#define JVO_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
