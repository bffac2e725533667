// The TLS provider against OpenSSL's own programs on loopback, with the same
// RSA-2048 certificate on both sides (made with the openssl command in a
// temporary directory at start-up):
// - handshake: a full TLS handshake (new session, TCP connect to close) by
//   one OpenSSL client, against a jenecho ip.ssl listener (ours) and
//   against `openssl s_server -www` (peer);
// - bulk_100mb: 100 MB echoed in 64-KB pieces through an ip.ssl circuit of
//   this process to a jenecho ip.ssl server (ours), against an OpenSSL
//   client and an echo server of the OpenSSL library on a thread of this
//   program (peer; the openssl command has no echo server);
// - stream_rr_64: a 64-byte round trip over ip.ssl (ours) against ip.tcp
//   (peer), both to jenecho servers;
// - pipe_rr_64: a 64-byte round trip over ip.spipe (ours) against ip.pipe
//   (peer), both to jenecho servers;
// - https_10mb: a 10 MB file fetched by an OpenSSL client (one connection
//   per fetch, HTTP/1.0) from the HTTP server side of http_test_server on
//   an https listener (ours) and from nginx with one worker process (peer).
// The servers run in processes of their own and end at exit.
#include "jen1.h"
#include "kyvrel.h"
#include "bench_util.h"
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

extern char **environ;

namespace {

using benchutil::program_dir;
using benchutil::receive_bytes;
using benchutil::tcp_free;

std::string dir;
std::vector<pid_t> servers;

uint16_t free_port()
{
    int fd;
    uint16_t port = benchutil::bound_socket(SOCK_STREAM, &fd);
    close(fd);
    return port;
}

// Pipe base ports (step 4096) below the ephemeral range, free on all groups used.
uint32_t pick_base(uint32_t avoid)
{
    for (int i = 0; i < 500; ++i) {
        uint32_t b = 1024 + (uint32_t)rand() % 3072 + 4096 * (1 + (uint32_t)rand() % 6);
        if (b / 4096 != avoid / 4096 && (b + 4096) / 4096 != avoid / 4096 && tcp_free(b) && tcp_free(b + 4096) &&
            tcp_free(b + 8192))
            return b;
    }
    return 0;
}

// Starts argv (looked up in PATH) with the extra settings; its output goes to
// *out when given. The pid, or -1.
pid_t spawn(const std::vector<std::string> &args, const std::vector<std::string> &extra, int *out = nullptr,
            bool keep_stdin = false)
{
    std::vector<std::string> env = extra;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    std::vector<char *> envp, argv;
    for (auto &s : env)
        envp.push_back(const_cast<char *>(s.c_str()));
    envp.push_back(nullptr);
    for (auto &s : args)
        argv.push_back(const_cast<char *>(s.c_str()));
    argv.push_back(nullptr);
    int po[2] = {-1, -1}, pi[2] = {-1, -1};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out && pipe2(po, O_CLOEXEC) == 0) {
        posix_spawn_file_actions_adddup2(&fa, po[1], 1);
        posix_spawn_file_actions_adddup2(&fa, po[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    }
    // Servers that serve until their input ends keep a pipe open.
    if (keep_stdin && pipe2(pi, O_CLOEXEC) == 0)
        posix_spawn_file_actions_adddup2(&fa, pi[0], 0);
    else
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    if (po[1] >= 0)
        close(po[1]);
    if (pi[0] >= 0)
        close(pi[0]);   // pi[1] stays open for the life of the program
    if (out)
        *out = po[0];
    return pid;
}

bool run(const std::vector<std::string> &args, const std::vector<std::string> &extra = {})
{
    pid_t pid = spawn(args, extra);
    int st = 0;
    return pid > 0 && waitpid(pid, &st, 0) == pid && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Reads the output until `want` appears; what was read, or "".
std::string wait_for(int fd, const char *want)
{
    std::string seen;
    char buf[512];
    pollfd p = {fd, POLLIN, 0};
    while (seen.find(want) == std::string::npos) {
        if (poll(&p, 1, 10000) <= 0)
            return "";
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0)
            return "";
        seen.append(buf, (size_t)n);
    }
    return seen;
}

void stop_servers()
{
    for (pid_t p : servers) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    servers.clear();
    if (!dir.empty())
        run({"rm", "-rf", dir});
}

struct ports {
    uint32_t ssl = 0, tcp = 0, s_server = 0, pipe = 0, spipe = 0;
    bool ok = false;
};

const std::vector<std::string> peer_env = {"JENB_INTERFACELIST=!127.0.0.1", "JENB_INTERFACELIST_IPV6=-",
                                           "JENB_HOSTNAME="};

// jenecho serve <protseq> <port>; the port it reports.
uint32_t jenecho(const std::string &protseq, uint32_t port, const std::string &transport)
{
    std::vector<std::string> env = peer_env;
    env.push_back("JEN_TRANSPORT=" + transport);
    int out = -1;
    pid_t pid = spawn({program_dir() + "/../bin/jenecho", "serve", protseq, std::to_string(port)}, env, &out, true);
    if (pid <= 0)
        return 0;
    servers.push_back(pid);
    std::string seen = wait_for(out, "]\n");
    size_t lb = seen.find('[', seen.find("ready "));
    return lb == std::string::npos ? 0 : (uint32_t)atoi(seen.c_str() + lb + 1);
}

// Chosen and made before main: the key database, the settings of this
// process's transport and the servers.
ports setup()
{
    ports p;
    srand((unsigned)getpid());
    char tmpl[] = "/tmp/jenbebench.XXXXXX";
    if (!mkdtemp(tmpl))
        return p;
    dir = tmpl;
    atexit(stop_servers);
    std::string d = dir + "/";
    const char *pw = "bench password";
    if (!run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out",
              d + "ca.pem", "-subj", "/CN=bench ca", "-days", "2"}) ||
        !run({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "srv.key", "-out", d + "srv.csr",
              "-subj", "/CN=127.0.0.1"}) ||
        !run({"openssl", "x509", "-req", "-in", d + "srv.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
              "-CAcreateserial", "-out", d + "srv.pem", "-days", "2"}) ||
        !run({"openssl", "pkcs12", "-export", "-name", "jenbe", "-in", d + "srv.pem", "-inkey", d + "srv.key",
              "-certfile", d + "ca.pem", "-passout", "env:KDB_PW", "-out", d + "jenbe.kdb"},
             {std::string("KDB_PW=") + pw}) ||
        kyv_stash_write((d + "jenbe.sth").c_str(), pw) != 0)
        return p;
    setenv("JENBE_KEYRING_FILE", (d + "jenbe.kdb").c_str(), 1);
    setenv("JENBE_KEYRING_STASH", (d + "jenbe.sth").c_str(), 1);
    p.pipe = pick_base(0);
    p.spipe = pick_base(p.pipe);
    std::string own = "ip.ssl ip.tcp ip.pipe port:" + std::to_string(p.pipe) + " ip.spipe port:" + std::to_string(p.spipe);
    setenv("JEN_TRANSPORT", own.c_str(), 1);
    for (auto &kv : peer_env) {
        size_t eq = kv.find('=');
        setenv(kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str(), 1);
    }
    p.ssl = jenecho("ip.ssl", 0, "ip.ssl");
    p.tcp = jenecho("ip.tcp", 0, "ip.tcp");
    if (jenecho("ip.pipe", p.pipe, "ip.pipe port:" + std::to_string(p.pipe)) == 0 ||
        jenecho("ip.spipe", p.spipe, "ip.spipe port:" + std::to_string(p.spipe)) == 0)
        return p;
    p.s_server = free_port();
    int out = -1;
    pid_t pid = spawn({"openssl", "s_server", "-accept", std::to_string(p.s_server), "-cert", d + "srv.pem", "-key",
                       d + "srv.key", "-www"},
                      {}, &out);
    if (pid > 0)
        servers.push_back(pid);
    if (wait_for(out, "ACCEPT").empty())
        return p;
    p.ok = p.ssl != 0;
    return p;
}

ports &the_ports()
{
    static ports p = setup();
    return p;
}
// Before main, so that this process's transport set-up sees the settings.
const bool made = the_ports().ok;

// --- an OpenSSL client -----------------------------------------------------------------
SSL_CTX *client_context()
{
    static SSL_CTX *ctx = [] {
        SSL_CTX *c = SSL_CTX_new(TLS_client_method());
        SSL_CTX_load_verify_locations(c, (dir + "/ca.pem").c_str(), nullptr);
        SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
        SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_OFF);
        return c;
    }();
    return ctx;
}

SSL *tls_connect(uint32_t port, int *fd)
{
    *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int one = 1;
    setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(*fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(*fd);
        return nullptr;
    }
    SSL *ssl = SSL_new(client_context());
    SSL_set_fd(ssl, *fd);
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        close(*fd);
        return nullptr;
    }
    return ssl;
}

void handshake(benchmark::State &state, uint32_t port)
{
    if (!port) {
        state.SkipWithError("server not started");
        return;
    }
    for (auto _ : state) {
        int fd;
        SSL *ssl = tls_connect(port, &fd);
        if (!ssl) {
            state.SkipWithError("handshake failed");
            break;
        }
        SSL_shutdown(ssl);
        SSL_free(ssl);
        close(fd);
    }
    state.counters["handshakes/s"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

void handshake_ours(benchmark::State &state) { handshake(state, the_ports().ssl); }
void handshake_peer(benchmark::State &state) { handshake(state, the_ports().s_server); }
BENCHMARK(handshake_ours)->Name("handshake/ours")->UseRealTime();
BENCHMARK(handshake_peer)->Name("handshake/peer")->UseRealTime();

// An echo server of the OpenSSL library itself, on threads of this process.
uint16_t openssl_echo()
{
    static uint16_t port = 0;
    static std::once_flag once;
    std::call_once(once, [] {
        SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_file(ctx, (dir + "/srv.pem").c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, (dir + "/srv.key").c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t sl = sizeof a;
        if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(l, 16) != 0 ||
            getsockname(l, reinterpret_cast<sockaddr *>(&a), &sl) != 0)
            return;
        port = ntohs(a.sin_port);
        std::thread([l, ctx] {
            for (;;) {
                int fd = accept4(l, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0)
                    continue;
                std::thread([fd, ctx] {
                    int one = 1;
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    SSL *ssl = SSL_new(ctx);
                    SSL_set_fd(ssl, fd);
                    std::vector<char> buf(65536);
                    size_t n = 0, w = 0;
                    if (SSL_accept(ssl) == 1)
                        while (SSL_read_ex(ssl, buf.data(), buf.size(), &n) == 1 && SSL_write_ex(ssl, buf.data(), n, &w) == 1) {
                        }
                    SSL_free(ssl);
                    close(fd);
                }).detach();
            }
        }).detach();
    });
    return port;
}

// --- bulk ----------------------------------------------------------------------------------
constexpr size_t piece = 65536, total = 100u * 1024 * 1024;

JEN1_ccb_t *jen_call(const std::string &text)
{
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    JEN1_ccb_t *ccb = nullptr;
    if (JEN1_StringToAddress(0, text.c_str(), (uint32_t)text.size(), 0, sa, &len) != 0 ||
        JEN1_Call(&ccb, sa, len, 0) != 0)
        return nullptr;
    return ccb;
}

void bulk_ours(benchmark::State &state)
{
    JEN1_ccb_t *c = the_ports().ssl ? jen_call("ip.ssl:#127.0.0.1[" + std::to_string(the_ports().ssl) + "]") : nullptr;
    if (!c) {
        state.SkipWithError("no ip.ssl circuit");
        return;
    }
    std::vector<char> data(piece, 'b'), buf(piece);
    for (auto _ : state)
        for (size_t done = 0; done < total; done += piece)
            if (JEN1_Send(c, data.data(), piece) != 0 || !receive_bytes(c, piece, buf.data(), piece)) {
                state.SkipWithError("echo failed");
                JEN1_Drop(c);
                return;
            }
    state.SetBytesProcessed((int64_t)(state.iterations() * total));
    JEN1_Drop(c);
}

void bulk_peer(benchmark::State &state)
{
    int fd = -1;
    uint16_t port = openssl_echo();
    SSL *ssl = port ? tls_connect(port, &fd) : nullptr;
    if (!ssl) {
        state.SkipWithError("no connection to the OpenSSL echo server");
        return;
    }
    std::vector<char> data(piece, 'b'), buf(piece);
    for (auto _ : state)
        for (size_t done = 0; done < total; done += piece) {
            size_t n = 0, got = 0;
            if (SSL_write_ex(ssl, data.data(), piece, &n) != 1) {
                state.SkipWithError("write failed");
                break;
            }
            while (got < piece) {
                if (SSL_read_ex(ssl, buf.data(), piece, &n) != 1) {
                    state.SkipWithError("read failed");
                    got = piece;
                    done = total;
                }
                got += n;
            }
        }
    state.SetBytesProcessed((int64_t)(state.iterations() * total));
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
}

BENCHMARK(bulk_ours)->Name("bulk_100mb/ours")->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(bulk_peer)->Name("bulk_100mb/peer")->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// --- pipe round trips --------------------------------------------------------------------------
void pipe_rr(benchmark::State &state, const std::string &protseq, uint32_t port)
{
    static std::mutex m;
    JEN1_ccb_t *c = nullptr;
    {
        std::lock_guard<std::mutex> g(m);
        c = port ? jen_call(protseq + ":#127.0.0.1[" + std::to_string(port) + "]") : nullptr;
    }
    if (!c) {
        state.SkipWithError("no pipe");
        return;
    }
    std::string data(64, 'q');
    std::vector<char> buf(65536);
    for (auto _ : state)
        if (JEN1_Send(c, data.data(), 64) != 0 || !receive_bytes(c, 64, buf.data(), (uint32_t)buf.size())) {
            state.SkipWithError("round trip failed");
            break;
        }
    JEN1_Drop(c);
}

void ssl_rr(benchmark::State &state) { pipe_rr(state, "ip.ssl", the_ports().ssl); }
void tcp_rr(benchmark::State &state) { pipe_rr(state, "ip.tcp", the_ports().tcp); }
BENCHMARK(ssl_rr)->Name("stream_rr_64/ours")->UseRealTime();
BENCHMARK(tcp_rr)->Name("stream_rr_64/peer")->UseRealTime();

void spipe_rr(benchmark::State &state) { pipe_rr(state, "ip.spipe", the_ports().spipe); }
void pipe_rr_plain(benchmark::State &state) { pipe_rr(state, "ip.pipe", the_ports().pipe); }
BENCHMARK(spipe_rr)->Name("pipe_rr_64/ours")->UseRealTime();
BENCHMARK(pipe_rr_plain)->Name("pipe_rr_64/peer")->UseRealTime();

// --- a 10 MB file over https --------------------------------------------------------------
const size_t file_size = 10 * 1024 * 1024;

struct https_ports {
    uint32_t ours = 0, nginx = 0;
};

// The file, http_test_server serving it from JFQ_HOME and nginx serving it
// from the same directory, both with the key and certificate of the run.
https_ports https_servers()
{
    static https_ports p;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!the_ports().ok)
            return;
        std::string d = dir + "/";
        FILE *f = fopen((d + "big.zip").c_str(), "wb");
        if (!f)
            return;
        std::vector<char> block(65536);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = (char)(i * 7 + i / 251);
        for (size_t done = 0; done < file_size; done += block.size())
            fwrite(block.data(), 1, block.size(), f);
        fclose(f);

        uint32_t ours = free_port();
        std::vector<std::string> env = peer_env;
        env.push_back("JEN_TRANSPORT=ip.ssl http:0 https:" + std::to_string(ours));
        env.push_back("JFQ_HOME=" + dir);
        env.push_back("JFQ_CONFIG=" + d + "none");
        int out = -1;
        pid_t pid = spawn({program_dir() + "/../bin/http_test_server"}, env, &out, true);
        if (pid > 0) {
            servers.push_back(pid);
            if (!wait_for(out, "ready").empty())
                p.ours = ours;
        }

        uint32_t theirs = free_port();
        FILE *c = fopen((d + "nginx.conf").c_str(), "w");
        if (!c)
            return;
        fprintf(c,
                "worker_processes 1;\n%s"
                "pid %snginx.pid;\nerror_log %snginx.err;\nevents { worker_connections 64; }\n"
                "http {\n access_log off;\n sendfile on;\n default_type application/zip;\n"
                " client_body_temp_path %s;\n proxy_temp_path %s;\n fastcgi_temp_path %s;\n"
                " uwsgi_temp_path %s;\n scgi_temp_path %s;\n"
                " server {\n  listen 127.0.0.1:%u ssl;\n  ssl_certificate %ssrv.pem;\n"
                "  ssl_certificate_key %ssrv.key;\n  root %s;\n }\n}\n",
                geteuid() == 0 ? "user root;\n" : "", d.c_str(), d.c_str(), dir.c_str(), dir.c_str(), dir.c_str(),
                dir.c_str(), dir.c_str(), theirs, d.c_str(), d.c_str(), dir.c_str());
        fclose(c);
        pid = spawn({"nginx", "-p", dir, "-c", d + "nginx.conf", "-g", "daemon off;"}, {});
        if (pid > 0)
            servers.push_back(pid);
        p.nginx = theirs;
    });
    return p;
}

// One fetch on a new connection: the bytes of the body, 0 on failure. A
// listener that has not opened yet is tried again for a while.
size_t fetch(uint32_t port, const std::string &path)
{
    int fd = -1;
    SSL *ssl = nullptr;
    for (int i = 0; i < 200 && !(ssl = tls_connect(port, &fd)); ++i)
        usleep(20000);
    if (!ssl)
        return 0;
    std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    size_t n = 0, total = 0, head = 0;
    if (SSL_write_ex(ssl, req.data(), req.size(), &n) != 1) {
        SSL_free(ssl);
        close(fd);
        return 0;
    }
    static thread_local std::vector<char> buf(256 * 1024);
    std::string start;
    while (SSL_read_ex(ssl, buf.data(), buf.size(), &n) == 1) {
        if (!head && start.size() < 8192) {
            start.append(buf.data(), n);
            size_t e = start.find("\r\n\r\n");
            if (e != std::string::npos) {
                head = e + 4;
                if (start.compare(0, 12, "HTTP/1.1 200") != 0 && start.compare(0, 12, "HTTP/1.0 200") != 0)
                    break;
            }
        }
        total += n;
    }
    SSL_shutdown(ssl);
    SSL_free(ssl);
    close(fd);
    return head ? total - head : 0;
}

void https_file(benchmark::State &state, uint32_t port, const std::string &path)
{
    if (!port) {
        state.SkipWithError("server not started");
        return;
    }
    for (auto _ : state)
        if (fetch(port, path) != file_size) {
            state.SkipWithError("short or failed fetch");
            break;
        }
    state.SetBytesProcessed((int64_t)(state.iterations() * file_size));
}

void https_ours(benchmark::State &state) { https_file(state, https_servers().ours, "/jfq/lib/big.zip"); }
void https_peer(benchmark::State &state) { https_file(state, https_servers().nginx, "/big.zip"); }
BENCHMARK(https_ours)->Name("https_10mb/ours")->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(https_peer)->Name("https_10mb/peer")->UseRealTime()->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace
