// Key database (PKCS#12) and stash files, and the status texts.
#include "kyv_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <new>
#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The failure detail of each thread. Kept under a thread key, not in a
// thread_local: this library is loaded with dlopen, and dynamic TLS blocks
// of a loaded library are not always readable by tools that walk threads.
struct thread_texts {
    std::string detail, message;
};
pthread_key_t texts_key;
pthread_once_t texts_once = PTHREAD_ONCE_INIT;

thread_texts &mine()
{
    pthread_once(&texts_once, [] { pthread_key_create(&texts_key, [](void *p) { delete static_cast<thread_texts *>(p); }); });
    auto *t = static_cast<thread_texts *>(pthread_getspecific(texts_key));
    if (!t) {
        t = new thread_texts;
        pthread_setspecific(texts_key, t);
    }
    return *t;
}

struct text {
    int status;
    const char *text;
};
const text texts[] = {
    {KYV_OK, "success"},
    {KYV_ERR_NOMEMORY, "out of memory"},
    {KYV_ERR_BADHANDLE, "invalid handle"},
    {KYV_ERR_BADATTRIBUTE, "attribute not valid for this handle"},
    {KYV_ERR_BADVALUE, "invalid attribute value"},
    {KYV_ERR_NOTINITIALIZED, "environment not initialised"},
    {KYV_ERR_INITIALIZED, "environment already initialised"},
    {KYV_ERR_NOATTRIBUTE, "attribute has no value"},
    {KYV_ERR_KDB_OPEN, "key database cannot be read"},
    {KYV_ERR_KDB_FORMAT, "key database is corrupt or not a key database"},
    {KYV_ERR_KDB_PASSWORD, "key database password is not correct"},
    {KYV_ERR_STASH_OPEN, "stash file cannot be read"},
    {KYV_ERR_STASH_SHORT, "stash file is incomplete"},
    {KYV_ERR_STASH_FORMAT, "stash file holds no password"},
    {KYV_ERR_LABEL, "no key of that label in the key database"},
    {KYV_ERR_NOKEY, "key database holds no personal key"},
    {KYV_ERR_NOCERT, "key has no certificate"},
    {KYV_ERR_KEYMISMATCH, "key does not match its certificate"},
    {KYV_ERR_CONTEXT, "TLS context cannot be set up"},
    {KYV_ERR_WRITE, "file cannot be written"},
    {KYV_ERR_PASSWORD_LENGTH, "password longer than 128 bytes"},
    {KYV_ERR_KDB_ALGORITHM, "key database is encrypted with an algorithm not supported (export it again without -legacy)"},
    {KYV_ERR_HANDSHAKE, "handshake failed"},
    {KYV_ERR_CLOSED, "connection closed by the peer"},
    {KYV_ERR_IO, "raw input or output failed"},
    {KYV_ERR_PROTOCOL, "TLS protocol error"},
    {KYV_ERR_CERTIFICATE, "peer certificate not trusted"},
    {KYV_WOULD_BLOCK, "no data available now"},
};

std::string one_line(X509_NAME *name)
{
    if (!name)
        return "";
    char buf[512];
    X509_NAME_oneline(name, buf, sizeof buf);
    return buf;
}

// The friendlyName of a bag, "" when it has none.
std::string friendly(const PKCS12_SAFEBAG *bag)
{
    char *n = PKCS12_get_friendlyname(const_cast<PKCS12_SAFEBAG *>(bag));
    std::string s = n ? n : "";
    OPENSSL_free(n);
    return s;
}

struct loose {
    std::vector<std::pair<std::string, EVP_PKEY *>> keys;
    std::vector<std::pair<std::string, X509 *>> certs;
};

int take_bags(const STACK_OF(PKCS12_SAFEBAG) *bags, const char *pw, int undecryptable, loose &out)
{
    for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
        const PKCS12_SAFEBAG *bag = sk_PKCS12_SAFEBAG_value(bags, i);
        switch (PKCS12_SAFEBAG_get_nid(bag)) {
        case NID_keyBag: {
            EVP_PKEY *k = EVP_PKCS82PKEY(PKCS12_SAFEBAG_get0_p8inf(bag));
            if (!k)
                return KYV_ERR_KDB_FORMAT;
            out.keys.emplace_back(friendly(bag), k);
            break;
        }
        case NID_pkcs8ShroudedKeyBag: {
            PKCS8_PRIV_KEY_INFO *p8 = PKCS12_decrypt_skey(bag, pw, -1);
            if (!p8)
                return undecryptable;
            EVP_PKEY *k = EVP_PKCS82PKEY(p8);
            PKCS8_PRIV_KEY_INFO_free(p8);
            if (!k)
                return KYV_ERR_KDB_FORMAT;
            out.keys.emplace_back(friendly(bag), k);
            break;
        }
        case NID_certBag: {
            if (PKCS12_SAFEBAG_get_bag_nid(bag) != NID_x509Certificate)
                break;
            X509 *c = PKCS12_SAFEBAG_get1_cert(bag);
            if (!c)
                return KYV_ERR_KDB_FORMAT;
            out.certs.emplace_back(friendly(bag), c);
            break;
        }
        default:
            break;   // CRLs, secrets and nested bags carry nothing we use
        }
    }
    return KYV_OK;
}

// A part that does not decrypt under a password that the MAC accepted is
// in a format we cannot read, not a sign of a wrong password.
int parse(PKCS12 *p12, const char *pw, bool mac_verified, kyv_kdb *kdb)
{
    STACK_OF(PKCS7) *safes = PKCS12_unpack_authsafes(p12);
    if (!safes)
        return KYV_ERR_KDB_FORMAT;
    loose l;
    int st = KYV_OK;
    int undecryptable = mac_verified ? KYV_ERR_KDB_ALGORITHM : KYV_ERR_KDB_PASSWORD;
    for (int i = 0; st == KYV_OK && i < sk_PKCS7_num(safes); ++i) {
        PKCS7 *p7 = sk_PKCS7_value(safes, i);
        STACK_OF(PKCS12_SAFEBAG) *bags = nullptr;
        int nid = OBJ_obj2nid(p7->type);
        if (nid == NID_pkcs7_data)
            bags = PKCS12_unpack_p7data(p7);
        else if (nid == NID_pkcs7_encrypted)
            bags = PKCS12_unpack_p7encdata(p7, pw, -1);
        else
            continue;
        if (!bags) {
            st = nid == NID_pkcs7_encrypted ? undecryptable : KYV_ERR_KDB_FORMAT;
            break;
        }
        st = take_bags(bags, pw, undecryptable, l);
        sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free);
    }
    sk_PKCS7_pop_free(safes, PKCS7_free);
    // Each key takes the certificate of its public key; the rest are signers.
    std::vector<bool> used(l.certs.size(), false);
    for (auto &k : l.keys) {
        kyv_kdb_item it;
        it.key = k.second;
        it.label = k.first;
        for (size_t c = 0; c < l.certs.size(); ++c) {
            if (!used[c] && X509_check_private_key(l.certs[c].second, k.second) == 1) {
                used[c] = true;
                it.cert = l.certs[c].second;
                if (it.label.empty())
                    it.label = l.certs[c].first;
                it.subject = one_line(X509_get_subject_name(it.cert));
                break;
            }
        }
        kdb->items.push_back(it);
    }
    ERR_clear_error();   // the mismatching pairs tried above
    for (size_t c = 0; c < l.certs.size(); ++c) {
        if (used[c])
            continue;
        kyv_kdb_item it;
        it.cert = l.certs[c].second;
        it.label = l.certs[c].first;
        it.subject = one_line(X509_get_subject_name(it.cert));
        kdb->items.push_back(it);
    }
    return st;
}

} // namespace

namespace kyv {
int fail(int status, const std::string &text)
{
    std::string &detail = mine().detail;
    if (!text.empty()) {
        detail = text;
    } else {
        unsigned long e = ERR_peek_error();
        char buf[256] = "";
        if (e)
            ERR_error_string_n(e, buf, sizeof buf);
        detail = buf;
    }
    ERR_clear_error();
    return status;
}

void clear()
{
    mine().detail.clear();
    ERR_clear_error();
}
} // namespace kyv

extern "C" {

KYV_API const char *kyv_strerror(int status)
{
    const char *t = "unknown status";
    for (const auto &x : texts)
        if (x.status == status)
            t = x.text;
    thread_texts &m = mine();
    m.message = t;
    if (status != KYV_OK && !m.detail.empty())
        m.message += ": " + m.detail;
    return m.message.c_str();
}

KYV_API int kyv_stash_read(const char *path, char *password, size_t size)
{
    kyv::clear();
    if (!path || !password || size < KYV_STASH_SIZE)
        return KYV_ERR_BADVALUE;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return kyv::fail(KYV_ERR_STASH_OPEN, std::string(path) + ": " + strerror(errno));
    unsigned char raw[KYV_STASH_SIZE];
    size_t got = 0;
    while (got < sizeof raw) {
        ssize_t n = read(fd, raw + got, sizeof raw - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    if (got < sizeof raw) {
        OPENSSL_cleanse(raw, sizeof raw);
        return kyv::fail(KYV_ERR_STASH_SHORT, std::string(path) + ": " + std::to_string(got) + " of 129 bytes");
    }
    size_t len = sizeof raw;
    for (size_t i = 0; i < sizeof raw; ++i) {
        raw[i] ^= KYV_STASH_MASK;
        if (raw[i] == 0 && len == sizeof raw)
            len = i;
    }
    int st = KYV_OK;
    if (len == sizeof raw)
        st = kyv::fail(KYV_ERR_STASH_FORMAT, path);
    else
        memcpy(password, raw, len + 1);
    OPENSSL_cleanse(raw, sizeof raw);
    return st;
}

KYV_API int kyv_stash_write(const char *path, const char *password)
{
    kyv::clear();
    if (!path || !password)
        return KYV_ERR_BADVALUE;
    size_t len = strlen(password);
    if (len >= KYV_STASH_SIZE)
        return KYV_ERR_PASSWORD_LENGTH;
    unsigned char raw[KYV_STASH_SIZE];
    if (RAND_bytes(raw, sizeof raw) != 1)
        return kyv::fail(KYV_ERR_WRITE);
    memcpy(raw, password, len);
    raw[len] = 0;
    for (auto &b : raw)
        b ^= KYV_STASH_MASK;
    // A new file beside the old one, renamed over it once complete: a reader
    // never sees half a stash, and the file is never readable by others.
    std::string tmp = std::string(path) + ".tmpXXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    int st = KYV_OK;
    if (fd < 0) {
        st = kyv::fail(KYV_ERR_WRITE, std::string(path) + ": " + strerror(errno));
    } else {
        bool ok = fchmod(fd, 0600) == 0 && write(fd, raw, sizeof raw) == (ssize_t)sizeof raw && fsync(fd) == 0;
        int err = errno;
        ok = close(fd) == 0 && ok;
        if (ok && rename(tmp.c_str(), path) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            unlink(tmp.c_str());
            st = kyv::fail(KYV_ERR_WRITE, std::string(path) + ": " + strerror(err));
        }
    }
    OPENSSL_cleanse(raw, sizeof raw);
    return st;
}

KYV_API int kyv_kdb_open(const char *path, const char *password, kyv_kdb_t **out)
{
    kyv::clear();
    if (!path || !password || !out)
        return KYV_ERR_BADVALUE;
    *out = nullptr;
    FILE *f = fopen(path, "rbe");
    if (!f)
        return kyv::fail(KYV_ERR_KDB_OPEN, std::string(path) + ": " + strerror(errno));
    PKCS12 *p12 = d2i_PKCS12_fp(f, nullptr);
    fclose(f);
    if (!p12)
        return kyv::fail(KYV_ERR_KDB_FORMAT, path);
    // A database written with an empty password may carry its MAC under
    // either encoding of "no password".
    const char *pw = password;
    bool mac = PKCS12_mac_present(p12);
    if (mac) {
        if (PKCS12_verify_mac(p12, pw, -1) != 1) {
            if (*pw == 0 && PKCS12_verify_mac(p12, nullptr, 0) == 1)
                pw = nullptr;
            else {
                PKCS12_free(p12);
                return kyv::fail(KYV_ERR_KDB_PASSWORD, path);
            }
        }
    }
    kyv_kdb *kdb = new (std::nothrow) kyv_kdb;
    if (!kdb) {
        PKCS12_free(p12);
        return KYV_ERR_NOMEMORY;
    }
    int st = parse(p12, pw, mac, kdb);
    PKCS12_free(p12);
    if (st) {
        kyv_kdb_close(kdb);
        return kyv::fail(st, path);
    }
    *out = kdb;
    return KYV_OK;
}

KYV_API int kyv_kdb_count(const kyv_kdb_t *kdb) { return kdb ? (int)kdb->items.size() : 0; }

KYV_API int kyv_kdb_entry(const kyv_kdb_t *kdb, int index, kyv_kdb_entry_t *entry)
{
    if (!kdb || !entry || index < 0 || (size_t)index >= kdb->items.size())
        return KYV_ERR_BADVALUE;
    const kyv_kdb_item &it = kdb->items[(size_t)index];
    entry->label = it.label.c_str();
    entry->personal = it.key != nullptr;
    entry->subject = it.subject.c_str();
    return KYV_OK;
}

KYV_API void kyv_kdb_close(kyv_kdb_t *kdb)
{
    if (!kdb)
        return;
    for (auto &it : kdb->items) {
        EVP_PKEY_free(it.key);
        X509_free(it.cert);
    }
    delete kdb;
}

} // extern "C"
