// The NCS task of the remote service: server sockets per family, the
// location brokers, the manager registrations of versions 110, 120 and
// 121, the requester's notify interface, the server's identity and sockets
// in the information block and at the brokers, the listen, and the
// withdrawal when CLOSE NCS asks the runtime to stop.
#include "ncsrv.h"
#include "ncsint.h"
#include "cnt1.h"
#include "jmbctx.h"
#include "jmbqzdsip.h"
#include "jmbsockarea.h"
#include "sql1.h"
#include "jqtlb.h"
#include "jwydc.h"
#include "jwyerr.h"
#include "bss1.h"
#include "sig1.h"

#include <cxxabi.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <vector>

RAS1_UNIT("JMBNCSRV", "1.1");

namespace ncsrv {

namespace {

const char FAILING[] = "NCSRV";

struct ServerIdentity {
    JMB_Handle server{};
    char name[33] = {};
};
ServerIdentity identity;

jmbds::OperInterface *oper()
{
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    return ctx ? static_cast<jmbds::OperInterface *>(ctx->operator_interface) : nullptr;
}

uint32_t get_parm(const char *name, const char **value)
{
    jmbds::OperInterface *o = oper();
    return o ? o->v1->GetEnv(name, value) : 5;
}

void register_info(uint32_t code, const void *data, uint32_t length)
{
    if (jmbds::OperInterface *o = oper())
        o->v2->RegisterInfo(2, code, data, length);
}

NotifyRegistration notify_registration = nullptr;

// The requester's notify interface, registered through its shim.
uint32_t register_notify()
{
    RAS1_ENTRY();
    if (notify_registration)
        return notify_registration();
    void *entry = nullptr;
    uint32_t out = 0;
    uint32_t rc = CNT1_Load("jmbncsdl", "jmbncsrq", &entry, &out);
    if (rc != 0) {
        RAS1_PRINTF(RAS1_ERROR, "CNT1 Load failed for requestor dll. status = %d", (int)rc);
        return rc;
    }
    typedef uint32_t (*Register)();
    auto *vector = static_cast<void **>(entry);
    uint32_t st = reinterpret_cast<Register>(vector[2])();
    if (st)
        RAS1_PRINTF(RAS1_ERROR, "SQL1_Register_NotifyReqIntf failed. status = %d.", (int)st);
    CNT1_Delete("jmbncsdl", "jmbncsrq", &out);
    return st;
}

// Remote shutdown of the listener: callers on this host only.
uint8_t shutdown_check(void *handle, uint32_t *status)
{
    RAS1_ENTRY();
    socket__addr_t addr;
    uint32_t len = sizeof addr;
    rpc__inq_binding(handle, &addr, &len, status);
    if (*status)
        return 0;
    uint8_t local = JQTL0_IsLocalHost(&addr, len);
    if (!local) {
        char name[100] = {};
        uint32_t nlen = sizeof name - 1, port = 0, st = 0;
        socket__to_numeric_name(&addr, len, name, &nlen, &port, &st);
        RAS1_PRINTF(RAS1_ERROR, "Remote shutdown refused for %s", name);
        *status = JQT1_STC_SHUTDOWN_NOT_ALLOWED;
    }
    return local;
}

void host_and_port(const socket__addr_t &a, uint32_t len, char host[100], uint32_t *port, uint32_t *status)
{
    uint32_t nlen = 99;
    memset(host, 0, 100);
    socket__to_numeric_name(&a, len, host, &nlen, port, status);
}

void write_broker_addresses(const char *id, uint32_t count, const uint32_t *lengths, const socket__addr_t *addrs)
{
    for (uint32_t i = 0; i < count; ++i) {
        char host[100];
        uint32_t port = 0, st = 0;
        host_and_port(addrs[i], lengths[i], host, &port, &st);
        char ptext[16];
        snprintf(ptext, sizeof ptext, "%u", (unsigned)port);
        jwymswm(id, 2, host, ptext);
    }
}

struct Kept {
    socket__addr_t addr;
    uint32_t len;
    char host[100];
    uint32_t port;
    uint32_t mark;
    uint16_t family;
    char family_name[16];
};

uint32_t establish_server_id(char *text, uuid__t *uuid);

std::string family_name(uint16_t family)
{
    char name[32] = {};
    uint32_t len = sizeof name - 1, st = 0;
    socket__family_to_name(family, name, &len, &st);
    return st ? std::string() : std::string(name, strnlen(name, sizeof name));
}

// The server's sockets as the SQL client and the requester of this process
// read them (the context block's sockets anchor), kept for later runs.
void publish_sockets(JMB_Context *ctx, const std::vector<Kept> &kept)
{
    auto *s = static_cast<SQL1_ServerSockets *>(ctx->sockets_anchor);
    if (!s) {
        s = static_cast<SQL1_ServerSockets *>(
            calloc(1, offsetof(SQL1_ServerSockets, socket) + JMB_SOCKET_ENTRIES * sizeof(SQL1_ServerSocket)));
        if (!s)
            return;
        ctx->sockets_anchor = s;
    }
    uint32_t n = (uint32_t)std::min<size_t>(kept.size(), JMB_SOCKET_ENTRIES);
    for (uint32_t i = 0; i < n; ++i) {
        SQL1_ServerSocket &e = s->socket[i];
        memcpy(e.address, &kept[i].addr, sizeof e.address);
        e.address_length = kept[i].len;
        snprintf(e.name, sizeof e.name, "%s", kept[i].host);
        e.port = kept[i].port;
    }
    __atomic_store_n(&s->count, n, __ATOMIC_RELEASE);
}

} // namespace

void SetNotifyRegistration(NotifyRegistration r) { notify_registration = r; }

// Steps of the task once the settings are known; returns the result and
// whether the listen was reached.
uint32_t RunTask(jmbds::NcsTaskBlock *tb, bool *listened)
{
    RAS1_ENTRY();
    *listened = false;
    uint32_t result = 0;
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    if (!ctx)
        return 8;
    auto *area = static_cast<JMB_SocketNameArea *>(ctx->socket_names);
    if (!area) {
        area = static_cast<JMB_SocketNameArea *>(calloc(1, sizeof(JMB_SocketNameArea)));
        if (!area) {
            RAS1_PRINTF(RAS1_ERROR, "Unable to allocate SocketName Area - %d/%d", 1000, 0);
            return 1000;
        }
        ctx->socket_names = area;
    }
    if (tb->thread_slot)
        *tb->thread_slot = pthread_self();
    tb->active = 1;

    Settings s = ReadSettings(get_parm, BSS1_GetEnv("RVJ_EXTERNALBROKERS", "NO"));
    area->hub_local = tb->hub;
    area->eib_local = tb->eib;
    area->constant = 1;
    area->standby = s.fto ? 0x80000000u : 0;
    if (tb->hub)
        register_info(3, nullptr, 0);
    if (tb->eib)
        register_info(4, nullptr, 0);
    Requested req{tb->tcpip != 0, tb->sna != 0};
    uint32_t requested = RequestedFamilies(req, s);
    area->no_registration = s.no_registration ? 1 : 0;

    bool local_here = false, global_here = false;
    bool first_registration = true;
    if (!s.no_registration && !s.external_brokers) {
        uint32_t count = 128, lengths[128];
        static socket__addr_t addrs[128];
        uint32_t st = JQTL1_CreateBrokers(JQTL1_LOCAL, &count, lengths, addrs);
        if (st == 0) {
            local_here = true;
            write_broker_addresses("JMBNC004", count, lengths, addrs);
            jwymswm("JMBNC007", 0);
        } else {
            uint32_t check = JWYDC_CheckLocal();
            if (check == 0) {
                jwymswm("JMBNC007", 0);
            } else {
                RAS1_PRINTF(RAS1_ERROR, "Check local failed. status = %d", (int)check);
                char stext[16];
                snprintf(stext, sizeof stext, "%u", (unsigned)st);
                jwymswm("JMBNC009", 1, stext);
                tb->failure = FAILING;
                RAS1_PRINTF(RAS1_DETAIL, "ShutdownAbend");
                return check;
            }
        }
        if (tb->hub) {
            bool create = local_here || JWYDC_CheckGlobal() == 5;
            if (create) {
                count = 128;
                st = JQTL1_CreateBrokers(JQTL1_GLOBAL, &count, lengths, addrs);
                if (st) {
                    char stext[16];
                    snprintf(stext, sizeof stext, "%u", (unsigned)st);
                    jwymswm("JMBNC009", 1, stext);
                    tb->failure = FAILING;
                    return 8;
                }
                global_here = true;
                write_broker_addresses("JMBNC005", count, lengths, addrs);
            }
        }
        jwymswm("JMBNC008", 0);
        first_registration = false;
    }

    uint16_t families[128];
    uint32_t nf = 128, st = 0;
    socket__valid_families(&nf, families, &st);
    if (st) {
        tb->failure = FAILING;
        return QZDSIP_RecordException("RPC007", "socket__valid_families", st);
    }
    std::vector<Kept> kept;
    uint32_t step_failure = 0;
    for (uint32_t f = 0; f < nf && kept.size() < JMB_SOCKET_ENTRIES; ++f) {
        Kept k{};
        k.len = sizeof k.addr;
        k.family = families[f];
        rpc__use_family(families[f], &k.addr, &k.len, &st);
        if (st) {
            step_failure = QZDSIP_RecordException("RPC002", "rpc__use_family", st);
            continue;
        }
        host_and_port(k.addr, k.len, k.host, &k.port, &st);
        if (st) {
            step_failure = QZDSIP_RecordException("RPC001", "socket__to_name", st);
            continue;
        }
        std::string name = family_name(families[f]);
        snprintf(k.family_name, sizeof k.family_name, "%.8s", name.c_str());
        Keep d = DecideFamily(KindOf(name.c_str()), req, s);
        if (KindOf(name.c_str()) == FAMILY_OTHER)
            RAS1_PRINTF(RAS1_DETAIL, "unknown address family \"%s\" is supported by host", k.family_name);
        if (!d.keep) {
            RAS1_PRINTF(RAS1_DETAIL, "address family \"%s\" use blocked by config file parm", k.family_name);
            continue;
        }
        k.mark = d.mark;
        kept.push_back(k);
    }
    if (step_failure) {
        tb->failure = FAILING;
        return step_failure;
    }
    if (kept.empty()) {
        const char *text;
        result = NoSocketStatus(nf, requested, &text);
        RAS1_PRINTF(RAS1_ERROR, "%s", text);
        tb->failure = FAILING;
        return result;
    }

    const struct {
        const rpc__if_spec_t *ifspec;
        const rpc__server_stub_t *stubs;
        const void *managers;
    } versions[3] = {
        {&QZDS_V110_ifspec, QZDS_V110_ServerStubs(), ManagersBackLevel()},
        {&QZDS_V120_ifspec, QZDS_V120_ServerStubs(), ManagersBackLevel()},
        {&QZDS_V121_ifspec, QZDS_V121_ServerStubs(), Managers121()},
    };
    uint32_t reg = 0;
    for (const auto &v : versions) {
        rpc__register_mgr(&uuid__nil, v.ifspec, v.stubs, v.managers, &reg);
        if (reg)
            break;
    }
    uint32_t notify = reg ? 0 : register_notify();
    if (reg || notify) {
        QZDSIP_RecordException("RPC006", "rpc__register_mgr", reg ? reg : notify);
        tb->failure = FAILING;
        return reg ? reg : notify;
    }

    // From here a fault withdraws what was registered.
    bool withdrawn = false;
    auto withdraw = [&]() {
        if (withdrawn)
            return;
        withdrawn = true;
        if (!local_here && !area->standby) {
            for (uint32_t i = 0; i < area->registration_count && i < JMB_SOCKET_RECORDS; ++i) {
                if (QZDSIP_UnregisterQZDSwithLB(&area->records[i]) != 0)
                    break;
            }
        }
        const char *names[3] = {"rpc__unregister(v110)", "rpc__unregister(v120)", "rpc__unregister(v121)"};
        for (int i = 0; i < 3; ++i) {
            uint32_t u = 0;
            rpc__unregister(versions[i].ifspec, &u);
            if (u)
                QZDSIP_RecordException("RPC003", names[i], u);
            else
                RAS1_PRINTF(RAS1_DETAIL, "%s done", names[i]);
        }
    };
    try {
        area->socket_count = (uint32_t)kept.size();
        area->registration_count = 0;
        if ((result = establish_server_id(area->server_text, &area->server)) != 0) {
            tb->failure = FAILING;
            withdraw();
            return result;
        }
        register_info(1, area->server_text, (uint32_t)strlen(area->server_text));
        uint32_t to_register = 0, registered = 0;
        for (size_t i = 0; i < kept.size(); ++i) {
            Kept &k = kept[i];
            JMB_SocketEntry &e = area->sockets[i];
            memcpy(e.address, &k.addr, std::min<size_t>(sizeof e.address, sizeof k.addr));
            e.address_length = k.len;
            e.port = k.port;
            e.registered = 0;
            RAS1_PRINTF(RAS1_STATE, "QZ/DS %s registered with NCS", identity.name);
            RAS1_PRINTF(RAS1_STATE, "(Host: %s, Port: %ld)", k.host, (long)k.port);
            std::string name = SocketName(k.host, k.port);
            snprintf(e.name, sizeof e.name, "%s", name.c_str());
            RAS1_PRINTF(RAS1_STATE, "Registered socketname %s", e.name);
            uint8_t record[140];
            SocketRecord(k.family, k.port, name, record);
            register_info(2, record, sizeof record);
            if (k.mark && !s.no_registration) {
                ++to_register;
                e.registered = 1;
                uint32_t r = QZDSIP_RegisterQZDSwithLB(first_registration, tb->hub, tb->eib, area->constant,
                                                       &area->server, area->server_text, &k.addr, k.len,
                                                       &area->records[area->registration_count],
                                                       &area->registration_count);
                first_registration = false;
                if (r == 0)
                    ++registered;
            } else {
                RAS1_PRINTF(RAS1_STATE, "Location Broker registration bypassed");
            }
        }
        publish_sockets(ctx, kept);
        if (kept.size() == 1) {
            if (uint32_t f = SetFamilyName(identity.server, kept[0].family_name))
                RAS1_PRINTF(RAS1_ERROR, "VDS1_SetFamilyName failed with status %d.", (int)f);
        }
        if (to_register && !registered) {
            RAS1_PRINTF(RAS1_ERROR, "Unable to register specified address families.         ");
            if (tb->hub || tb->eib)
                PFM1_Raise(8);
        }
        result = 0;
        uint32_t sd = 0;
        rpc__allow_remote_shutdown(1, shutdown_check, &sd);
        if (sd)
            QZDSIP_RecordException("RPC004", "rpc__allow_remote_shutdown", sd);
        if (!tb->active_entry || tb->active_entry() == 0) {
            RAS1_PRINTF(RAS1_STATE, "NCS listen count = %d", (int)s.listen);
            *listened = true;
            uint32_t ls = 0;
            rpc__listen(s.listen, &ls);
            if (tb->deactive_entry)
                tb->deactive_entry();
            if (ls)
                result = QZDSIP_RecordException("RPC005", "rpc__listen", ls);
            else
                RAS1_PRINTF(RAS1_STATE, "QZ/DS no longer accepting RPCs via NCS.");
        }
        withdraw();
    } catch (abi::__forced_unwind &) {
        withdraw();
        throw;
    } catch (...) {
        withdraw();
        throw;
    }
    (void)global_here;
    return result;
}

namespace {

uint32_t establish_server_id(char *text, uuid__t *uuid)
{
    RAS1_ENTRY();
    return pfm1::region([&]() -> uint32_t {
        memset(identity.name, 0, sizeof identity.name);
        char node[65] = {}, family[9] = {};
        uint32_t st = QueryFirstServer(&identity.server, identity.name, node, family);
        if (st) {
            RAS1_PRINTF(RAS1_ERROR, "VDS1_QueryServers failed with status %d and reason %d", (int)st, 0);
            return st;
        }
        snprintf(text, 65, "%s", node);
        st = QZDSIP_LookupServerUUID(identity.name, (uint32_t)strlen(identity.name), uuid);
        if (st)
            RAS1_PRINTF(RAS1_ERROR, "QZDSIP_LookupServerUUID failed with status %d", (int)st);
        return st;
    }, [&](uint32_t) -> uint32_t {
        RAS1_PRINTF(RAS1_ERROR, "abnormal termination");
        return 0u;
    });
}

} // namespace

} // namespace ncsrv

using namespace ncsrv;

namespace {
// The recovery frames' process block takes the default signals when it is
// made, which the runtime's first use on this thread may do: the data
// server's own stop handlers (SIGTERM, SIGINT) are kept.
void keep_stop_handlers()
{
    SIG1_action_t term{}, intr{};
    SIG1_Action(SIG1_SIGTERM, nullptr, &term);
    SIG1_Action(SIG1_SIGINT, nullptr, &intr);
    PFM1_Thread();
    if (term.handler != SIG1_DFL)
        SIG1_Action(SIG1_SIGTERM, &term, nullptr);
    if (intr.handler != SIG1_DFL)
        SIG1_Action(SIG1_SIGINT, &intr, nullptr);
}
} // namespace

extern "C" uint32_t jmbncsrv(jmbds::NcsTaskBlock *tb)
{
    keep_stop_handlers();
    RAS1_ENTRY();
    jwyercm();
    BindDataServer();
    uint32_t result = 0;
    bool listened = false;
    result = pfm1::region(
        [&]() -> uint32_t {
            try {
                return RunTask(tb, &listened);
            } catch (const pfm1::fault &) {
                throw;
            } catch (abi::__forced_unwind &) {
                throw;
            } catch (const std::exception &) {
                return 8u;
            }
        },
        [&](uint32_t) -> uint32_t {
            tb->failure = "NCSRV";
            RAS1_PRINTF(RAS1_ERROR, "abnormal termination");
            return 8u;
        });
    if (result == 8 && !tb->failure)
        tb->failure = "NCSRV";
    tb->active = 0;
    RAS1_PRINTF(RAS1_STATE, "QZ/DS NCS RPC Server task termination.");
    if (!listened && result != 0) {
        // A data server whose remote service cannot start shuts itself down.
        if (jmbds::OperInterface *o = oper()) {
            char text[] = "SHUTDOWN";
            jmbds::CText t{text, 8, 8};
            uint32_t reason = 0;
            o->v1->ProcessCmdWithRsp(2, &t, 0, &reason, nullptr, nullptr);
        }
    }
    jwyerdm();
    RAS1_RETURN(result);
}

extern "C" uint32_t jmbncsht(uint32_t)
{
    RAS1_ENTRY();
    uint32_t result = pfm1::region(
        [&]() -> uint32_t {
            RAS1_PRINTF(RAS1_STATE, "Calling rpc__shutdown ...");
            uint32_t st = 0;
            rpc__shutdown(&st);
            RAS1_PRINTF(RAS1_STATE, "rpc__shutdown returned");
            if (st) {
                QZDSIP_RecordException("RPC014", "rpc__shutdown", st);
                return 8u;
            }
            RAS1_PRINTF(RAS1_STATE, "QZ/DS NCS RPC Server task shutdown requested.");
            return 0u;
        },
        [&](uint32_t) -> uint32_t {
            RAS1_PRINTF(RAS1_ERROR, "abnormal termination");
            return 8u;
        });
    RAS1_RETURN(result);
}

namespace {
const CNT1_entry_t entries[] = {
    {"jmbncsrv", 0, (void *)jmbncsrv},
    {"jmbncsht", 0, (void *)jmbncsht},
};
const CNT1_module_record_t record = {"jmbncsrv", entries, 2, jwycnt1h};
} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
