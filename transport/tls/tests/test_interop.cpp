// The TLS provider between processes: jenecho servers and callers on
// "ip.ssl" and "ip.spipe" with the jenbe module loaded by name, and the
// openssl command's client and server as the other side.
#include <gtest/gtest.h>

#include "kyvrel.h"
#include "kyvtest.h"
#include "multiproc/pipe_processes.h"

#include <sys/stat.h>

namespace {

const char *const PW = "interop pw";

// Settings every peer gets: loopback the one interface.
std::vector<std::string> peer_env(const std::vector<std::string> &extra)
{
    std::vector<std::string> e = {"JENB_INTERFACELIST=!127.0.0.1", "JENB_INTERFACELIST_IPV6=-", "JENB_HOSTNAME=",
                                  "JVO_RAS1=ERROR"};
    e.insert(e.end(), extra.begin(), extra.end());
    return e;
}

class JenbeInterop : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kyvtest::authority("ca"));
        ASSERT_TRUE(kyvtest::certificate("srv", "ca"));
        ASSERT_TRUE(kyvtest::database("jenbe.kdb", "srv", "jenbe", "ca", PW));
        ASSERT_TRUE(testenv::exit_code(kyvtest::keytool({"stash", "jenbe.sth"}, std::string(PW) + "\n").status) == 0);
    }

    void TearDown() override
    {
        if (HasFailure())
            for (auto &p : peers)
                printf("--- peer %d output ---\n%s\n", (int)p->pid(), p->output().c_str());
        peers.clear();
    }

    testenv::process &start(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
    {
        peers.emplace_back(new testenv::process);
        EXPECT_TRUE(peers.back()->start(argv, env));
        return *peers.back();
    }

    // A jenecho server on ip.ssl; its port, 0 when it did not get ready.
    uint32_t serve(const std::vector<std::string> &extra = {})
    {
        testenv::process &p = start({jentest::jenecho(), "serve", "ip.ssl", "0"},
                                    peer_env(concat({"JEN_TRANSPORT=ip.ssl"}, extra)));
        if (!p.wait_for("ready "))
            return 0;
        std::string out = p.output();
        size_t lb = out.find('[', out.find("ready "));
        return lb == std::string::npos ? 0 : (uint32_t)atoi(out.c_str() + lb + 1);
    }

    // jenecho call on ip.ssl to 127.0.0.1:port: its output, with ok set
    // when it ended with 0.
    std::string call(uint32_t port, const std::string &message, bool *ok, const std::vector<std::string> &extra = {})
    {
        auto r = testenv::run({jentest::jenecho(), "call", "ip.ssl:#127.0.0.1[" + std::to_string(port) + "]", message},
                              peer_env(concat({"JEN_TRANSPORT=ip.ssl"}, extra)));
        *ok = testenv::exit_code(r.first) == 0;
        return r.second;
    }

    static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
    {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    std::vector<std::unique_ptr<testenv::process>> peers;
};

TEST_F(JenbeInterop, OpenSslClientVerifiesTheEchoListener)
{
    uint32_t port = serve();
    ASSERT_NE(0u, port);
    for (const char *v : {"1.2", "1.3"}) {
        std::vector<std::string> argv = {"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port),
                                         "-CAfile", "ca.pem", "-verify_return_error", "-brief",
                                         std::string("-tls1_") + v[2]};
        auto r = testenv::run(argv, std::vector<std::string>{});
        EXPECT_EQ(0, testenv::exit_code(r.first)) << r.second;
        EXPECT_NE(std::string::npos, r.second.find("Verification: OK")) << r.second;
        EXPECT_NE(std::string::npos, r.second.find(std::string("Protocol version: TLSv") + v)) << r.second;
    }
    // Nothing older than TLS 1.2 is agreed, even with a client that offers it.
    auto r = testenv::run({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-tls1_1",
                           "-cipher", "DEFAULT@SECLEVEL=0", "-brief"},
                          std::vector<std::string>{});
    EXPECT_NE(0, testenv::exit_code(r.first)) << r.second;
    EXPECT_EQ(std::string::npos, r.second.find("CONNECTION ESTABLISHED")) << r.second;
    // A client of the system itself, over the same listener.
    bool ok = false;
    std::string out = call(port, "hello over tls", &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(std::string::npos, out.find("hello over tls\n")) << out;
}

TEST_F(JenbeInterop, ClientAgainstOpenSslServer)
{
    ASSERT_TRUE(kyvtest::authority("rogue"));
    ASSERT_TRUE(kyvtest::certificate("imposter", "rogue"));
    struct {
        const char *cert, *version;
        bool trusted;
    } cases[] = {
        {"srv", "-tls1_2", true},
        {"srv", "-tls1_3", true},
        {"imposter", "-tls1_2", false},
        {"imposter", "-tls1_3", false},
    };
    for (auto &k : cases) {
        uint16_t port = jentest::quiet_port();
        testenv::process &server = start({"openssl", "s_server", "-accept", std::to_string(port), "-cert",
                                          std::string(k.cert) + ".pem", "-key", std::string(k.cert) + ".key", "-rev",
                                          k.version});
        ASSERT_TRUE(server.wait_for("ACCEPT")) << server.output();
        bool ok = false;
        std::string out = call(port, "hello\n", &ok, {"JVO_RAS1=ERROR (COMP:JENBE STATE)"});
        if (k.trusted) {
            EXPECT_TRUE(ok) << k.cert << k.version << out;
            EXPECT_NE(std::string::npos, out.find("olleh\n")) << out;
        } else {
            EXPECT_FALSE(ok) << k.cert << k.version << out;
            EXPECT_NE(std::string::npos, out.find("peer certificate not trusted")) << out;
        }
        server.stop();
    }
}

TEST_F(JenbeInterop, WithoutAUsableKeyDatabaseThereIsNoSecureListener)
{
    ASSERT_EQ(0, kyv_stash_write("wrong.sth", "not the password"));
    ASSERT_EQ(0, mkdir("empty", 0700));
    ASSERT_EQ(0, kyv_stash_write("open.sth", PW));
    ASSERT_EQ(0, chmod("open.sth", 0644));
    struct {
        std::vector<std::string> settings;
        bool ready;
        const char *trace;
    } cases[] = {
        {{"JENBE_KEYRING_FILE=empty/jenbe.kdb"}, false, "Kyvrel error 101: key database cannot be read: empty/jenbe.kdb"},
        {{"JENBE_KEYRING_STASH=wrong.sth"}, false, "Kyvrel error 103: key database password is not correct"},
        {{"JENBE_KEY_LABEL=nobody"}, false,
         "Kyvrel error 107: no key of that label in the key database: label \"nobody\""},
        {{"JENBE_KEY_LABEL=jenbe"}, true, "Keyring Label: jenbe"},
        // A stash that others can read still serves, and is reported.
        {{"JENBE_KEYRING_STASH=open.sth"}, true, "stash file open.sth is accessible by group or others"},
        // The toolkit's own names of the settings serve as well.
        {{"KYV_KEYRING_FILE=empty/other.kdb"}, false, "empty/other.kdb"},
    };
    for (auto &c : cases) {
        testenv::process &p = start({jentest::jenecho(), "serve", "ip.ssl", "0"},
                                    peer_env(concat({"JEN_TRANSPORT=ip.ssl"}, c.settings)));
        if (c.ready) {
            EXPECT_TRUE(p.wait_for("ready ip.ssl")) << p.output();
        } else {
            EXPECT_EQ(1, testenv::exit_code(p.wait())) << c.settings[0] << p.output();
            EXPECT_NE(std::string::npos, p.output().find("JEN1_STC_INVALIDFAMILY")) << p.output();
        }
        std::string out = p.output();
        EXPECT_NE(std::string::npos, out.find(c.trace)) << out;
        EXPECT_EQ(std::string::npos, out.find(PW)) << out;
    }
}

// Secure pipes between two jenecho processes.
class JenbeSecurePipe : public pipetest::PipeProcesses {
protected:
    void SetUp() override
    {
        PipeProcesses::SetUp();
        ASSERT_TRUE(kyvtest::authority("ca"));
        ASSERT_TRUE(kyvtest::certificate("srv", "ca"));
        ASSERT_TRUE(kyvtest::database("jenbe.kdb", "srv", "jenbe", "ca", PW));
        ASSERT_EQ(0, kyv_stash_write("jenbe.sth", PW));
    }
};

TEST_F(JenbeSecurePipe, EchoOverSecurePipe)
{
    std::string transport = "ip.spipe port:" + std::to_string(base);
    testenv::process &server = serve("ip.spipe", base, {"JVO_RAS1=ERROR (COMP:JENBE STATE)"}, transport);
    bool ok = false;
    std::string out = call(pipe_address(base, "ip.spipe"), "secure pipe", {}, transport, &ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(std::string::npos, out.find("secure pipe\n")) << out;
    EXPECT_TRUE(server.wait_for("session established as server")) << server.output();
}

} // namespace
