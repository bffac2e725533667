// sqlrun: compiles one statement against a catalogue directory, creates the
// plan's table over the test probe module "csvprobe", runs one sample into a
// collector and prints the rows as CSV and the table's status line.
//
//   sqlrun --catalog DIR --rows TABLE=FILE.csv "SQL"
//
// Exit status: 0 the statement ran; 1 bad arguments; 2 the catalogue did
// not load; 3 the statement failed.
#include "jmbctx.h"
#include "jmbsqsvc.h"
#include "key1.h"
#include "source_catalog.h"
#include "vdc1.h"
#include "vpm1.h"
#include "vpm1check.h"
#include "vpm1run.h"
#include "vst1.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {
std::string csv(const std::string &v)
{
    if (v.find_first_of(",\"\n") == std::string::npos)
        return v;
    std::string s = "\"";
    for (char ch : v)
        s += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return s + "\"";
}
int usage()
{
    fprintf(stderr, "usage: sqlrun --catalog DIR --rows TABLE=FILE.csv \"SQL\"\n");
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    std::string dir, rows, sql;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--catalog" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--rows" && i + 1 < argc)
            rows = argv[++i];
        else if (a.rfind("--", 0) == 0)
            return usage();
        else
            sql = a;
    }
    size_t eq = rows.find('=');
    if (dir.empty() || sql.empty() || eq == std::string::npos)
        return usage();
    // Set before any thread starts: the probe module reads it through the settings.
    setenv("CSVPROBE_FILE", rows.substr(eq + 1).c_str(), 1);
    setenv("DEFPROBEDLL", "csvprobe", 1);
    fflush(stdout);
    int report = dup(1);
    dup2(2, 1);
    FILE *out = fdopen(report, "w");
    if (!out)
        return 1;

    char area[16] = {};
    jmbcxini(area);
    jmbtool::use_source_catalog(dir);
    jwykyini();
    VPM11INT();
    VPM1_InstallViewCompiler();
    if (uint32_t rc = vdcinit()) {
        fprintf(stderr, "sqlrun: the catalogue did not load, status %u\n", rc);
        return 2;
    }
    vrs1::Initialize();
    vst1::VST1_Initialize();
    VPM1_RunResult r;
    uint32_t st = VPM1_RunText(sql.c_str(), &r);
    if (st && r.step != "process") {
        fprintf(out, "Statement failed at %s, status %u\n", r.step.c_str(), st);
        fflush(out);
        return 3;
    }
    for (size_t k = 0; k < r.rows.size(); ++k) {
        std::string line;
        for (size_t j = 0; j < r.rows[k].size(); ++j)
            line += (j ? "," : "") + (r.nulls[k][j] ? std::string() : csv(r.rows[k][j]));
        fprintf(out, "%s\n", line.c_str());
    }
    fprintf(out, "Table Status = %d, Rowcount = %d\n", (int)r.table_status, (int)r.row_count);
    fflush(out);
    vst1::VST1_Terminate();
    vrs1::Terminate();
    vdcterm();
    return st ? 3 : 0;
}
