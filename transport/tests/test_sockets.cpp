// The socket layer: interface discovery and its settings, the IPv4/IPv6
// port-space test, socket options, endpoint pools, end of stream, and the
// TLS module's hand-over (the pass-through test module) and its absence.
// Settings are read once per process, so each case with settings runs in a
// child process of its own.
#include <gtest/gtest.h>
#include "jen0.h"
#include "jenb.h"
#include "jentest.h"
#include "jen1.h"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Runs body in a child process with the settings given; the child's
// expectations decide its exit code.
void with_settings(const std::vector<std::string> &settings, const std::function<void()> &body)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            for (const auto &s : settings)
                BSS1_PutEnv(s.c_str());
            body();
            if (testing::Test::HasFailure()) {
                fflush(stdout);
                _exit(1);
            }
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

bool has_ipv6_loopback()
{
    int fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in6 a = {};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    bool ok = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

JENB_interface_t *find(JENB_iflist_t &l, const char *text)
{
    for (JENB_interface_t *e = l.entries; e; e = e->next) {
        char buf[64];
        JENB_AddrToString(e->addr, buf, sizeof buf);
        if (std::string(buf) == text && e->seq == 0)
            return e;
    }
    return nullptr;
}

uint32_t open_ip(JENB_iflist_t &l, std::vector<std::string> &out, uint32_t cap = 28)
{
    uint8_t bufs[8][28];
    JEN1_caddr_t slots[8];
    for (int i = 0; i < 8; ++i)
        slots[i] = {cap, bufs[i]};
    JEN1_caddr_t *cursor = slots;
    uint32_t st = JENB_OpenIP(&l, 8, &cursor);
    for (JEN1_caddr_t *c = slots; c < cursor; ++c) {
        char text[64];
        JENB_AddrToString(c->address, text, sizeof text);
        out.push_back(text);
    }
    return st;
}

JENB_asd_t *bound(JENB_iflist_t *l, uint32_t type, const char *host, uint16_t port = 0)
{
    uint8_t a[28] = {};
    sockaddr_in *s = reinterpret_cast<sockaddr_in *>(a);
    s->sin_family = AF_INET;
    s->sin_port = htons(port);
    inet_pton(AF_INET, host, &s->sin_addr);
    JEN1_caddr_t ca = {16, a};
    JENB_asd_t *asd = nullptr;
    JENB_NewSocket(&asd, l, &ca, nullptr, type);
    return asd;
}

} // namespace

TEST(Sockets, DiscoveryFindsLoopbackFirstAndOpensItOnALoopbackOnlyMachine)
{
    JENB_process_t *p = jentest::socket_process();
    JENB_interface_t *lo = find(p->ipv4, "127.0.0.1");
    ASSERT_NE(nullptr, lo);
    EXPECT_TRUE(lo->flags & JENB_IF_LOOPBACK);
    ASSERT_NE(nullptr, p->interfaces);
    EXPECT_TRUE(p->interfaces->flags & JENB_IF_LOOPBACK);
    std::vector<std::string> opened;
    EXPECT_EQ(0u, open_ip(p->ipv4, opened));
    if (p->ipv4.count == p->ipv4.special) {
        EXPECT_NE(opened.end(), std::find(opened.begin(), opened.end(), "127.0.0.1"));
    } else {
        EXPECT_EQ(opened.end(), std::find(opened.begin(), opened.end(), "127.0.0.1"));
    }
}

TEST(Sockets, Ipv6SharesNoPortSpaceWithIpv4)
{
    if (!has_ipv6_loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    JENB_process_t *p = jentest::socket_process();
    EXPECT_GT(p->ipv6.count, 0u);
    EXPECT_NE(nullptr, find(p->ipv6, "::1"));
    std::vector<std::string> opened;
    EXPECT_EQ((uint32_t)JEN1_STC_BUFTOOSMALL, open_ip(p->ipv6, opened, 8));
}

TEST(Sockets, InterfaceListSettings)
{
    // "-" turns the family off.
    with_settings({"JENB_INTERFACELIST=-"}, [] {
        JENB_process_t *p = jentest::socket_process();
        EXPECT_EQ(0u, p->ipv4.count);
        EXPECT_EQ(nullptr, p->ipv4.entries);
    });
    // "!" makes the default entry: the only one opened, and wildcard binds take it.
    with_settings({"JENB_INTERFACELIST=!127.0.0.1"}, [] {
        JENB_process_t *p = jentest::socket_process();
        ASSERT_NE(nullptr, p->ipv4.dflt);
        std::vector<std::string> opened;
        EXPECT_EQ(0u, open_ip(p->ipv4, opened));
        EXPECT_EQ(std::vector<std::string>{"127.0.0.1"}, opened);
        JENB_asd_t *asd = bound(&p->ipv4, JENB_DATAGRAM, "0.0.0.0");
        ASSERT_NE(nullptr, asd);
        sockaddr_in a = {};
        uint32_t len = 0;
        EXPECT_EQ(0u, JENB_BaseGetLocal(asd, &a, sizeof a, &len));
        EXPECT_EQ(htonl(INADDR_LOOPBACK), a.sin_addr.s_addr);
        JENB_SocketDestroy(asd);
    });
    // A list with an excluded address selects only the listed ones.
    with_settings({"JENB_INTERFACELIST=127.0.0.1 -127.0.0.2", "JENB_HOSTNAME="}, [] {
        JENB_process_t *p = jentest::socket_process();
        EXPECT_EQ((uint32_t)JENB_IF_LIST, p->ipv4.select);
        EXPECT_EQ(nullptr, p->ipv4.hostname);
        std::vector<std::string> opened;
        open_ip(p->ipv4, opened);
        EXPECT_EQ(opened.end(), std::find(opened.begin(), opened.end(), "127.0.0.2"));
    });
    // "+" only adds: the selection stays open to every discovered address.
    with_settings({"JENB_INTERFACELIST=+127.0.0.1"}, [] { EXPECT_EQ(0u, jentest::socket_process()->ipv4.select); });
}

TEST(Sockets, WaitLimitSetting)
{
    struct row {
        const char *value;
        uint32_t limit;
    } rows[] = {{"0", 0xFFFFFFFFu}, {"30", 30}, {"abc", 180}, {nullptr, 180}};
    for (const row &r : rows) {
        std::vector<std::string> s;
        if (r.value)
            s.push_back(std::string("JENB_WAITLIMIT=") + r.value);
        uint32_t want = r.limit;
        with_settings(s, [want] { EXPECT_EQ(want, jentest::socket_process()->waitlimit); });
    }
}

TEST(Sockets, OptionsOfADatagramSocket)
{
    JENB_process_t *p = jentest::socket_process();
    JENB_asd_t *asd = bound(&p->ipv4, JENB_DATAGRAM, "127.0.0.1");
    ASSERT_NE(nullptr, asd);
    uint32_t one = 1, v = 0;
    struct row {
        uint32_t option;
        uint32_t status;
    } alters[] = {
        {JENB_OPT_NODELAY, 0}, {JENB_OPT_KEEPALIVE, 0}, {JENB_OPT_LOOPBACK, 0}, {JENB_OPT_NONBLOCK, 0},
        {9, JEN1_STC_SOCKETOPTIONINVALID}, {JENB_OPT_SECURE, JEN1_STC_SECUREENDPOINTUNAVAILABLE},
    };
    for (const row &r : alters)
        EXPECT_EQ(r.status, asd->methods->Alter(asd, &one, r.option)) << "alter " << r.option;
    EXPECT_EQ(0u, asd->methods->Query(asd, &v, JENB_OPT_RCVBUF));
    EXPECT_GT(v, 0u);
    EXPECT_EQ((uint32_t)JEN1_STC_SOCKETOPTIONINVALID, asd->methods->Query(asd, &v, JENB_OPT_NONBLOCK));
    JENB_SocketDestroy(asd);
}

TEST(Sockets, EndOfStreamIsADisconnect)
{
    JENB_process_t *p = jentest::socket_process();
    JENB_asd_t *l = bound(&p->ipv4, JENB_STREAM, "127.0.0.1");
    ASSERT_NE(nullptr, l);
    ASSERT_EQ(0u, l->methods->Listen(l, 4));
    sockaddr_in a = {};
    uint32_t len = 0;
    JENB_BaseGetLocal(l, &a, sizeof a, &len);
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(0, connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a));
    ASSERT_EQ(0u, JENB_SocketWait(l, 5, JENB_EV_READ, nullptr));
    JENB_asd_t *c = nullptr;
    ASSERT_EQ(0u, JENB_SocketAccept(&c, l, nullptr, 0, nullptr));
    close(fd);
    char buf[8];
    uint32_t got = 99;
    EXPECT_EQ((uint32_t)JEN1_STC_DISCONNECTED, JENB_SocketReceive(c, buf, sizeof buf, &got));
    EXPECT_EQ(0u, got);
    JENB_SocketDestroy(c);
    JENB_SocketDestroy(l);
}

TEST(Sockets, EndpointPoolTakesItsEndpointsInTurn)
{
    JENB_process_t *p = jentest::socket_process();
    // Three ports in use elsewhere.
    JENB_asd_t *busy[3];
    uint16_t ports[3];
    for (int i = 0; i < 3; ++i) {
        busy[i] = bound(&p->ipv4, JENB_DATAGRAM, "127.0.0.1");
        sockaddr_in a = {};
        uint32_t len = 0;
        JENB_BaseGetLocal(busy[i], &a, sizeof a, &len);
        ports[i] = ntohs(a.sin_port);
    }
    JEN0_epool_t el[3];
    for (int i = 0; i < 3; ++i)
        el[i] = {&el[(i + 1) % 3], ports[i]};
    JEN0_epool_t *cursor = &el[0];
    uint8_t addr[28] = {};
    reinterpret_cast<sockaddr_in *>(addr)->sin_family = AF_INET;
    reinterpret_cast<sockaddr_in *>(addr)->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    JEN1_caddr_t ca = {16, addr};
    JENB_asd_t *asd = nullptr;
    EXPECT_EQ((uint32_t)JEN1_STC_ENDPOINTPOOLEXHAUSTED, JENB_NewSocket(&asd, &p->ipv4, &ca, &cursor, JENB_DATAGRAM));
    EXPECT_EQ(&el[0], cursor);
    // Free the second: it is bound, and the next try starts at the third.
    JENB_SocketDestroy(busy[1]);
    ASSERT_EQ(0u, JENB_NewSocket(&asd, &p->ipv4, &ca, &cursor, JENB_DATAGRAM));
    EXPECT_EQ(ports[1], ntohs(reinterpret_cast<sockaddr_in *>(addr)->sin_port));
    EXPECT_EQ(&el[2], cursor);
    JENB_SocketDestroy(asd);
    JENB_SocketDestroy(busy[0]);
    JENB_SocketDestroy(busy[2]);
}

TEST(Sockets, WithoutATlsModuleThereIsNoSsl)
{
    with_settings({}, [] {
        EXPECT_EQ(nullptr, jentest::socket_process()->secure);
        uint16_t ps = 1;
        EXPECT_EQ((uint32_t)JEN1_STC_INVALIDFAMILY, JEN1_StringToProtseq("ip.ssl", 6, &ps));
    });
    // A module whose own set-up fails leaves the vector empty as well.
    with_settings({"JENB_SSLMODULE=jenbe_test", "JENBE_TEST_SETUP=fail"}, [] {
        EXPECT_EQ(nullptr, jentest::socket_process()->secure);
        uint16_t ps = 1;
        EXPECT_EQ((uint32_t)JEN1_STC_INVALIDFAMILY, JEN1_StringToProtseq("ip.ssl", 6, &ps));
    });
}

TEST(Sockets, TlsModuleTakesOverSslConnections)
{
    with_settings({"JENB_SSLMODULE=jenbe_test"}, [] {
        JENB_process_t *p = jentest::socket_process();
        ASSERT_NE(nullptr, p->secure);
        uint16_t ps = 0;
        ASSERT_EQ(0u, JEN1_StringToProtseq("ip.ssl", 6, &ps));
        EXPECT_EQ(JEN1_PROTSEQ_IPSSL, ps);
        JEN1_server_t *s = nullptr;
        ASSERT_EQ(0u, JEN1_ServerNew(&s, 1024, 0, 0, 0));
        uint8_t sa[128];
        uint32_t len = sizeof sa, port = 0;
        ASSERT_EQ(0u, JEN1_ServerBind(s, JEN1_PROTSEQ_IPSSL, 0, 0, sa, &len));
        JEN1_ExtractEndpoint(sa, len, &port);
        // The first pass reports the bind and makes the endpoint listen.
        uint32_t n0 = 0;
        JEN1_event_t *ev0 = nullptr;
        ASSERT_EQ(0u, JEN1_ServerListen(s, 0, &n0, &ev0, 1));
        // The listen loop accepts (and negotiates) while the client connects.
        std::vector<JEN1_event_t> got;
        std::thread server([&] {
            for (int i = 0; i < 10 && got.size() < 2; ++i) {
                uint32_t n = 0;
                JEN1_event_t *ev = nullptr;
                if (JEN1_ServerListen(s, JEN1_EV_BIND | JEN1_EV_WRITABLE, &n, &ev, 2))
                    break;
                for (uint32_t k = 0; k < n; ++k)
                    got.push_back(ev[k]);
            }
        });
        char text[64];
        snprintf(text, sizeof text, "ip.ssl:#127.0.0.1[%u]", port);
        uint8_t peer[128];
        uint32_t plen = sizeof peer;
        JEN1_ccb_t *c = nullptr;
        uint32_t st = JEN1_StringToAddress(0, text, (uint32_t)strlen(text), 0, peer, &plen);
        if (!st)
            st = JEN1_Call(&c, peer, plen, 0);
        if (!st)
            st = JEN1_Send(c, "secret", 6);
        if (st)
            JEN1_ServerCancel(s);
        server.join();
        ASSERT_EQ(0u, st) << JEN0_StatusName(st);
        JENB_asd_t *asd = *static_cast<JENB_asd_t **>(reinterpret_cast<JEN1_th_t *>(c->th)->endpoint_area);
        EXPECT_EQ(p->secure, asd->methods);
        EXPECT_NE(nullptr, asd->layer);
        ASSERT_EQ(2u, got.size());
        EXPECT_EQ((uintptr_t)JEN1_EV_ACCEPT, got[0].code);
        EXPECT_EQ((uintptr_t)JEN1_EV_DATA, got[1].code);
        auto *b = static_cast<JEN1_buffer_t *>(got[1].data);
        EXPECT_EQ("secret", std::string(reinterpret_cast<char *>(b->data), b->length));
        // Closing goes back through the module to the base vector.
        JEN1_Abandon(c);
        JEN1_Drop(c);
        JEN1_ServerDelete(s);
    });
}
