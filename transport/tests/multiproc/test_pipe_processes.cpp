// Pipes between processes: jenecho servers on "ip.pipe port:B" and the test
// process (or jenecho callers) as their partners, all on 127.0.0.1. Covers
// datagrams both ways with concurrent first calls sharing one connection,
// a second process on the host taking the next port group, a pipe that
// comes back after its peer was killed and restarted, ephemeral detection
// through the test addresses, an originate-only caller, and the secure pipe
// over the pass-through TLS module.
#include "pipe_processes.h"
#include <signal.h>
#include <filesystem>
#include <sys/wait.h>
#include <thread>

namespace pipetest {
namespace {

TEST_F(PipeProcesses, ConcurrentFirstCallsShareOneConnection)
{
    serve("ip.pipe", base);
    use_in_test();
    // The address is made first, so the calls are the first uses of the pipe
    // and not of the libraries.
    uint8_t sa[128];
    uint32_t len = sizeof sa;
    std::string text = pipe_address(base);
    ASSERT_EQ(0u, JEN1_StringToAddress(0, text.c_str(), (uint32_t)text.size(), 0, sa, &len));
    const int n = 4;
    std::vector<std::string> replies(n);
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i)
        threads.emplace_back([&, i] {
            JEN1_ccb_t *ccb = nullptr;
            if (JEN1_Call(&ccb, sa, len, 0) != 0)
                return;
            for (int k = 0; k < 3; ++k)
                replies[i] += echo(ccb, "m" + std::to_string(i) + std::to_string(k));
            JEN1_Drop(ccb);
        });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < n; ++i) {
        std::string want;
        for (int k = 0; k < 3; ++k)
            want += "m" + std::to_string(i) + std::to_string(k);
        EXPECT_EQ(want, replies[i]);
    }
    // One TCP connection from this process to the server's port.
    EXPECT_EQ(1u, own_connections_to(base));
    // This process listens on its own candidate, base + 4096.
    EXPECT_EQ(1u, count_tcp(base + 4096, 0, 0x0A));
}

TEST_F(PipeProcesses, SecondProcessOnTheHostTakesTheNextPortGroup)
{
    serve("ip.pipe", base);
    testenv::process &second = serve("ip.pipe", 0);
    // "ready ip.pipe:#*[<virtual endpoint>]"
    std::string out = second.output();
    size_t lb = out.find('[', out.find("ready "));
    ASSERT_NE(std::string::npos, lb) << out;
    uint32_t vep = (uint32_t)atoi(out.c_str() + lb + 1);
    EXPECT_EQ((base + 4096) & 0xF000, vep & 0xF000) << out;
    EXPECT_EQ(1u, count_tcp(base, 0, 0x0A));
    EXPECT_EQ(1u, count_tcp(base + 4096, 0, 0x0A));
    use_in_test();
    for (uint32_t port : {base, vep}) {
        JEN1_ccb_t *ccb = open_call(pipe_address(port));
        ASSERT_NE(nullptr, ccb) << port;
        EXPECT_EQ("both coexist", echo(ccb, "both coexist")) << port;
        JEN1_Drop(ccb);
    }
    // The test process itself took the third group.
    EXPECT_EQ(1u, count_tcp(base + 8192, 0, 0x0A));
}

// Open descriptors of a process.
size_t descriptors(pid_t pid)
{
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Silent connections from one source (127.0.0.2) take at most their share
// of the answering set-ups: a caller from another address still gets its
// pipe, and once the flood is gone the server holds no more descriptors
// than before it.
TEST_F(PipeProcesses, SilentConnectionsFromOneSourceDoNotStopOtherCallers)
{
    testenv::process &server = serve("ip.pipe", base);
    size_t before = descriptors(server.pid());
    std::vector<int> flood;
    for (int i = 0; i < 300; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from = jentest::loopback(0);
        from.sin_addr.s_addr = htonl(0x7F000002);
        sockaddr_in to = jentest::loopback((uint16_t)base);
        if (bind(fd, reinterpret_cast<sockaddr *>(&from), sizeof from) != 0 ||
            connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            close(fd);
            continue;
        }
        flood.push_back(fd);
    }
    ASSERT_GT(flood.size(), 256u);
    bool ok = false;
    std::string out = call(pipe_address(base), "through the flood", {}, "", &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(std::string::npos, out.find("through the flood")) << out;
    for (int fd : flood)
        close(fd);
    size_t after = 0;
    for (int i = 0; i < 300 && (after = descriptors(server.pid())) > before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(after, before);
}

TEST_F(PipeProcesses, PipeComesBackAfterThePeerIsKilledAndRestarted)
{
    testenv::process *server = &serve("ip.pipe", base);
    use_in_test();
    JEN1_ccb_t *ccb = open_call(pipe_address(base));
    ASSERT_NE(nullptr, ccb);
    EXPECT_EQ("hello", echo(ccb, "hello"));
    JEN1_Drop(ccb);

    kill(server->pid(), SIGKILL);
    server->wait(std::chrono::seconds(10));
    server = &serve("ip.pipe", base);
    // The old pipe goes when its connection reports the loss; a call made
    // before that fails once, and the next one sets up a new pipe.
    std::string reply;
    for (int attempt = 0; attempt < 10 && reply != "hello again"; ++attempt) {
        uint32_t st = 0;
        ccb = open_call(pipe_address(base), &st);
        if (!ccb) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            continue;
        }
        reply = echo(ccb, "hello again", 3);
        JEN1_Drop(ccb);
    }
    EXPECT_EQ("hello again", reply);
}

TEST_F(PipeProcesses, TestAddressesShowAsTranslatedToTheServer)
{
    testenv::process &server = serve("ip.pipe", base, {"JVO_RAS1=ERROR (COMP:JENB STATE)"});
    struct {
        const char *setting;
        const char *trace;
    } cases[] = {
        {"JENBP_TESTSELF=10.9.9.9", "ephemeral ip.pipe: peer address translated"},
        {"JENBP_TESTPEER=10.8.8.8", "ephemeral ip.pipe: self address translated"},
    };
    for (auto &c : cases) {
        bool ok = false;
        std::string out = call(pipe_address(base), "translated", {c.setting}, "", &ok);
        EXPECT_TRUE(ok) << out;
        EXPECT_NE(std::string::npos, out.find("translated\n")) << out;
        EXPECT_TRUE(server.wait_for(c.trace)) << c.setting;
    }
}

TEST_F(PipeProcesses, OriginateOnlyCallerNeedsNoListener)
{
    testenv::process &server = serve("ip.pipe", base, {"JVO_RAS1=ERROR (COMP:JENB STATE)"});
    bool ok = false;
    std::string out = call(pipe_address(base), "outbound", {"JVO_RAS1=ERROR"},
                           "ip.pipe port:" + std::to_string(base) + " ephemeral:outbound", &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(std::string::npos, out.find("ephemeral:outbound accepted")) << out;
    EXPECT_NE(std::string::npos, out.find("in originate-only ephemeral mode")) << out;
    EXPECT_NE(std::string::npos, out.find("outbound\n")) << out;
    // The server saw a partner that declared itself ephemeral.
    EXPECT_TRUE(server.wait_for("ccbEphemeral: 0x0000001")) << server.output();
}

TEST_F(PipeProcesses, SecurePipeThroughTheTlsModule)
{
    std::string transport = "ip.spipe port:" + std::to_string(base);
    serve("ip.spipe", base, {"JENB_SSLMODULE=jenbe_test"}, transport);
    bool ok = false;
    std::string out = call(pipe_address(base, "ip.spipe"), "secure", {"JENB_SSLMODULE=jenbe_test"}, transport, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(std::string::npos, out.find("secure\n")) << out;
}

TEST_F(PipeProcesses, Ip6PipeBetweenTwoProcesses)
{
    std::string transport = "ip6.pipe port:" + std::to_string(base);
    std::vector<std::string> v6 = {"JENB_INTERFACELIST_IPV6=!::1"};
    serve("ip6.pipe", base, v6, transport);
    bool ok = false;
    std::string out = call("ip6.pipe:#::1[" + std::to_string(base) + "]", "over ip6", v6, transport, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(std::string::npos, out.find("over ip6\n")) << out;
}

} // namespace
} // namespace pipetest
