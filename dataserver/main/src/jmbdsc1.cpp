// The operator interface OPER: its two vectors, the information blocks
// (common, server, requester), the phase, registered storage areas, the
// data server names, and the server's own environment, which comes before
// the process environment with the prefixes JMB_ and RVJ_.
#include "frame.h"
#include "jmbbase.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

RAS1_UNIT("JMBDSC1", "1.1");

namespace jmbds {
namespace {

// `setenv` of the vector: a name of its own, never the C library's.
uint32_t oper_setenv(const char *text) { return SetOwnEnv(text); }

uint32_t oper_process(uint32_t phase, CText *text, uint32_t validate, uint32_t *reason)
{
    return ProcessCmdWithRsp(phase, text, validate, reason, nullptr, nullptr);
}

const OperVector1 vector1 = {
    DefineCommand, DropCommand, oper_process, GetEnv, oper_setenv, CheckEnv, QueryInfo, QueryPhase, QueryName,
    DefineCmdWithRsp, ProcessCmdWithRsp, DestroyRspBlk,
};
const OperVector2 vector2 = {
    SetPathHandle, Logon, Logoff, LogonFailed, SessionFail, RegisterGMM, DeregisterGMM, RegisterInfo,
};

const char *names[10] = {nullptr, "DLL", "JKWMSENU", "QA1CDSCA", "JMBRULDB", "JMBCNFG", "", "PROD", "MAIN", "RJMBCATL"};

constexpr size_t INFO_SIZE = 3008;

struct BuildRecord {
    const char *date;
    const char *time;
    const char *component;
    const char *level;
    const char *platform;
    const char *driver;
};
const BuildRecord build_record = {__DATE__, __TIME__, "jmb", "1", "linux-x86_64", ""};

} // namespace

OperInterface OPER = {2, 400, &vector1, &vector2};

// The build number of a build record: from a "v<version>_<product><number>"
// driver, else from the Monday of the build date's week (yy * 1000 + day of
// the year).
uint32_t BuildNumber(const char *date, const char *driver_text, const char *component, uint32_t *version,
                     char *text, size_t size)
{
    char driver[16] = {};
    snprintf(driver, sizeof driver, "%s", driver_text ? driver_text : "");
    for (char &c : driver)
        c = (char)tolower((unsigned char)c);
    char product[4] = {}, rest[16] = {};
    int dversion = 0, number = 0, read;
    if (strncmp(driver, "vdev", 4) == 0) {
        dversion = (int)*version;
        read = sscanf(driver, "vdev_%3s%4d%15s", product, &number, rest);
        read = read >= 2 ? 3 : 0;
    } else {
        read = sscanf(driver, "v%3d_%3s%4d%15s", &dversion, product, &number, rest);
    }
    bool product_ok = !strcmp(product, "jkw") || !strcmp(product, "jmb");
    if (read >= 3 && !strcmp(component, "jmb") && product_ok && dversion >= (int)*version && number >= 1) {
        *version = (uint32_t)dversion;
        snprintf(text, size, "build info: '%.3s/%.3s %.4d/%.4s'", product, component, number, rest);
        return (uint32_t)number;
    }
    static const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char *days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    char mon[4] = {};
    int day = 1, year = 1970;
    sscanf(date, "%3s %d %d", mon, &day, &year);
    int m = 0;
    while (m < 12 && strcmp(months[m], mon))
        ++m;
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = m < 12 ? m : 0;
    t.tm_mday = day;
    t.tm_hour = 12;
    timegm(&t);
    int back = t.tm_wday == 0 ? 6 : t.tm_wday - 1;
    t.tm_mday -= back;
    timegm(&t);
    uint32_t n = (uint32_t)((t.tm_year + 1900) % 100) * 1000 + (uint32_t)t.tm_yday + 1;
    const char *info = " info: no bld num ";
    char extra[32] = {};
    if (strcmp(component, "jmb"))
        snprintf(extra, sizeof extra, " info: jmb comp ne %s", component), info = extra;
    else if (read >= 3 && !product_ok)
        snprintf(extra, sizeof extra, " info: jkw/jmb prod ne %s", product), info = extra;
    else if (read >= 3 && dversion < (int)*version)
        snprintf(extra, sizeof extra, " info: jmb vers gt %.3d", dversion), info = extra;
    else if (read >= 3)
        info = " info: unknown ";
    snprintf(text, size, "build date: '%.3s %.02d/%.02d/%.02d'%s", days[t.tm_wday], t.tm_mon + 1, t.tm_mday,
             (t.tm_year + 1900) % 100, info);
    return n;
}

uint32_t OPER_Initialize()
{
    RAS1_ENTRY();
    BSCS *b = Block();
    if (!b)
        RAS1_RETURN(uint32_t(8));
    b->oper = &OPER;
    if (b->info[0])
        RAS1_RETURN(uint32_t(0));
    auto *area = static_cast<char *>(jmbdsmal(INFO_SIZE, __FILE__, __LINE__));
    if (!area)
        RAS1_RETURN(uint32_t(7));
    auto *common = reinterpret_cast<CommonInfo *>(area);
    auto *server = reinterpret_cast<ServerInfo *>(area + sizeof(CommonInfo));
    auto *requester = reinterpret_cast<RequesterInfo *>(area + sizeof(CommonInfo) + sizeof(ServerInfo));
    static_assert(sizeof(CommonInfo) + sizeof(ServerInfo) + sizeof(RequesterInfo) == INFO_SIZE);
    common->os = 6;
    BSS1_GetTime(common->start_time);
    server->version = 400;
    server->capacity = 10;
    snprintf(server->build_driver, sizeof server->build_driver, "%.15s", build_record.driver);
    for (char &c : server->build_driver)
        c = (char)tolower((unsigned char)c);
    char text[128];
    server->build_number =
        BuildNumber(build_record.date, build_record.driver, build_record.component, &server->version, text, sizeof text);
    RAS1_PRINTF(RAS1_DETAIL,
                "\n     JMB Server   Version: %d  Build: %.5d  Driver: '%.16s'\n                  Date: %.12s  Time: %.8s  %.64s",
                (int)server->version, (int)server->build_number, server->build_driver, build_record.date,
                build_record.time, text);
    b->info[0] = common;
    b->info[1] = server;
    b->info[2] = requester;
    RAS1_RETURN(uint32_t(0));
}

uint32_t OPER_Terminate()
{
    BSCS *b = Block();
    if (!b)
        return 8;
    b->oper = nullptr;
    return 0;
}

// The blocks live to the end of the process; the frame releases them with
// the control block so that the storage report stays clean.
void ReleaseInfoBlocks(BSCS *b)
{
    if (b->info[0])
        jmbdsfre(b->info[0], __FILE__, __LINE__);
    b->info[0] = b->info[1] = b->info[2] = nullptr;
}

uint32_t QueryInfo(CommonInfo **common, ServerInfo **server, RequesterInfo **requester)
{
    BSCS *b = Block();
    if (!b)
        return 8;
    if (common)
        *common = static_cast<CommonInfo *>(b->info[0]);
    if (server)
        *server = static_cast<ServerInfo *>(b->info[1]);
    if (requester)
        *requester = static_cast<RequesterInfo *>(b->info[2]);
    return 0;
}

uint32_t RegisterInfo(uint32_t block, uint32_t code, const void *data, uint32_t length)
{
    RAS1_ENTRY();
    BSCS *b = Block();
    if (!b || !b->info[1])
        RAS1_RETURN(uint32_t(8));
    auto *server = static_cast<ServerInfo *>(b->info[1]);
    auto *requester = static_cast<RequesterInfo *>(b->info[2]);
    switch (code) {
    case 1:
        if (!data || length < 1 || length > 63)
            RAS1_RETURN(uint32_t(1));
        memset(server->node_id, 0, sizeof server->node_id);
        memcpy(server->node_id, data, length);
        server->node_id_length = length;
        RAS1_RETURN(uint32_t(0));
    case 2: {
        if (!data || length < 1 || length > sizeof(SocketEntry))
            RAS1_RETURN(uint32_t(1));
        uint16_t *valid = block == 2 ? &server->valid : &requester->valid;
        uint16_t capacity = block == 2 ? server->capacity : requester->capacity;
        SocketEntry *sockets = block == 2 ? server->socket : requester->socket;
        ++*valid;
        for (uint16_t i = 0; i < capacity && i < 10; ++i) {
            uint16_t number;
            memcpy(&number, sockets[i].bytes, 2);
            if (number == 0) {
                memcpy(sockets[i].bytes, data, length);
                RAS1_RETURN(uint32_t(0));
            }
        }
        RAS1_RETURN(uint32_t(7));
    }
    case 3: server->flags |= INFO_HUB; RAS1_RETURN(uint32_t(0));
    case 4: server->flags |= INFO_EIB; RAS1_RETURN(uint32_t(0));
    case 8: server->flags |= 0x10; RAS1_RETURN(uint32_t(0));
    case 9: server->flags |= 0x110; RAS1_RETURN(uint32_t(0));
    case 7:
        if (!data || length < 1 || length > 9)
            RAS1_RETURN(uint32_t(1));
        memset(server->server_id, 0, sizeof server->server_id);
        memcpy(server->server_id, data, length);
        RAS1_RETURN(uint32_t(0));
    default:
        RAS1_RETURN(uint32_t(1));
    }
}

uint32_t DisplayInfo(uint32_t, CText *, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    if (reason)
        *reason = REASON_NEUTRAL;
    CommonInfo *c = nullptr;
    ServerInfo *s = nullptr;
    RequesterInfo *r = nullptr;
    if (QueryInfo(&c, &s, &r) != 0)
        RAS1_RETURN(uint32_t(0));
    auto sockets = [&](const char *who, const SocketEntry *e) {
        for (int i = 0; i < 10; ++i) {
            uint16_t number;
            int32_t value;
            memcpy(&number, e[i].bytes, 2);
            memcpy(&value, e[i].bytes + 4, 4);
            if (number)
                JMB_SHOW("   %s registered socket:  %d, '%.130s' (%d)", who, (int)number,
                         reinterpret_cast<const char *>(e[i].bytes + 10), (int)value);
        }
    };
    if (c) {
        JMB_SHOW("DS Info Block - Common:");
        JMB_SHOW("   flags:        0x%.08X", c->flags);
        JMB_SHOW("   startupTime:  %10d", (int)c->start_time[0]);
        JMB_SHOW("   OS:           %10d", (int)c->os);
        JMB_SHOW("   OSLevel:      %10d", (int)c->os_level);
    }
    if (s) {
        JMB_SHOW("DS Info Block - Server:");
        JMB_SHOW("   version:      %10d", (int)s->version);
        JMB_SHOW("   buildNum:     %10.5d", (int)s->build_number);
        JMB_SHOW("   buildDriver:  '%.16s'", s->build_driver);
        JMB_SHOW("   flags:        0x%.08X", s->flags);
        JMB_SHOW("   nodeID:       '%.64s'", s->node_id);
        JMB_SHOW("   nodeIDLen:    %10d", (int)s->node_id_length);
        JMB_SHOW("   serverID:     '%.10s'", s->server_id);
        JMB_SHOW("   validSockets: %10d", (int)s->valid);
        sockets("Server", s->socket);
    }
    if (r) {
        JMB_SHOW("DS Info Block - Requester:");
        JMB_SHOW("   version:      %10d", (int)r->version);
        JMB_SHOW("   buildNum:     %10.5d", (int)r->build_number);
        JMB_SHOW("   buildDriver:  '%.16s'", r->build_driver);
        JMB_SHOW("   flags:        0x%.08X", r->flags);
        JMB_SHOW("   validSockets: %10d", (int)r->valid);
        sockets("Requester", r->socket);
    }
    RAS1_RETURN(uint32_t(0));
}

uint32_t QueryPhase()
{
    BSCS *b = Block();
    return b ? __atomic_load_n(&b->phase, __ATOMIC_ACQUIRE) : 0;
}

void SetPhase(uint32_t phase)
{
    if (BSCS *b = Block())
        __atomic_store_n(&b->phase, phase, __ATOMIC_RELEASE);
}

const char *QueryName(uint32_t number)
{
    if (number < 1 || number > 9)
        return nullptr;
    if (number == 2)
        return BSS1_GetEnv("RVJ_MSGBASE", names[2]);
    return names[number];
}

uint32_t SetName(uint32_t number, const char *text)
{
    if (number < 1 || number > 9)
        return 5;
    names[number] = text;
    return 0;
}

uint32_t RegisterGMM(uint32_t word1, void *word2)
{
    RAS1_ENTRY();
    BSCS *b = Block();
    if (!b)
        RAS1_RETURN(uint32_t(8));
    void *p = nullptr;
    uint32_t rc = b->gmmq.object ? GMM1_AllocateStorage(b->gmmq, sizeof(AreaRecord), &p) : 4;
    if (rc != 0) {
        JMB_ERROR("Storage allocation for GMM Queue space failed with status %d", (int)rc);
        RAS1_RETURN(rc);
    }
    auto *r = static_cast<AreaRecord *>(p);
    r->area = GMM1_handle_t{word1, word2};
    Locked guard(&b->server_mutex);
    b->areas.push_front(r);
    RAS1_RETURN(uint32_t(0));
}

uint32_t DeregisterGMM(uint32_t word1, void *word2)
{
    BSCS *b = Block();
    if (!b)
        return 0;
    AreaRecord *found = nullptr;
    {
        Locked guard(&b->server_mutex);
        for (AreaRecord *r = b->areas.head; r; r = r->next)
            if (r->area.check == word1 && r->area.object == word2) {
                b->areas.unlink(r);
                found = r;
                break;
            }
    }
    if (found)
        GMM1_FreeStorage(b->gmmq, found);
    return 0;
}

// --- own environment ------------------------------------------------------------

uint32_t GetEnv(const char *name, const char **value)
{
    RAS1_ENTRY();
    *value = nullptr;
    BSCS *b = Block();
    if (!b || !name)
        RAS1_RETURN(uint32_t(5));
    size_t n = strlen(name);
    Locked guard(&b->server_mutex);
    for (EnvEntry *e = b->env.head; e; e = e->next)
        if (e->name_length == n && memcmp(e->name, name, n) == 0) {
            if (e->value_length == 0)
                RAS1_RETURN(uint32_t(5));
            *value = e->value;
            RAS1_RETURN(uint32_t(0));
        }
    if (n >= 5 && (!strncmp(name, "JMB_", 4) || !strncmp(name, "RVJ_", 4))) {
        *value = BSS1_GetEnv(name, nullptr);
    } else {
        *value = BSS1_GetEnv(("JMB_" + std::string(name)).c_str(), nullptr);
        if (!*value)
            *value = BSS1_GetEnv(("RVJ_" + std::string(name)).c_str(), nullptr);
    }
    RAS1_RETURN(uint32_t(*value ? 0 : 5));
}

uint32_t SetOwnEnv(const char *text)
{
    RAS1_ENTRY();
    BSCS *b = Block();
    if (!b || !text)
        RAS1_RETURN(uint32_t(8));
    std::string s = text;
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    size_t ns = i;
    while (i < s.size() && s[i] != '=' && s[i] != ' ')
        ++i;
    std::string name = s.substr(ns, i - ns);
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool equals = i < s.size() && s[i] == '=';
    if (equals)
        ++i;
    while (i < s.size() && s[i] == ' ')
        ++i;
    size_t vs = i;
    while (i < s.size() && s[i] != ' ')
        ++i;
    std::string value = s.substr(vs, i - vs);
    if (name.empty() || !equals || name.size() >= 128 || value.size() >= 128) {
        JMB_ERROR("Invalid Environment variable specified %s", text);
        RAS1_RETURN(uint32_t(1));
    }
    Locked guard(&b->server_mutex);
    EnvEntry *e = b->env.head;
    while (e && !(e->name_length == name.size() && memcmp(e->name, name.data(), name.size()) == 0))
        e = e->next;
    if (!e) {
        void *p = nullptr;
        uint32_t rc = b->env_area.object ? GMM1_AllocateStorage(b->env_area, sizeof(EnvEntry), &p) : 4;
        if (rc != 0) {
            JMB_ERROR("Environment variable %s not set. status = %d", name.c_str(), (int)rc);
            RAS1_RETURN(rc);
        }
        e = static_cast<EnvEntry *>(p);
        b->env.push_back(e);
    }
    memset(e->name, 0, sizeof e->name);
    memset(e->value, 0, sizeof e->value);
    memcpy(e->name, name.data(), name.size());
    memcpy(e->value, value.data(), value.size());
    e->name_length = (uint32_t)name.size();
    e->value_length = (uint32_t)value.size();
    RAS1_RETURN(uint32_t(0));
}

uint32_t CheckEnv(const char *name, const char *expected)
{
    const char *value = nullptr;
    if (GetEnv(name, &value) != 0)
        return 1;
    return strcmp(value, expected) == 0 ? 0 : 1;
}

} // namespace jmbds
