// Helpers shared by the test programs.
#pragma once
#include <cstdlib>
#include <string>

namespace testenv {

// Directory of the build's programs (build/<kind>/bin), test tools
// (build/<kind>/tests) and libraries (build/<kind>/lib).
inline std::string bin_dir() { const char *v = std::getenv("TEST_BIN"); return v ? v : ""; }
inline std::string tools_dir() { const char *v = std::getenv("TEST_TOOLS"); return v ? v : ""; }
inline std::string lib_dir() { const char *v = std::getenv("TEST_LIB"); return v ? v : ""; }

} // namespace testenv
