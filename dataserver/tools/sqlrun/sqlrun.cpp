// sqlrun: compiles one statement against a catalogue directory, creates the
// plan's table over the test probe module "csvprobe", runs one sample into a
// collector and prints the rows as CSV and the table's status line.
//
//   sqlrun --catalog DIR --rows TABLE=FILE.csv [--samples N [--interval MS]] "SQL"
//
// With --samples the statement runs as a request whose view samples on the
// view threads: the first sample at once, the others at the interval (on
// demand, one after the other, without one); each sample's rows are printed
// as they are read, after a line "Sample N".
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
#include "vit1.h"
#include "vrq1.h"
#include "vvw1.h"
#include "jmbsqlda.h"
#include "thm1.h"
#include "tmr1.h"
#include "vrs1.h"
#include <vector>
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
    fprintf(stderr, "usage: sqlrun --catalog DIR --rows TABLE=FILE.csv [--samples N [--interval MS]] \"SQL\"\n");
    return 1;
}

std::string value_text(const sqlvar &v)
{
    const uint8_t *d = static_cast<const uint8_t *>(v.sqldata);
    switch (v.sqltype & ~1) {
    case 496: { int32_t x; memcpy(&x, d, 4); return std::to_string(x); }
    case 500: { int16_t x; memcpy(&x, d, 2); return std::to_string(x); }
    case 492: { int64_t x; memcpy(&x, d, 8); return std::to_string(x); }
    case 480: { double x; memcpy(&x, d, 8); char b[40]; snprintf(b, sizeof b, "%.15g", x); return b; }
    default: {
        std::string s(reinterpret_cast<const char *>(d), (size_t)(v.sqllen > 0 ? v.sqllen : 0));
        while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
            s.pop_back();
        return s;
    }
    }
}

// The statement as a request: samples on the view threads, rows read with
// GetServerRow from the request's distributor.
int run_request(FILE *out, const std::string &sql, long samples, long interval)
{
    jwytmini();
    THM1_Initialize();
    vit1::Initialize();
    vvw1::Initialize();
    vrq1::Initialize();
    const char *text = sql.c_str();
    vrq1::NotifyMethod sync;
    JMB_Handle rq{};
    uint32_t st = vrq1::CreateRequest(sync, 1, &text, (uint32_t)interval, &rq);
    if (st) {
        fprintf(out, "Request not created, status %u\n", st);
        fflush(out);
        return 3;
    }
    int rc = 0;
    for (long k = 1; k <= samples && !rc; ++k) {
        // The first sample is taken now; the interval trigger takes the rest.
        if (k == 1 || !interval)
            st = vrq1::TakeSample(rq.check, rq.object);
        if (!st)
            st = vrq1::AccessRowsets(rq.check, rq.object);
        fprintf(out, "Sample %ld\n", k);
        if (st) {
            fprintf(out, "Sample failed, status %u\n", st);
            rc = 3;
            break;
        }
        vrs1::Distributor *d = nullptr;
        vrq1::GetDistributor(rq.check, rq.object, 0, &d);
        uint32_t n = 0;
        vrs1::GetColumnCount(d->check, d, &n);
        std::vector<uint8_t> room(JMB_SqldaSize((int16_t)(n ? n : 1)));
        auto *da = reinterpret_cast<sqlda *>(room.data());
        JMB_SqldaInit(da, (int16_t)(n ? n : 1));
        da->sqld = (int16_t)n;
        // GetServerRow fills the values; their types are the distributor's
        // output columns'.
        for (uint32_t j = 0; j < n && j < d->columnCount; ++j)
            da->sqlvar[j].sqltype = d->columns[j]->type;
        while (vrs1::GetServerRow(d->check, d, nullptr, da) == 0) {
            std::string line;
            for (uint32_t j = 0; j < n; ++j) {
                bool null = da->sqlvar[j].sqlind && *da->sqlvar[j].sqlind < 0;
                line += (j ? "," : "") + (null ? std::string() : csv(value_text(da->sqlvar[j])));
            }
            fprintf(out, "%s\n", line.c_str());
        }
        fflush(out);
        vrq1::ReleaseRowsets(rq.check, rq.object);
    }
    vrq1::DestroyRequest(rq.check, rq.object);
    vrq1::Terminate();
    vvw1::Terminate();
    vit1::Terminate();
    jwytmtrm();
    return rc;
}
} // namespace

int main(int argc, char **argv)
{
    std::string dir, rows, sql;
    long samples = 0, interval = 0;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--catalog" && i + 1 < argc)
            dir = argv[++i];
        else if (a == "--rows" && i + 1 < argc)
            rows = argv[++i];
        else if (a == "--samples" && i + 1 < argc)
            samples = strtol(argv[++i], nullptr, 10);
        else if (a == "--interval" && i + 1 < argc)
            interval = strtol(argv[++i], nullptr, 10);
        else if (a.rfind("--", 0) == 0)
            return usage();
        else
            sql = a;
    }
    size_t eq = rows.find('=');
    if (dir.empty() || sql.empty() || eq == std::string::npos || samples < 0 || interval < 0 ||
        interval > 2147483646 || (interval && !samples))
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
    if (samples) {
        int rc = run_request(out, sql, samples, interval);
        vst1::VST1_Terminate();
        vrs1::Terminate();
        vdcterm();
        return rc;
    }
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
