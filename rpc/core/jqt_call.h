// Internal interface between the call engine, the server and the
// conversation interface: the client thread block and client anchor, the
// in-line dispatch of callbacks and the interface specifications the
// runtime serves itself.
#pragma once
#include "jqt0.h"
#include "jqtrpc.h"
#include <atomic>
#include <mutex>

// One per calling thread; linked in the client anchor's list under the
// handle lock.
struct JQTC_tab {
    JQTC_tab *next = nullptr, *prev = nullptr;
    rpc__pkt_hdr_t hdr;                // header template
    rpc__if_spec_t last_if;            // interface of the last call
    bool have_if = false;
    JQTC_handle_t *current = nullptr;  // under the handle lock
    uint32_t next_seq = 0;
    uint32_t gen_seen = 0xFFFFFFFF;
    uint8_t *recv = nullptr;           // receive area (JQTC_RECV_SIZE)
    uint8_t *frag = nullptr;           // fragment area
    JQTC_tab();
    ~JQTC_tab();
};
enum : uint32_t { JQTC_RECV_SIZE = 8192 };

struct JQTC_anchor {
    std::mutex handle_lock;            // use counts and the thread block list
    std::mutex binding_lock;           // bound/endpoint flags and boot times
    JQTC_tab head;                     // sentinel of the circular list
    std::atomic<uint32_t> generation{0};
    std::atomic<uint32_t> calls_made{0}, frags_resent{0};
};

JQTC_anchor *JQTC_Init(void);
JQTC_tab *JQTC_Tab(void);
// The interface specifications of the conversation and management interfaces.
extern const rpc__if_spec_t JQT_conv_ifspec;
extern const rpc__if_spec_t JQT_rrpc_ifspec;
// Stub tables and manager vectors.
extern const rpc__server_stub_t JQT_conv_server_stubs[1];
extern const rpc__server_stub_t JQT_rrpc_server_stubs[4];
typedef void (*conv_who_are_you_t)(void *, const uuid__t *, uint32_t, uint32_t *, uint32_t *);
struct conv_epv { conv_who_are_you_t who_are_you; };
extern const conv_epv JQT_conv_manager;
// The client stub of who-are-you (server side of the runtime).
void JQT_conv_client(void *handle, const uuid__t *activity, uint32_t boot, uint32_t *seq, uint32_t *status);

// A request received while the thread waits for its own reply (in line).
void JQTS0_Dispatch(JEN1_ccb_t *ccb, rpc__pkt_hdr_t *packet, void *auth, uint32_t *status);
// Counters for the management interface.
uint32_t JQTS_CallsExecuted(void);
// Interfaces registered, in table order (for rrpc__inq_interfaces).
uint32_t JQTS_Interfaces(rpc__if_spec_t *out, uint32_t max);
uint32_t JQTS_InterfaceCount(void);
// The remote shutdown decision.
uint32_t JQTS_RemoteShutdown(void *handle);
