// The base library's remote-call helpers of the data server: server ids
// and the object UUIDs that stand for them at the location brokers, the
// address of a server or hub found through the brokers, the registration
// of a data server's sockets with the brokers, bindings to a partner
// (bind, free, ping) and the RPC exception record of the remote service.
// All run over the RPC runtime JQT and its location-broker client.
#pragma once
#include "jmbapi.h"
#include "jqtlb.h"

// Type UUIDs under which a hub and an enterprise information base register
// (text form of uuid__encode).
#define JMB_HUB_TYPE_UUID "5e3d780a8a39.02.81.00.e7.48.00.00.00"
#define JMB_EIB_TYPE_UUID "5e3d78125901.02.81.00.e7.48.00.00.00"

enum : uint32_t {
    JMB_SERVERID_MAX = 32,     // longest server id
    JMB_SERVERID_TEXT = 36,    // buffer of QZDSIP_LookupServerID
    JMB_NODEID_MAX = 63,       // longest node id (a broker annotation)
    // The server-id buffer of QZDSIP_LookupServerAddress: the server id, its
    // terminator, the node id and its terminator.
    JMB_SERVERADDR_IDSIZE = JMB_SERVERID_MAX + 1 + JMB_NODEID_MAX + 1,
    JMB_SOCKETADDR_TEXT = 128, // "family:host[port]" with its terminator
    JMB_PORT_TEXT = 8,
};

// The object UUID of a server id (length characters, at most 32, of
// letters, digits and "_-.:@#$"): 0, or 1 for an empty, too long or
// otherwise invalid id. Ids of up to 10 characters are carried in
// the UUID itself, so that any process can turn the UUID back into the id;
// a longer id gets a hashed UUID that only this process can turn back.
JMB_API uint32_t QZDSIP_LookupServerUUID(const char *server, uint32_t length, uuid__t *uuid);
// The server id of an object UUID into 36 bytes: 0, or 5 for a UUID that
// names no valid server id known here.
JMB_API uint32_t QZDSIP_LookupServerID(char *server, const uuid__t *uuid);

// The address of the server named by node ("HUB" and "EIB": the hub or the
// information base, found by their type; any other text: the node id, found
// by the broker entry's annotation) and, when server holds a non-empty id,
// that server's object. family (or null for any): the address must begin
// with it followed by ":". Out: address (128 bytes, "family:host"), port
// (8 bytes, at least four digits), server (JMB_SERVERADDR_IDSIZE bytes: the
// server id, a terminator and the node id). 0; 5 when nothing matches; 172
// when no location broker answers; 150 for another failure of the call.
JMB_API uint32_t QZDSIP_LookupServerAddress(const char *node, const char *family, char *address, char *port,
                                            char *server);

// Registers one socket of this data server with the location brokers under
// the server's object UUID, the hub type (hub non-zero), else the EIB type
// (eib non-zero), else no type, with the node name as annotation. record
// (224 bytes) receives the registered entry for the later unregistration;
// *count is advanced on success. first and flag are kept for the callers'
// shape and change nothing. 0, or the broker status mapped (172 when no
// broker answers, 150 otherwise); 1 for a missing argument.
JMB_API uint32_t QZDSIP_RegisterQZDSwithLB(uint32_t first, uint32_t hub, uint32_t eib, uint32_t flag,
                                           const uuid__t *server, const char *node, const socket__addr_t *addr,
                                           uint32_t addrlen, lb__entry_t *record, uint32_t *count);
// Withdraws a registration made by QZDSIP_RegisterQZDSwithLB.
JMB_API uint32_t QZDSIP_UnregisterQZDSwithLB(const lb__entry_t *record);

// An address record: a 32-bit length followed by the text "family:host[port]".
typedef struct JMB_AddressRecord {
    uint32_t length;
    char text[JMB_SOCKETADDR_TEXT];
} JMB_AddressRecord;
// A client binding to the address: 0 and *handle; 1 for a text that is not
// an address; the runtime's status mapped (150) otherwise.
JMB_API uint32_t QZDSIP_BindServer(const JMB_AddressRecord *address, void **handle);
JMB_API uint32_t QZDSIP_FreeServerHandle(void *handle);
// Asks the partner's runtime whether it is there (short time-out): 0, or 150.
JMB_API uint32_t QZDSIP_Ping(void *handle);
// Writes the RPC exception record (id, the failing routine and its status
// line) as an error line and returns the status.
JMB_API uint32_t QZDSIP_RecordException(const char *id, const char *routine, uint32_t status);
