// results-text: exports a results file of the test-script runner
// ("RESULTS" or "SAVE", a keyed file of the data directory JWY_DATA_DIR) as
// text, one record a line, and imports such text into a results file, so
// that expected results live in the repository as text.
//
//   results-text export FILE [TEXT]    (standard output without TEXT)
//   results-text import FILE TEXT      (the file is made when missing)
//
// Exit status: 0 done; 1 bad arguments or text; 2 the file failed.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "jmbscript.h"
#include "key1.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: results-text export FILE [TEXT]\n       results-text import FILE TEXT\n");
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4)
        return usage();
    bool export_ = !strcmp(argv[1], "export");
    if (!export_ && (strcmp(argv[1], "import") || argc != 4))
        return usage();
    const char *name = argv[2];
    KEY1_handle_t file{};
    uint32_t reason = 0;
    uint32_t st = KEY1_OpenFile(name, (uint32_t)strlen(name), export_ ? 0 : 1, &file, &reason);
    if (st) {
        fprintf(stderr, "results-text: %s not opened, status %u, reason %u\n", name, st, reason);
        return 2;
    }
    int rc = 0;
    FILE *text = argc == 4 ? fopen(argv[3], export_ ? "w" : "r") : stdout;
    if (!text) {
        fprintf(stderr, "results-text: %s: %s\n", argv[3], strerror(errno));
        rc = 1;
    } else if (export_) {
        if ((st = jmbscr::ExportResults(file, text)) != 0) {
            fprintf(stderr, "results-text: %s not read, status %u\n", name, st);
            rc = 2;
        }
    } else {
        uint32_t line = 0;
        st = jmbscr::ImportResults(text, file, &line);
        if (st == 1) {
            fprintf(stderr, "results-text: %s line %u is not a record\n", argv[3], line);
            rc = 1;
        } else if (st) {
            fprintf(stderr, "results-text: %s not written, status %u\n", name, st);
            rc = 2;
        }
    }
    if (text && text != stdout && fclose(text) != 0)
        rc = rc ? rc : 2;
    KEY1_CloseFile(file.token, file.object, &reason);
    return rc;
}
