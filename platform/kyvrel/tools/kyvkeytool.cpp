// kyvkeytool: the operator tool of the TLS toolkit layer.
//   kyvkeytool stash <stash file>
//       reads the key database password from the first line of standard
//       input and writes the stash file (mode 0600).
//   kyvkeytool list <key database> [<stash file>]
//       lists the labels of the key database: "key <label> <subject>" for
//       each personal key, "signer <label> <subject>" for each other
//       certificate. The password comes from the stash file, or from the
//       first line of standard input without one.
// Exit code: 0 on success, 1 on failure, 2 on bad usage.
#include "kyvrel.h"
#include <openssl/crypto.h>
#include <stdio.h>
#include <string.h>

namespace {

int usage()
{
    fprintf(stderr, "usage: kyvkeytool stash <stash file>\n"
                    "       kyvkeytool list <key database> [<stash file>]\n");
    return 2;
}

// The first line of standard input, without its line end; false when it is
// missing or too long for a stash.
bool read_password(char *pw, size_t size)
{
    if (!fgets(pw, (int)size, stdin))
        return false;
    size_t n = strcspn(pw, "\r\n");
    bool whole = pw[n] != 0 || feof(stdin);
    pw[n] = 0;
    return whole;
}

int fail(const char *what, int st)
{
    fprintf(stderr, "kyvkeytool: %s: %s\n", what, kyv_strerror(st));
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    char pw[KYV_STASH_SIZE + 2] = {};
    int rc = 0;
    if (argc == 3 && strcmp(argv[1], "stash") == 0) {
        if (!read_password(pw, sizeof pw) || strlen(pw) >= KYV_STASH_SIZE) {
            fprintf(stderr, "kyvkeytool: the password (one line of at most 128 bytes) is read from standard input\n");
            rc = 1;
        } else if (int st = kyv_stash_write(argv[2], pw)) {
            rc = fail(argv[2], st);
        }
    } else if ((argc == 3 || argc == 4) && strcmp(argv[1], "list") == 0) {
        int st = argc == 4 ? kyv_stash_read(argv[3], pw, sizeof pw) : (read_password(pw, sizeof pw) ? 0 : KYV_ERR_BADVALUE);
        kyv_kdb_t *kdb = nullptr;
        if (st)
            rc = fail(argc == 4 ? argv[3] : "password", st);
        else if ((st = kyv_kdb_open(argv[2], pw, &kdb)) != 0)
            rc = fail(argv[2], st);
        for (int i = 0; kdb && i < kyv_kdb_count(kdb); ++i) {
            kyv_kdb_entry_t e;
            if (kyv_kdb_entry(kdb, i, &e) == 0)
                printf("%s %s %s\n", e.personal ? "key" : "signer", *e.label ? e.label : "-", e.subject);
        }
        kyv_kdb_close(kdb);
    } else {
        rc = usage();
    }
    OPENSSL_cleanse(pw, sizeof pw);
    return rc;
}
