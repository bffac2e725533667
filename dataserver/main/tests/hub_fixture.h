// The fixture of the hub tests: a data server frame with its components
// up and the server SRVR01, location brokers started on demand as child
// processes (lb_fixture.h), a test path service that reaches the addresses
// a test lists, and a counter of the lookup calls made to the brokers.
#pragma once
#include "frame_fixture.h"
#include "jmbbase.h"
#include "jmbhub1.h"
#include "jmbncsp.h"
#include "jmbqzdsip.h"
#include "jmbsockarea.h"
#include "jmbsqsvc.h"
#include "lb_fixture.h"

#include "bss1.h"

#include <algorithm>
#include <unistd.h>

namespace hubtest {

using namespace jmbds;

inline std::atomic<uint32_t> range_calls{0};
inline void counted_range(const uuid__t *o, const uuid__t *t, const uuid__t *i, const char *a, const socket__addr_t *l,
                   uint32_t ll, int32_t *eh, uint32_t max, uint32_t *num, lb__entry_t *res, uint32_t *st)
{
    ++range_calls;
    lb__lookup_range(o, t, i, a, l, ll, eh, max, num, res, st);
}
inline const LbCalls counting = {counted_range, lb__lookup_type};

inline std::string uuid_text(const uuid__t &u)
{
    char t[40];
    uuid__encode(&u, t);
    return t;
}

// A test path service: which addresses a test path reaches, and the
// specifications it was asked for.
inline std::mutex paths_lock;
inline std::vector<std::string> reachable, asked;
inline uint32_t fake_create(const char *spec, JMB_Handle *path)
{
    std::lock_guard<std::mutex> g(paths_lock);
    asked.push_back(spec);
    for (const std::string &a : reachable)
        if (strstr(spec, ("SOCKET=" + a + "}").c_str())) {
            *path = JMB_Handle{1, &reachable};
            return 0;
        }
    return 150;
}
inline uint32_t fake_destroy(const JMB_Handle *) { return 0; }
inline const HubPathOps fake_paths = {fake_create, fake_destroy, nullptr};

class Hub : public jmbtest::DsFrame {
protected:
    lbtest::Broker llb, glb;
    uint16_t port = 0;
    const char *failure = nullptr;

    void SetUp() override
    {
        port = jentest::free_port(SOCK_DGRAM);
        ASSERT_NE(0, port);
        lbtest::settings(port);
        // A broker that is gone is given up after a second.
        setenv("JQT_FAMILIES", (lbtest::families(port) + " shortcontact:1").c_str(), 1);
        lb__use_short_timeouts(1);
        char cwd[4096];
        ASSERT_NE(nullptr, getcwd(cwd, sizeof cwd));
        BSS1_SetEnv("JWY_DATA_DIR", -1, cwd, -1);
        BSS1_SetEnv("NODEID", -1, "LOCALNODE", -1);
        DsFrame::SetUp();
        ASSERT_EQ(0u, InitializeServer(&failure, &reason_)) << (failure ? failure : "");
        char name[] = "SRVR01";
        TextDesc d{name, 6, 6};
        JMB_Handle server{};
        ASSERT_EQ(0u, CreateServer(&d, &server, &reason_));
        HUB1_SetPathOps(&fake_paths);
        QZDS_SetLbCalls(&counting);
    }
    void TearDown() override
    {
        QZDS_SetLbCalls(nullptr);
        HUB1_SetPathOps(nullptr);
        if (JMB_Context *ctx = *_ctx1ab) {
            free(ctx->socket_names);
            ctx->socket_names = nullptr;
            ctx->requester_path_anchor = nullptr;
        }
        glb.stop();
        llb.stop();
        uint32_t mode = 0;
        TerminateServer(&mode, &failure, nullptr, &reason_);
        DsFrame::TearDown();
        // The runtime's threads outlive the fixture and its trace capture.
        RAS1_SetStoreClass("CAPT", 4, 0);
    }
    void start_brokers(bool global)
    {
        ASSERT_TRUE(llb.start("jqtllbd", port)) << llb.p.output();
        if (global) {
            ASSERT_TRUE(glb.start("jqtglbd", port)) << glb.p.output();
        }
    }
    // An entry at this host's local broker only.
    void register_local(const uuid__t &object, const uuid__t &type, const char *annotation, uint32_t at)
    {
        uint32_t len, st = 1;
        socket__addr_t a = lbtest::loopback(at, &len);
        lb__register(&object, &type, &uuid__nil, LB_LOCAL_ONLY, annotation, &a, len, nullptr, &st);
        ASSERT_EQ(0u, st) << annotation;
    }
    // A hub registered as the hub support registers one: the server's
    // object, the hub type, the node as annotation (local and global broker).
    lb__entry_t register_hub(const char *server, const char *node, uint32_t at)
    {
        uuid__t object;
        EXPECT_EQ(0u, QZDSIP_LookupServerUUID(server, (uint32_t)strlen(server), &object));
        uint32_t len, count = 0;
        socket__addr_t a = lbtest::loopback(at, &len);
        lb__entry_t record{};
        EXPECT_EQ(0u, QZDSIP_RegisterQZDSwithLB(1, 1, 0, 1, &object, node, &a, len, &record, &count));
        EXPECT_EQ(1u, count);
        return record;
    }
    std::string addr(uint32_t at) { return "ip:#127.0.0.1[" + std::to_string(at) + "]"; }

    // The socket-name area of an open remote service: this data server
    // (server SRVR02, node SELFNODE) listens on one socket of two entries.
    JMB_SocketNameArea *open_socket_area(uint32_t at)
    {
        auto *area = static_cast<JMB_SocketNameArea *>(calloc(1, sizeof(JMB_SocketNameArea)));
        (*_ctx1ab)->socket_names = area;
        EXPECT_EQ(0u, QZDSIP_LookupServerUUID("SRVR02", 6, &area->server));
        snprintf(area->server_text, sizeof area->server_text, "%s", "SELFNODE");
        area->constant = 1;
        area->socket_count = 2;
        uint32_t len;
        socket__addr_t a = lbtest::loopback(at, &len);
        memcpy(area->sockets[1].address, a.bytes, len);
        area->sockets[1].address_length = len;
        area->sockets[1].registered = 1;
        snprintf(area->sockets[1].name, sizeof area->sockets[1].name, "%s", addr(at).c_str());
        return area;
    }

    uint32_t lookup(uint32_t options, const char *node, const std::string &type, std::vector<std::string> *out)
    {
        LbText *nodes = nullptr, *addresses = nullptr;
        uuid__t *uuids = nullptr;
        uint32_t count = 0;
        LbLookupHandle h{};
        range_calls = 0;
        uint32_t rc = QZDS_LbLookup(options, "127.0.0.1", node, nullptr, type.c_str(), nullptr, &nodes, &addresses,
                                    &uuids, &count, &h);
        out->clear();
        for (uint32_t i = 0; rc == 0 && i < count; ++i)
            out->push_back(std::string(nodes[i]) + "@" + addresses[i]);
        EXPECT_EQ(0u, QZDS_DestroyLbLookup(h.check, h.object));
        return rc;
    }
};

} // namespace hubtest
