// Keyed files: records ordered by key, one database file per keyed file in
// the data directory (<home>/data, JWY_DATA_DIR). A file's key definition,
// maximum record length, durability and capacity come from the file
// definitions (<home>/etc/keyfiles.def); an unlisted file has a character
// key, records of at most 5,000 bytes and full sync.
//
// Handles are {16-bit token in a 32-bit word, object}; every operation takes
// the two words and answers 2 when the object's token is not the handle's.
// A positioned record and a held record are the same thing: it stays
// unchanged by others until it is updated, deleted or released.
#pragma once
#include "jwyapi.h"

enum : uint32_t {
#define X(name, value, text) name = value,
#include "key1_codes.def"
#undef X
};

// Reasons (KEY1_QueryReason; the out reason of open and close).
enum : uint32_t {
    KEY1_RsnNone = 0,
    KEY1_RsnBadName = 1,     // empty, above 8 characters, or holding "/", "\" or ".."
    KEY1_RsnOpen = 2,        // the database could not be opened or made
    KEY1_RsnIO = 3,          // a read or write of the database failed
    KEY1_RsnBusy = 4,        // another process kept the database locked too long
    KEY1_RsnDefinition = 5,  // the file definitions hold a bad line for the file
    KEY1_RsnFull = 18,       // the file holds its capacity of records
};

struct KEY1_object;
typedef struct KEY1_object KEY1_object_t;

typedef struct KEY1_handle {
    uint32_t token;
    KEY1_object_t *object;
} KEY1_handle_t;

// The routines reached through a file, browse or record-position handle.
typedef struct KEY1_vector {
    uint32_t (*read)(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen, void *buffer,
                     uint32_t size, uint32_t *length);
    uint32_t (*start_browse)(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                             KEY1_handle_t *browse);
    uint32_t (*start_browse_positioned)(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                        KEY1_handle_t *browse);
    uint32_t (*read_next)(uint32_t token, KEY1_object_t *browse, uint32_t zero, void *buffer, uint32_t size,
                          uint32_t *length);
    uint32_t (*read_next_positioned)(uint32_t token, KEY1_object_t *browse, uint32_t zero, void *buffer,
                                     uint32_t size, uint32_t *length, KEY1_handle_t *position);
    uint32_t (*end_browse)(uint32_t token, KEY1_object_t *browse, uint32_t *reason);
    uint32_t (*insert)(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen, const void *record,
                       uint32_t length);
    uint32_t (*rewrite)(uint32_t token, KEY1_object_t *position, const void *record, uint32_t length);
    uint32_t (*erase)(uint32_t token, KEY1_object_t *position);
    uint32_t (*reason)(uint32_t token, KEY1_object_t *file, uint32_t *reason);
    uint32_t (*close)(uint32_t token, KEY1_object_t *file, uint32_t *reason);
} KEY1_vector_t;

// Every handle's object begins with the vector.
struct KEY1_object {
    const KEY1_vector_t *vector;
};

// Set-up and end of the component.
JWY_API uint32_t jwykyini(void);
JWY_API uint32_t jwykytrm(void);

// Opens a keyed file by name (at most 8 characters, case kept); mode 1 read
// and write (the file is made when missing), 0 read only.
JWY_API uint32_t jwykyof(const char *name, uint32_t namelen, uint32_t mode, KEY1_handle_t *file, uint32_t *reason);
JWY_API uint32_t KEY1_OpenFile(const char *name, uint32_t namelen, uint32_t mode, KEY1_handle_t *file,
                               uint32_t *reason);
// Ends the file's browses and releases its held records.
JWY_API uint32_t KEY1_CloseFile(uint32_t token, KEY1_object_t *file, uint32_t *reason);
JWY_API uint32_t KEY1_QueryMaxRecordLength(uint32_t token, KEY1_object_t *file, uint32_t *length);
JWY_API uint32_t KEY1_QueryReason(uint32_t token, KEY1_object_t *file, uint32_t *reason);

// A browse from the first record whose key is equal to or above the key;
// 5 when there is none.
JWY_API uint32_t KEY1_StartBrowse(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                  KEY1_handle_t *browse);
// The next record in key order; 5 at the end. The record is cut at size
// bytes; *length is its whole length.
JWY_API uint32_t KEY1_ReadNext(uint32_t token, KEY1_object_t *browse, uint32_t zero, void *buffer, uint32_t size,
                               uint32_t *length);
JWY_API uint32_t KEY1_EndBrowse(uint32_t token, KEY1_object_t *browse, uint32_t *reason);

// The record with the key (a key shorter than the file's key: the first
// record that begins with it); 5 when absent.
JWY_API uint32_t KEY1_ReadByKey(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                void *buffer, uint32_t size, uint32_t *length);
// As KEY1_ReadByKey, and the record is held: a second holder waits.
JWY_API uint32_t KEY1_ReadByKeyForUpdate(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                         void *buffer, uint32_t size, uint32_t *length, KEY1_handle_t *held);
// An update browse: each record read is held until the next read, or until
// it is updated, deleted or released.
JWY_API uint32_t KEY1_StartUpdate(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                  KEY1_handle_t *update);
JWY_API uint32_t KEY1_ReadNextForUpdate(uint32_t token, KEY1_object_t *update, uint32_t zero, void *buffer,
                                        uint32_t size, uint32_t *length, KEY1_handle_t *held);
JWY_API uint32_t KEY1_EndUpdate(uint32_t token, KEY1_object_t *update, uint32_t *reason);

// Each ends the hold. Update and delete answer 5 when the record is gone.
JWY_API uint32_t KEY1_UpdateHeldRecord(uint32_t token, KEY1_object_t *held, const void *record, uint32_t length);
JWY_API uint32_t KEY1_DeleteHeldRecord(uint32_t token, KEY1_object_t *held);
JWY_API uint32_t KEY1_ReleaseHeldRecord(uint32_t token, KEY1_object_t *held);

// Adds a record under the key: 4 when the key exists; 8 with reason 18
// when the file is full.
JWY_API uint32_t KEY1_AddRecord(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                const void *record, uint32_t length);

// One record of KEY1_ReplaceAll.
typedef struct KEY1_record {
    const void *key;
    uint32_t keylen;
    const void *data;
    uint32_t length;
} KEY1_record_t;

// Replaces every record of the file by the given ones in one transaction
// (a file rebuilt from elsewhere, such as the run-time catalog): readers see
// the old content or the new, never a part. 0, or the status of the first
// record that cannot be added (4, 6, 7, 8 with reason 18), with nothing
// changed.
JWY_API uint32_t KEY1_ReplaceAll(uint32_t token, KEY1_object_t *file, const KEY1_record_t *records, uint32_t count);

// Name and text of a status.
JWY_API const char *KEY1_StatusName(uint32_t status);
JWY_API const char *KEY1_StatusText(uint32_t status);
