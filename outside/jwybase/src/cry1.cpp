// Credential ciphers. CRY: AES-256-GCM under the key of the key file that
// JWY_KEYFILE names (default <home>/etc/jwy.key: 64 hexadecimal digits,
// made with mode 0600 by the first encipher that finds none). The output is
// base64 of nonce, ciphertext and tag, and must fit the 64 characters of a
// path creation's text. There is no key in the code: without a key file
// both directions fail. Plaintext copies are wiped before they are freed.
//
// EGG1: a keyless scramble within printable characters, kept for peers that
// know nothing else; it hides nothing from anyone who has this source, so it
// is accepted only when JWY_ALLOW_EGG1 is "YES", with a warning each time.
#include "cry1.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "bss1.h"
#include "jwyerr.h"
#include "jwyhome.h"
#include "ras1.h"

RAS1_UNIT("CRY1", "1.1");

namespace {

constexpr size_t key_bytes = 32, nonce_bytes = 12, tag_bytes = 16;
constexpr size_t max_text = 64;   // a path creation's text holds 64 characters and its terminator

struct key {
    unsigned char bytes[key_bytes];
    ~key() { explicit_bzero(bytes, sizeof bytes); }
};

std::string key_path()
{
    if (const char *v = BSS1_GetEnv("JWY_KEYFILE", nullptr); v && *v)
        return v;
    char p[1024];
    return jwyhome("etc/jwy.key", p, sizeof p) ? p : "";
}

int hex(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool parse(const char *text, size_t n, key *k)
{
    while (n && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' '))
        n--;
    if (n != 2 * key_bytes)
        return false;
    for (size_t i = 0; i < key_bytes; i++) {
        int hi = hex(text[2 * i]), lo = hex(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        k->bytes[i] = (unsigned char)(hi * 16 + lo);
    }
    return true;
}

bool read_key(const std::string &path, key *k)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[128];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    bool ok = n > 0 && parse(text, size_t(n), k);
    explicit_bzero(text, sizeof text);
    return ok;
}

// The key; made when missing and make is set.
bool load_key(key *k, bool make, RAS1_epb_t *epb)
{
    std::string path = key_path();
    if (path.empty())
        return false;
    if (read_key(path, k))
        return true;
    if (!make || errno != ENOENT)
        goto none;
    {
        unsigned char fresh[key_bytes];
        if (RAND_bytes(fresh, sizeof fresh) != 1)
            goto none;
        char text[2 * key_bytes + 2];
        for (size_t i = 0; i < key_bytes; i++)
            snprintf(text + 2 * i, 3, "%02x", fresh[i]);
        text[2 * key_bytes] = '\n';
        explicit_bzero(fresh, sizeof fresh);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        bool written = false;
        if (fd >= 0) {
            written = write(fd, text, 2 * key_bytes + 1) == ssize_t(2 * key_bytes + 1) && fsync(fd) == 0;
            close(fd);
            if (!written)
                unlink(path.c_str());
            else
                RAS1_Printf(epb, __LINE__, "Key file %s made\n", path.c_str());
        }
        explicit_bzero(text, sizeof text);
        // Another process may have made it first: read what is there.
        if (read_key(path, k))
            return true;
    }
none:
    jwytrerr(epb, __LINE__, "No cipher key: key file %s cannot be read or made", path.c_str());
    return false;
}

// A result buffer whose length sits in front of it, so CRY_Free can wipe it.
char *result(const unsigned char *data, size_t n)
{
    auto *block = static_cast<char *>(malloc(sizeof(size_t) + n + 1));
    if (!block)
        return nullptr;
    memcpy(block, &n, sizeof n);
    char *text = block + sizeof(size_t);
    memcpy(text, data, n);
    text[n] = 0;
    return text;
}

bool egg1_allowed(RAS1_epb_t *epb, const char *what)
{
    const char *v = BSS1_GetEnv("JWY_ALLOW_EGG1", "NO");
    if (!v || strcmp(v, "YES") != 0) {
        jwytrerr(epb, __LINE__, "%s refused: the keyless EGG1 cipher is not allowed (JWY_ALLOW_EGG1)", what);
        return false;
    }
    RAS1_Printf(epb, __LINE__, "Warning: %s uses the keyless EGG1 cipher, which protects nothing\n", what);
    return true;
}

unsigned shift(uint32_t i)
{
    return (i * 7 + 13) % 95;
}

} // namespace

JWY_API uint32_t CRY_Encrypt(const char *text, uint32_t length, const char *, const char *, char **out,
                             uint32_t *outlen)
{
    RAS1_ENTRY();
    if (out)
        *out = nullptr;
    if (outlen)
        *outlen = 0;
    if (!text || !out)
        RAS1_RETURN(CRY_BadInput);
    // base64 of nonce + text + tag within 64 characters.
    if ((nonce_bytes + length + tag_bytes + 2) / 3 * 4 > max_text)
        RAS1_RETURN(CRY_TooLong);
    key k;
    if (!load_key(&k, true, RAS1__scope.epb()))
        RAS1_RETURN(CRY_NoKey);
    unsigned char sealed[nonce_bytes + max_text + tag_bytes];
    if (RAND_bytes(sealed, nonce_bytes) != 1)
        RAS1_RETURN(CRY_Failed);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    int n = 0, fin = 0;
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k.bytes, sealed) == 1 &&
              EVP_EncryptUpdate(ctx, sealed + nonce_bytes, &n, reinterpret_cast<const unsigned char *>(text),
                                int(length)) == 1 &&
              EVP_EncryptFinal_ex(ctx, sealed + nonce_bytes + n, &fin) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, tag_bytes, sealed + nonce_bytes + n + fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok)
        RAS1_RETURN(CRY_Failed);
    size_t total = nonce_bytes + size_t(n + fin) + tag_bytes;
    unsigned char b64[max_text + 4];
    int m = EVP_EncodeBlock(b64, sealed, int(total));
    if (m <= 0 || size_t(m) > max_text)
        RAS1_RETURN(CRY_TooLong);
    *out = result(b64, size_t(m));
    if (!*out)
        RAS1_RETURN(CRY_Failed);
    if (outlen)
        *outlen = uint32_t(m);
    RAS1_RETURN(CRY_OK);
}

JWY_API uint32_t CRY_Decrypt(const char *text, uint32_t length, const char *, const char *, char **out,
                             uint32_t *outlen)
{
    RAS1_ENTRY();
    if (out)
        *out = nullptr;
    if (outlen)
        *outlen = 0;
    if (!text || !out || length == 0 || length > max_text || length % 4)
        RAS1_RETURN(CRY_BadInput);
    unsigned char sealed[max_text];
    int n = EVP_DecodeBlock(sealed, reinterpret_cast<const unsigned char *>(text), int(length));
    if (n < 0)
        RAS1_RETURN(CRY_BadInput);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (length >= 1 && text[length - 1] == '=')
        n--;
    if (length >= 2 && text[length - 2] == '=')
        n--;
    if (size_t(n) < nonce_bytes + tag_bytes)
        RAS1_RETURN(CRY_BadInput);
    key k;
    if (!load_key(&k, false, RAS1__scope.epb()))
        RAS1_RETURN(CRY_NoKey);
    size_t body = size_t(n) - nonce_bytes - tag_bytes;
    unsigned char plain[max_text + 16];
    int m = 0, fin = 0;
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k.bytes, sealed) == 1 &&
              EVP_DecryptUpdate(ctx, plain, &m, sealed + nonce_bytes, int(body)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, tag_bytes, sealed + nonce_bytes + body) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain + m, &fin) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (ok)
        *out = result(plain, size_t(m + fin));
    explicit_bzero(plain, sizeof plain);
    if (!ok)
        RAS1_RETURN(CRY_Failed);
    if (!*out)
        RAS1_RETURN(CRY_Failed);
    if (outlen)
        *outlen = uint32_t(m + fin);
    RAS1_RETURN(CRY_OK);
}

JWY_API void CRY_Free(char *text)
{
    if (!text)
        return;
    char *block = text - sizeof(size_t);
    size_t n;
    memcpy(&n, block, sizeof n);
    explicit_bzero(text, n);
    free(block);
}

JWY_API uint32_t EGG1_Scramble(char *text, uint32_t length, uint32_t)
{
    RAS1_ENTRY();
    if (!text)
        RAS1_RETURN(CRY_BadInput);
    if (!egg1_allowed(RAS1__scope.epb(), "EGG1_Scramble"))
        RAS1_RETURN(CRY_NotAllowed);
    for (uint32_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c <= 0x7E)
            text[i] = char(0x20 + (c - 0x20 + shift(i)) % 95);
    }
    RAS1_RETURN(CRY_OK);
}

JWY_API uint32_t EGG1_UnScramble(char *text, uint32_t length, uint32_t)
{
    RAS1_ENTRY();
    if (!text)
        RAS1_RETURN(CRY_BadInput);
    if (!egg1_allowed(RAS1__scope.epb(), "EGG1_UnScramble"))
        RAS1_RETURN(CRY_NotAllowed);
    for (uint32_t i = 0; i < length; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c <= 0x7E)
            text[i] = char(0x20 + (c - 0x20 + 95 - shift(i)) % 95);
    }
    RAS1_RETURN(CRY_OK);
}
