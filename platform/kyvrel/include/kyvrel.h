// The TLS toolkit layer (library kyv7ssl) over OpenSSL 3.
//
// An environment holds the settings of one TLS identity (key database,
// stash file of its password, key label) and the raw input and output
// callbacks; kyv_environment_init opens the key database and makes the TLS
// context. Secure sockets are sessions of an initialised environment whose
// raw bytes move only through the environment's callbacks, with the
// socket's user data as their first argument.
//
// The key database is a password-protected PKCS#12 file: each personal key
// is a key bag with its certificate, both named by the friendlyName
// attribute (the key's label); every other certificate is a signer. The
// stash file holds the database password: 129 bytes, the password, a zero
// byte and random filler, each byte XOR KYV_STASH_MASK.
//
// Statuses are plain ints, 0 for success; kyv_strerror gives their text.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define KYV_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kyv_object *kyv_handle_t;

// Statuses.
enum {
    KYV_OK = 0,
    KYV_ERR_NOMEMORY = 1,
    KYV_ERR_BADHANDLE = 2,
    KYV_ERR_BADATTRIBUTE = 3,
    KYV_ERR_BADVALUE = 4,
    KYV_ERR_NOTINITIALIZED = 5,
    KYV_ERR_INITIALIZED = 6,
    KYV_ERR_NOATTRIBUTE = 7,
    KYV_ERR_KDB_OPEN = 101,        // the key database cannot be read
    KYV_ERR_KDB_FORMAT = 102,      // not a key database (corrupt)
    KYV_ERR_KDB_PASSWORD = 103,    // the password does not open the key database
    KYV_ERR_STASH_OPEN = 104,
    KYV_ERR_STASH_SHORT = 105,
    KYV_ERR_STASH_FORMAT = 106,
    KYV_ERR_LABEL = 107,           // no key of that label
    KYV_ERR_NOKEY = 108,           // the key database holds no personal key
    KYV_ERR_NOCERT = 109,          // the key has no certificate
    KYV_ERR_KEYMISMATCH = 110,
    KYV_ERR_CONTEXT = 111,
    KYV_ERR_WRITE = 112,
    KYV_ERR_PASSWORD_LENGTH = 113,
    KYV_ERR_KDB_ALGORITHM = 114,   // a part of the key database is encrypted in a way not read here
    KYV_ERR_HANDSHAKE = 201,
    KYV_ERR_CLOSED = 202,          // the peer ended the session or the connection
    KYV_ERR_IO = 203,              // a raw callback failed
    KYV_ERR_PROTOCOL = 204,
    KYV_ERR_CERTIFICATE = 205,     // the peer's certificate is not trusted
    KYV_WOULD_BLOCK = 206,         // no data now; try again when more raw bytes arrived
};

// Attributes.
enum {
    KYV_ATTR_USER_DATA = 200,      // socket: bytes handed back to the callbacks
    KYV_ATTR_KEYRING_FILE = 201,
    KYV_ATTR_KEYRING_LABEL = 203,
    KYV_ATTR_KEYRING_STASH = 204,
    KYV_ATTR_V2_CIPHERS = 205,     // old protocols: never offered, no value
    KYV_ATTR_V3_CIPHERS = 206,
    KYV_ATTR_TLS_CIPHERS = 218,    // ':'-separated cipher names of the context
    KYV_ATTR_WARNINGS = 230,       // environment: what init found questionable
    KYV_ATTR_PROTOCOL = 231,       // socket: negotiated protocol version
    KYV_ATTR_SESSION_TYPE = 402,
    KYV_ATTR_IO_CALLBACK = 800,
};

// Session types (values of KYV_ATTR_SESSION_TYPE).
enum { KYV_CLIENT_SESSION = 507, KYV_SERVER_SESSION = 508 };

// Raw input and output. Results: the count moved (> 0), 0 when the
// connection ended, -1 on failure, KYV_IO_RETRY when nothing can be moved
// now (the session operation then returns KYV_WOULD_BLOCK).
enum { KYV_IO_RETRY = -2 };
typedef int (*kyv_io_fn)(const void *user_data, void *buffer, int length);
typedef struct kyv_io_callback {
    kyv_io_fn read;
    kyv_io_fn write;
} kyv_io_callback_t;

KYV_API int kyv_environment_open(kyv_handle_t *env);
KYV_API int kyv_environment_init(kyv_handle_t env);
KYV_API int kyv_environment_close(kyv_handle_t *env);
// Text attributes; a length of 0 means NUL-terminated (user data: the bytes).
KYV_API int kyv_attribute_set_buffer(kyv_handle_t h, int attribute, const void *buffer, int length);
// The value and its length; the text stays the handle's.
KYV_API int kyv_attribute_get_buffer(kyv_handle_t h, int attribute, const char **buffer, int *length);
KYV_API int kyv_attribute_set_enum(kyv_handle_t h, int attribute, int value);
KYV_API int kyv_attribute_set_callback(kyv_handle_t h, int attribute, const kyv_io_callback_t *callbacks);

KYV_API int kyv_secure_soc_open(kyv_handle_t env, kyv_handle_t *soc);
KYV_API int kyv_secure_soc_init(kyv_handle_t soc);
KYV_API int kyv_secure_soc_read(kyv_handle_t soc, void *buffer, int length, int *count);
KYV_API int kyv_secure_soc_write(kyv_handle_t soc, const void *buffer, int length, int *count);
// 1 when the session holds received bytes not yet read.
KYV_API int kyv_secure_soc_pending(kyv_handle_t soc);
KYV_API int kyv_secure_soc_close(kyv_handle_t *soc);

// The status's text, followed by what the TLS library reported for the
// last failure of this thread when there was something.
KYV_API const char *kyv_strerror(int status);

// --- key database and stash files ------------------------------------------------
#define KYV_STASH_SIZE 129
#define KYV_STASH_MASK 0xF5

typedef struct kyv_kdb kyv_kdb_t;
typedef struct kyv_kdb_entry {
    const char *label;            // friendlyName, or "" when it has none
    int personal;                 // 1: a key with its certificate; 0: a signer certificate
    const char *subject;          // one-line subject of the certificate ("" for a key without one)
} kyv_kdb_entry_t;

// Reads the password from a stash file into buffer (at least 129 bytes).
KYV_API int kyv_stash_read(const char *path, char *password, size_t size);
// Writes a new stash file (mode 0600) for the password (at most 128 bytes).
KYV_API int kyv_stash_write(const char *path, const char *password);

KYV_API int kyv_kdb_open(const char *path, const char *password, kyv_kdb_t **kdb);
KYV_API int kyv_kdb_count(const kyv_kdb_t *kdb);
KYV_API int kyv_kdb_entry(const kyv_kdb_t *kdb, int index, kyv_kdb_entry_t *entry);
KYV_API void kyv_kdb_close(kyv_kdb_t *kdb);

#ifdef __cplusplus
}
#endif
