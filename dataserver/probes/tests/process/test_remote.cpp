// The built-in probes through the real remote interface: jmbmain runs in a
// directory of this test with JMBPRB's catalogue, its location brokers on a
// port the test chooses, TZ=UTC and the operator task; dsclient children
// query the time table, insert into a keyed-file table, run a command
// through SYSTEM.DSCMD and read the generated table; the control pipe
// DSPIPE then takes commands from socat until SHUTDOWN ends the server.
#include <gtest/gtest.h>

#include "testenv.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using testenv::free_udp_port;

using testenv::cwd;

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    std::string f;
    while (std::getline(in, f, '|')) {
        while (!f.empty() && f.back() == ' ')
            f.pop_back();
        fields.push_back(f);
    }
    return fields;
}

// A program run to its end: its exit status and output.
std::pair<int, std::string> run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                                 const std::string &dir, const std::string &input = "")
{
    testenv::process p;
    if (!p.start(argv, env, dir))
        return {-1, "not started: " + argv[0]};
    if (!input.empty()) {
        p.input(input);
        p.close_input();
    }
    int st = p.wait(std::chrono::seconds(120));
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, p.output()};
}

// Waits (bounded) until `what` holds; for files another process writes.
template <class F> bool eventually(F what, std::chrono::seconds limit = std::chrono::seconds(30))
{
    auto end = std::chrono::steady_clock::now() + limit;
    while (!what()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Site {
    std::string dir = cwd();
    std::string bin = JMBPRB_BIN_DIR;
    uint32_t port = free_udp_port();

    std::vector<std::string> client_env() const
    {
        return {"JQT_FAMILIES=use:n http_server:n ip.udp use:y port:" + std::to_string(port),
                "JENB_INTERFACELIST=!127.0.0.1", "ASAN_OPTIONS=detect_leaks=0", "JWY_KEYFILE=" + dir + "/jwy.key",
                "JVO_RAS1_LOG=" + dir + "/client.log", "TZ=UTC"};
    }

    bool start(testenv::process &server)
    {
        mkdir((dir + "/etc").c_str(), 0755);
        mkdir((dir + "/RJMBCATL").c_str(), 0755);
        mkdir((dir + "/data").c_str(), 0755);
        for (const char *f : {"JKWMSENU", "keyfiles.def"})
            std::ofstream(dir + "/etc/" + f, std::ios::binary) << testenv::slurp(bin + "/../etc/" + f);
        std::ofstream(dir + "/RJMBCATL/PRBCAT00", std::ios::binary)
            << testenv::slurp(std::string(JMBPRB_CATALOG) + "/PRBCAT00");
        std::vector<std::string> env = client_env();
        for (std::string &e : env)
            if (e.rfind("JVO_RAS1_LOG=", 0) == 0)
                e = "JVO_RAS1_LOG=" + dir + "/trace.log";
        env.insert(env.end(), {"DRX_HOME=" + dir, "JWY_DATA_DIR=" + dir + "/data", "JMB_INIT=NO", "JMB_RUN=JMBOPTSK",
                               "JVO_RAS1=ERROR (UNIT:ncs STATE ERROR)"});
        return server.start({bin + "/jmbmain"}, env, dir) && server.wait_for("JMBMA001", std::chrono::seconds(60)) &&
               testenv::slurp(dir + "/trace.log").find("QZ/DS SRVR01 registered with NCS") != std::string::npos;
    }

    std::pair<int, std::string> dsclient(const std::vector<std::string> &args) const
    {
        std::vector<std::string> argv = {bin + "/dsclient"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, client_env(), dir);
    }

    bool send(const std::string &text) const
    {
        return run({"socat", "-", "UNIX-SENDTO:" + dir + "/run/DSPIPE"}, {}, dir, text).first == 0;
    }
};

std::string utc_now(const char *format)
{
    time_t now = time(nullptr);
    struct tm t;
    gmtime_r(&now, &t);
    char text[16];
    strftime(text, sizeof text, format, &t);
    return text;
}

} // namespace

TEST(ProbesRemote, TablesThroughDsclientThenDspipeUntilShutdown)
{
    Site site;
    testenv::process server;
    ASSERT_TRUE(site.start(server)) << server.output() << testenv::slurp(site.dir + "/trace.log");

    // The time table: one row of today, in UTC.
    std::string day = utc_now("%a"), year = utc_now("%y");
    auto [rc, out] = site.dsclient({"SELECT DAY, MONTH, YEAR FROM LOCALTIME;"});
    ASSERT_EQ(0, rc) << out;
    std::vector<std::string> lines = lines_of(out);
    ASSERT_EQ(3u, lines.size()) << out;
    EXPECT_EQ("DAY|MONTH|YEAR", lines[0]) << out;
    std::vector<std::string> row = fields_of(lines[1]);
    ASSERT_EQ(3u, row.size()) << out;
    // Around midnight the day may have turned between the two readings.
    EXPECT_TRUE(row[0] == day || row[0] == utc_now("%a")) << out;
    EXPECT_TRUE(row[2] == year || row[2] == utc_now("%y")) << out;
    EXPECT_EQ("Row Count: 1", lines[2]) << out;

    // Three inserts land in the keyed file's records.
    for (const char *k : {"K1", "K2", "K3"}) {
        std::tie(rc, out) = site.dsclient(
            {std::string("INSERT INTO VERIFY.KEYTEST (KEYCOL, DATA) VALUES ('") + k + "', 'data of " + k + "');"});
        EXPECT_EQ(0, rc) << k << ": " << out;
    }
    std::tie(rc, out) = run({"sqlite3", site.dir + "/data/KEYTEST.db", "select count(*) from records"}, {}, site.dir);
    EXPECT_EQ(0, rc) << out;
    EXPECT_EQ("3\n", out);

    // A command through the command table: the status row, then the response lines.
    std::tie(rc, out) = site.dsclient({"SELECT RESPONSE FROM SYSTEM.DSCMD WHERE SYSTEM.PARMA('COMMAND', 'DISPLAY APPLS', "
                                       "13) AND SYSTEM.PARMA('RESPONSE', 'DATA', 4);"});
    ASSERT_EQ(0, rc) << out;
    lines = lines_of(out);
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ("RESPONSE", lines[0]) << out;
    EXPECT_EQ(0u, lines[1].rfind("00000000 00000026", 0)) << out;
    EXPECT_NE(std::string::npos, lines[1].find("DISPLAY APPLS")) << out;

    // The generated table's 45 rows.
    std::tie(rc, out) = site.dsclient({"SELECT NUMBER, SAYING FROM VERIFY.GEN45;"});
    ASSERT_EQ(0, rc) << out;
    lines = lines_of(out);
    ASSERT_FALSE(lines.empty()) << out;
    EXPECT_EQ("Row Count: 45", lines.back()) << out;
    EXPECT_EQ(47u, lines.size()) << out;

    // The control pipe: a display into the trace log, then the end.
    std::string pipe = site.dir + "/run/DSPIPE";
    struct stat st;
    ASSERT_TRUE(eventually([&] { return stat(pipe.c_str(), &st) == 0; })) << server.output();
    ASSERT_TRUE(site.send("DISPLAY APPLS"));
    EXPECT_TRUE(eventually([&] {
        std::string trace = testenv::slurp(site.dir + "/trace.log");
        return trace.find("No applications are started") != std::string::npos ||
               trace.find(" is executing ") != std::string::npos;
    })) << testenv::slurp(site.dir + "/trace.log");
    ASSERT_TRUE(site.send("SHUTDOWN"));
    int status = server.wait(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status)) << server.output();
    EXPECT_EQ(0, WEXITSTATUS(status)) << server.output();
}
