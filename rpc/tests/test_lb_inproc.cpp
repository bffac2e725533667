// Brokers hosted in the test process (JQTL1_CreateBrokers): the lb__
// interface reaches their managers directly, the addresses they listen
// on, registration fan-out, annotation limits and short time-outs.
#include "lb_fixture.h"
#include <string.h>
#include <string>
#include "jqt0.h"

namespace {

struct InProcess : ::testing::Test {
    void SetUp() override { lbtest::settings(jentest::free_port(SOCK_DGRAM)); }
};

TEST_F(InProcess, BothBrokersListenAndTheGlobalOneIsRegisteredWithTheLocalOne)
{
    uint32_t count = 4, lengths[4];
    socket__addr_t addrs[4];
    ASSERT_EQ(0u, JQTL1_CreateBrokers(JQTL1_LOCAL | JQTL1_GLOBAL, &count, lengths, addrs));
    // The global broker's dynamic endpoint is the process's endpoint of the
    // family when it has one already (here the local broker's).
    ASSERT_GE(count, 1u);
    uint32_t st0 = 0;
    EXPECT_NE(0u, socket__inq_port(&addrs[0], lengths[0], &st0));
    uuid__t object, type;
    JQTG0_ExtractUUID(&object, &type);
    const JQT0_protocol_t &own = JQT0_SDB()->protocols[0];
    socket__addr_t here{};
    memcpy(here.bytes, own.address, own.address_length);
    lb__entry_t found[4];
    uint32_t n = 0, st = 1;
    int32_t eh = 0;
    lb__lookup_range(&uuid__nil, &type, &uuid__nil, "", &here, own.address_length, &eh, 4, &n, found, &st);
    ASSERT_EQ(0u, st);
    ASSERT_EQ(1u, n);
    EXPECT_STREQ("non-replicated GLB", found[0].annotation);
    EXPECT_EQ(LB_LOCAL_ONLY, found[0].flags);

    // A second call keeps the databases; a room of one returns one address.
    uint32_t one = 1;
    ASSERT_EQ(0u, JQTL1_CreateBrokers(JQTL1_LOCAL, &one, lengths, addrs));
    EXPECT_EQ(1u, one);
    eh = 0;
    lb__lookup_range(&uuid__nil, &type, &uuid__nil, "", &here, own.address_length, &eh, 4, &n, found, &st);
    EXPECT_EQ(1u, n);
}

TEST_F(InProcess, RegistrationReachesBothBrokersAndAnnotationsAreBounded)
{
    ASSERT_EQ(0u, JQTL1_CreateBrokers(JQTL1_LOCAL | JQTL1_GLOBAL, nullptr, nullptr, nullptr));
    uuid__t obj = lbtest::make_uuid(5), iface = lbtest::make_uuid(6);
    std::string seventy(70, 'a');
    uint32_t len, st = 1;
    socket__addr_t a = lbtest::loopback(4321, &len);
    lb__entry_t entry;
    lb__register(&obj, &uuid__nil, &iface, 0, seventy.c_str(), &a, len, &entry, &st);
    ASSERT_EQ(0u, st);
    EXPECT_EQ(std::string(63, 'a'), entry.annotation);

    lb__entry_t found[4];
    uint32_t n = 0;
    int32_t eh = -1;   // on an in-process broker: from the beginning
    lb__lookup_object(&obj, &eh, 4, &n, found, &st);
    ASSERT_EQ(0u, st);
    ASSERT_EQ(1u, n);
    EXPECT_EQ(std::string(63, 'a'), found[0].annotation);
    eh = 0;
    lb__lookup_annotation(std::string(63, 'a').c_str(), &eh, 4, &n, found, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(1u, n);
    lb__lookup_annotation(seventy.c_str(), &eh, 4, &n, found, &st);
    EXPECT_EQ(JQT1_STC_BAD_ENTRY, st);
    eh = 0;
    lb__lookup_object(&obj, &eh, 0, &n, found, &st);
    EXPECT_EQ(JQT1_STC_CANT_ACCESS, st);

    // Local only: the local broker has it, the global broker does not.
    uuid__t local_obj = lbtest::make_uuid(7);
    lb__register(&local_obj, &uuid__nil, &iface, LB_LOCAL_ONLY, "", &a, len, nullptr, &st);
    ASSERT_EQ(0u, st);
    eh = 0;
    lb__lookup_object(&local_obj, &eh, 4, &n, found, &st);
    EXPECT_EQ(JQT1_STC_NOT_REGISTERED, st);
    // A location that is one of this process's own addresses is asked in-process.
    const JQT0_protocol_t &own = JQT0_SDB()->protocols[0];
    socket__addr_t here{};
    memcpy(here.bytes, own.address, own.address_length);
    eh = 0;
    lb__lookup_object_local(&local_obj, &here, own.address_length, &eh, 4, &n, found, &st);
    EXPECT_EQ(0u, st);
    EXPECT_EQ(1u, n);

    lb__unregister(&entry, &st);
    EXPECT_EQ(0u, st);
    eh = 0;
    lb__lookup_object(&obj, &eh, 4, &n, found, &st);
    EXPECT_EQ(JQT1_STC_NOT_REGISTERED, st);
}

TEST_F(InProcess, UnconfiguredFamiliesRegisterNothingAndShortTimeoutsSwap)
{
    ASSERT_EQ(0u, JQTL1_CreateBrokers(JQTL1_LOCAL, nullptr, nullptr, nullptr));
    uint32_t len, st = 1;
    socket__addr_t a{};
    socket__from_name(JEN1_PROTSEQ_IPTCP, "127.0.0.1", 9, 5555, &a, &(len = sizeof a), &st);
    if (st == 0) {
        uuid__t obj = lbtest::make_uuid(8);
        lb__register(&obj, &uuid__nil, &uuid__nil, LB_LOCAL_ONLY, "", &a, len, nullptr, &st);
        EXPECT_EQ(0u, st);
        const JQT0_protocol_t &own = JQT0_SDB()->protocols[0];
        socket__addr_t here{};
        memcpy(here.bytes, own.address, own.address_length);
        lb__entry_t found[2];
        uint32_t n = 0;
        int32_t eh = 0;
        lb__lookup_object_local(&obj, &here, own.address_length, &eh, 2, &n, found, &st);
        EXPECT_EQ(JQT1_STC_NOT_REGISTERED, st);
    }
    EXPECT_EQ(0, lb__use_short_timeouts(3));
    EXPECT_EQ(3, lb__use_short_timeouts(0));
}

} // namespace
