// A pass-through TLS module for tests: it offers the service "secure_methods"
// as the real TLS module does and fills the socket layer's secure vector,
// but "negotiates" by exchanging a 4-byte hello and then passes data through
// unchanged. It shows the hand-over of a descriptor to the module's vector
// (alter option 6), the layer chain, waits through JENB_SocketWait, and the
// return to the previous vector on close. With JENBE_TEST_SETUP=fail its own
// set-up "fails" and it leaves the secure vector empty.
#include "jen0.h"
#include "jenb.h"
#include "csv1.h"
#include <stdlib.h>
#include <string.h>

namespace {

struct tls_record {
    void *prev_layer;
    const JENB_methods_t *prev;
    int established;
};

JENB_methods_t secure;
JENB_process_t *process_block;
bool setup_ok;

const char hello[4] = {'T', 'L', 'S', '0'};

uint32_t unavailable_bind(JENB_asd_t *, void *, uint32_t) { return JEN1_STC_FUNCTIONUNAVAILABLE; }
uint32_t unavailable_connect(JENB_asd_t *, const void *, uint32_t) { return JEN1_STC_FUNCTIONUNAVAILABLE; }
uint32_t unavailable_accept(JENB_asd_t **, JENB_asd_t *, void *, uint32_t, uint32_t *)
{
    return JEN1_STC_FUNCTIONUNAVAILABLE;
}
uint32_t unavailable_listen(JENB_asd_t *, int32_t) { return JEN1_STC_FUNCTIONUNAVAILABLE; }
uint32_t unavailable_sendto(JENB_asd_t *, const void *, uint32_t, const void *, uint32_t)
{
    return JEN1_STC_FUNCTIONUNAVAILABLE;
}
uint32_t unavailable_recvfrom(JENB_asd_t *, void *, uint32_t, uint32_t *, void *, uint32_t, uint32_t *)
{
    return JEN1_STC_FUNCTIONUNAVAILABLE;
}

tls_record *record_of(JENB_asd_t *asd) { return static_cast<tls_record *>(asd->layer); }

// Sends or receives exactly n bytes, waiting up to 120 seconds whenever the
// socket is not ready.
uint32_t exchange(JENB_asd_t *asd, bool send, uint8_t *p, uint32_t n)
{
    tls_record *r = record_of(asd);
    uint32_t done = 0;
    while (done < n) {
        uint32_t k = 0;
        uint32_t st = send ? r->prev->Transmit(asd, p + done, n - done, &k) : r->prev->Receive(asd, p + done, n - done, &k);
        if (st == JEN1_STC_NOTREADY) {
            st = JENB_SocketWait(asd, 120, send ? JENB_EV_WRITE : JENB_EV_READ, nullptr);
            if (st)
                return st;
            continue;
        }
        if (st)
            return st;
        done += k;
    }
    return 0;
}

uint32_t JENBE_Alter(JENB_asd_t *asd, const void *value, uint32_t option)
{
    if (option != JENB_OPT_SECURE) {
        tls_record *r = record_of(asd);
        const JENB_methods_t *below = (asd->methods == &secure && r) ? r->prev : process_block->base;
        return below->Alter(asd, value, option);
    }
    if (asd->methods == &secure)
        return 0;
    if (!setup_ok)
        return JEN1_STC_SECUREENDPOINTUNAVAILABLE;
    tls_record *r = static_cast<tls_record *>(calloc(1, sizeof *r));
    if (!r)
        return JEN1_STC_NOMEMORY;
    r->prev_layer = asd->layer;
    r->prev = asd->methods;
    asd->layer = r;
    asd->methods = &secure;
    uint8_t peer[4];
    uint32_t st = exchange(asd, true, reinterpret_cast<uint8_t *>(const_cast<char *>(hello)), 4);
    if (!st)
        st = exchange(asd, false, peer, 4);
    if (!st && memcmp(peer, hello, 4) != 0)
        st = JEN1_STC_PROTOCOLERROR;
    if (!st)
        r->established = 1;
    return st;
}

uint32_t JENBE_Transmit(JENB_asd_t *asd, const void *data, uint32_t len, uint32_t *sent)
{
    return record_of(asd)->prev->Transmit(asd, data, len, sent);
}

uint32_t JENBE_Receive(JENB_asd_t *asd, void *buf, uint32_t cap, uint32_t *got)
{
    return record_of(asd)->prev->Receive(asd, buf, cap, got);
}

uint32_t JENBE_Close(JENB_asd_t *asd)
{
    tls_record *r = record_of(asd);
    asd->layer = r->prev_layer;
    asd->methods = r->prev;
    free(r);
    return asd->methods->Close(asd);
}

void secure_methods(JENB_process_t *pb, const JENB_methods_t **field)
{
    process_block = pb;
    const char *mode = BSS1_GetEnv("JENBE_TEST_SETUP", "");
    setup_ok = strcmp(mode, "fail") != 0;
    const JENB_methods_t *base = pb->base;
    secure = JENB_methods_t{
        unavailable_bind,   base->GetLocal,       base->GetRemote,    base->Shutdown,     JENBE_Close,
        base->Query,        JENBE_Alter,          unavailable_connect, unavailable_accept, unavailable_listen,
        JENBE_Transmit,     JENBE_Receive,        unavailable_sendto, unavailable_recvfrom, base->MonitorUse,
        base->MonitorDrop,
    };
    if (setup_ok)
        *field = &secure;
}

const CSV1_service_t services[] = {
    {"secure_methods", reinterpret_cast<CSV1_function_t>(secure_methods)},
};
const CSV1_module_t descriptor = {4000, 24, 8, "jenbe_test", services, 1};

} // namespace

CSV1_MODULE_ENTRY { return CSV1_Identify(&descriptor); }
