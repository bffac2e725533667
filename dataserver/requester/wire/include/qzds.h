// The QZ/DS remote interface, shared by the requester (client stubs) and
// the remote service (server stubs): the interface identities of versions
// 121, 120 and 110 and of the three notify interfaces, the memory forms of
// every argument type, the client stubs and their entry vector, and the
// manager vectors that the server stubs call.
//
// Memory forms are in-process structures with native layout; their wire
// forms are written field by field (qzdswire.h). Types that end in an open
// array carry their characters or entries right behind the fixed part; the
// QZDS_New* helpers allocate them with malloc (release with free).
//
// Every stub returns the L function result. Failures of the call itself,
// bounds faults (JQT1_STC_INVALID_BOUND) and truncated bodies
// (JQT1_STC_BAD_PKT) are raised through the recovery frames, never returned.
#pragma once
#include "jqtrpc.h"
#include <stddef.h>
#include <stdint.h>

// --- interface identities --------------------------------------------------------------
extern const rpc__if_spec_t QZDS_V121_ifspec;    // 22 operations
extern const rpc__if_spec_t QZDS_V120_ifspec;    // 18 operations
extern const rpc__if_spec_t QZDS_V110_ifspec;    // 18 operations
extern const rpc__if_spec_t QZDS_N90_ifspec;     // notify, version 90, 1 operation
extern const rpc__if_spec_t QZDS_N121_ifspec;    // notify, version 121
extern const rpc__if_spec_t QZDS_N130_ifspec;    // notify, version 130 (with data)

// Operation numbers of version 121.
enum : uint32_t {
    QZDS_OP_CreatePath = 0, QZDS_OP_Reserved1 = 1, QZDS_OP_DestroyPath = 2, QZDS_OP_CreateRequest = 3,
    QZDS_OP_ExecuteTransaction = 4, QZDS_OP_SetAttributes = 5, QZDS_OP_GetAttributes = 6,
    QZDS_OP_DestroyRequest = 7, QZDS_OP_TakeSample = 8, QZDS_OP_AccessRowsets = 9,
    QZDS_OP_ReleaseRowsets = 10, QZDS_OP_BeginRetrieval = 11, QZDS_OP_GetColumnCount = 12,
    QZDS_OP_GetColumnList = 13, QZDS_OP_SendBuffer = 14, QZDS_OP_ResetCursor = 15, QZDS_OP_SkipRows = 16,
    QZDS_OP_QueryNotifyKey = 17, QZDS_OP_ExecuteCommand = 18, QZDS_OP_TimerExpired = 19,
    QZDS_OP_RedriveViewSample = 20, QZDS_OP_NotifyRequestor = 21, QZDS_V121_OPCOUNT = 22,
};

// Object kinds of Set/GetAttributes.
enum : int32_t { QZDS_KIND_PATH = 2, QZDS_KIND_REQUEST = 4, QZDS_KIND_ROWSET = 5 };

// Path flags of the server-environment query (CreatePath asked only for the environment).
enum : int32_t { QZDS_PATHFLAG_QUERY = 0x10000000 };

// --- argument types (memory forms) ------------------------------------------------------
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#endif

// Counted text: length characters (-1 = no text) and a terminating zero.
struct QZDS_Text {
    int32_t length;
    char text[];
};

struct QZDS_RequesterEnv {
    int32_t requesterVersion;
    int32_t productID;
    int32_t systemType;
    int32_t systemLevel;
    int32_t reserved[3];
    int32_t systemIDLength;     // last character index (-1: none)
    char systemID[];            // systemIDLength + 1 characters
};

struct QZDS_ServerEnv {
    int32_t serverVersion;
    int32_t systemType;
    int32_t systemLevel;
    int32_t reserved1, reserved2, reserved3;
    int32_t capacity;           // last usable index of systemID
    int32_t systemIDLength;     // -1: none
    char systemID[];            // room for capacity + 1 characters
};

struct QZDS_NotifyBlock {
    int32_t notifyAlias;
    uint16_t requestInstance;
    char eyeCatcher[4];         // "NCSR"
    int32_t notifyMethod;
    uint8_t notifyTarget[16];   // opaque bytes, never an address outside the requester
    uint8_t notifyParm[16];
    char filler[16];
    char serverChars[16];
    int32_t notifyKeyLength;    // 0 to 32 (35 at most accepted)
    char notifyKey[];           // notifyKeyLength + 1 characters
};

struct QZDS_NotifyRecord {
    int32_t notifyMethod;
    uint8_t notifyTarget[16];
    uint8_t notifyParm[16];
    char filler[16];
    char serverChars[16];
    int32_t notifyKeyLength;
    char notifyKey[];
};

struct QZDS_AttributePair {
    int32_t key;
    int32_t value;
};
struct QZDS_AttributeList {
    int32_t last;               // index of the last pair (-1: empty)
    int32_t size;               // last index the storage holds
    int32_t count;
    QZDS_AttributePair pairs[];
};

struct QZDS_ColumnDescriptor {
    uint16_t type;
    uint16_t length;
    int32_t data;
    uint16_t nameLength;
    char name[30];
};

struct QZDS_DescriptorArea {
    char id[8];
    int32_t byteCount;
    uint16_t sqln;              // entries the storage holds, less one
    uint16_t sqld;              // last entry in use
    QZDS_ColumnDescriptor entries[];   // sqln + 1
};

// A buffer's local form: length and capacity are last indexes (-1 = empty).
struct QZDS_Buffer {
    int32_t word;               // carried unchanged; the rowset alias of a rowset buffer
    int32_t length;
    int32_t capacity;
    uint8_t *data;
};

struct QZDS_SqlText {
    QZDS_Text *text;            // null for no text
    int32_t allocated;
    int32_t bufferLength;
};

struct QZDS_ColumnListEntry {
    char tag[4];
    uint16_t columnId;
    uint16_t spare;
    uint8_t bytes[64];
    int32_t length;
    int32_t flags;
    uint16_t dataType;
    uint16_t typeWord2;
    uint16_t columnWord;
};

struct QZDS_NotifyKey {
    int32_t size;               // last usable index
    int32_t length;
    char text[];                // room for size + 1 characters
};

struct QZDS_RetrievalBlock {
    int32_t w[5];               // w[1] column count, w[2] non-zero while the server holds rows
};

// Back-level (120, 110) environments and attribute list.
struct QZDS_BLRequesterEnv {
    int32_t productID;
    int32_t systemType;
    int32_t systemLevel;
    int32_t systemIDLength;
    char systemID[];
};
struct QZDS_BLServerEnv {
    int32_t serverVersion;
    int32_t systemType;
    int32_t capacity;
    int32_t systemIDLength;
    char systemID[];
};
struct QZDS_BLAttributeList {
    int32_t count;
    QZDS_AttributePair pairs[];
};

#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

// Allocation helpers (malloc; release with free). A null text gives length -1.
QZDS_Text *QZDS_NewText(const char *s);
QZDS_Text *QZDS_NewTextN(const char *s, int32_t length);
QZDS_RequesterEnv *QZDS_NewRequesterEnv(const char *systemID);
QZDS_ServerEnv *QZDS_NewServerEnv(int32_t capacity);
QZDS_NotifyBlock *QZDS_NewNotifyBlock(const char *key);
QZDS_NotifyRecord *QZDS_NewNotifyRecord(const char *key);
QZDS_AttributeList *QZDS_NewAttributeList(int32_t pairs);
QZDS_DescriptorArea *QZDS_NewDescriptorArea(uint16_t sqln);
QZDS_NotifyKey *QZDS_NewNotifyKey(int32_t size);

// --- client stubs of version 121 --------------------------------------------------------
// h is the path server's binding (JQTC_handle_t); the final status is the
// data server's status for the caller. Buffers that come back (ops 4, 6, 14)
// are sent empty with the caller's capacity; the reply's bytes land in
// buffer->data (capacity + 1 bytes), or in fresh jmbdsmal storage when
// buffer->data is null.
int32_t QZDSC_CreatePath(void *h, int32_t pathOption, int32_t pathFlags, const QZDS_Text *userID,
                         const QZDS_Text *password, const QZDS_Text *third, const QZDS_Text *resourceID,
                         const QZDS_Text *notifySocketAddr, const QZDS_RequesterEnv *renv, const QZDS_Text *serverID,
                         const QZDS_Text *growth, QZDS_ServerEnv *senv, int32_t *pathHandle, int32_t *status);
int32_t QZDSC_DestroyPath(void *h, int32_t pathHandle, int32_t *status);
// rowsetLast, firstLast, secondLast, wordLast: in the caller's last indexes
// (capacity), out the last indexes filled; arrays hold last index + 1 entries.
int32_t QZDSC_CreateRequest(void *h, int32_t pathHandle, const QZDS_Text *userID, const QZDS_Text *password,
                            const QZDS_Text *resourceID, int32_t *requestHandle, int32_t *rowsetLast, int32_t *rowsets, int32_t maxAge,
                            int32_t interval, const QZDS_NotifyBlock *notify, const QZDS_SqlText *sql,
                            const QZDS_AttributeList *attrs, int32_t *firstLast, QZDS_ColumnDescriptor *first,
                            int32_t *secondLast, QZDS_ColumnDescriptor *second, int32_t *wordLast, int32_t *words,
                            int32_t *reason, int32_t *status);
int32_t QZDSC_ExecuteTransaction(void *h, int32_t pathHandle, int32_t word1, int32_t word2,
                                 const QZDS_NotifyBlock *notify, const QZDS_Text *statement,
                                 const QZDS_AttributeList *attrs, QZDS_DescriptorArea *da, QZDS_Buffer *result,
                                 int32_t *out, int32_t *status);
int32_t QZDSC_SetAttributes(void *h, int32_t object, int32_t kind, const QZDS_AttributeList *attrs,
                            const QZDS_Buffer *values, int32_t *status);
int32_t QZDSC_GetAttributes(void *h, int32_t object, int32_t kind, QZDS_AttributeList *attrs, QZDS_Buffer *values,
                            int32_t *status);
int32_t QZDSC_DestroyRequest(void *h, int32_t requestHandle, int32_t last, const int32_t *rowsets, int32_t *status);
int32_t QZDSC_TakeSample(void *h, int32_t requestHandle, int32_t word1, int32_t word2, const QZDS_Buffer *image,
                         int32_t *status);
int32_t QZDSC_AccessRowsets(void *h, int32_t requestHandle, int32_t *status);
int32_t QZDSC_ReleaseRowsets(void *h, int32_t requestHandle, int32_t *status);
int32_t QZDSC_BeginRetrieval(void *h, int32_t rowsetHandle, QZDS_RetrievalBlock *rb, int32_t *out, int32_t *status);
int32_t QZDSC_GetColumnCount(void *h, int32_t rowsetHandle, int32_t *count, int32_t *status);
int32_t QZDSC_GetColumnList(void *h, int32_t rowsetHandle, int32_t *last, QZDS_ColumnListEntry *entries,
                            int32_t *status);
int32_t QZDSC_SendBuffer(void *h, int32_t rowsetHandle, QZDS_Buffer *buffer, int32_t *status);
int32_t QZDSC_ResetCursor(void *h, int32_t rowsetHandle, int32_t *status);
int32_t QZDSC_SkipRows(void *h, int32_t rowsetHandle, int32_t rows, int32_t *status);
int32_t QZDSC_QueryNotifyKey(void *h, QZDS_NotifyKey *key, int32_t *status);
int32_t QZDSC_ExecuteCommand(void *h, const QZDS_Text *command, int32_t syntaxOnly, int32_t *reason,
                             int32_t *status);
int32_t QZDSC_TimerExpired(void *h, int32_t *out, int32_t *status);
int32_t QZDSC_RedriveViewSample(void *h, int32_t viewHandle, int32_t notifyStatus, int32_t *status);
int32_t QZDSC_NotifyRequestor(void *h, const QZDS_NotifyRecord *record, int32_t word);

// The client entry vector: the 22 stubs in operation order (entry 1 empty).
struct QZDS_V121_ClientEntries {
    decltype(&QZDSC_CreatePath) CreatePath;
    void *reserved1;
    decltype(&QZDSC_DestroyPath) DestroyPath;
    decltype(&QZDSC_CreateRequest) CreateRequest;
    decltype(&QZDSC_ExecuteTransaction) ExecuteTransaction;
    decltype(&QZDSC_SetAttributes) SetAttributes;
    decltype(&QZDSC_GetAttributes) GetAttributes;
    decltype(&QZDSC_DestroyRequest) DestroyRequest;
    decltype(&QZDSC_TakeSample) TakeSample;
    decltype(&QZDSC_AccessRowsets) AccessRowsets;
    decltype(&QZDSC_ReleaseRowsets) ReleaseRowsets;
    decltype(&QZDSC_BeginRetrieval) BeginRetrieval;
    decltype(&QZDSC_GetColumnCount) GetColumnCount;
    decltype(&QZDSC_GetColumnList) GetColumnList;
    decltype(&QZDSC_SendBuffer) SendBuffer;
    decltype(&QZDSC_ResetCursor) ResetCursor;
    decltype(&QZDSC_SkipRows) SkipRows;
    decltype(&QZDSC_QueryNotifyKey) QueryNotifyKey;
    decltype(&QZDSC_ExecuteCommand) ExecuteCommand;
    decltype(&QZDSC_TimerExpired) TimerExpired;
    decltype(&QZDSC_RedriveViewSample) RedriveViewSample;
    decltype(&QZDSC_NotifyRequestor) NotifyRequestor;
};
const QZDS_V121_ClientEntries *QZDS_V121_ClientVector();

// --- managers of version 121 (server side) ----------------------------------------------
// Each gets the call handle first; arguments live only for the call. The
// remote service fills this vector; entry 1 stays empty (the stub rejects
// operation 1 as an unsupported operation).
struct QZDS_V121_Managers {
    int32_t (*CreatePath)(void *h, int32_t pathOption, int32_t pathFlags, QZDS_Text *userID, QZDS_Text *password,
                          QZDS_Text *third, QZDS_Text *resourceID, QZDS_Text *notifySocketAddr,
                          QZDS_RequesterEnv *renv, QZDS_Text *serverID, QZDS_Text *growth, QZDS_ServerEnv *senv,
                          int32_t *pathHandle, int32_t *status);
    void *reserved1;
    int32_t (*DestroyPath)(void *h, int32_t pathHandle, int32_t *status);
    int32_t (*CreateRequest)(void *h, int32_t pathHandle, QZDS_Text *userID, QZDS_Text *password,
                             QZDS_Text *resourceID, int32_t *requestHandle, int32_t *rowsetLast, int32_t *rowsets,
                             int32_t maxAge, int32_t interval, QZDS_NotifyBlock *notify, QZDS_SqlText *sql,
                             QZDS_AttributeList *attrs, int32_t *firstLast, QZDS_ColumnDescriptor *first,
                             int32_t *secondLast, QZDS_ColumnDescriptor *second, int32_t *wordLast, int32_t *words,
                             int32_t *reason, int32_t *status);
    int32_t (*ExecuteTransaction)(void *h, int32_t pathHandle, int32_t word1, int32_t word2,
                                  QZDS_NotifyBlock *notify, QZDS_Text *statement, QZDS_AttributeList *attrs,
                                  QZDS_DescriptorArea *da, QZDS_Buffer *result, int32_t *out, int32_t *status);
    int32_t (*SetAttributes)(void *h, int32_t object, int32_t kind, QZDS_AttributeList *attrs,
                             QZDS_Buffer *values, int32_t *status);
    int32_t (*GetAttributes)(void *h, int32_t object, int32_t kind, QZDS_AttributeList *attrs,
                             QZDS_Buffer *values, int32_t *status);
    int32_t (*DestroyRequest)(void *h, int32_t requestHandle, int32_t last, int32_t *rowsets, int32_t *status);
    int32_t (*TakeSample)(void *h, int32_t requestHandle, int32_t word1, int32_t word2, QZDS_Buffer *image,
                          int32_t *status);
    int32_t (*AccessRowsets)(void *h, int32_t requestHandle, int32_t *status);
    int32_t (*ReleaseRowsets)(void *h, int32_t requestHandle, int32_t *status);
    int32_t (*BeginRetrieval)(void *h, int32_t rowsetHandle, QZDS_RetrievalBlock *rb, int32_t *out,
                              int32_t *status);
    int32_t (*GetColumnCount)(void *h, int32_t rowsetHandle, int32_t *count, int32_t *status);
    int32_t (*GetColumnList)(void *h, int32_t rowsetHandle, int32_t *last, QZDS_ColumnListEntry *entries,
                             int32_t *status);
    int32_t (*SendBuffer)(void *h, int32_t rowsetHandle, QZDS_Buffer *buffer, int32_t *status);
    int32_t (*ResetCursor)(void *h, int32_t rowsetHandle, int32_t *status);
    int32_t (*SkipRows)(void *h, int32_t rowsetHandle, int32_t rows, int32_t *status);
    int32_t (*QueryNotifyKey)(void *h, QZDS_NotifyKey *key, int32_t *status);
    int32_t (*ExecuteCommand)(void *h, QZDS_Text *command, int32_t syntaxOnly, int32_t *reason, int32_t *status);
    int32_t (*TimerExpired)(void *h, int32_t *out, int32_t *status);
    int32_t (*RedriveViewSample)(void *h, int32_t viewHandle, int32_t notifyStatus, int32_t *status);
    int32_t (*NotifyRequestor)(void *h, QZDS_NotifyRecord *record, int32_t word);
};
const rpc__server_stub_t *QZDS_V121_ServerStubs();

// --- managers of the back-level versions 120 and 110 ------------------------------------
// The fourteen operations that keep the version 121 layout reach the same
// routines as version 121 (taken from the v121 member).
struct QZDS_BL_Managers {
    const QZDS_V121_Managers *v121;
    int32_t (*CreatePath)(void *h, int32_t leading, QZDS_Text *userID, QZDS_Text *password, QZDS_Text *resourceID,
                          QZDS_Text *notifySocketAddr, QZDS_BLRequesterEnv *renv, QZDS_Text *serverID,
                          QZDS_Text *growth, QZDS_BLServerEnv *senv, int32_t *pathHandle, int32_t *status);
    // attrs is null for version 110.
    int32_t (*CreateRequest)(void *h, int32_t pathHandle, QZDS_Text *userID, QZDS_Text *password,
                             QZDS_Text *resourceID, int32_t *requestHandle, int32_t *rowsetLast, int32_t *rowsets,
                             int32_t maxAge, int32_t interval, QZDS_NotifyRecord *notify, QZDS_Text *sql,
                             QZDS_BLAttributeList *attrs, int32_t *imageLast, uint8_t *image, int32_t *reason,
                             int32_t *status);
    int32_t (*TakeSample)(void *h, int32_t requestHandle, int32_t sampleWord, const uint8_t *image,
                          int32_t imageLength, int32_t *status);
    int32_t (*SendBuffer)(void *h, int32_t rowsetHandle, int32_t *last, uint8_t *buffer, int32_t *status);
};
const rpc__server_stub_t *QZDS_V120_ServerStubs();
const rpc__server_stub_t *QZDS_V110_ServerStubs();
// Back-level operation number -> version 121 operation number.
uint32_t QZDS_BL_V121Op(uint32_t op);

// --- the notify interface (versions 90, 121, 130) ---------------------------------------
// Served by a requester; called by a data server.
struct QZDS_Notify90_Managers {
    int32_t (*Notify)(void *h, QZDS_NotifyRecord *record, int32_t notifyStatus);
};
struct QZDS_Notify121_Managers {
    int32_t (*Notify)(void *h, QZDS_NotifyBlock *block, int32_t notifyStatus);
};
struct QZDS_Notify130_Managers {
    // The notify data's local form (storage from jmbdsmal, released by the
    // stub after the call); data is null when the conversion allocated none.
    int32_t (*Notify)(void *h, QZDS_NotifyBlock *block, int32_t notifyStatus, const int32_t retrieval[5],
                      int32_t further, QZDS_Buffer *data);
    // Turns the transmitted notify data (word, length, capacity, bytes in the
    // sender's representation) into the local form; null copies the bytes
    // unconverted. Returns 0 or a status that refuses the notification.
    uint32_t (*Convert)(uint32_t drep, const QZDS_Buffer *transmitted, QZDS_Buffer *local);
};
const rpc__server_stub_t *QZDS_N90_ServerStubs();
const rpc__server_stub_t *QZDS_N121_ServerStubs();
const rpc__server_stub_t *QZDS_N130_ServerStubs();

// The data server's client stubs of the notify interface: the manager's result.
int32_t QZDSN_Notify90(void *h, const QZDS_NotifyRecord *record, int32_t notifyStatus);
int32_t QZDSN_Notify121(void *h, const QZDS_NotifyBlock *block, int32_t notifyStatus);
int32_t QZDSN_Notify130(void *h, const QZDS_NotifyBlock *block, int32_t notifyStatus, const int32_t retrieval[5],
                        int32_t further, const QZDS_Buffer *data);

// Longest notify key the stubs accept (characters without the terminator).
enum : int32_t { QZDS_NOTIFYKEY_MAX = 35 };
