// The remote service's socket-name area: one per process, allocated by the
// remote service when it opens, kept in the context block's socket_names
// slot and freed at shutdown. It lists the server sockets the service
// listens on and the location-broker registrations made for them; the hub
// support re-registers from it and the requester reads it. Its byte layout
// (113,776 bytes) is shared by every module of the process.
#pragma once
#include "jmbapi.h"
#include "jqtlb.h"

enum : uint32_t { JMB_SOCKET_ENTRIES = 128, JMB_SOCKET_RECORDS = 384 };

typedef struct JMB_SocketEntry {
    uint8_t address[104];          // socket__addr_t bytes, family word first
    uint32_t address_length;
    char name[100];                // numeric host, "[", the port (four digits at least), "]"
    uint32_t port;
    uint32_t registered;           // 1: offered to the location brokers
} JMB_SocketEntry;
static_assert(sizeof(JMB_SocketEntry) == 216 && offsetof(JMB_SocketEntry, address_length) == 104 &&
                  offsetof(JMB_SocketEntry, name) == 108 && offsetof(JMB_SocketEntry, port) == 208 &&
                  offsetof(JMB_SocketEntry, registered) == 212,
              "socket entry layout");

typedef struct JMB_SocketNameArea {
    uint32_t socket_count;         // entries in use
    uint32_t registration_count;   // broker registration records in use
    uint32_t standby;              // 0x80000000: hot-standby hub (FTO=YES)
    uint32_t hub_local;            // 1: this data server is a hub
    uint32_t eib_local;            // 1: this data server holds the information base
    uint32_t constant;             // 1, handed to every registration
    uint32_t no_registration;      // 1: LBREG=NO, no socket is registered
    uuid__t server;                // object UUID of this server
    char server_text[65];          // the server's node name
    uint8_t pad[3];
    JMB_SocketEntry sockets[JMB_SOCKET_ENTRIES];
    lb__entry_t records[JMB_SOCKET_RECORDS];
} JMB_SocketNameArea;
static_assert(offsetof(JMB_SocketNameArea, server) == 28 && offsetof(JMB_SocketNameArea, server_text) == 44 &&
                  offsetof(JMB_SocketNameArea, sockets) == 112 && offsetof(JMB_SocketNameArea, records) == 27760 &&
                  sizeof(JMB_SocketNameArea) == 113776,
              "socket-name area layout");
