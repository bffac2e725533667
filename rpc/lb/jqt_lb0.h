// Internal state shared by the broker clients and the in-process brokers.
#pragma once
#include "jqtlb.h"
#include "jqt0.h"
#include <atomic>

// The in-process brokers of this process (set once, read without a lock:
// a vector is published after its database is ready).
struct JQTL_brokers {
    BSS1_lock_t lock{};
    JQTD_db_t *local_db = nullptr;
    JQTD_db_t *global_db = nullptr;
    std::atomic<const JQTL5_mgr_t *> local{nullptr};
    std::atomic<const JQTG5_mgr_t *> global{nullptr};
};
JQTL_brokers *JQTL_Brokers();

// A broker of the local-broker list or of the site list.
struct JQTL_server {
    JQTL_server *next = nullptr;
    JQTC_handle_t *handle = nullptr;
    uint32_t query = 0;
    uint32_t port = 0;
    uint32_t name_length = 0;
    char name[101] = {};
    uint32_t addr_len = 0;
    socket__addr_t addr{};
    lb__info_t info{};
};

uint32_t JQTL0_LocalBinding(uint16_t family, JQTL_server **record);
// This host's first address of a family (the first protocol entry), or null.
const JQT0_protocol_t *JQTL0_FirstLocal(uint16_t family);
// The process's partition name (32 characters) or null.
const char *JQTL0_Partition();
