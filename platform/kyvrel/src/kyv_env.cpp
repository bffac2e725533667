// Environments and secure sockets over OpenSSL 3.
//
// Design notes
// - One SSL_CTX per environment, made by kyv_environment_init from the
//   selected key, its chain and every certificate of the key database as a
//   trust anchor. TLS 1.2 is the lowest version; security level 2.
// - A session's raw bytes move through a BIO of our own whose read and
//   write call the environment's callbacks with the socket's user data. A
//   callback that answers KYV_IO_RETRY makes the BIO ask for a retry, so a
//   read that finds no whole record returns KYV_WOULD_BLOCK instead of
//   waiting.
// - Read-ahead is off (the library asks the callback for a record header,
//   then for exactly the record), auto-retry is cleared (a non-data record
//   such as a TLS 1.3 ticket or key update ends the read with
//   KYV_WOULD_BLOCK), and the server issues no session tickets.
#include "kyv_internal.h"

#include <mutex>
#include <new>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <string.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum : uint32_t { ENV_MAGIC = 0x4B59454E, SOC_MAGIC = 0x4B59534F };

struct environment {
    uint32_t magic = ENV_MAGIC;
    std::string file, stash, label;
    bool has_label = false;
    kyv_io_callback_t io{};
    SSL_CTX *ctx = nullptr;
    std::string ciphers, warnings;
};

struct socket_ {
    uint32_t magic = SOC_MAGIC;
    environment *env = nullptr;
    SSL *ssl = nullptr;
    unsigned char user[32] = {};
    int type = 0;
    bool eof = false;          // a raw read found the connection ended
    bool io_failed = false;    // a raw callback failed
    std::string protocol;
};

environment *env_of(kyv_handle_t h)
{
    auto *e = reinterpret_cast<environment *>(h);
    return e && e->magic == ENV_MAGIC ? e : nullptr;
}

socket_ *soc_of(kyv_handle_t h)
{
    auto *s = reinterpret_cast<socket_ *>(h);
    return s && s->magic == SOC_MAGIC ? s : nullptr;
}

// --- the BIO over the callbacks --------------------------------------------------------
int bio_read(BIO *b, char *out, int len)
{
    auto *s = static_cast<socket_ *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (len <= 0)
        return 0;
    int r = s->env->io.read ? s->env->io.read(s->user, out, len) : -1;
    if (r > 0)
        return r;
    if (r == KYV_IO_RETRY) {
        BIO_set_retry_read(b);
        return -1;
    }
    if (r == 0)
        s->eof = true;
    else
        s->io_failed = true;
    return r == 0 ? 0 : -1;
}

int bio_write(BIO *b, const char *in, int len)
{
    auto *s = static_cast<socket_ *>(BIO_get_data(b));
    BIO_clear_retry_flags(b);
    if (len <= 0)
        return 0;
    int r = s->env->io.write ? s->env->io.write(s->user, const_cast<char *>(in), len) : -1;
    if (r > 0)
        return r;
    if (r == KYV_IO_RETRY) {
        BIO_set_retry_write(b);
        return -1;
    }
    if (r == 0)
        s->eof = true;
    else
        s->io_failed = true;
    return -1;
}

long bio_ctrl(BIO *, int cmd, long, void *) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bio_create(BIO *b)
{
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD *bio_method()
{
    static BIO_METHOD *method;
    static std::once_flag once;
    std::call_once(once, [] {
        BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kyvrel callbacks");
        if (m && BIO_meth_set_read(m, bio_read) && BIO_meth_set_write(m, bio_write) &&
            BIO_meth_set_ctrl(m, bio_ctrl) && BIO_meth_set_create(m, bio_create))
            method = m;
    });
    return method;
}

// The status of a failed session operation.
int session_failure(socket_ *s, int rc, int otherwise)
{
    int e = SSL_get_error(s->ssl, rc);
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        ERR_clear_error();
        return KYV_WOULD_BLOCK;
    }
    if (e == SSL_ERROR_ZERO_RETURN)
        return kyv::fail(KYV_ERR_CLOSED, "the peer ended the session");
    if (s->type == KYV_CLIENT_SESSION && !SSL_is_init_finished(s->ssl)) {
        long v = SSL_get_verify_result(s->ssl);
        if (v != X509_V_OK)
            return kyv::fail(KYV_ERR_CERTIFICATE, X509_verify_cert_error_string(v));
    }
    if (s->io_failed)
        return kyv::fail(KYV_ERR_IO, "the connection failed");
    if (s->eof && ERR_peek_error() == 0)
        return kyv::fail(KYV_ERR_CLOSED, "the connection ended");
    if (e == SSL_ERROR_SSL)
        return kyv::fail(otherwise);
    return kyv::fail(s->eof ? KYV_ERR_CLOSED : otherwise);
}

std::string text_of(const void *buffer, int length)
{
    const char *p = static_cast<const char *>(buffer);
    return length > 0 ? std::string(p, (size_t)length) : std::string(p);
}

int set_text(std::string &field, const void *buffer, int length)
{
    if (!buffer)
        return KYV_ERR_BADVALUE;
    field = text_of(buffer, length);
    return KYV_OK;
}

int get_text(const std::string &field, const char **buffer, int *length)
{
    if (field.empty())
        return KYV_ERR_NOATTRIBUTE;
    *buffer = field.c_str();
    *length = (int)field.size();
    return KYV_OK;
}

// Selects the key by label (or the first key) and makes the TLS context.
int make_context(environment *e, kyv_kdb *kdb)
{
    const kyv_kdb_item *sel = nullptr;
    for (const auto &it : kdb->items) {
        if (!it.key)
            continue;
        if (e->has_label ? it.label == e->label : true) {
            sel = &it;
            break;
        }
    }
    if (!sel && e->has_label)
        return kyv::fail(KYV_ERR_LABEL, "label \"" + e->label + "\" not in " + e->file);
    if (sel && !sel->cert)
        return kyv::fail(KYV_ERR_NOCERT, "label \"" + sel->label + "\" in " + e->file);
    SSL_CTX *ctx = SSL_CTX_new(TLS_method());
    if (!ctx)
        return kyv::fail(KYV_ERR_CONTEXT);
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_security_level(ctx, 2);
    X509_STORE *store = SSL_CTX_get_cert_store(ctx);
    for (const auto &it : kdb->items)
        if (it.cert)
            X509_STORE_add_cert(store, it.cert);
    if (sel) {
        if (SSL_CTX_use_certificate(ctx, sel->cert) != 1 || SSL_CTX_use_PrivateKey(ctx, sel->key) != 1) {
            SSL_CTX_free(ctx);
            return kyv::fail(KYV_ERR_CONTEXT);
        }
        if (SSL_CTX_check_private_key(ctx) != 1) {
            SSL_CTX_free(ctx);
            return kyv::fail(KYV_ERR_KEYMISMATCH, "label \"" + sel->label + "\"");
        }
        // The chain up to (not including) the root, from the database's signers;
        // a key without one sends its certificate alone.
        if (SSL_CTX_build_cert_chain(ctx, SSL_BUILD_CHAIN_FLAG_NO_ROOT | SSL_BUILD_CHAIN_FLAG_IGNORE_ERROR) != 1)
            ERR_clear_error();
    } else {
        e->warnings += "no personal key in " + e->file + ": only client sessions can be made\n";
    }
    SSL_CTX_set_num_tickets(ctx, 0);
    SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_read_ahead(ctx, 0);
    SSL_CTX_clear_mode(ctx, SSL_MODE_AUTO_RETRY);
    // The ciphers a session can agree on (none that need a pre-shared key
    // or a password exchange, which sessions here never set up).
    e->ciphers.clear();
    if (SSL *probe = SSL_new(ctx)) {
        STACK_OF(SSL_CIPHER) *sk = SSL_get1_supported_ciphers(probe);
        for (int i = 0; i < sk_SSL_CIPHER_num(sk); ++i) {
            if (i)
                e->ciphers += ':';
            e->ciphers += SSL_CIPHER_get_name(sk_SSL_CIPHER_value(sk, i));
        }
        sk_SSL_CIPHER_free(sk);
        SSL_free(probe);
    }
    ERR_clear_error();
    e->ctx = ctx;
    return KYV_OK;
}

} // namespace

extern "C" {

KYV_API int kyv_environment_open(kyv_handle_t *env)
{
    if (!env)
        return KYV_ERR_BADVALUE;
    auto *e = new (std::nothrow) environment;
    if (!e)
        return KYV_ERR_NOMEMORY;
    *env = reinterpret_cast<kyv_handle_t>(e);
    return KYV_OK;
}

KYV_API int kyv_environment_init(kyv_handle_t env)
{
    kyv::clear();
    environment *e = env_of(env);
    if (!e)
        return KYV_ERR_BADHANDLE;
    if (e->ctx)
        return KYV_ERR_INITIALIZED;
    if (e->file.empty())
        return kyv::fail(KYV_ERR_KDB_OPEN, "no key database named");
    if (e->stash.empty())
        return kyv::fail(KYV_ERR_STASH_OPEN, "no stash file named");
    e->warnings.clear();
    // The key database first: an unconfigured process names the database.
    if (access(e->file.c_str(), R_OK) != 0)
        return kyv::fail(KYV_ERR_KDB_OPEN, e->file + ": " + strerror(errno));
    char pw[KYV_STASH_SIZE];
    int st = kyv_stash_read(e->stash.c_str(), pw, sizeof pw);
    if (st)
        return st;
    struct stat sb;
    if (stat(e->stash.c_str(), &sb) == 0 && (sb.st_mode & 077))
        e->warnings += "stash file " + e->stash + " is accessible by group or others\n";
    kyv_kdb *kdb = nullptr;
    st = kyv_kdb_open(e->file.c_str(), pw, &kdb);
    OPENSSL_cleanse(pw, sizeof pw);
    if (st)
        return st;
    st = make_context(e, kdb);
    kyv_kdb_close(kdb);
    return st;
}

KYV_API int kyv_environment_close(kyv_handle_t *env)
{
    environment *e = env ? env_of(*env) : nullptr;
    if (!e)
        return KYV_ERR_BADHANDLE;
    SSL_CTX_free(e->ctx);
    e->magic = 0;
    delete e;
    *env = nullptr;
    return KYV_OK;
}

KYV_API int kyv_attribute_set_buffer(kyv_handle_t h, int attribute, const void *buffer, int length)
{
    if (socket_ *s = soc_of(h)) {
        if (attribute != KYV_ATTR_USER_DATA)
            return KYV_ERR_BADATTRIBUTE;
        if (!buffer || length <= 0 || (size_t)length > sizeof s->user)
            return KYV_ERR_BADVALUE;
        memcpy(s->user, buffer, (size_t)length);
        return KYV_OK;
    }
    environment *e = env_of(h);
    if (!e)
        return KYV_ERR_BADHANDLE;
    if (e->ctx)
        return KYV_ERR_INITIALIZED;
    switch (attribute) {
    case KYV_ATTR_KEYRING_FILE:
        return set_text(e->file, buffer, length);
    case KYV_ATTR_KEYRING_STASH:
        return set_text(e->stash, buffer, length);
    case KYV_ATTR_KEYRING_LABEL:
        e->has_label = set_text(e->label, buffer, length) == KYV_OK;
        return e->has_label ? KYV_OK : KYV_ERR_BADVALUE;
    default:
        return KYV_ERR_BADATTRIBUTE;
    }
}

KYV_API int kyv_attribute_get_buffer(kyv_handle_t h, int attribute, const char **buffer, int *length)
{
    if (!buffer || !length)
        return KYV_ERR_BADVALUE;
    if (socket_ *s = soc_of(h)) {
        if (attribute == KYV_ATTR_PROTOCOL)
            return get_text(s->protocol, buffer, length);
        return KYV_ERR_BADATTRIBUTE;
    }
    environment *e = env_of(h);
    if (!e)
        return KYV_ERR_BADHANDLE;
    switch (attribute) {
    case KYV_ATTR_KEYRING_FILE:
        return get_text(e->file, buffer, length);
    case KYV_ATTR_KEYRING_STASH:
        return get_text(e->stash, buffer, length);
    case KYV_ATTR_KEYRING_LABEL:
        return e->has_label ? get_text(e->label, buffer, length) : KYV_ERR_NOATTRIBUTE;
    case KYV_ATTR_V2_CIPHERS:
    case KYV_ATTR_V3_CIPHERS:
        return KYV_ERR_NOATTRIBUTE;   // SSL 2 and 3 are never offered
    case KYV_ATTR_TLS_CIPHERS:
        return get_text(e->ciphers, buffer, length);
    case KYV_ATTR_WARNINGS:
        return get_text(e->warnings, buffer, length);
    default:
        return KYV_ERR_BADATTRIBUTE;
    }
}

KYV_API int kyv_attribute_set_enum(kyv_handle_t h, int attribute, int value)
{
    socket_ *s = soc_of(h);
    if (!s)
        return env_of(h) ? KYV_ERR_BADATTRIBUTE : KYV_ERR_BADHANDLE;
    if (attribute != KYV_ATTR_SESSION_TYPE)
        return KYV_ERR_BADATTRIBUTE;
    if (value == KYV_CLIENT_SESSION) {
        SSL_set_connect_state(s->ssl);
        // Full authentication of the server: its chain must end at a
        // certificate of the key database.
        SSL_set_verify(s->ssl, SSL_VERIFY_PEER, nullptr);
    } else if (value == KYV_SERVER_SESSION) {
        SSL_set_accept_state(s->ssl);
    } else {
        return KYV_ERR_BADVALUE;
    }
    s->type = value;
    return KYV_OK;
}

KYV_API int kyv_attribute_set_callback(kyv_handle_t h, int attribute, const kyv_io_callback_t *callbacks)
{
    environment *e = env_of(h);
    if (!e)
        return KYV_ERR_BADHANDLE;
    if (attribute != KYV_ATTR_IO_CALLBACK)
        return KYV_ERR_BADATTRIBUTE;
    if (!callbacks || !callbacks->read || !callbacks->write)
        return KYV_ERR_BADVALUE;
    e->io = *callbacks;
    return KYV_OK;
}

KYV_API int kyv_secure_soc_open(kyv_handle_t env, kyv_handle_t *soc)
{
    kyv::clear();
    environment *e = env_of(env);
    if (!e || !soc)
        return KYV_ERR_BADHANDLE;
    if (!e->ctx)
        return KYV_ERR_NOTINITIALIZED;
    BIO_METHOD *m = bio_method();
    auto *s = new (std::nothrow) socket_;
    if (!s || !m) {
        delete s;
        return KYV_ERR_NOMEMORY;
    }
    s->env = e;
    s->ssl = SSL_new(e->ctx);
    BIO *bio = s->ssl ? BIO_new(m) : nullptr;
    if (!bio) {
        SSL_free(s->ssl);
        delete s;
        return kyv::fail(KYV_ERR_NOMEMORY);
    }
    BIO_set_data(bio, s);
    SSL_set_bio(s->ssl, bio, bio);
    *soc = reinterpret_cast<kyv_handle_t>(s);
    return KYV_OK;
}

KYV_API int kyv_secure_soc_init(kyv_handle_t soc)
{
    kyv::clear();
    socket_ *s = soc_of(soc);
    if (!s)
        return KYV_ERR_BADHANDLE;
    if (!s->type)
        return KYV_ERR_BADVALUE;
    int rc = SSL_do_handshake(s->ssl);
    if (rc != 1) {
        int st = session_failure(s, rc, KYV_ERR_HANDSHAKE);
        // A handshake runs over callbacks that wait: it cannot be resumed.
        return st == KYV_WOULD_BLOCK ? kyv::fail(KYV_ERR_IO, "the handshake could not finish") : st;
    }
    s->protocol = SSL_get_version(s->ssl);
    return KYV_OK;
}

KYV_API int kyv_secure_soc_read(kyv_handle_t soc, void *buffer, int length, int *count)
{
    kyv::clear();
    socket_ *s = soc_of(soc);
    if (!s || !count)
        return KYV_ERR_BADHANDLE;
    *count = 0;
    if (length <= 0 || !buffer)
        return KYV_ERR_BADVALUE;
    size_t n = 0;
    int rc = SSL_read_ex(s->ssl, buffer, (size_t)length, &n);
    if (rc == 1) {
        *count = (int)n;
        return KYV_OK;
    }
    return session_failure(s, rc, KYV_ERR_PROTOCOL);
}

KYV_API int kyv_secure_soc_write(kyv_handle_t soc, const void *buffer, int length, int *count)
{
    kyv::clear();
    socket_ *s = soc_of(soc);
    if (!s || !count)
        return KYV_ERR_BADHANDLE;
    *count = 0;
    if (length < 0 || (!buffer && length))
        return KYV_ERR_BADVALUE;
    if (length == 0)
        return KYV_OK;
    size_t n = 0;
    int rc = SSL_write_ex(s->ssl, buffer, (size_t)length, &n);
    if (rc == 1) {
        *count = (int)n;
        return KYV_OK;
    }
    return session_failure(s, rc, KYV_ERR_PROTOCOL);
}

KYV_API int kyv_secure_soc_pending(kyv_handle_t soc)
{
    socket_ *s = soc_of(soc);
    return s && SSL_has_pending(s->ssl) ? 1 : 0;
}

KYV_API int kyv_secure_soc_close(kyv_handle_t *soc)
{
    socket_ *s = soc ? soc_of(*soc) : nullptr;
    if (!s)
        return KYV_ERR_BADHANDLE;
    // One close_notify for a session that was established and is still
    // sound; no wait for the peer's.
    if (SSL_is_init_finished(s->ssl) && !s->eof && !s->io_failed && !(SSL_get_shutdown(s->ssl) & SSL_SENT_SHUTDOWN))
        SSL_shutdown(s->ssl);
    ERR_clear_error();
    SSL_free(s->ssl);
    s->magic = 0;
    delete s;
    *soc = nullptr;
    return KYV_OK;
}

} // extern "C"
