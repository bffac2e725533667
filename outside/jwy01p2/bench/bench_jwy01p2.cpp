// Keyed files against raw SQLite statements on an identical database with
// the same pragmas: read by key, an ordered browse of 100,000 records of
// 200 bytes, and adds with full sync.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bss1.h"
#include "key1.h"

namespace {

constexpr int records = 100000;

std::string key_of(int i)
{
    char k[16];
    snprintf(k, sizeof k, "K%09d", i);
    return k;
}

struct fixture {
    std::string dir;
    KEY1_handle_t file{};
    sqlite3 *peer = nullptr;
    fixture()
    {
        char tmpl[] = "/tmp/bench_jwy01p2.XXXXXX";
        dir = mkdtemp(tmpl);
        std::filesystem::create_directories(dir + "/etc");
        std::ofstream(dir + "/etc/keyfiles.def") << "BENCH C10 200 full\nADDS C10 200 full\n";
        setenv("DRX_HOME", dir.c_str(), 1);
        uint32_t reason;
        KEY1_OpenFile("BENCH", 5, 1, &file, &reason);
        std::string rec(200, 'r');
        // Fill ours through one replace (one transaction), the peer the same way.
        std::vector<std::string> keys(records);
        std::vector<KEY1_record_t> recs(records);
        for (int i = 0; i < records; i++) {
            keys[size_t(i)] = key_of(i);
            recs[size_t(i)] = KEY1_record_t{keys[size_t(i)].data(), 10, rec.data(), 200};
        }
        KEY1_ReplaceAll(file.token, file.object, recs.data(), records);
        sqlite3_open((dir + "/peer.db").c_str(), &peer);
        sqlite3_exec(peer,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;"
                     "CREATE TABLE records(k BLOB PRIMARY KEY, r BLOB NOT NULL) WITHOUT ROWID;"
                     "CREATE TABLE adds(k BLOB PRIMARY KEY, r BLOB NOT NULL) WITHOUT ROWID; BEGIN",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt *st;
        sqlite3_prepare_v2(peer, "INSERT INTO records VALUES(?1, ?2)", -1, &st, nullptr);
        for (int i = 0; i < records; i++) {
            sqlite3_bind_blob(st, 1, keys[size_t(i)].data(), 10, SQLITE_STATIC);
            sqlite3_bind_blob(st, 2, rec.data(), 200, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(peer, "COMMIT", nullptr, nullptr, nullptr);
        // Both sides start warm: one full read of each database.
        char buf[256];
        uint32_t len;
        KEY1_handle_t b{};
        KEY1_StartBrowse(file.token, file.object, "K", 1, &b);
        while (KEY1_ReadNext(b.token, b.object, 0, buf, sizeof buf, &len) == 0) {
        }
        KEY1_EndBrowse(b.token, b.object, nullptr);
        sqlite3_exec(peer, "SELECT count(*), sum(length(r)) FROM records", nullptr, nullptr, nullptr);
    }
    ~fixture()
    {
        sqlite3_close(peer);
        jwykytrm();
        std::filesystem::remove_all(dir);
    }
};

fixture &fx()
{
    static fixture f;
    return f;
}

void read_ours(benchmark::State &state)
{
    fixture &f = fx();
    std::mt19937 rng(1);
    char buf[256];
    uint32_t len;
    for (auto _ : state) {
        std::string k = key_of(int(rng() % records));
        if (KEY1_ReadByKey(f.file.token, f.file.object, k.data(), 10, buf, sizeof buf, &len) != 0)
            state.SkipWithError("read failed");
    }
}
BENCHMARK(read_ours)->Name("read_by_key/ours");

void read_peer(benchmark::State &state)
{
    fixture &f = fx();
    std::mt19937 rng(1);
    sqlite3_stmt *st;
    sqlite3_prepare_v3(f.peer, "SELECT r FROM records WHERE k=?1", -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
    char buf[256];
    for (auto _ : state) {
        std::string k = key_of(int(rng() % records));
        sqlite3_bind_blob(st, 1, k.data(), 10, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_ROW)
            state.SkipWithError("read failed");
        memcpy(buf, sqlite3_column_blob(st, 0), size_t(sqlite3_column_bytes(st, 0)));
        sqlite3_reset(st);
        benchmark::DoNotOptimize(buf);
    }
    sqlite3_finalize(st);
}
BENCHMARK(read_peer)->Name("read_by_key/peer");

void browse_ours(benchmark::State &state)
{
    fixture &f = fx();
    char buf[256];
    uint32_t len;
    for (auto _ : state) {
        KEY1_handle_t b{};
        KEY1_StartBrowse(f.file.token, f.file.object, "K", 1, &b);
        int n = 0;
        while (KEY1_ReadNext(b.token, b.object, 0, buf, sizeof buf, &len) == 0)
            n++;
        KEY1_EndBrowse(b.token, b.object, nullptr);
        if (n != records)
            state.SkipWithError("short browse");
    }
}
BENCHMARK(browse_ours)->Name("browse_100k/ours")->Unit(benchmark::kMillisecond);

void browse_peer(benchmark::State &state)
{
    fixture &f = fx();
    sqlite3_stmt *st;
    sqlite3_prepare_v2(f.peer, "SELECT k, r FROM records WHERE k>=?1 ORDER BY k", -1, &st, nullptr);
    char buf[256];
    for (auto _ : state) {
        sqlite3_bind_blob(st, 1, "K", 1, SQLITE_STATIC);
        int n = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            memcpy(buf, sqlite3_column_blob(st, 1), size_t(sqlite3_column_bytes(st, 1)));
            n++;
        }
        sqlite3_reset(st);
        if (n != records)
            state.SkipWithError("short browse");
    }
    sqlite3_finalize(st);
}
BENCHMARK(browse_peer)->Name("browse_100k/peer")->Unit(benchmark::kMillisecond);

void add_ours(benchmark::State &state)
{
    fx();
    KEY1_handle_t a{};
    uint32_t reason;
    KEY1_OpenFile("ADDS", 4, 1, &a, &reason);
    std::string rec(200, 'a');
    static int i = 0;   // the runs of one benchmark add new keys
    for (auto _ : state) {
        std::string k = key_of(i++);
        if (KEY1_AddRecord(a.token, a.object, k.data(), 10, rec.data(), 200) != 0)
            state.SkipWithError("add failed");
    }
    KEY1_CloseFile(a.token, a.object, &reason);
}
BENCHMARK(add_ours)->Name("add_full_sync/ours")->Unit(benchmark::kMicrosecond);

void add_peer(benchmark::State &state)
{
    fixture &f = fx();
    sqlite3_stmt *st;
    sqlite3_prepare_v2(f.peer, "INSERT INTO adds VALUES(?1, ?2)", -1, &st, nullptr);
    std::string rec(200, 'a');
    static int i = 0;
    for (auto _ : state) {
        std::string k = key_of(i++);
        sqlite3_bind_blob(st, 1, k.data(), 10, SQLITE_STATIC);
        sqlite3_bind_blob(st, 2, rec.data(), 200, SQLITE_STATIC);
        if (sqlite3_step(st) != SQLITE_DONE)
            state.SkipWithError("add failed");
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}
BENCHMARK(add_peer)->Name("add_full_sync/peer")->Unit(benchmark::kMicrosecond);

} // namespace
