// HTTP client and server over real TLS: the test server on an https
// listener through the jenbe module and the default client (jfq-get) in a
// second process, each with a key database made for the run. A client whose
// database does not hold the server's authority gets no response.
#include "jfqserver.h"
#include "kyvtest.h"

namespace {

using namespace jfqserver;

const char *const PW = "jfq tls pw";

TEST(HttpsExchange, ClientAndServerThroughTheTlsModule)
{
    home h;
    h.file("a.txt", "one\ntwo\n");
    ASSERT_TRUE(kyvtest::authority("ca"));
    ASSERT_TRUE(kyvtest::certificate("srv", "ca"));
    ASSERT_TRUE(kyvtest::database("jenbe.kdb", "srv", "jenbe", "ca", PW));
    ASSERT_TRUE(kyvtest::authority("rogue"));
    ASSERT_TRUE(kyvtest::certificate("imposter", "rogue"));
    ASSERT_TRUE(kyvtest::database("rogue.kdb", "imposter", "jenbe", "rogue", PW));
    ASSERT_EQ(0, testenv::exit_code(kyvtest::keytool({"stash", "jenbe.sth"}, std::string(PW) + "\n").status));

    uint32_t port = free_port();
    testenv::process server;
    ASSERT_TRUE(server.start({testenv::bin_dir() + "/http_test_server"},
                             {"JEN_TRANSPORT=ip.ssl http:0 https:" + std::to_string(port), "JFQ_HOME=" + h.dir,
                              "JFQ_CONFIG=" + h.dir + "/none", "JENB_INTERFACELIST=!127.0.0.1",
                              "JENB_INTERFACELIST_IPV6=-", "JENB_HOSTNAME="}));
    ASSERT_TRUE(server.wait_for("ready")) << server.output();
    std::string base = "https://127.0.0.1:" + std::to_string(port);

    // jfq-get's output; the listener opens after "ready", so a refused
    // connection is tried again until the deadline.
    auto get = [&](const std::string &path, const std::string &db, int *status) {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            testenv::options o;
            o.env = {"JENBE_KEYRING_FILE=" + db, "JENB_INTERFACELIST=!127.0.0.1", "JENB_INTERFACELIST_IPV6=-",
                     "JENB_HOSTNAME=", "JVO_RAS1=ERROR (COMP:JENBE STATE)"};
            o.split_error = true;
            testenv::result r = testenv::run({testenv::bin_dir() + "/jfq-get", base + path}, o);
            *status = testenv::exit_code(r.status);
            if (r.err.find("Connection refused") == std::string::npos || std::chrono::steady_clock::now() > end)
                return r.out + r.err;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    struct {
        const char *path, *db;
        int status;
        const char *body;
    } cases[] = {
        {"/bench/hello", "jenbe.kdb", 0, "Hello from the bench server\n\nresult 0x00000000 JFQ1_STC_OK\n"},
        // A text file as the wire carries it, CR LF line ends.
        {"/jfq/lib/a.txt", "jenbe.kdb", 0, "one\r\ntwo\r\n\nresult 0x00000000 JFQ1_STC_OK\n"},
        {"/missing", "jenbe.kdb", 0, "JFQ1_STC_NOTFOUND"},
        // The server's certificate is not from an authority of this database.
        {"/bench/hello", "rogue.kdb", 1, "peer certificate not trusted"},
    };
    for (auto &c : cases) {
        int status = -1;
        std::string out = get(c.path, c.db, &status);
        EXPECT_EQ(c.status, status) << c.path << " " << c.db << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(c.body)) << c.path << " " << c.db << "\n" << out;
        if (c.status)
            EXPECT_EQ(std::string::npos, out.find("Hello from")) << out;
    }
    server.stop();
    if (HasFailure())
        printf("--- server output ---\n%s\n", server.output().c_str());
}

} // namespace
