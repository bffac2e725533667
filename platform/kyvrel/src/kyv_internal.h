// Internal interface of the toolkit layer: the parsed key database and the
// per-thread failure detail behind kyv_strerror.
#pragma once
#include "kyvrel.h"
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

struct kyv_kdb_item {
    std::string label;
    std::string subject;
    EVP_PKEY *key = nullptr;      // personal keys only
    X509 *cert = nullptr;         // none for a key without certificate
};

struct kyv_kdb {
    std::vector<kyv_kdb_item> items;   // personal keys first in file order, then signers
};

namespace kyv {
// Records a detail for the next kyv_strerror of this thread: the given text,
// or the TLS library's first queued error when text is empty. Clears the
// library's error queue. Returns status.
int fail(int status, const std::string &text = "");
// Forgets the detail and the library's error queue before an operation.
void clear();
} // namespace kyv
