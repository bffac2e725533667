// Inside views of the statement parser for its tests.
#pragma once
#include <stdint.h>
#include <string>
#include <utility>
#include <vector>

namespace jmbsql {
// The scanner's tokens of a text (code and saved text) up to the end or
// the first illegal character; start_condition 2 as after ORDER BY.
std::vector<std::pair<int, std::string>> scan_all(const char *text, uint32_t flags, uint32_t start_condition);
extern const unsigned char e2a[256];
extern const unsigned char a2e[256];
} // namespace jmbsql
