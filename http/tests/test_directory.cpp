// The host directory between processes: two test servers share the
// well-known port of the test; the secondary's services appear at the
// primary with links to the secondary's own port, and when the primary
// ends the secondary takes the port over.
#include "jfqserver.h"

namespace {

using namespace jfqserver;

struct test_server {
    testenv::process proc;
    bool start(uint32_t port, const home &h, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {})
    {
        std::vector<std::string> argv{testenv::bin_dir() + "/http_test_server"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> e{"JEN_TRANSPORT=ip.tcp http:" + std::to_string(port) +
                                       " https:" + std::to_string(free_port()),
                                   "JFQ_HOME=" + h.dir, "JFQ_CONFIG=" + h.dir + "/none", "JFQ_DIRECTORYRETRY=1"};
        e.insert(e.end(), env.begin(), env.end());
        return proc.start(argv, e) && proc.wait_for("ready");
    }
};

// Waits until the index at the port satisfies pred.
template <typename P> bool index_until(uint32_t port, P pred, std::string *last = nullptr)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < end) {
        response r = get(port, "/");
        if (last)
            *last = r.body;
        if (r.code == 200 && pred(r.body))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(HttpDirectory, SecondaryRegistersAndTakesOverWhenThePrimaryEnds)
{
    home h;
    uint32_t port = free_port();
    test_server first, second;
    ASSERT_TRUE(first.start(port, h, {}));
    ASSERT_TRUE(wait_serving(port)) << first.proc.output();
    // The same service point name as the first: kept apart all the same.
    ASSERT_TRUE(second.start(port, h, {"second"}));
    std::string page;
    ASSERT_TRUE(index_until(port, [](const std::string &b) { return b.find("/bench/second\"") != std::string::npos; },
                            &page))
        << page;
    EXPECT_NE(page.find("<a href=\"/bench/hello\">"), std::string::npos);
    size_t at = page.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << page;
    uint32_t own = (uint32_t)strtoul(page.c_str() + at + 17, nullptr, 10);
    ASSERT_NE(own, 0u);
    ASSERT_NE(own, port);
    EXPECT_EQ(get(own, "/bench/second").body, "Hello from the bench server\n");

    first.proc.stop();
    ASSERT_TRUE(index_until(port, [](const std::string &b) {
        return b.find("<a href=\"/bench/second\">") != std::string::npos && b.find("hello") == std::string::npos;
    }, &page)) << page;
}

} // namespace

namespace {

using namespace jfqserver;

// The well-known port is held by a program that is no directory server:
// after five failed calls the process gives up and runs alone.
TEST(HttpDirectory, PortHeldByAnotherProgram)
{
    home h;
    uint32_t port = free_port();
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);   // bound, not listening
    setenv("JEN_TRANSPORT", ("ip.tcp http:" + std::to_string(port)).c_str(), 1);
    setenv("JFQ_HOME", h.dir.c_str(), 1);
    setenv("JFQ_DIRECTORYRETRY", "1", 1);
    JFQ1_Initialize();
    JFQS_sdb_t *sdb = JFQS_SDB();
    ASSERT_NE(sdb, nullptr);
    JFQS_dir_t *d = sdb->entries;
    ASSERT_NE(d, nullptr);
    uint16_t failed = 0;
    uint32_t own = 0;
    for (int i = 0; i < 3000 && failed < 5; ++i) {
        {
            bss1::guard g(sdb->lock);
            failed = d->failed;
            own = d->own_port;
        }
        if (failed < 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(failed, 5u);
    ASSERT_NE(own, 0u);
    EXPECT_EQ(get(own, "/").code, 200) << "still serving at its own port";
    close(holder);
}

} // namespace
