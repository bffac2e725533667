// End to end through the program jqtshow: a process that links the RPC
// runtime, configured by its environment, traces the weight of its one
// family, prints a status line and answers the console command "jqtstat";
// the weights follow the configuration order; the port keyword reaches the
// ip datagram record; a message is written to standard output.
#include "testenv.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

std::string jqtshow() { return testenv::bin_dir() + "/jqtshow"; }

TEST(RpcEndToEnd, OneFamilyStatusLineAndConsole)
{
    testenv::options o;
    // Naming ip.udp puts it first; "use:n" before it leaves the transport's
    // other families closed, so the process has exactly one RPC family.
    o.env = {"JQT_FAMILIES=use:n http_server:n ip.udp use:y port:23456", "JQT_DEBUG=state",
             "JVO_RAS1_LOG=./e2e.log"};
    o.split_error = true;
    testenv::result r = testenv::run({jqtshow()}, o);
    ASSERT_EQ(0, testenv::exit_code(r.status)) << r.out << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("status=1c010001, \"call communications failure\", ncs/JQT1_STC_COMM_FAILURE\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find("                          Driver: jqt-")) << r.out;
    std::string log = testenv::slurp("./e2e.log");
    EXPECT_NE(std::string::npos, log.find("protocol 0002 has weight 1\n")) << log;
    EXPECT_EQ(std::string::npos, log.find("protocol 0022")) << log;

    testenv::result c = testenv::run({jqtshow(), "config", "ip.udp"}, o);
    EXPECT_NE(std::string::npos, c.out.find("port=23456 mtu=1024")) << c.out;
}

TEST(RpcEndToEnd, WeightsFollowTheConfigurationOrder)
{
    testenv::options o;
    o.env = {"JQT_FAMILIES=ip.pipe ip.udp"};
    testenv::result r = testenv::run({jqtshow(), "families"}, o);
    ASSERT_EQ(0, testenv::exit_code(r.status)) << r.out;
    size_t pipe = r.out.find("0022 weight "), udp = r.out.find("0002 weight ");
    ASSERT_NE(std::string::npos, pipe) << r.out;
    ASSERT_NE(std::string::npos, udp) << r.out;
    EXPECT_LT(pipe, udp);
    EXPECT_GT(std::stoi(r.out.substr(pipe + 12)), std::stoi(r.out.substr(udp + 12))) << r.out;
}

TEST(RpcEndToEnd, MessageAndStatusLinesOnStandardOutput)
{
    testenv::options o;
    o.split_error = true;
    testenv::result m = testenv::run({jqtshow(), "message", "5"}, o);
    EXPECT_EQ(0, testenv::exit_code(m.status));
    EXPECT_EQ("JQT00006 No families available\n", m.out);
    testenv::result s = testenv::run({jqtshow(), "status", "0", "1de00012"}, o);
    EXPECT_EQ("status=0, \"success\", ncs/JQT1_STC_OK\nstatus=1de00012, ncs\n", s.out);
}

// Two processes generating at once share clock and host: their node bytes
// must still differ, so that no UUID of one can equal one of the other.
TEST(RpcUuidGen, ProcessesOfOneHostNeverShareANode)
{
    testenv::process one, two;
    ASSERT_TRUE(one.start({testenv::bin_dir() + "/jqtshow", "uuid", "200"}));
    ASSERT_TRUE(two.start({testenv::bin_dir() + "/jqtshow", "uuid", "200"}));
    ASSERT_EQ(0, one.wait());
    ASSERT_EQ(0, two.wait());
    auto nodes = [](const std::string &out, std::set<std::string> *all) {
        std::set<std::string> n;
        size_t at = 0;
        while (at + 36 <= out.size()) {
            std::string line = out.substr(at, 36);
            all->insert(line);
            n.insert(line.substr(12));
            at = out.find('\n', at) + 1;
            if (at == 0)
                break;
        }
        return n;
    };
    std::set<std::string> all;
    std::set<std::string> n1 = nodes(one.output(), &all), n2 = nodes(two.output(), &all);
    ASSERT_EQ(1u, n1.size()) << one.output();
    ASSERT_EQ(1u, n2.size()) << two.output();
    EXPECT_NE(*n1.begin(), *n2.begin());
    EXPECT_EQ(400u, all.size());
}

} // namespace
