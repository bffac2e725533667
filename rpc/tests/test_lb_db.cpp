// The broker database in-process: replacement and deletion rules, bad
// entries, resumed lookups, rotation, partitions in other letter case and
// annotation trimming.
#include "lb_fixture.h"
#include <string.h>
#include <string>
#include <vector>

namespace {

using lbtest::make_uuid;

const char NONE[LB_PID] = {};

// A database lives as long as its process, like a broker's.
JQTD_db_t *db = nullptr;

struct Db : ::testing::Test {
    void SetUp() override
    {
        lbtest::settings(jentest::free_port(SOCK_DGRAM));
        ASSERT_EQ(0u, JQTD0_Init(&db, "unused"));
    }

    static lb__entry_t entry(const uuid__t &object, const uuid__t &iface, const char *host, uint32_t port,
                             const char *annotation = "", uint32_t flags = 0)
    {
        lb__entry_t e{};
        e.object = object;
        e.interface_ = iface;
        e.flags = flags;
        strncpy(e.annotation, annotation, LB_ANNOTATION);
        socket__addr_t a{};
        uint32_t len = sizeof a, st = 0;
        socket__from_name(JEN1_PROTSEQ_IPUDP, host, (uint32_t)strlen(host), port, &a, &len, &st);
        EXPECT_EQ(0u, st);
        memcpy(e.saddr, a.bytes, LB_SADDR);
        e.saddr_len = len;
        return e;
    }
    uint32_t insert(lb__entry_t e, const char *pid = NONE) { return JQTD0_Insert(nullptr, db, &e, pid); }
    uint32_t remove(lb__entry_t e, const char *pid = NONE) { return JQTD0_Delete(nullptr, db, &e, pid); }
    static uint32_t port_of(const lb__entry_t &e)
    {
        socket__addr_t a{};
        memcpy(a.bytes, e.saddr, LB_SADDR);
        uint32_t st;
        return socket__inq_port(&a, e.saddr_len, &st);
    }
    uint32_t lookup(const uuid__t *object, const uuid__t *iface, const char *annotation, int32_t *handle,
                    uint32_t max, std::vector<lb__entry_t> &out, const char *pid = NONE, const uuid__t *type = nullptr)
    {
        char ann[LB_ANNOTATION] = {};
        strncpy(ann, annotation, LB_ANNOTATION);
        out.assign(max ? max : 1, lb__entry_t{});
        uint32_t n = 0;
        uint32_t st = JQTD0_Lookup(nullptr, db, object, type, iface, ann, handle, max, &n, out.data(), pid);
        out.resize(n);
        return st;
    }
};

TEST_F(Db, ReplacementAndDeletionFollowHostPortAndKeys)
{
    uuid__t o = make_uuid(1), i = make_uuid(2);
    ASSERT_EQ(0u, insert(entry(o, i, "127.0.0.1", 5000, "srv")));
    ASSERT_EQ(0u, insert(entry(o, i, "127.0.0.1", 5000, "srv")));
    EXPECT_EQ(1u, JQTD0_Count(db)) << "the same registration twice";
    ASSERT_EQ(0u, insert(entry(o, i, "127.0.0.1", 5001, "srv")));
    EXPECT_EQ(1u, JQTD0_Count(db)) << "a new port of the same host replaces";
    ASSERT_EQ(0u, insert(entry(o, i, "127.0.0.2", 5000, "srv")));
    EXPECT_EQ(2u, JQTD0_Count(db)) << "another host adds";

    int32_t h = 0;
    std::vector<lb__entry_t> out;
    ASSERT_EQ(0u, lookup(&o, nullptr, "", &h, 8, out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(5001u, port_of(out[0]));

    struct {
        const char *what;
        lb__entry_t e;
        uint32_t status;
    } deletes[] = {
        {"another port", entry(o, i, "127.0.0.1", 5000, "srv"), JQT1_STC_NOT_REGISTERED},
        {"annotation left out", entry(o, i, "127.0.0.1", 5001, ""), JQT1_STC_NOT_REGISTERED},
        {"nil interface", entry(o, uuid__nil, "127.0.0.1", 5001, "srv"), JQT1_STC_NOT_REGISTERED},
        {"exact", entry(o, i, "127.0.0.1", 5001, "srv"), 0},
        {"again", entry(o, i, "127.0.0.1", 5001, "srv"), JQT1_STC_NOT_REGISTERED},
    };
    for (auto &d : deletes)
        EXPECT_EQ(d.status, remove(d.e)) << d.what;
    EXPECT_EQ(1u, JQTD0_Count(db));
}

TEST_F(Db, AddressLengthsOutsideThreeTo104AreBadEntries)
{
    lb__entry_t e = entry(make_uuid(1), make_uuid(2), "127.0.0.1", 5000);
    for (uint32_t len : {0u, 2u, 105u, 0xFFFFFFFFu}) {
        e.saddr_len = len;
        EXPECT_EQ(JQT1_STC_BAD_ENTRY, insert(e)) << len;
        EXPECT_EQ(JQT1_STC_BAD_ENTRY, remove(e)) << len;
    }
    EXPECT_EQ(0u, JQTD0_Count(db));
}

TEST_F(Db, LookupsResumeFromTheReturnedHandle)
{
    struct {
        uint32_t entries, max;
        std::vector<std::pair<uint32_t, int32_t>> calls;   // results, handle
        uint32_t last_status;
    } cases[] = {
        {10, 4, {{4, 4}, {4, 8}, {2, 0}}, 0},
        {8, 4, {{4, 4}, {4, 8}, {0, 0}}, JQT1_STC_NOT_REGISTERED},
    };
    uint32_t round = 0;
    for (auto &c : cases) {
        uuid__t iface = make_uuid(100 + round++);
        for (uint32_t k = 0; k < c.entries; ++k)
            ASSERT_EQ(0u, insert(entry(make_uuid(200 + k), iface, "127.0.0.1", 6000 + k)));
        int32_t h = 0;
        std::vector<lb__entry_t> out;
        for (size_t n = 0; n < c.calls.size(); ++n) {
            uint32_t st = lookup(nullptr, &iface, "", &h, c.max, out);
            EXPECT_EQ(n + 1 == c.calls.size() ? c.last_status : 0u, st) << c.entries << " call " << n;
            EXPECT_EQ(c.calls[n].first, out.size()) << c.entries << " call " << n;
            EXPECT_EQ(c.calls[n].second, h) << c.entries << " call " << n;
        }
    }
    uuid__t iface = make_uuid(100);
    int32_t h = 0;
    std::vector<lb__entry_t> out;
    EXPECT_EQ(JQT1_STC_CANT_ACCESS, lookup(nullptr, &iface, "", &h, 0, out));
    h = 50;
    EXPECT_EQ(JQT1_STC_NOT_REGISTERED, lookup(nullptr, &iface, "", &h, 4, out));
    EXPECT_EQ(0, h);
    // Without keys the lookup walks everything (of no partition).
    h = 0;
    EXPECT_EQ(0u, lookup(nullptr, nullptr, "", &h, 64, out));
    EXPECT_EQ(18u, out.size());
}

TEST_F(Db, RotatingEntriesHandOutADifferentFirstServerEachTime)
{
    uuid__t iface = make_uuid(7);
    for (uint32_t k = 0; k < 3; ++k)
        ASSERT_EQ(0u, insert(entry(make_uuid(300 + k), iface, "127.0.0.1", 7000 + k, "", LB_ROTATE)));
    std::vector<lb__entry_t> out;
    std::vector<uint32_t> firsts;
    for (int k = 0; k < 4; ++k) {
        int32_t h = 0;
        ASSERT_EQ(0u, lookup(nullptr, &iface, "", &h, 1, out));
        firsts.push_back(port_of(out[0]));
    }
    EXPECT_EQ((std::vector<uint32_t>{7000, 7001, 7002, 7000}), firsts);
    // Origin now at 7001: two entries, then the handle still leads to the
    // entry after the last one returned although the list rotated.
    int32_t h = 0;
    ASSERT_EQ(0u, lookup(nullptr, &iface, "", &h, 2, out));
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(7001u, port_of(out[0]));
    EXPECT_EQ(7002u, port_of(out[1]));
    EXPECT_EQ(1, h);
    ASSERT_EQ(0u, lookup(nullptr, &iface, "", &h, 1, out));
    EXPECT_EQ(7000u, port_of(out[0]));
}

TEST_F(Db, PartitionsMatchInAnyLetterCaseAndOnlyTheirOwnEntries)
{
    uuid__t o = make_uuid(9), i = make_uuid(10);
    char stored[LB_PID] = "SiteNorth", lower[LB_PID] = "sitenorth", upper[LB_PID] = "SITENORTH";
    ASSERT_EQ(0u, insert(entry(o, i, "127.0.0.1", 8000), stored));
    ASSERT_EQ(0u, insert(entry(o, i, "127.0.0.1", 8001)));
    int32_t h = 0;
    std::vector<lb__entry_t> out;
    ASSERT_EQ(0u, lookup(&o, nullptr, "", &h, 8, out, lower));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(8000u, port_of(out[0]));
    h = 0;
    ASSERT_EQ(0u, lookup(&o, nullptr, "", &h, 8, out));
    ASSERT_EQ(1u, out.size());
    EXPECT_EQ(8001u, port_of(out[0]));
    // Replacing and deleting through another spelling reach the stored record.
    ASSERT_EQ(0u, insert(entry(o, i, "127.0.0.1", 8002), upper));
    EXPECT_EQ(2u, JQTD0_Count(db));
    EXPECT_EQ(0u, remove(entry(o, i, "127.0.0.1", 8002), lower));
    EXPECT_EQ(1u, JQTD0_Count(db));
    h = 0;
    EXPECT_EQ(JQT1_STC_NOT_REGISTERED, lookup(&o, nullptr, "", &h, 8, out, stored));
}

TEST_F(Db, AnnotationsAreTrimmedAndBlankOnesCountAsNone)
{
    uuid__t o = make_uuid(11), i = make_uuid(12), t = make_uuid(13);
    ASSERT_EQ(0u, insert(entry(o, i, "127.0.0.1", 9000, " \t hello world \r\n")));
    ASSERT_EQ(0u, insert(entry(make_uuid(14), i, "127.0.0.1", 9001, "    ")));
    int32_t h = 0;
    std::vector<lb__entry_t> out;
    ASSERT_EQ(0u, lookup(nullptr, nullptr, "hello world", &h, 8, out));
    ASSERT_EQ(1u, out.size());
    EXPECT_STREQ("hello world", out[0].annotation);
    for (uint32_t k = 11; k < LB_ANNOTATION; ++k)
        EXPECT_EQ(0, out[0].annotation[k]);
    h = 0;
    ASSERT_EQ(0u, lookup(nullptr, &i, "", &h, 8, out));
    EXPECT_EQ(2u, out.size()) << "an all-blank annotation does not narrow";
    EXPECT_EQ(0u, remove(entry(make_uuid(14), i, "127.0.0.1", 9001, "")));
    // A lookup by type never returns an entry whose type is nil.
    h = 0;
    EXPECT_EQ(JQT1_STC_NOT_REGISTERED, lookup(nullptr, nullptr, "", &h, 8, out, NONE, &t));
}

} // namespace
