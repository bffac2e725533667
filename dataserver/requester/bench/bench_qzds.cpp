// QZ/DS round trips on loopback: QZDS_TimerExpired (operation 19, empty
// body, idempotent) through the requester's wrapper and the version 121
// stubs to a server of this process listening with NCSLISTEN concurrent
// calls (10 unless the environment sets it; run it again with NCSLISTEN=32
// for the other figure), from 1 and from 8 client threads, against
// libtirpc's clnt_call of NULLPROC to an in-process svc_dg server (explicit
// port, no rpcbind). Each pair prints the ratio of calls per second.
//
// The fetch of 100,000 rows of 200 bytes: from a jmbmain child (csvprobe
// over a generated file) through a remote path and the rowset reader,
// against libpq reading the same rows over loopback TCP from a temporary
// PostgreSQL cluster (initdb in a directory of its own, which also holds
// its socket; started and stopped here). Each iteration is one request or
// query: sample, then every row fetched and its values touched.
#include <benchmark/benchmark.h>

#include "jmbncsrq.h"
#include "jen1.h"
#include "jmbsqlda.h"
#include "pfm1.h"
#include "udp_round_trip.h"
#include "sql1.h"

#include <libpq-fe.h>
#include <rpc/rpc.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

// --- ours: the remote service's side reduced to TimerExpired ------------------------------

int32_t timer_expired(void *, int32_t *out, int32_t *status)
{
    *out = 0;
    *status = 0;
    return 0;
}

QZDS_V121_Managers managers()
{
    QZDS_V121_Managers m{};
    m.TimerExpired = timer_expired;
    return m;
}
const QZDS_V121_Managers table = managers();

uint32_t ours_port = 0;

void start_ours()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const char *n = getenv("NCSLISTEN");
        uint32_t calls = n && atoi(n) > 0 ? (uint32_t)atoi(n) : 10;
        printf("server side: %u concurrent calls (NCSLISTEN)\n", calls);
        ours_port = udp_round_trip::start_ours(calls, [] {
            uint32_t st = 0;
            rpc__register_mgr(&uuid__nil, &QZDS_V121_ifspec, QZDS_V121_ServerStubs(), &table, &st);
        });
    });
}

void timer_ours(benchmark::State &state)
{
    start_ours();
    JQTC_handle_t *h = udp_round_trip::bind_ours(ours_port);
    int32_t out = 0;
    for (auto _ : state)
        if (QZDSIP_TimerExpired(h, &out) != 0)
            state.SkipWithError("call failed");
    uint32_t st = 0;
    rpc__free_handle(h, &st);
    state.SetItemsProcessed(state.iterations());
}

// --- the peer: libtirpc's null procedure over UDP -----------------------------------------

const rpcprog_t PROG = 0x20005EC2;
const rpcvers_t VERS = 1;

void null_peer(benchmark::State &state)
{
    static const uint16_t peer_port = udp_round_trip::start_peer(PROG, VERS);
    udp_round_trip::call_peer(state, peer_port, PROG, VERS);
    state.SetItemsProcessed(state.iterations());
}

// --- fetch of 100,000 rows ----------------------------------------------------------------

constexpr int FETCH_ROWS = 100000;
const char *const FETCH_SQL = "SELECT ORIGINNODE, SAMPLENO, ROWNO, ZATTRIB, INSTCNAME FROM JWM.WTPROCESS;";
const char *const PEER_SQL = "SELECT originnode, sampleno, rowno, zattrib, instcname FROM wtprocess";

uint16_t free_port(int type)
{
    int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t l = sizeof a;
    uint16_t port = 0;
    if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &l) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

std::string program_dir()
{
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
}

// Starts a program with extra settings; its output goes to `log`.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extra, const std::string &dir,
            const std::string &log)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.push_back(*e);
    env.insert(env.end(), extra.begin(), extra.end());
    std::vector<char *> a, e;
    for (const std::string &s : argv)
        a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    for (std::string &s : env)
        e.push_back(s.data());
    e.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

int run(const std::vector<std::string> &argv, const std::string &dir, const std::string &log)
{
    pid_t pid = spawn(argv, {}, dir, log);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid)
        return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool log_holds(const std::string &log, const char *text, std::chrono::seconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        std::ifstream in(log);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (all.find(text) != std::string::npos)
            return true;
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The directory both sides work in, removed at exit with the servers stopped.
struct Site {
    std::string dir;
    pid_t server = -1;
    uint16_t udp = 0;
    bool ours_ready = false, peer_ready = false, peer_started = false;
    std::vector<std::string> as_owner;   // initdb and pg_ctl refuse root: they run as "postgres"
    PGconn *peer = nullptr;

    Site()
    {
        char name[] = "/tmp/bench_qzds_XXXXXX";
        if (!mkdtemp(name))
            return;
        dir = name;
        // The rows: 64 + 4 + 4 + 64 + 64 = 200 bytes each.
        std::ofstream csv(dir + "/rows.csv");
        csv << "ORIGINNODE,SAMPLENO,ROWNO,ZATTRIB,INSTCNAME\n";
        char line[256];
        for (int i = 0; i < FETCH_ROWS; ++i) {
            snprintf(line, sizeof line, "node%060d,%d,%d,attr%060d,inst%060d\n", i, i % 7, i, i, i);
            csv << line;
        }
    }
    ~Site()
    {
        if (peer)
            PQfinish(peer);
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
        if (peer_started)
            pg(std::vector<std::string>{"pg_ctl", "-D", dir + "/pg", "-m", "fast", "-w", "stop"});
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }
    int pg(std::vector<std::string> argv)
    {
        argv.insert(argv.begin(), as_owner.begin(), as_owner.end());
        return run(argv, dir, dir + "/pg.log");
    }

    bool start_ours()
    {
        if (ours_ready || dir.empty())
            return ours_ready;
        std::filesystem::create_directories(dir + "/etc");
        std::filesystem::create_directories(dir + "/RJMBCATL");
        for (const char *f : {"JKWMSENU", "keyfiles.def"})
            std::filesystem::copy_file(std::string(BENCH_ETC_DIR) + "/" + f, dir + "/etc/" + f);
        std::filesystem::copy_file(std::string(BENCH_CATALOG) + "/JWMCAT00", dir + "/RJMBCATL/JWMCAT00");
        udp = free_port(SOCK_DGRAM);
        server = spawn({program_dir() + "/../bin/jmbmain"},
                       {"JQT_FAMILIES=use:n http_server:n ip.udp use:y port:" + std::to_string(udp),
                        "JENB_INTERFACELIST=!127.0.0.1", "DRX_HOME=" + dir, "JWY_DATA_DIR=" + dir, "JMB_INIT=NO",
                        "JVO_RAS1_LOG=" + dir + "/trace.log", "DEFPROBEDLL=csvprobe",
                        "CSVPROBE_FILE=" + dir + "/rows.csv"},
                       dir, dir + "/jmbmain.log");
        ours_ready = server > 0 && log_holds(dir + "/jmbmain.log", "JMBMA001", std::chrono::seconds(60));
        return ours_ready;
    }

    bool start_peer()
    {
        if (peer_ready || dir.empty())
            return peer_ready;
        if (geteuid() == 0) {
            const passwd *pw = getpwnam("postgres");
            if (!pw || chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                return false;
            as_owner = {"runuser", "-u", "postgres", "--"};
        }
        uint16_t tcp = free_port(SOCK_STREAM);
        if (pg({"initdb", "-D", dir + "/pg", "-A", "trust", "-U", "bench", "-E", "UTF8", "--no-sync"}) != 0)
            return false;
        std::string options = "-c listen_addresses=127.0.0.1 -p " + std::to_string(tcp) + " -k " + dir +
                              " -c fsync=off";
        if (pg({"pg_ctl", "-D", dir + "/pg", "-o", options, "-l", dir + "/pg/server.log", "-w", "start"}) != 0)
            return false;
        peer_started = true;
        std::string conninfo = "host=127.0.0.1 port=" + std::to_string(tcp) + " user=bench dbname=postgres";
        peer = PQconnectdb(conninfo.c_str());
        if (PQstatus(peer) != CONNECTION_OK)
            return false;
        PGresult *r = PQexec(peer, "CREATE TABLE wtprocess (originnode char(64), sampleno integer, rowno integer, "
                                   "zattrib char(64), instcname char(64));"
                                   "INSERT INTO wtprocess SELECT 'node' || lpad(i::text, 60, '0'), i % 7, i, "
                                   "'attr' || lpad(i::text, 60, '0'), 'inst' || lpad(i::text, 60, '0') "
                                   "FROM generate_series(0, 99999) AS i; ANALYZE wtprocess;");
        peer_ready = PQresultStatus(r) == PGRES_COMMAND_OK;
        PQclear(r);
        return peer_ready;
    }
};

Site &site()
{
    static Site s;
    return s;
}

void fetch_ours(benchmark::State &state)
{
    if (!site().start_ours()) {
        state.SkipWithError("jmbmain did not start");
        return;
    }
    if (!getenv("JQT_FAMILIES"))
        setenv("JQT_FAMILIES", "use:n http_server:n ip.udp use:y", 1);
    if (!getenv("JVO_RAS1_LOG"))
        setenv("JVO_RAS1_LOG", "/dev/null", 1);
    uint32_t st = sql1init(128);
    if (st != 0 && st != 4) {
        state.SkipWithError("the SQL1 client did not start");
        return;
    }
    std::string spec = "NCS:{SOCKET=ip.udp:#127.0.0.1[" + std::to_string(site().udp) +
                       "]} QZ/DS:{SERVER=SRVR01 USER=bench}";
    SQL1_Handle path{};
    if (SQL1_CreatePath(spec.c_str(), &path) != 0) {
        state.SkipWithError("no path to jmbmain");
        return;
    }
    uint64_t rows = 0, bytes = 0;
    for (auto _ : state) {
        SQL1_Handle plan{}, request{}, rowset{};
        SQL1_Handle *outs[1] = {&rowset};
        struct sqlda *out = nullptr;
        if (SQL1_CreateAccessPlan(path.check, path.object, FETCH_SQL, &plan) != 0 ||
            SQL1_CreateRequest(path.check, path.object, &request, 0, 0, nullptr, 0, 1, &plan, outs, nullptr) != 0 ||
            ((st = SQL1_OpenRequest(request.check, request.object, nullptr)) != 0 && st != SQL1_UnderWay) ||
            SQL1_GetOutputSQLDA(rowset.check, rowset.object, &out) != 0) {
            state.SkipWithError("request failed");
            break;
        }
        uint64_t n = 0;
        while (SQL1_Fetch(rowset.check, rowset.object, out) == 0) {
            ++n;
            for (int i = 0; i < out->sqld; ++i)
                bytes += out->sqlvar[i].sqldata ? static_cast<const uint8_t *>(out->sqlvar[i].sqldata)[0] : 0;
        }
        SQL1_Drop(request.check, request.object);
        SQL1_Drop(plan.check, plan.object);
        if (n != FETCH_ROWS) {
            state.SkipWithError("not every row arrived");
            break;
        }
        rows += n;
    }
    benchmark::DoNotOptimize(bytes);
    SQL1_Drop(path.check, path.object);
    state.SetItemsProcessed((int64_t)rows);
}

void fetch_peer(benchmark::State &state)
{
    if (!site().start_peer()) {
        state.SkipWithError("the PostgreSQL cluster did not start");
        return;
    }
    uint64_t rows = 0, bytes = 0;
    for (auto _ : state) {
        PGresult *r = PQexec(site().peer, PEER_SQL);
        if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != FETCH_ROWS) {
            PQclear(r);
            state.SkipWithError("query failed");
            break;
        }
        int n = PQntuples(r), f = PQnfields(r);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < f; ++j)
                bytes += (uint8_t)PQgetvalue(r, i, j)[0];
        PQclear(r);
        rows += (uint64_t)n;
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed((int64_t)rows);
}

} // namespace

BENCHMARK(fetch_ours)->Name("fetch100k/ours")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(fetch_peer)->Name("fetch100k/peer")->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(timer_ours)->Name("timer/ours")->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
BENCHMARK(null_peer)->Name("timer/peer")->Threads(1)->Threads(8)->UseRealTime()->MinTime(1.0);
