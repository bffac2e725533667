// Fuzz target: a request body as any peer could send it reaches a QZ/DS
// server stub (versions 121, 120, 110 and the three notify versions) of any
// operation, in any data representation. The stubs read only within the
// body (the packet is exactly its size) and refuse what does not fit with a
// fault; managers that return what they were given check nothing is
// written beyond the storage the stubs allocated.
#include "qzds.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

int32_t keep_path(void *, int32_t, int32_t, QZDS_Text *, QZDS_Text *, QZDS_Text *, QZDS_Text *, QZDS_Text *,
                  QZDS_RequesterEnv *, QZDS_Text *, QZDS_Text *, QZDS_ServerEnv *senv, int32_t *path, int32_t *st)
{
    // Fill the identifier to the capacity the stub says it has.
    if (senv->capacity >= 0) {
        memset(senv->systemID, 'S', (size_t)senv->capacity);
        senv->systemID[senv->capacity] = 0;
        senv->systemIDLength = senv->capacity;
    }
    *path = 1;
    *st = 0;
    return 0;
}
int32_t list(void *, int32_t, int32_t *last, QZDS_ColumnListEntry *e, int32_t *st)
{
    for (int32_t i = 0; i <= *last; ++i)
        e[i].columnId = (uint16_t)i;
    *st = 0;
    return 0;
}
int32_t fill(void *, int32_t, QZDS_Buffer *b, int32_t *st)
{
    if (b->data && b->capacity >= 0) {
        memset(b->data, 0x5A, (size_t)b->capacity + 1);
        b->length = b->capacity;
    }
    *st = 0;
    return 0;
}
int32_t key(void *, QZDS_NotifyKey *k, int32_t *st)
{
    if (k->size >= 0) {
        memset(k->text, 'k', (size_t)k->size);
        k->text[k->size] = 0;
        k->length = k->size;
    }
    *st = 0;
    return 0;
}
int32_t command(void *, QZDS_Text *t, int32_t, int32_t *reason, int32_t *st)
{
    *reason = t->length >= 0 ? (int32_t)strlen(t->text) : 0;
    *st = 0;
    return 0;
}
int32_t destroy(void *, int32_t, int32_t last, int32_t *w, int32_t *st)
{
    int32_t sum = 0;
    for (int32_t i = 0; i <= last; ++i)
        sum += w[i];
    *st = sum & 1;
    return 0;
}
int32_t notify(void *, QZDS_NotifyRecord *r, int32_t) { return (int32_t)strlen(r->notifyKey); }
int32_t n121(void *, QZDS_NotifyBlock *b, int32_t) { return (int32_t)strlen(b->notifyKey); }
int32_t n130(void *, QZDS_NotifyBlock *b, int32_t, const int32_t *, int32_t, QZDS_Buffer *d)
{
    return (int32_t)strlen(b->notifyKey) + (d->data ? d->data[0] : 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 8192)
        return 0;
    static QZDS_V121_Managers m121 = [] {
        QZDS_V121_Managers m{};
        m.CreatePath = keep_path;
        m.GetColumnList = list;
        m.SendBuffer = fill;
        m.QueryNotifyKey = key;
        m.ExecuteCommand = command;
        m.DestroyRequest = destroy;
        m.NotifyRequestor = notify;
        return m;
    }();
    static QZDS_BL_Managers bl{&m121, nullptr, nullptr, nullptr, nullptr};
    static QZDS_Notify90_Managers n90m{notify};
    static QZDS_Notify121_Managers n121m{n121};
    static QZDS_Notify130_Managers n130m{n130, nullptr};

    uint32_t which = data[0] % 6, drep = data[1] & 0x11;
    const rpc__server_stub_t *stubs;
    const void *managers;
    uint32_t ops;
    switch (which) {
    case 0: stubs = QZDS_V121_ServerStubs(); managers = &m121; ops = 22; break;
    case 1: stubs = QZDS_V120_ServerStubs(); managers = &bl; ops = 18; break;
    case 2: stubs = QZDS_V110_ServerStubs(); managers = &bl; ops = 18; break;
    case 3: stubs = QZDS_N90_ServerStubs(); managers = &n90m; ops = 1; break;
    case 4: stubs = QZDS_N121_ServerStubs(); managers = &n121m; ops = 1; break;
    default: stubs = QZDS_N130_ServerStubs(); managers = &n130m; ops = 1; break;
    }
    uint32_t op = (data[0] / 6) % ops;
    size_t body = size - 2;
    struct {
        uint16_t hdr_size = JQTR_HDR_SIZE;
        uint16_t family = 0;
        uint32_t magic = JQTS_MAGIC;
        void *acb = nullptr;
    } handle;
    std::vector<uint8_t> packet(JQTR_HDR_SIZE + body);
    memcpy(packet.data() + JQTR_HDR_SIZE, data + 2, body);
    alignas(8) static uint8_t offered[JQTR_HDR_SIZE + 1024];
    rpc__pkt_hdr_t *reply = nullptr;
    uint32_t length = 0, status = 0;
    uint8_t must_free = 0;
    bool done = pfm1::region(
        [&] {
            stubs[op](&handle, reinterpret_cast<rpc__pkt_hdr_t *>(packet.data()), (uint32_t)body,
                      reinterpret_cast<rpc__pkt_hdr_t *>(offered), 1024, drep, managers, &reply, &length, &must_free,
                      &status);
            return true;
        },
        [](uint32_t) { return false; });
    if (done && must_free)
        rpc__free_pkt(reply);
    return 0;
}
