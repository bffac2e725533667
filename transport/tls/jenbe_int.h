// The TLS provider JENBE (internal header): the provider anchor, the session
// block that a secure descriptor carries on its layer chain, and the
// provider's operations. The module file adds only the entry jvocs99; the
// tests link the same code and call secure_methods themselves.
#pragma once
#include "jen0.h"
#include "jenb.h"
#include "kyvrel.h"

namespace jenbe {

// Session flags.
enum : uint32_t {
    SESSION_OPEN = 0x1,        // the toolkit socket is open
    SESSION_FULL = 0x4,        // the last TLS read filled its caller's buffer
    SESSION_DATA = 0x8,        // the handshake is over: raw reads never wait
    SESSION_CLOSING = 0x10,    // closing: raw writes never wait
};

enum : uint32_t { READ_AHEAD = 128 };

struct session {
    kyv_handle_t socket;              // the toolkit's secure socket
    const JENB_methods_t *previous;   // the descriptor's vector before TLS
    void *next;                       // the layer that was first on the chain before
    uint32_t flags;
    uint16_t count;                   // raw bytes waiting in the buffer
    BSS1_lock_t *lock;                // one of the anchor's 16 session locks
    uint8_t *position;                // next raw byte of the buffer
    uint8_t buffer[READ_AHEAD];
    int64_t deadline;                 // end of the handshake (monotonic ms)
};

// Anchor flags.
enum : uint32_t { ANCHOR_READY = 0x1 };

struct anchor {
    BSS1_lock_t locks[16];
    uint32_t next_lock;               // index of the lock the next session gets
    JENB_process_t *socket_layer;
    kyv_handle_t environment;
    uint32_t flags;
    uint32_t handshake_limit;         // seconds a whole handshake may take
};

// The provider anchor, created (with the toolkit environment) at first use.
anchor *the_anchor();
// The service "secure_methods".
void secure_methods(JENB_process_t *process, const JENB_methods_t **field);
const JENB_methods_t *secure_vector();

} // namespace jenbe

uint32_t JENBE_Alter(JENB_asd_t *asd, const void *value, uint32_t option);
uint32_t JENBE_Receive(JENB_asd_t *asd, void *buffer, uint32_t length, uint32_t *count);
uint32_t JENBE_Transmit(JENB_asd_t *asd, const void *buffer, uint32_t length, uint32_t *count);
uint32_t JENBE_Close(JENB_asd_t *asd);
uint32_t JENBE_Diagnose(RAS1_epb_t *epb, uint32_t line, JENB_asd_t *asd, int status, int syserr);
int read_kyv(const void *user, void *buffer, int length);
int write_kyv(const void *user, void *buffer, int length);
