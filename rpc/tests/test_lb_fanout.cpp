// Registration fan-out over the partition list and the order of lookup
// results, with the brokers in the test process (each test is its own
// process: the partition list and the broker lists are read once).
#include "lb_fixture.h"
#include "jqt0.h"
#include <stdio.h>
#include <string.h>
#include <string>

namespace {

std::string host_of(const lb__entry_t &e)
{
    socket__addr_t a{};
    memcpy(a.bytes, e.saddr, LB_SADDR);
    char t[101];
    uint32_t len = 100, port = 0, st = 0;
    socket__to_numeric_name(&a, e.saddr_len, t, &len, &port, &st);
    return st ? "?" : std::string(t, len) + "[" + std::to_string(port) + "]";
}

// Every entry of the local broker with the object, within a partition (or none).
std::vector<lb__entry_t> stored(const uuid__t &object, const char *partition)
{
    char pid[LB_PID] = {}, none[LB_ANNOTATION] = {};
    if (partition)
        strncpy(pid, partition, LB_PID - 1);
    std::vector<lb__entry_t> out(16);
    uint32_t eh = 0, n = 0, st = 0;
    JQTL1_LocalManagers()->lookup_partition(nullptr, pid, &object, &uuid__nil, &uuid__nil, none, &eh, 16, &n,
                                            out.data(), &st);
    out.resize(n);
    return out;
}

TEST(Fanout, AFileLineWithStarPutsItsAddressInPlaceOfTheLocalOnes)
{
    lbtest::settings(jentest::free_port(SOCK_DGRAM));
    std::string file = "./partitions_" + std::to_string(getpid()) + ".txt";
    FILE *f = fopen(file.c_str(), "w");
    ASSERT_NE(nullptr, f);
    fprintf(f, "# comment\n* 10.1.2.3 not-an-address\n%s 10.9.9.9\nnorth 10.4.4.4\n", std::string(32, 'p').c_str());
    fclose(f);
    setenv("JQT_PARTITIONFILE", file.c_str(), 1);
    unsetenv("JQT_PARTITION");
    ASSERT_EQ(0u, JQTL1_CreateBrokers(JQTL1_LOCAL, nullptr, nullptr, nullptr));
    uuid__t obj = lbtest::make_uuid(1);
    uint32_t len, st = 1;
    socket__addr_t a = lbtest::loopback(6100, &len);
    lb__register(&obj, &uuid__nil, &uuid__nil, LB_LOCAL_ONLY, "", &a, len, nullptr, &st);
    ASSERT_EQ(0u, st);
    std::vector<lb__entry_t> none = stored(obj, nullptr);
    ASSERT_EQ(1u, none.size());
    EXPECT_EQ("ip:#10.1.2.3[6100]", host_of(none[0]));
    std::vector<lb__entry_t> north = stored(obj, "NORTH");
    ASSERT_EQ(1u, north.size());
    EXPECT_EQ("ip:#10.4.4.4[6100]", host_of(north[0]));
    EXPECT_TRUE(stored(obj, std::string(31, 'p').c_str()).empty()) << "a 32-character name is refused";
    unlink(file.c_str());
}

TEST(Fanout, AProcessPartitionWithoutFileRegistersInItAndInTheUnnamedOne)
{
    lbtest::settings(jentest::free_port(SOCK_DGRAM));
    unsetenv("JQT_PARTITIONFILE");
    setenv("JQT_PARTITION", "west", 1);
    ASSERT_EQ(0u, JQTL1_CreateBrokers(JQTL1_LOCAL, nullptr, nullptr, nullptr));
    uuid__t obj = lbtest::make_uuid(2);
    uint32_t len, st = 1;
    socket__addr_t a = lbtest::loopback(6200, &len);
    lb__entry_t entry;
    lb__register(&obj, &uuid__nil, &uuid__nil, LB_LOCAL_ONLY, "", &a, len, &entry, &st);
    ASSERT_EQ(0u, st);
    EXPECT_EQ(1u, stored(obj, "west").size());
    EXPECT_EQ(1u, stored(obj, nullptr).size());
    lb__unregister(&entry, &st);
    EXPECT_EQ(0u, st);
    EXPECT_TRUE(stored(obj, "west").empty());
    EXPECT_TRUE(stored(obj, nullptr).empty());
}

TEST(Fanout, ResultsComeByFamilyWeightThenThisHostFirst)
{
    lbtest::settings(jentest::free_port(SOCK_DGRAM));
    // A family word that is not an RPC family of this process (0x12) has no
    // weight: such entries go last and keep their order.
    auto entry = [](bool weighted, const char *host, const char *name) {
        lb__entry_t e{};
        socket__addr_t a{};
        uint32_t len = sizeof a, st = 0;
        socket__from_name(JEN1_PROTSEQ_IPUDP, host, (uint32_t)strlen(host), 1000, &a, &len, &st);
        EXPECT_EQ(0u, st) << host;
        if (!weighted) {
            uint16_t f = 0x12;
            memcpy(a.bytes, &f, 2);
        }
        memcpy(e.saddr, a.bytes, LB_SADDR);
        e.saddr_len = len;
        strcpy(e.annotation, name);
        return e;
    };
    lb__entry_t in[] = {entry(false, "127.0.0.1", "a"), entry(true, "10.0.0.7", "b"), entry(false, "10.0.0.8", "c"),
                        entry(true, "127.0.0.1", "d"), entry(true, "10.0.0.9", "e")};
    JQTL0_SortEntries(nullptr, 5, in);
    std::string order;
    for (auto &e : in)
        order += e.annotation;
    EXPECT_EQ("dbeac", order);
}

} // namespace
