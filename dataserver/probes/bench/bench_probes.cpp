// The built-in probes against raw SQLite, in a data server of this process
// (frame, compiler, engine, requests, a local path of the SQL client, the
// probe library loaded as the data server loads it), over a keyed-file
// table of 100,000 records of 200 bytes:
//   scan/ours    SELECT of every record through VSL1VPL and GenericEmitter
//   scan/peer    sqlite3_step over the keyed file's own records table
//   lookup/ours  one SELECT by the key column (a browse at the key)
//   lookup/peer  one prepared SELECT by the key column, stepped
//   insert/ours  one INSERT through VSA1VSMI (compiled, one request each)
//   insert/peer  one INSERT with sqlite3_step, the same sync setting
//   gentab/ours  SELECT of a generated test table of 9,999 rows (no peer:
//                the rate is printed as items per second)
// Items are rows read or written.
#include "bench_home.h"
#include <benchmark/benchmark.h>

#include "bss1.h"
#include "jmbctx.h"
#include "jmbmain.h"
#include "jwyerr.h"
#include "key1.h"
#include "source_catalog.h"
#include "sql1.h"
#include "vdc1.h"
#include "vpa1.h"
#include "vpm1.h"
#include "vpm1check.h"
#include "vrs1.h"
#include "vst1.h"
#include "../tests/probe_support.h"

#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <string>
#include <vector>

namespace {

using probesupport::cat_line;

constexpr int N = 100000;

std::string key_of(int k)
{
    char b[16];
    snprintf(b, sizeof b, "K%09d", k);
    return b;
}

struct Server {
    std::string home;
    SQL1_Handle path{};
    sqlite3 *db = nullptr;
    jmbds::BSCS block{};
    char area[16] = {};
    int inserted = 0;

    Server()
    {
        home = bench_home("bench_probes");
        BSS1_SetEnv("JWY_DATA_DIR", -1, home.c_str(), -1);
        {
            std::ofstream defs(home + "/etc/keyfiles.def", std::ios::app);
            defs << "BENCH200  C10   200   normal\nBENCHINS  C10   200   normal\n";
        }
        std::string catalog = home + "/catalog";
        std::filesystem::create_directories(catalog);
        std::ofstream cat(catalog + "/BENCAT00");
        cat << cat_line({{1, "@VERIFY"}, {10, "VERIFY"}, {20, "1261218021000000"}, {58, "06.20.00"}, {68, "06.20.00"}});
        cat << cat_line({{1, "AVERIFY"}, {10, "00"}, {68, "BENCHMARK TABLES"}});
        cat << cat_line({{1, "DVERIFY"}, {10, "D_C10"}, {58, "STRING"}, {68, "0452"}, {72, "0010"}, {76, "0000"}});
        cat << cat_line({{1, "DVERIFY"}, {10, "D_C190"}, {58, "STRING"}, {68, "0452"}, {72, "0190"}, {76, "0000"}});
        cat << cat_line({{1, "DVERIFY"}, {10, "D_I4"}, {58, "LONG"}, {68, "0496"}, {72, "0004"}, {76, "0000"}});
        for (const char *t : {"BENCH200", "BENCHINS"}) {
            cat << cat_line({{1, "TVERIFY"}, {10, t}, {58, t}, {82, "VSL1VSML"}, {90, std::string("TORV.") + t},
                             {106, "YVSA1VSMIVSD1VSMDVSU1VSMU"}});
            std::string p = std::string(t).substr(0, 6);
            cat << cat_line({{1, "CVERIFY"}, {10, t}, {20, "KEYCOL"}, {58, "D_C10"}, {68, "VSE1EMT1"}, {76, p + "01"},
                             {92, "YN"}});
            cat << cat_line({{1, "PVERIFY"}, {10, p + "01"}, {26, "00"}, {58, "*002H14,01H0,04H0010,04CC31 ,04F0000"}});
            cat << cat_line({{1, "CVERIFY"}, {10, t}, {20, "DATA"}, {58, "D_C190"}, {68, "VSE1EMT1"}, {76, p + "02"},
                             {92, "YN"}});
            cat << cat_line({{1, "PVERIFY"}, {10, p + "02"}, {26, "00"}, {58, "*002H14,01H0,04H0190,04CC31 ,04F0010"}});
            cat << cat_line({{1, "IVERIFY"}, {10, t}, {20, "KEYIDX"}, {30, "KEYCOL"}, {58, "01"}, {60, "A"}});
        }
        cat << cat_line({{1, "TVERIFY"}, {10, "GENBIG"}, {82, "JMBTGEN"}, {106, "Y"}, {140, "  VERIFY  GENBIG    9999R"}});
        cat << cat_line({{1, "CVERIFY"}, {10, "GENBIG"}, {20, "NUMBER"}, {58, "D_I4"}, {68, "VSE1EMT1"}, {76, "GENBIG01"},
                         {92, "YN"}});
        cat << cat_line({{1, "PVERIFY"}, {10, "GENBIG01"}, {26, "00"}, {58, "*002H14,01H0,04H0004,04CC31 ,04F0000"}});
        cat << cat_line({{1, "CVERIFY"}, {10, "GENBIG"}, {20, "SAYING"}, {58, "D_C190"}, {68, "VSE1EMT1"}, {76, "GENBIG02"},
                         {92, "YN"}});
        cat << cat_line({{1, "PVERIFY"}, {10, "GENBIG02"}, {26, "00"}, {58, "*002H14,01H0,04H0190,04CC31 ,04F0004"}});
        cat.close();
        fill();

        jmbcxini(area);
        uint32_t reason = 0;
        jmbds::SetUpBlock(&block, &reason);
        VPM11INT();
        VPM1_InstallViewCompiler();
        vrs1::Initialize();
        vst1::VST1_Initialize();
        jmbtool::use_source_catalog(catalog);
        const char *failure = nullptr;
        if (jmbds::InitializeServer(&failure, &reason) != 0)
            fprintf(stderr, "the data server did not start: %s\n", failure ? failure : "");
        jmbds::RunCommand(jmbds::PHASE_INIT, "SET SERVER SRVR01", 0, &reason);
        jmbds::SetPhase(jmbds::PHASE_ACTIVE);
        SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=BENCH}", &path);
        sqlite3_open((home + "/BENCH200.db").c_str(), &db);
        sqlite3_busy_timeout(db, 10000);
    }

    // The keyed file's records, written through the keyed-file service.
    void fill()
    {
        jwykyini();
        KEY1_handle_t f{};
        uint32_t reason = 0;
        KEY1_OpenFile("BENCH200", 8, 1, &f, &reason);
        std::vector<KEY1_record_t> records;
        std::vector<std::string> texts;
        texts.reserve(N);
        for (int k = 0; k < N; ++k) {
            std::string r = key_of(k);
            r.resize(200, (char)('a' + k % 26));
            texts.push_back(r);
        }
        for (auto &t : texts)
            records.push_back(KEY1_record_t{t.data(), 10, t.data(), (uint32_t)t.size()});
        KEY1_ReplaceAll(f.token, f.object, records.data(), (uint32_t)records.size());
        KEY1_CloseFile(f.token, f.object, &reason);
    }

    // One statement; the rows fetched.
    uint32_t exec(const std::string &sql, int64_t *rows)
    {
        if (!rows)
            return probesupport::run_statement(path, sql);
        return probesupport::run_statement(path, sql, [rows](const sqlda &) { ++*rows; });
    }
};

Server &server()
{
    static Server s;
    return s;
}

// One SELECT of every row of a table per iteration.
void select_ours(benchmark::State &state, const char *sql)
{
    Server &s = server();
    int64_t rows = 0;
    for (auto _ : state)
        if (s.exec(sql, &rows)) {
            state.SkipWithError(jwyerec()->text);
            return;
        }
    state.SetItemsProcessed(rows);
}

void scan_ours(benchmark::State &state) { select_ours(state, "SELECT KEYCOL, DATA FROM VERIFY.BENCH200;"); }

void scan_peer(benchmark::State &state)
{
    Server &s = server();
    int64_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(s.db, "SELECT k, r FROM records", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(st, 1));
            ++rows;
        }
        sqlite3_finalize(st);
    }
    state.SetItemsProcessed(rows);
}

void lookup_ours(benchmark::State &state)
{
    Server &s = server();
    int64_t rows = 0;
    int k = 0;
    for (auto _ : state) {
        std::string sql = "SELECT DATA FROM VERIFY.BENCH200 WHERE KEYCOL = '" + key_of((k++ * 7919) % N) + "';";
        if (s.exec(sql, &rows)) {
            state.SkipWithError(jwyerec()->text);
            return;
        }
    }
    state.SetItemsProcessed(rows);
}

void lookup_peer(benchmark::State &state)
{
    Server &s = server();
    int64_t rows = 0;
    int k = 0;
    for (auto _ : state) {
        // Each lookup compiles its statement, as each SQL request does.
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(s.db, "SELECT r FROM records WHERE k = ?", -1, &st, nullptr);
        std::string key = key_of((k++ * 7919) % N);
        sqlite3_bind_blob(st, 1, key.data(), (int)key.size(), SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
            ++rows;
        sqlite3_finalize(st);
    }
    state.SetItemsProcessed(rows);
}

void insert_ours(benchmark::State &state)
{
    Server &s = server();
    int64_t rows = 0;
    for (auto _ : state) {
        std::string sql = "INSERT INTO VERIFY.BENCHINS (KEYCOL, DATA) VALUES ('" + key_of(s.inserted++) +
                          "', 'inserted through the keyed-file inserter');";
        if (s.exec(sql, nullptr)) {
            state.SkipWithError(jwyerec()->text);
            return;
        }
        ++rows;
    }
    state.SetItemsProcessed(rows);
}

void insert_peer(benchmark::State &state)
{
    Server &s = server();
    sqlite3 *db = nullptr;
    sqlite3_open((s.home + "/peerins.db").c_str(), &db);
    sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                     "CREATE TABLE IF NOT EXISTS records(k BLOB PRIMARY KEY, r BLOB) WITHOUT ROWID",
                 nullptr, nullptr, nullptr);
    int64_t rows = 0;
    static int next = 0;
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO records VALUES (?, ?)", -1, &st, nullptr);
        std::string key = key_of(next++);
        std::string rec = key + "inserted through the keyed-file inserter";
        rec.resize(200, ' ');
        sqlite3_bind_blob(st, 1, key.data(), (int)key.size(), SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, rec.data(), (int)rec.size(), SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
        ++rows;
    }
    sqlite3_close(db);
    state.SetItemsProcessed(rows);
}

void gentab_ours(benchmark::State &state) { select_ours(state, "SELECT NUMBER, SAYING FROM VERIFY.GENBIG;"); }

} // namespace

BENCHMARK(scan_ours)->Name("scan/ours")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(scan_peer)->Name("scan/peer")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(lookup_ours)->Name("lookup/ours")->Iterations(10000);
BENCHMARK(lookup_peer)->Name("lookup/peer")->Iterations(10000);
BENCHMARK(insert_ours)->Name("insert/ours")->Iterations(100000);
BENCHMARK(insert_peer)->Name("insert/peer")->Iterations(100000);
BENCHMARK(gentab_ours)->Name("gentab")->Unit(benchmark::kMillisecond);
