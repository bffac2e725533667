// The data server through its real remote interface: jmbmain runs in a
// directory of this test with the real remote service and its location
// brokers on a port the test chooses, and dsclient (or this test process
// as a requester) reaches it over loopback.
#include "fake_server.h"
#include "testenv.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>

namespace {

using testenv::free_udp_port;

using testenv::cwd;

struct Site {
    std::string dir = cwd();
    uint32_t port = free_udp_port();

    std::vector<std::string> client_env() const
    {
        return {"JQT_FAMILIES=use:n http_server:n ip.udp use:y port:" + std::to_string(port),
                "JENB_INTERFACELIST=!127.0.0.1", "ASAN_OPTIONS=detect_leaks=0", "JWY_KEYFILE=" + dir + "/jwy.key",
                "JVO_RAS1_LOG=" + dir + "/client.log"};
    }

    // Starts the data server; true once it is active and serving QZ/DS.
    bool start(testenv::process &server)
    {
        mkdir((dir + "/etc").c_str(), 0755);
        mkdir((dir + "/RJMBCATL").c_str(), 0755);
        std::string etc = std::string(JMB_TEST_BIN_DIR) + "/../etc/";
        for (const char *f : {"JKWMSENU", "keyfiles.def"})
            std::ofstream(dir + "/etc/" + f, std::ios::binary) << testenv::slurp(etc + f);
        std::string cat = std::string(JMB_TEST_DATA) + "/catalog/";
        for (const char *f : {"JWMCAT00", "TSTCAT00"})
            std::ofstream(dir + "/RJMBCATL/" + f, std::ios::binary) << testenv::slurp(cat + f);
        std::vector<std::string> env = client_env();
        env.back() = "JVO_RAS1_LOG=" + dir + "/trace.log";
        env.push_back("DRX_HOME=" + dir);
        env.push_back("JWY_DATA_DIR=" + dir);
        env.push_back("JMB_INIT=NO");
        env.push_back("JVO_RAS1=ERROR (UNIT:ncs STATE ERROR)");
        env.push_back("DEFPROBEDLL=csvprobe");
        env.push_back(std::string("CSVPROBE_FILE=") + JMB_TEST_DATA + "/wtprocess.csv");
        if (!server.start({std::string(JMB_TEST_BIN_DIR) + "/jmbmain"}, env, dir))
            return false;
        if (!server.wait_for("JMBMA001", std::chrono::seconds(60)))
            return false;
        return testenv::slurp(dir + "/trace.log").find("QZ/DS SRVR01 registered with NCS") != std::string::npos;
    }

    // Runs dsclient to its end: its exit status and output.
    std::pair<int, std::string> dsclient(const std::vector<std::string> &args) const
    {
        testenv::process p;
        std::vector<std::string> argv = {std::string(JMB_TEST_BIN_DIR) + "/dsclient"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!p.start(argv, client_env(), dir))
            return {-1, "not started"};
        int st = p.wait(std::chrono::seconds(120));
        return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, p.output()};
    }
};

// Sends datagrams as they stand to the server's port.
void send_raw(uint32_t port, const std::string &bytes)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr *>(&a), sizeof a);
    close(s);
}

} // namespace

TEST(RequesterEndToEnd, OperatorCommandsGarbageAndShutdown)
{
    Site site;
    testenv::process server;
    ASSERT_TRUE(site.start(server)) << server.output();

    auto [rc, out] = site.dsclient({"--command", "DISPLAY APPLS", "--syntax"});
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("Command Status: 0, Reason: 26")) << out;
    std::tie(rc, out) = site.dsclient({"--command", "NOSUCHWORD APPLS", "--syntax"});
    EXPECT_NE(std::string::npos, out.find("Command Status: 5, Reason: 26")) << out;

    // Garbage and truncated datagrams through socat, and a header cut short.
    testenv::process socat;
    ASSERT_TRUE(socat.start({"socat", "-u", "STDIN", "UDP-SENDTO:127.0.0.1:" + std::to_string(site.port)}));
    socat.input(std::string(300, '\xA5'));
    socat.close_input();
    socat.wait(std::chrono::seconds(10));
    std::string header(80, '\0');
    header[0] = 4;   // a request of version 4, cut after its header
    send_raw(site.port, header.substr(0, 40));
    send_raw(site.port, header);

    std::tie(rc, out) = site.dsclient({"--command", "DISPLAY SERVERS"});
    EXPECT_EQ(0, rc) << "the server still answers: " << out;

    kill(server.pid(), SIGTERM);
    int st = server.wait(std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(st)) << server.output();
    EXPECT_EQ(0, WEXITSTATUS(st)) << server.output();
    EXPECT_NE(std::string::npos, server.output().find("JMBMA003")) << server.output();
}

namespace {

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// The rows sqlite3 gives for the statement over the same CSV file.
std::vector<std::string> sqlite_rows(const std::string &dir, const std::string &where)
{
    testenv::process p;
    std::string sql = "SELECT ORIGINNODE, INSTCNAME FROM wtprocess WHERE CAST(IDPROCESS AS INTEGER) " + where + ";";
    if (!p.start({"sqlite3", ":memory:", "-cmd", ".mode csv", "-cmd",
                  std::string(".import ") + JMB_TEST_DATA + "/wtprocess.csv wtprocess", "-cmd", ".mode list", sql},
                 {}, dir))
        return {"sqlite3 not started"};
    p.wait(std::chrono::seconds(30));
    std::vector<std::string> rows = lines_of(p.output());
    std::sort(rows.begin(), rows.end());
    return rows;
}

} // namespace

// This process as a requester of the server: its runtime speaks the same
// family on the same broker port.
void become_requester(const Site &site)
{
    for (const std::string &e : site.client_env()) {
        size_t eq = e.find('=');
        setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
}

TEST(RequesterEndToEnd, EnvironmentAndReconnectionAfterTheServerIsKilled)
{
    Site site;
    become_requester(site);
    testenv::process server;
    ASSERT_TRUE(site.start(server)) << server.output();

    auto [rc, out] = site.dsclient({"--env"});
    ASSERT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("Server Version: ")) << out;
    EXPECT_NE(std::string::npos, out.find("System ID: ")) << out;

    // A path of this process that takes part in invalidation; the server dies.
    ASSERT_EQ(0u, vpa11int());
    std::string spec = "NCS:{SOCKET=ip.udp:#127.0.0.1[" + std::to_string(site.port) +
                       "]} QZ/DS:{SERVER=SRVR01 USER=tester TERMPATH=INVALL}";
    SQL1_RequesterEnv env{};
    env.version = 400;
    snprintf(env.system_id, sizeof env.system_id, "e2e");
    SQL1_ServerEnv senv{};
    SQL1_Handle path{};
    char user[1] = {0}, password[1] = {0};
    ASSERT_EQ(0u, vdm1ncp(0, nullptr, 1, 0, user, password, "", "", "", "", &env, spec.c_str(), &senv, &path));
    EXPECT_EQ(0u, vdm1npng(path.check, path.object));
    kill(server.pid(), SIGKILL);
    server.wait(std::chrono::seconds(30));
    EXPECT_TRUE(ncsrq::PathFailure(vdm1npng(path.check, path.object)));
    EXPECT_EQ(155u, vdm1npng(path.check, path.object)) << "an invalidated path answers 155";
    EXPECT_EQ(0u, vdm1ndp(JMB_CheckNumber(path.check), path.object));

    static bool stored = (RAS1_RegisterStore("E2ET", 4, nullptr,
                                             [](void *, const char *t, uint32_t n, RAS1_epb_t *, uint32_t) -> uint32_t {
                                                 fake::trace().append(t, n);
                                                 return 0;
                                             },
                                             RAS1_ERROR | RAS1_STATE),
                          true);
    (void)stored;
    fake::Fixture::trace_on();
    fake::trace().clear();
    testenv::process again;
    ASSERT_TRUE(site.start(again)) << again.output();
    SQL1_Handle fresh{};
    EXPECT_EQ(0u, vdm1ncp(0, nullptr, 1, 0, user, password, "", "", "", "", &env, spec.c_str(), &senv, &fresh));
    EXPECT_NE(std::string::npos, fake::trace().find("Reconnect: Attempt detected to invalidated path")) << fake::trace();
    if (fresh.object)
        vdm1ndp(JMB_CheckNumber(fresh.check), fresh.object);
    vpa11trm();

    kill(again.pid(), SIGTERM);
    int st = again.wait(std::chrono::seconds(60));
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << again.output();
}

// The column names come with the request's creation, before its first
// sample: the header line names them.
TEST(RequesterEndToEnd, RowsAndSampledNotifications)
{
    Site site;
    testenv::process server;
    ASSERT_TRUE(site.start(server)) << server.output();
    const char *select = "SELECT ORIGINNODE, INSTCNAME FROM JWM.WTPROCESS WHERE IDPROCESS > 100;";
    auto [rc, out] = site.dsclient({select});
    ASSERT_EQ(0, rc) << out;
    std::vector<std::string> lines = lines_of(out);
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ("ORIGINNODE|INSTCNAME", lines.front()) << out;
    std::vector<std::string> rows(lines.begin() + 1, lines.end() - 1);
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> expected = sqlite_rows(site.dir, "> 100");
    EXPECT_EQ(expected, rows) << out;
    EXPECT_EQ("Row Count: " + std::to_string(expected.size()), lines.back());

    std::tie(rc, out) = site.dsclient({"--interval", "1000", "--samples", "3", select});
    EXPECT_EQ(0, rc) << out;
    for (int k = 1; k <= 3; ++k)
        EXPECT_NE(std::string::npos, out.find("Notification " + std::to_string(k) + ": status 0")) << out;
    size_t counts = 0;
    for (const std::string &l : lines_of(out))
        counts += l == "Row Count: " + std::to_string(expected.size());
    EXPECT_EQ(3u, counts) << out;
    kill(server.pid(), SIGTERM);
    server.wait(std::chrono::seconds(60));
}
