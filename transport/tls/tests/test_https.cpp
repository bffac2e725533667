// The HTTP server side of a process on an https listener through the jenbe
// module: curl verifies the certificate of the key database against the
// authority and gets the index page; without the key database the process
// has no https listener and its trace names the missing file.
#include <gtest/gtest.h>

#include "kyvtest.h"
#include "jentest.h"

#include <chrono>
#include <stdio.h>
#include <thread>

namespace {

const char *const PW = "https pw";

class JenbeHttps : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kyvtest::authority("ca"));
        ASSERT_TRUE(kyvtest::certificate("srv", "ca"));
        ASSERT_TRUE(kyvtest::database("jenbe.kdb", "srv", "jenbe", "ca", PW));
        ASSERT_EQ(0, testenv::exit_code(kyvtest::keytool({"stash", "jenbe.sth"}, std::string(PW) + "\n").status));
        port = jentest::quiet_port();
    }

    void TearDown() override
    {
        if (HasFailure())
            printf("--- server output ---\n%s\n", server.output().c_str());
        server.stop();
    }

    // The bench test server with only ip.ssl, its https listener on `port`.
    bool start()
    {
        return server.start({testenv::bin_dir() + "/http_test_server"},
                            {"JEN_TRANSPORT=ip.ssl http:0 https:" + std::to_string(port), "JFQ_HOME=.",
                             "JFQ_CONFIG=none", "JENB_INTERFACELIST=!127.0.0.1", "JENB_INTERFACELIST_IPV6=-",
                             "JENB_HOSTNAME=", "JVO_RAS1=ERROR"});
    }

    // curl's output for the index page; the listener opens after "ready",
    // so a refused connection is tried again until the deadline.
    std::string index(int *status)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            auto r = testenv::run({"curl", "-sS", "--max-time", "10", "--cacert", "ca.pem",
                                   "https://127.0.0.1:" + std::to_string(port) + "/"},
                                  std::vector<std::string>{});
            *status = testenv::exit_code(r.first);
            // curl's 7: nothing listens yet.
            if (*status != 7 || std::chrono::steady_clock::now() > end)
                return r.second;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    uint16_t port = 0;
    testenv::process server;
};

TEST_F(JenbeHttps, IndexPageOverHttpsWithTheKeyDatabase)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(server.wait_for("ready")) << server.output();
    int status = -1;
    std::string page = index(&status);
    EXPECT_EQ(0, status) << page;
    EXPECT_NE(std::string::npos, page.find("Service Index")) << page;
    EXPECT_NE(std::string::npos, page.find("/bench/hello")) << page;
    EXPECT_NE(std::string::npos, page.find("jfq/console")) << page;
}

TEST_F(JenbeHttps, WithoutTheKeyDatabaseNoHttpsListenerAndTheTraceNamesIt)
{
    ASSERT_EQ(0, rename("jenbe.kdb", "moved.kdb"));
    ASSERT_TRUE(start());
    // With ip.ssl the only family the server side has nothing to serve on.
    EXPECT_NE(0, testenv::exit_code(server.wait()));
    std::string out = server.output();
    EXPECT_NE(std::string::npos, out.find("key database cannot be read: jenbe.kdb")) << out;
    EXPECT_EQ(std::string::npos, out.find(PW)) << out;
    EXPECT_EQ(std::string::npos, out.find("ready")) << out;
    auto r = testenv::run({"curl", "-sS", "--max-time", "10", "--cacert", "ca.pem",
                           "https://127.0.0.1:" + std::to_string(port) + "/"},
                          std::vector<std::string>{});
    EXPECT_NE(0, testenv::exit_code(r.first)) << r.second;
}

} // namespace
