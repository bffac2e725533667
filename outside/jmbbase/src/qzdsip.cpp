// The remote-call helpers of the data server base library: server ids and
// their object UUIDs, server and hub addresses found at the location
// brokers, the registration of a data server's sockets, client bindings to
// a partner and the RPC exception record.
//
// A server id travels in the broker entries as the entry's object UUID.
// Ids of up to 10 characters are written into the UUID itself (a tag word,
// then the characters), so that a process that finds another data server's
// entry can name its server without asking anyone; longer ids are hashed
// and remembered in a process table (bounded) for the way back.
#include "jmbqzdsip.h"
#include "jmbbase.h"
#include "bss1.h"
#include "ras1.h"

#include <mutex>
#include <string.h>
#include <string>
#include <unordered_map>
#include <vector>

RAS1_UNIT("JMBQZDIP", "1.1");

namespace {

// Tag of a UUID that carries its server id: "JMB" and the id's length.
constexpr uint32_t TAG = 0x4A4D4200u, TAG_MASK = 0xFFFFFF00u, HASHED = 0x80u;
constexpr uint32_t INLINE_MAX = 10;
constexpr size_t REMEMBERED_MAX = 1024;

std::mutex remembered_lock;
std::unordered_map<std::string, std::string> remembered;   // UUID bytes -> id

// Server ids reach path specifications ("QZ/DS:{SERVER=%s ...}"), and ids
// decoded from broker entries come from the network: only the name
// alphabet, so that no id can close a section or add a keyword.
bool id_chars(const char *id, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        char c = id[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.' || c == ':' || c == '@' || c == '#' || c == '$'))
            return false;
    }
    return true;
}

std::string key_of(const uuid__t &u) { return std::string(reinterpret_cast<const char *>(&u), sizeof u); }

uuid__t inline_uuid(const char *id, uint32_t n)
{
    uuid__t u{};
    u.time_high = TAG | n;
    uint8_t c[INLINE_MAX] = {};
    memcpy(c, id, n);
    u.time_low = (uint16_t)(c[0] << 8 | c[1]);
    u.family = c[2];
    memcpy(u.host, c + 3, 7);
    return u;
}

uuid__t hashed_uuid(const char *id, uint32_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (uint32_t i = 0; i < n; ++i)
        h = (h ^ (uint8_t)id[i]) * 1099511628211ull;
    uuid__t u{};
    u.time_high = TAG | HASHED | n;
    u.time_low = (uint16_t)(h >> 48);
    u.family = (uint8_t)(h >> 40);
    for (int i = 0; i < 7; ++i)
        u.host[i] = (uint8_t)(h >> (8 * i));
    return u;
}

uint32_t broker_status(uint32_t st)
{
    if (st == 0)
        return JMB_OK;
    if (st == JQT1_STC_SERVER_UNAVAILABLE)
        return JMB_NoBroker;
    if (st == JQT1_STC_NOT_REGISTERED)
        return JMB_NotFound;
    return jmbnccns(st);
}

uint16_t family_of(const uint8_t *saddr)
{
    uint16_t f;
    memcpy(&f, saddr, 2);
    return f;
}

// "family:host" and the port of a broker entry's address.
bool entry_text(const lb__entry_t &e, char *address, uint32_t *port)
{
    socket__addr_t a{};
    memcpy(a.bytes, e.saddr, LB_SADDR);
    uint32_t n = JMB_SOCKETADDR_TEXT - 1, st = 0;
    socket__to_numeric_name(&a, e.saddr_len, address, &n, port, &st);
    if (st)
        return false;
    address[n] = 0;
    return true;
}

bool family_matches(const char *address, const char *family)
{
    if (!family || !*family)
        return true;
    size_t n = strlen(family);
    return strncmp(address, family, n) == 0 && address[n] == ':';
}

} // namespace

JMB_API uint32_t QZDSIP_LookupServerUUID(const char *server, uint32_t length, uuid__t *uuid)
{
    RAS1_ENTRY();
    if (!server || !uuid || length == 0 || length > JMB_SERVERID_MAX || !id_chars(server, length))
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    if (length <= INLINE_MAX) {
        *uuid = inline_uuid(server, length);
        RAS1_RETURN(uint32_t(JMB_OK));
    }
    *uuid = hashed_uuid(server, length);
    std::lock_guard<std::mutex> g(remembered_lock);
    if (remembered.size() < REMEMBERED_MAX)
        remembered.emplace(key_of(*uuid), std::string(server, length));
    RAS1_RETURN(uint32_t(JMB_OK));
}

JMB_API uint32_t QZDSIP_LookupServerID(char *server, const uuid__t *uuid)
{
    RAS1_ENTRY();
    if (!server || !uuid)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    server[0] = 0;
    if ((uuid->time_high & TAG_MASK) != TAG)
        RAS1_RETURN(uint32_t(JMB_NotFound));
    uint32_t n = uuid->time_high & 0x7F;
    if (uuid->time_high & HASHED) {
        std::lock_guard<std::mutex> g(remembered_lock);
        auto it = remembered.find(key_of(*uuid));
        if (it == remembered.end())
            RAS1_RETURN(uint32_t(JMB_NotFound));
        snprintf(server, JMB_SERVERID_TEXT, "%s", it->second.c_str());
        RAS1_RETURN(uint32_t(JMB_OK));
    }
    if (n == 0 || n > INLINE_MAX)
        RAS1_RETURN(uint32_t(JMB_NotFound));
    char c[INLINE_MAX + 1] = {};
    c[0] = (char)(uuid->time_low >> 8);
    c[1] = (char)(uuid->time_low & 0xFF);
    c[2] = (char)uuid->family;
    memcpy(c + 3, uuid->host, 7);
    uuid__t again = inline_uuid(c, n);
    if (strnlen(c, INLINE_MAX) != n || !id_chars(c, n) || memcmp(&again, uuid, sizeof again) != 0)
        RAS1_RETURN(uint32_t(JMB_NotFound));
    memcpy(server, c, n + 1);
    RAS1_RETURN(uint32_t(JMB_OK));
}

JMB_API uint32_t QZDSIP_LookupServerAddress(const char *node, const char *family, char *address, char *port,
                                            char *server)
{
    RAS1_ENTRY();
    if (!node || !*node || !address || !port || !server)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    address[0] = 0;
    port[0] = 0;
    uuid__t type = uuid__nil, object = uuid__nil;
    uint32_t st = 0;
    const char *annotation = node;
    if (strcmp(node, "HUB") == 0 || strcmp(node, "EIB") == 0) {
        uuid__decode(node[0] == 'H' ? JMB_HUB_TYPE_UUID : JMB_EIB_TYPE_UUID, &type, &st);
        annotation = "";
    } else if (strlen(node) > JMB_NODEID_MAX) {
        RAS1_RETURN(uint32_t(JMB_NotFound));
    }
    size_t idlen = strnlen(server, JMB_SERVERID_MAX + 1);
    if (idlen > JMB_SERVERID_MAX)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    if (idlen && QZDSIP_LookupServerUUID(server, (uint32_t)idlen, &object) != 0)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    // The runtime collects what the broker holds and returns up to the
    // maximum; a handle that is not 0 afterwards resumes at the broker.
    std::vector<lb__entry_t> found(JQTL_RESULTS);
    int32_t eh = 0;
    for (uint32_t rounds = 0; rounds < 64; ++rounds) {
        uint32_t n = 0;
        st = 0;
        lb__lookup_range(&object, &type, &uuid__nil, annotation, nullptr, 0, &eh, JQTL_RESULTS, &n, found.data(), &st);
        if (st && st != JQT1_STC_NOT_REGISTERED)
            RAS1_RETURN(broker_status(st));
        for (uint32_t i = 0; i < n && i < JQTL_RESULTS; ++i) {
            const lb__entry_t &e = found[i];
            if (!socket__valid_family(family_of(e.saddr) & 0x7F))
                continue;
            char text[JMB_SOCKETADDR_TEXT];
            uint32_t p = 0;
            if (!entry_text(e, text, &p) || !family_matches(text, family))
                continue;
            char id[JMB_SERVERID_TEXT] = {};
            if (idlen)
                memcpy(id, server, idlen);
            else if (QZDSIP_LookupServerID(id, &e.object) != 0)
                continue;   // an entry of something that is not a data server
            memcpy(address, text, strlen(text) + 1);
            snprintf(port, JMB_PORT_TEXT, "%04u", p);
            size_t il = strlen(id);
            size_t nl = strnlen(e.annotation, JMB_NODEID_MAX);
            memcpy(server, id, il + 1);
            memcpy(server + il + 1, e.annotation, nl);
            server[il + 1 + nl] = 0;
            RAS1_RETURN(uint32_t(JMB_OK));
        }
        if (st == JQT1_STC_NOT_REGISTERED || n < JQTL_RESULTS || eh == 0)
            break;
    }
    RAS1_RETURN(uint32_t(JMB_NotFound));
}

JMB_API uint32_t QZDSIP_RegisterQZDSwithLB(uint32_t, uint32_t hub, uint32_t eib, uint32_t, const uuid__t *server,
                                           const char *node, const socket__addr_t *addr, uint32_t addrlen,
                                           lb__entry_t *record, uint32_t *count)
{
    RAS1_ENTRY();
    if (!server || !addr || !record || !count || addrlen == 0 || addrlen > LB_SADDR)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    uuid__t type = uuid__nil;
    uint32_t st = 0;
    if (hub)
        uuid__decode(JMB_HUB_TYPE_UUID, &type, &st);
    else if (eib)
        uuid__decode(JMB_EIB_TYPE_UUID, &type, &st);
    char annotation[LB_ANNOTATION] = {};
    if (node)
        snprintf(annotation, sizeof annotation, "%s", node);
    lb__register(server, &type, &uuid__nil, 0, annotation, addr, addrlen, record, &st);
    if (st) {
        RAS1_PRINTF(RAS1_ERROR, "lb__register failed. status = %08X\n", st);
        RAS1_RETURN(broker_status(st));
    }
    ++*count;
    RAS1_RETURN(uint32_t(JMB_OK));
}

JMB_API uint32_t QZDSIP_UnregisterQZDSwithLB(const lb__entry_t *record)
{
    RAS1_ENTRY();
    if (!record)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    uint32_t st = 0;
    lb__unregister(record, &st);
    RAS1_RETURN(broker_status(st));
}

JMB_API uint32_t QZDSIP_BindServer(const JMB_AddressRecord *address, void **handle)
{
    RAS1_ENTRY();
    if (!address || !handle || address->length == 0 || address->length >= JMB_SOCKETADDR_TEXT)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    *handle = nullptr;
    std::string text(address->text, strnlen(address->text, address->length));
    // "family:host[port]": the port in brackets is the endpoint.
    size_t lb = text.find('['), rb = text.find(']');
    uint32_t port = 0;
    if (lb == std::string::npos || rb == std::string::npos || rb < lb + 2 || rb - lb > 6)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    for (size_t i = lb + 1; i < rb; ++i) {
        if (text[i] < '0' || text[i] > '9')
            RAS1_RETURN(uint32_t(JMB_BadArgument));
        port = port * 10 + (uint32_t)(text[i] - '0');
    }
    if (port == 0 || port > 65535)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    socket__addr_t a{};
    uint32_t alen = sizeof a, st = 0;
    socket__from_name(0, text.data(), (uint32_t)lb, port, &a, &alen, &st);
    if (st)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    JQTC_handle_t *h = rpc__bind(&uuid__nil, &a, alen, &st);
    if (st || !h)
        RAS1_RETURN(jmbnccns(st ? st : JQT1_STC_CANT_MALLOC));
    *handle = h;
    RAS1_RETURN(uint32_t(JMB_OK));
}

JMB_API uint32_t QZDSIP_FreeServerHandle(void *handle)
{
    RAS1_ENTRY();
    if (!handle)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    uint32_t st = 0;
    rpc__free_handle(static_cast<JQTC_handle_t *>(handle), &st);
    RAS1_RETURN(jmbnccns(st));
}

JMB_API uint32_t QZDSIP_Ping(void *handle)
{
    RAS1_ENTRY();
    if (!handle)
        RAS1_RETURN(uint32_t(JMB_BadArgument));
    auto *h = static_cast<JQTC_handle_t *>(handle);
    uint32_t st = 0, fs = 0;
    int32_t before = rpc__set_short_timeout(h, 1, &fs);
    uint32_t raised = pfm1::region([&] { rrpc__are_you_there(h, &st); return uint32_t(0); },
                                   [](uint32_t f) { return f ? f : uint32_t(JQT1_STC_COMM_FAILURE); });
    rpc__set_short_timeout(h, before, &fs);
    RAS1_RETURN(jmbnccns(raised ? raised : st));
}

JMB_API uint32_t QZDSIP_RecordException(const char *id, const char *routine, uint32_t status)
{
    RAS1_ENTRY();
    char line[512];
    error__c_text(status, line, sizeof line);
    RAS1_PRINTF(RAS1_ERROR, "%s: %s failed, %s\n", id ? id : "", routine ? routine : "", line);
    RAS1_RETURN(status);
}
