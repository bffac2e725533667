// Internal services shared by the base library's own files.
#pragma once
#include <stdint.h>
#include <string>
#include <string_view>

namespace jmb {
// The parameter service of the context block (name -> value).
uint32_t parameter(const char *name, const char **value);
} // namespace jmb
