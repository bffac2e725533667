// One statement from its text to its rows: parse, CreateViewPlan, a
// collector, CreateTable, the table's phases for one sample, and the rows
// read back through a distributor. For the developer tool, the tests and
// the benchmark; the data server drives the same operations from its views.
#pragma once
#include <stdint.h>
#include <string>
#include <vector>

struct VPM1_RunResult {
    uint32_t status = 0;        // the first failing step's status
    std::string step;           // "parse", "plan", "table", "setup", "process", "rows" or "done"
    uint32_t table_status = 0;  // ProcessTable's result
    uint32_t row_count = 0;     // rows the table accepted
    std::vector<std::string> names;               // output columns
    std::vector<std::vector<std::string>> rows;   // values as text; NULL as an empty optional text
    std::vector<std::vector<bool>> nulls;
};

// The process must have the data-server context, the catalogue, the
// rowset service (vrs1::Initialize) and the table component
// (vst1::VST1_Initialize) set up. With keep_rows false the rows are only counted.
uint32_t VPM1_RunText(const char *sql, VPM1_RunResult *out, bool keep_rows = true);
