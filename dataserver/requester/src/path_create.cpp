// Creating a network path (vdm1ncp): the path text taken apart, a
// binding to the remote service, the server-environment query, the
// credentials enciphered for the server's level, the path opened on the
// server and the local "NCSP" object listed in the anchor.
#include "ncsrq.h"
#include "ncswrap.h"
#include "cry1.h"
#include "jqtu.h"
#include "pfm1.h"
#include "ras1.h"
#include "bss1.h"
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <memory>
#include <new>

RAS1_UNIT("JMBNRCP", "1.1");

namespace ncsrq {

namespace {

struct FreeDeleter {
    void operator()(void *p) const { free(p); }
};
template <class T> using Owned = std::unique_ptr<T, FreeDeleter>;

// A counted text with room for 65 bytes, as the credentials need.
Owned<QZDS_Text> text65(const char *s)
{
    Owned<QZDS_Text> t(static_cast<QZDS_Text *>(calloc(1, sizeof(QZDS_Text) + 65)));
    if (t)
        SetVarChar(t.get(), 65, s, 0);
    return t;
}

Owned<QZDS_Text> text(const char *s)
{
    return Owned<QZDS_Text>(QZDS_NewText(s && *s ? s : nullptr));
}

// Works out "host[port]" of this host for notifications when the creator
// gave none.
void requester_socket(char *out, size_t size)
{
    RAS1_ENTRY();
    out[0] = 0;
    for (uint16_t family = 0; family < 128; ++family) {
        socket__addr_t addr{};
        uint32_t len = 102, st = 0;
        socket__inq_my_netaddr(family, &addr, &len, &st);
        if (st)
            continue;
        socket__addr_t sa = addr;
        uint32_t salen = 104;
        socket__set_port(&sa, &salen, 9999, &st);
        char name[101] = {};
        uint32_t namelen = 100, port = 0;
        socket__to_numeric_name(&sa, salen, name, &namelen, &port, &st);
        if (st) {
            RAS1_PRINTF(RAS1_ERROR, "requestorSocket socket__to_name failed, status=%08x", st);
            return;
        }
        snprintf(out, size, "%s%s%04lu%s", name, "[", (unsigned long)port, "]");
        return;
    }
    RAS1_PRINTF(RAS1_ERROR, "requestorSocket rpc__inq_binding failed, status=%08x", 0u);
}

// Enciphers one credential in place; 0 or the cipher's status.
uint32_t encipher(QZDS_Text *t, bool cry)
{
    if (cry) {
        char *out = nullptr;
        uint32_t outlen = 0;
        uint32_t st = CRY_Encrypt(t->text, (uint32_t)t->length, nullptr, nullptr, &out, &outlen);
        if (st)
            return st;
        // The enciphered text must fit the 65-byte field, terminator included.
        if (outlen > 64) {
            CRY_Free(out);
            return CRY_TooLong;
        }
        memset(t->text, 0, 65);
        memcpy(t->text, out, outlen);
        t->length = (int32_t)outlen;
        CRY_Free(out);
        return 0;
    }
    return EGG1_Scramble(t->text, (uint32_t)t->length, 1);
}

void query_path_done(Path *p, uint32_t status, bool reconnect, QZDS_ServerEnv *senv)
{
    if (status == NCS_NoResponse && ServerNotRunning())
        Invalidate_PathObject(p->address, p, OPT_SCOPE_ALL);
    else if (p->takes_part() && p->is_ncsp())
        Validate_ClientPath(p, status);
    if (reconnect) {
        if (status == 0) {
            p->server.version = (uint32_t)senv->serverVersion;
            p->server.system_type = (uint32_t)senv->systemType;
            p->server.system_level = (uint32_t)senv->systemLevel;
            p->server.flags = (uint32_t)senv->reserved1;
            p->server.start_time = (uint32_t)senv->reserved2;
            p->server.build = (uint32_t)senv->reserved3;
            memset(p->server.system_id, 0, sizeof p->server.system_id);
            if (senv->systemIDLength >= 0)
                memcpy(p->server.system_id, senv->systemID,
                       std::min<size_t>(sizeof p->server.system_id, (size_t)senv->systemIDLength + 1));
        }
        Remove_Invalidated_Paths(p, status);
    }
}

} // namespace

uint32_t SetVarChar(QZDS_Text *t, int32_t room, const char *src, int32_t n)
{
    if (!src) {
        t->text[0] = 0;
        t->length = -1;
        return 0;
    }
    if (n < 1) {
        size_t len = strnlen(src, (size_t)room - 1);
        memcpy(t->text, src, len);
        t->text[len] = 0;
        t->length = (int32_t)len;
        return 0;
    }
    int32_t copy = n < room ? n : room - 1;
    memcpy(t->text, src, (size_t)copy);
    if (t->text[copy - 1] != 0) {
        t->text[copy] = 0;
        t->length = copy;
    } else {
        t->length = copy - 1;
    }
    return 0;
}

bool UseCry(int32_t version, int32_t build)
{
    return BSS1_GetEnv("USE_EGG1_FLAG", nullptr) == nullptr && version > 399 && build > 5058;
}

} // namespace ncsrq

using namespace ncsrq;

extern "C" __attribute__((visibility("default"))) uint32_t
vdm1ncp(uint32_t word, void *creator, uint32_t start_time, uint32_t options, char *user_arg, char *password_arg,
        const char *ident, const char *resource, const char *transport, const char *notify_address,
        const SQL1_RequesterEnv *env, const char *spec, SQL1_ServerEnv *server_env, SQL1_Handle *handle)
{
    RAS1_ENTRY();
    (void)transport;
    Anchor *a = anchor();
    if (!a || !spec || !env || !handle)
        RAS1_RETURN(NCS_BadArgument);
    RAS1_PRINTF(RAS1_STATE, "Pathname: %s\n", spec);
    Owned<QZDS_Text> marker = text("JMBQYSRV");

    Path *p = new (std::nothrow) Path;
    if (!p)
        RAS1_RETURN(NCS_NoStorage);
    bool bound = false;

    auto fail = [&](uint32_t status) -> uint32_t {
        if (p->alias)
            ANC1_ReleaseAlias(p->alias);
        if (bound && p->binding)
            calls().free_binding(p->binding);
        FreePath(p);
        return status;
    };

    uint32_t rc = pfm1::region(
        [&]() -> uint32_t {
            uint32_t st = ANC1_ReserveAlias(&p->alias, p);
            if (st) {
                p->alias = 0;
                return st;
            }
            memcpy(p->head.eye, "NCSP", 4);
            {
                std::lock_guard<std::mutex> g(a->lock);
                p->head.check = (uint16_t)++a->sequence;
            }
            p->head.type = KIND;
            p->cls = &PathClass;
            p->self = p;
            p->anchor = a;
            p->views.init();
            p->requests.init();
            p->link.init();
            p->arg1 = word;
            p->creator = creator;

            JMB_PathSpec ps;
            st = jmbpappd(spec, (uint32_t)strlen(spec), &ps);
            if (st)
                return vdm1em("DSR048 - ParsePathSpec abnormal return", st);
            RAS1_PRINTF(RAS1_STATE, "serverID: %s\n", ps.server);

            snprintf(p->address, sizeof p->address, "%s", ps.address);
            p->host_len = HostLength(p->address);
            const char *userid = user_arg && *user_arg ? user_arg : ps.user;
            Owned<QZDS_Text> user = text65(userid);
            Owned<QZDS_Text> password = text65(password_arg ? password_arg : "");
            Owned<QZDS_Text> third = text(ident);
            Owned<QZDS_Text> res = text(resource);
            strncpy(p->user, userid, sizeof p->user);

            uint32_t flags = options;
            bool plus_one = false;
            ApplyTermOptions(ps.termpath, ps.pathtimeout, &p->options, &flags, &plus_one);
            if (plus_one)
                start_time += 1;
            if ((p->options & 0x0B000000) == 0x0B000000 && !(p->options & 0x04000000))
                p->inv_limit = a->limit ? a->limit : 1;
            else if (p->options & OPT_INVALIDATION)
                p->inv_limit = a->limit ? a->limit : 1;

            uint32_t product = env->flags;
            size_t idlen = strnlen(env->system_id, 32);
            Owned<QZDS_RequesterEnv> renv(QZDS_NewRequesterEnv(std::string(env->system_id, idlen).c_str()));
            if (!user || !password || !marker || !renv)
                return (uint32_t)NCS_NoStorage;
            renv->requesterVersion = (int32_t)env->version;
            renv->productID = (int32_t)product;
            renv->systemType = (int32_t)env->system_type;
            renv->systemLevel = (int32_t)env->system_level;
            renv->reserved[0] = (int32_t)env->features;
            renv->reserved[1] = (int32_t)env->reserved;
            renv->reserved[2] = (int32_t)env->build;
            Owned<QZDS_Text> server(QZDS_NewText(ps.server));
            Owned<QZDS_Text> growth(QZDS_NewText(nullptr));

            st = calls().bind(p->address, &p->binding);
            if (st) {
                RAS1_PRINTF(RAS1_ERROR, "Binding to %s failed, status %u", p->address, st);
                return st;
            }
            bound = true;
            p->ping_binding = p->binding;
            Owned<QZDS_ServerEnv> senv(QZDS_NewServerEnv(31));

            char sock[128] = {};
            SQL1_Global *g = SQL1_GlobalArea();
            const SQL1_NotifyArea *na = g ? (g->notify ? g->notify : &g->notify_area) : nullptr;
            if (notify_address && *notify_address) {
                snprintf(sock, sizeof sock, "%s", notify_address);
            } else if (na && na->sockets && na->count > 0) {
                // Where this process really receives notifications: the
                // first socket of the notify area.
                snprintf(sock, sizeof sock, "%s[%04u]", na->sockets[0].host, na->sockets[0].port);
            } else {
                requester_socket(sock, sizeof sock);
            }
            Owned<QZDS_Text> socket = text(sock);
            memcpy(p->owner, env->system_id, std::min<size_t>(32, idlen));

            if (a->mode & MODE_SET && p->options & OPT_TERMPATH) {
                static const struct {
                    uint16_t mode;
                    uint32_t bits;
                } scopes[] = {{MODE_ALL, 0x0C000000}, {MODE_BOTH, 0x0B000000}, {MODE_OWNER, 0x0A000000},
                              {MODE_USER, 0x09000000}};
                for (auto &s : scopes)
                    if ((a->mode & s.mode) == s.mode) {
                        p->options |= s.bits;
                        break;
                    }
                p->inv_limit = a->limit;
            }
            if (a->parked_count)
                Invalidated_Paths(p);

            bool reconnect = p->options & OPT_RECONNECT;
            st = 0;
            if (!(product & PRODUCT_NOQUERY) || reconnect) {
                renv->productID = (int32_t)(product | PRODUCT_NOQUERY);
                int32_t query_path = 0;
                st = QZDSIP_CreatePath(p->binding, (int32_t)start_time, (int32_t)CP_QUERY, marker.get(),
                                       marker.get(), third.get(), res.get(), socket.get(), renv.get(), server.get(),
                                       growth.get(), senv.get(), &query_path);
                renv->productID = (int32_t)product;
                query_path_done(p, st, reconnect, senv.get());
                if (st == 0) {
                    RAS1_PRINTF(RAS1_STATE,
                                "Server Version: %d, Type: %d, Level: %d, Reserved1: %d, Reserved2: %d, Reserved3: "
                                "%d\n",
                                senv->serverVersion, senv->systemType, senv->systemLevel, senv->reserved1,
                                senv->reserved2, senv->reserved3);
                    if (senv->serverVersion < 142) {
                        // The server made a path for the query; the destroy
                        // releases the binding, so the create goes over a
                        // fresh one to the same address.
                        uint32_t drc = QZDSIP_DestroyPath(p->binding, query_path);
                        (void)drc;
                        p->binding = p->ping_binding = nullptr;
                        st = calls().bind(p->address, &p->binding);
                        p->ping_binding = p->binding;
                    }
                }
                if (st == 0 && !(product & PRODUCT_NOQUERY) && senv->serverVersion > 139) {
                    bool cry = UseCry(senv->serverVersion, senv->reserved3);
                    RAS1_PRINTF(RAS1_STATE, cry ? "Encrypt userid/password using CRY\n"
                                                : "Scramble userid/password using EGG1\n");
                    if (!cry)
                        RAS1_PRINTF(RAS1_ERROR, "Warning: credentials scrambled with the keyless EGG1 method\n");
                    bool processed = false;
                    uint32_t cst = 0;
                    if (user->length > 0) {
                        cst = encipher(user.get(), cry);
                        processed = true;
                        if (cst)
                            RAS1_PRINTF(RAS1_ERROR, "Encryption of user ID failed. status = %d\n", cst);
                    } else {
                        RAS1_PRINTF(RAS1_STATE, "User ID is empty\n");
                    }
                    if (cst == 0) {
                        if (password->length > 0) {
                            cst = encipher(password.get(), cry);
                            processed = true;
                            if (cst)
                                RAS1_PRINTF(RAS1_ERROR, "Encryption of password failed. status = %d\n", cst);
                        } else {
                            RAS1_PRINTF(RAS1_STATE, "Password is empty\n");
                        }
                    }
                    if (processed && cst == 0) {
                        product = (product & ~0xFFu) | PRODUCT_CIPHER | (cry ? 3u : 1u);
                        RAS1_PRINTF(RAS1_STATE, cry ? "Encoding CRY cipher type\n" : "Encoding EGG1 cipher type\n");
                    }
                    if (cst)
                        st = NCS_Abend8;
                }
            }
            if (st)
                return st;

            renv->productID = (int32_t)product;
            Owned<QZDS_ServerEnv> cenv(QZDS_NewServerEnv(31));
            int32_t server_path = 0;
            st = QZDSIP_CreatePath(p->binding, (int32_t)start_time, (int32_t)flags, user.get(), password.get(),
                                   third.get(), res.get(), socket.get(), renv.get(), server.get(), growth.get(),
                                   cenv.get(), &server_path);
            if (st) {
                if (st == NCS_NoResponse && ServerNotRunning())
                    Invalidate_PathObject(p->address, p, OPT_SCOPE_ALL);
                else if (p->takes_part())
                    Validate_ClientPath(p, st);
                return st;
            }
            p->server_path = (uint32_t)server_path;
            bound = false;   // from here the server holds a path on the binding

            SQL1_ServerEnv out{};
            out.unset = server_env ? server_env->unset : 0;
            out.version = (uint32_t)cenv->serverVersion;
            out.system_type = (uint32_t)cenv->systemType;
            out.system_level = (uint32_t)cenv->systemLevel;
            out.flags = (uint32_t)cenv->reserved1;
            out.start_time = (uint32_t)cenv->reserved2;
            out.build = (uint32_t)cenv->reserved3;
            if (cenv->systemIDLength >= 0)
                memcpy(out.system_id, cenv->systemID,
                       std::min<size_t>(sizeof out.system_id, (size_t)cenv->systemIDLength + 1));
            if (server_env)
                *server_env = out;
            p->server = out;
            p->inv_count = 0;
            uint32_t caps = 0x4400 | (product & 0x70C00000);
            if (out.flags & 0x10)
                caps |= 0x2;
            if ((out.flags & 0x110) == 0x110)
                caps |= 0x1;
            caps |= (out.system_type == 1 || out.system_type == 3) ? 0x8 : 0x4;
            if (env->features & 0x10)
                caps |= 0x20000;
            if ((env->features & 0x110) == 0x110)
                caps |= 0x10000;
            p->caps = caps;
            {
                std::lock_guard<std::mutex> g(a->lock);
                a->active.insert_head(&p->link);
            }
            handle->check = JMB_CheckWord(p->head.check, KIND);
            handle->object = p;
            return 0u;
        },
        [&](uint32_t raised) -> uint32_t { return raised ? raised : (uint32_t)NCS_Abend; });
    if (rc)
        RAS1_RETURN(fail(rc));
    RAS1_RETURN(0);
}
