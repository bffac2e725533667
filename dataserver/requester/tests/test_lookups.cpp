// Location-broker lookups against brokers hosted in the test process:
// servers of the hub type found across several broker calls, in the order
// the brokers gave them, as "host[port]" texts; qualified server names;
// the hub's addresses.
#include "lb_fixture.h"
#include "jmbncsrq.h"
#include "ncsrq.h"
#include <string.h>
#include <string>
#include <vector>

namespace {

const char HUB_TYPE[] = "5e3d780a8a39.02.81.00.e7.48.00.00.00";

struct Lookups : ::testing::Test {
    void SetUp() override
    {
        lbtest::settings(jentest::free_port(SOCK_DGRAM));
        uint32_t count = 4, lengths[4];
        socket__addr_t addrs[4];
        ASSERT_EQ(0u, JQTL1_CreateBrokers(JQTL1_LOCAL | JQTL1_GLOBAL, &count, lengths, addrs));
    }
    // Registers a server of the hub type at 127.0.0.1:port.
    void add(uint32_t n, const char *annotation, uint32_t port)
    {
        uuid__t type{};
        uint32_t st = 0;
        uuid__decode(HUB_TYPE, &type, &st);
        uint32_t len = 0;
        socket__addr_t a = lbtest::loopback(port, &len);
        lb__entry_t entry{};
        uuid__t object = lbtest::make_uuid(n);
        lb__register(&object, &type, &uuid__nil, 0, annotation, &a, len, &entry, &st);
        ASSERT_EQ(0u, st);
    }
};

} // namespace

TEST_F(Lookups, SevenServersAcrossTwoBrokerCalls)
{
    for (uint32_t i = 1; i <= 7; ++i)
        add(i, ("SRV" + std::to_string(i)).c_str(), i == 1 ? 80 : 2000 + i);
    char *addresses = nullptr, *annotations = nullptr;
    uint32_t matched = 0, handle[2] = {};
    ASSERT_EQ(0u, SQL1_LbLookup(0x40000000, nullptr, nullptr, nullptr, nullptr, nullptr, &annotations, &addresses,
                                &matched, handle));
    ASSERT_EQ(7u, matched);
    std::vector<std::string> found;
    for (uint32_t i = 0; i < matched; ++i)
        found.push_back(std::string(addresses + 128 * i) + " " + (annotations + 128 * i));
    for (uint32_t i = 1; i <= 7; ++i) {
        std::string port = i == 1 ? "0080" : std::to_string(2000 + i);
        EXPECT_NE(std::find(found.begin(), found.end(), "ip:#127.0.0.1[" + port + "] SRV" + std::to_string(i)),
                  found.end())
            << "SRV" << i << " (a port below 1000 has four digits)";
    }
    EXPECT_EQ(0u, SQL1_DestroyLbLookup(handle[0], handle[1]));
    EXPECT_EQ(0u, SQL1_DestroyLbLookup(handle[0], handle[1])) << "a destroyed lookup is left alone";
}

TEST_F(Lookups, ServerNamesAndTheHubsAddresses)
{
    add(1, "HUB01.site", 3001);
    add(2, "XHUB01", 3002);
    add(3, "HUB01", 3003);
    struct Case {
        uint32_t options;
        uint32_t matched;
    } cases[] = {{0x40000000, 1}, {0x40000000 | 0x80000000, 2}};
    for (const Case &c : cases) {
        char *addresses = nullptr;
        uint32_t matched = 0, handle[2] = {};
        ASSERT_EQ(0u, SQL1_LbLookup(c.options, nullptr, "HUB01", nullptr, nullptr, nullptr, nullptr, &addresses,
                                    &matched, handle));
        EXPECT_EQ(c.matched, matched) << std::hex << c.options;
        SQL1_DestroyLbLookup(handle[0], handle[1]);
    }
    char *addresses = nullptr;
    uint32_t matched = 0, handle[2] = {};
    EXPECT_EQ(5u, SQL1_LbLookup(0x40000000, nullptr, "NOSUCH", nullptr, nullptr, nullptr, nullptr, &addresses,
                                &matched, handle));
    EXPECT_EQ(1u, SQL1_LbLookup(0x40000000 | 0x20000000, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                &addresses, &matched, handle));

    char storage[32][128] = {};
    char *buffers[32];
    for (int i = 0; i < 32; ++i)
        buffers[i] = storage[i];
    uint32_t count = 0;
    EXPECT_EQ(0u, SQL1_LbLookupHub(&count, buffers)) << "no buffers offered: no broker call";
    EXPECT_EQ(0u, count);
    count = 2;
    EXPECT_EQ(0u, SQL1_LbLookupHub(&count, buffers));
    EXPECT_EQ(2u, count) << "as many as the caller offers";
    EXPECT_NE(nullptr, strstr(storage[0], "ip:#127.0.0.1[300")) << storage[0];
}
