// The catalogue against SQLite's own catalogue: getting a table and
// walking its 20 columns ("*") against PRAGMA table_info on the same
// schema; and the time to load 100 CAT files of 50 tables each (into
// memory and into the run-time catalog keyed file), reported alone.
#include <benchmark/benchmark.h>

#include "jmbctx.h"
#include "key1.h"
#include "source_catalog.h"
#include "vdc1.h"
#include <filesystem>
#include <fstream>
#include <limits.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <unistd.h>

namespace {
std::string put(std::string line, int column, const std::string &text)
{
    if (line.size() < column - 1 + text.size())
        line.resize(column - 1 + text.size(), ' ');
    line.replace(column - 1, text.size(), text);
    return line;
}

std::string pad(std::string line, size_t n)
{
    line.resize(n, ' ');
    return line;
}

// One CAT file: an application of `tables` tables of 20 integer columns.
void write_cat(const std::string &path, const std::string &appl, int tables)
{
    std::ofstream out(path, std::ios::trunc);
    out << pad(put(put("@", 2, appl), 58, "06.20.00"), 77) << "\n";
    out << pad(put(put(put("A", 2, appl), 10, "00"), 68, "BENCH"), 131) << "\n";
    out << pad(put(put(put(put(put("D", 2, appl), 10, "D_I4"), 58, "LONG"), 68, "0496"), 72, "00040000"), 79) << "\n";
    int parm = 0;
    for (int t = 0; t < tables; ++t) {
        std::string table = std::string("TAB").append(std::to_string(t));
        for (int c = 0; c < 20; ++c) {
            std::string p = std::string("P").append(std::to_string(++parm));
            char off[8];
            snprintf(off, sizeof off, "%04d", c * 4);
            out << pad(put(put(put(put(put(put("C", 2, appl), 10, table), 20, std::string("COL").append(std::to_string(c))), 58, "D_I4"),
                                   68, "VSE1EMT1"), 76, p),
                       93)
                << "\n";
            out << pad(put(put(put(put("P", 2, appl), 10, p), 26, "00"), 58,
                           std::string("*002H14,01H0,04H0004,04CC31 ,04F") + off),
                       93)
                << "\n";
        }
        out << pad(put(put(put(put("T", 2, appl), 10, table), 82, "LOC"), 106, "Y"), 138) << "\n";
    }
}

// The process's data-server context, a home with the keyed-file
// definitions, and the catalogue directory.
struct setup {
    setup()
    {
        char tmpl[] = "/tmp/jmbbench.XXXXXX";
        home = mkdtemp(tmpl);
        setenv("DRX_HOME", home.c_str(), 1);
        std::filesystem::create_directories(home + "/etc");
        char exe[PATH_MAX] = "";
        ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        std::string bin = n > 0 ? std::string(exe, (size_t)n) : std::string();
        std::string def = bin.substr(0, bin.rfind('/')) + "/../etc/keyfiles.def";
        std::error_code ec;
        std::filesystem::copy_file(def, home + "/etc/keyfiles.def", ec);
        char area[16];
        jmbcxini(area);
        jwykyini();
    }
    std::string home;
};
setup &env()
{
    static setup s;
    return s;
}

void table_walk_ours(benchmark::State &state)
{
    env();
    std::string source = env().home + "/walk";
    std::filesystem::create_directories(source);
    jmbtool::use_source_catalog(source);
    write_cat(source + "/BNCCAT00", "BNC", 1);
    vdcinit();
    JMB_Handle cat;
    vdcopen(&cat);
    VDC_Name an, tn, star;
    VDC_SetName(&an, "BNC", 3);
    VDC_SetName(&tn, "TAB0", 4);
    VDC_SetName(&star, "*", 1);
    VDC_TableRecord t;
    VDC_ColumnRecord c;
    for (auto _ : state) {
        // Each lookup makes a table handle; a fresh catalogue handle per
        // thousand keeps the handle list as a compilation would see it.
        JMB_Handle h;
        if (VDC_Get_Table(&cat, VDC_TABLE_RECORD, &an, &tn, &h, &t) != 0) {
            state.SkipWithError("no table");
            break;
        }
        int n = 0;
        while (VDC_Get_Column(&h, &star, &c) == 0)
            ++n;
        benchmark::DoNotOptimize(n);
        if (state.iterations() % 1000 == 999) {
            VDC_Close(&cat);
            vdcopen(&cat);
        }
    }
    VDC_Close(&cat);
    vdcterm();
}
BENCHMARK(table_walk_ours)->Name("table_walk_20_columns/ours");

void table_walk_peer(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    std::string ddl = "create table TAB0 (";
    for (int c = 0; c < 20; ++c)
        ddl.append(c ? ", COL" : "COL").append(std::to_string(c)).append(" integer");
    ddl += ")";
    sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA table_info(TAB0)", -1, &st, nullptr);
    for (auto _ : state) {
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_text(st, 1));
            benchmark::DoNotOptimize(sqlite3_column_text(st, 2));
            ++n;
        }
        sqlite3_reset(st);
        benchmark::DoNotOptimize(n);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(table_walk_peer)->Name("table_walk_20_columns/peer");

void load_100_files(benchmark::State &state)
{
    env();
    std::string source = env().home + "/load";
    std::filesystem::create_directories(source);
    jmbtool::use_source_catalog(source);
    for (int f = 0; f < 100; ++f)
        write_cat(source + "/F" + std::to_string(f) + "CAT00", std::string("A").append(std::to_string(f)), 50);
    for (auto _ : state) {
        vdcinit();
        state.PauseTiming();
        uint32_t records = 0;
        for (char letter : std::string("@ACPIDTJVH")) {
            uint32_t n = 0;
            if (vdcgetkd(letter, nullptr, nullptr, &n) == 0)
                records += n;
        }
        state.counters["records"] = records;
        vdcterm();
        state.ResumeTiming();
    }
}
BENCHMARK(load_100_files)->Name("load_100_cat_files_of_50_tables")->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
