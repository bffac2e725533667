// A stand-in for the remote service behind the client entry vector: the
// test sets what each operation answers and reads what it was sent. The
// binding calls are stood in for too, so no network is involved.
#pragma once
#include "ncsobj.h"
#include "ncswrap.h"
#include "ras1.h"
#include "bss1.h"
#include <unistd.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string>
#include <vector>

namespace fake {

struct CreateCall {
    int32_t option, flags;
    std::string user, password;
    int32_t product;
};

struct Server {
    // What CreatePath answers.
    int32_t version = 400, type = 5, level = 1, reserved1 = 0, start = 1000, build = 6000;
    std::string system_id = "SRVR01";
    uint32_t query_status = 0, create_status = 0;
    int32_t next_path = 100;
    // What the other operations answer.
    uint32_t ping_status = 0, destroy_status = 0;
    // What was sent.
    std::vector<CreateCall> creates;
    std::vector<int32_t> destroyed;
    int binds = 0, frees = 0, pings = 0;
};

inline Server &server()
{
    static Server s;
    return s;
}

inline int32_t CreatePath(void *, int32_t option, int32_t flags, const QZDS_Text *user, const QZDS_Text *password,
                          const QZDS_Text *, const QZDS_Text *, const QZDS_Text *, const QZDS_RequesterEnv *renv,
                          const QZDS_Text *, const QZDS_Text *, QZDS_ServerEnv *senv, int32_t *path, int32_t *status)
{
    Server &s = server();
    s.creates.push_back({option, flags, user->length >= 0 ? std::string(user->text, (size_t)user->length) : "",
                         password->length >= 0 ? std::string(password->text, (size_t)password->length) : "",
                         renv->productID});
    bool query = flags == (int32_t)ncsrq::CP_QUERY;
    *status = (int32_t)(query ? s.query_status : s.create_status);
    senv->serverVersion = s.version;
    senv->systemType = s.type;
    senv->systemLevel = s.level;
    senv->reserved1 = s.reserved1;
    senv->reserved2 = s.start;
    senv->reserved3 = s.build;
    senv->systemIDLength = (int32_t)s.system_id.size();
    memcpy(senv->systemID, s.system_id.c_str(), s.system_id.size() + 1);
    *path = s.next_path++;
    return 0;
}

inline int32_t DestroyPath(void *, int32_t path, int32_t *status)
{
    server().destroyed.push_back(path);
    *status = (int32_t)server().destroy_status;
    return 0;
}

inline const QZDS_V121_ClientEntries *vector()
{
    static QZDS_V121_ClientEntries v = [] {
        QZDS_V121_ClientEntries e{};
        e.CreatePath = CreatePath;
        e.DestroyPath = DestroyPath;
        return e;
    }();
    return &v;
}

// Bindings are real handles of the runtime (DestroyPath releases them) that
// never reach a network.
inline uint32_t bind(const char *, JQTC_handle_t **out)
{
    uuid__t nil{};
    uint32_t st = 0;
    *out = rpc__alloc_handle(&nil, 2, &st);
    server().binds++;
    return st;
}
inline void free_binding(JQTC_handle_t *h)
{
    uint32_t st = 0;
    rpc__free_handle(h, &st);
    server().frees++;
}
inline uint32_t ping(JQTC_handle_t *)
{
    server().pings++;
    return server().ping_status;
}
inline const ncsrq::Calls calls = {bind, free_binding, ping};

// Captures the trace lines of the requester's units.
inline std::string &trace()
{
    static std::string text;
    return text;
}

struct Fixture : ::testing::Test {
    void SetUp() override
    {
        // The runtime offers UDP only, and no HTTP server on a well-known port.
        setenv("JQT_FAMILIES", "use:n http_server:n ip.udp use:y unsupportedkeywords:y", 1);
        static bool once = [] {
            RAS1_RegisterStore("REQT", 4, nullptr,
                               [](void *, const char *t, uint32_t n, RAS1_epb_t *, uint32_t) -> uint32_t {
                                   trace().append(t, n);
                                   return 0;
                               },
                               RAS1_ERROR | RAS1_STATE);
            RAS1_InterpretString("ERROR (UNIT:path_ STATE) (UNIT:rowset_ STATE) (UNIT:notify_ STATE) "
                                 "(UNIT:monitor STATE)",
                                 -1);
            return true;
        }();
        (void)once;
        trace().clear();
        // CRY's key lives in the test's own directory.
        char cwd[512];
        if (getcwd(cwd, sizeof cwd))
            BSS1_SetEnv("JWY_KEYFILE", -1, (std::string(cwd) + "/jwy.key").c_str(), -1);
        server() = Server{};
        ncsrq::SetClientVector(vector());
        ncsrq::set_calls(&calls);
        ASSERT_EQ(0u, vpa11int());
    }
    void TearDown() override
    {
        vpa11trm();
        ncsrq::set_calls(nullptr);
    }

    // Opens a path; the handle comes back in *h.
    uint32_t open(const char *spec, SQL1_Handle *h, uint32_t product = 0, const char *user = "",
                  const char *password = "secret", const char *owner = "OWNER1")
    {
        SQL1_RequesterEnv env{};
        env.version = 400;
        env.flags = product;
        snprintf(env.system_id, sizeof env.system_id, "%s", owner);
        SQL1_ServerEnv senv{};
        std::string u = user, pw = password;
        return vdm1ncp(0, nullptr, 500, 0, u.data(), pw.data(), "", "", "", "1.2.3.4[5]", &env, spec, &senv, h);
    }
    static ncsrq::Path *path(const SQL1_Handle &h) { return static_cast<ncsrq::Path *>(h.object); }
};

} // namespace fake

