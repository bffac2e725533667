// Parameter files: a text file read one logical line at a time. Blank lines
// are skipped, trailing white space is removed, and a line that ends in an
// odd number of backslashes continues on the next physical line (the last
// backslash removed, nothing inserted). The callers interpret the lines.
#include "prm1.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

struct PRM1_file {
    FILE *fp;
    uint32_t lines;       // physical lines read so far
    uint32_t size;        // line buffer size, grown in steps of 256
    char *buffer;
    char name[];          // "<stdin>" for standard input
};

uint32_t PRM1_OpenFile(PRM1_file_t **handle, const char *path)
{
    if (!handle)
        return PRM1_NotThere;
    *handle = nullptr;
    const char *name = path ? path : "<stdin>";
    FILE *fp = path ? fopen(path, "r") : stdin;
    if (!fp)
        return PRM1_NotThere;
    auto *h = static_cast<PRM1_file_t *>(calloc(1, sizeof(PRM1_file_t) + strlen(name) + 1));
    if (!h) {
        if (path)
            fclose(fp);
        return PRM1_NoStorage;
    }
    strcpy(h->name, name);
    h->fp = fp;
    *handle = h;
    return PRM1_Success;
}

uint32_t PRM1_ReadFile(PRM1_file_t *h, char **text, uint32_t *length, uint32_t *line)
{
    if (!h)
        return PRM1_NotThere;
    uint32_t len = 0, first = 0;
    bool midline = false;     // inside a physical line longer than the buffer
    for (;;) {
        if (h->size - len < 256) {
            char *grown = static_cast<char *>(realloc(h->buffer, h->size + 256));
            if (!grown)
                break;
            h->buffer = grown;
            h->size += 256;
        }
        char *piece = h->buffer + len;
        if (!fgets(piece, int(h->size - len), h->fp))
            break;
        uint32_t n = uint32_t(strlen(piece));
        if (n == 0)
            continue;
        if (!midline)
            ++h->lines;
        uint32_t end = len + n;
        if (h->buffer[end - 1] != '\n') {
            len = end;
            if (!first)
                first = h->lines;
            if (end == h->size - 1) {   // filled the buffer: a long line
                midline = true;
                continue;
            }
            break;                      // last line without newline: kept as is
        }
        midline = false;
        uint32_t e = end - 1;
        while (e > 0 && isspace((unsigned char)h->buffer[e - 1]))
            --e;
        if (e > len && !first)
            first = h->lines;
        uint32_t slashes = 0;
        while (slashes < e && h->buffer[e - 1 - slashes] == '\\')
            ++slashes;
        if (slashes % 2 == 1) {
            len = e - 1;                // continue directly behind the text
            continue;
        }
        len = e;
        if (len == 0) {
            first = 0;
            continue;                   // a blank line
        }
        break;
    }
    if (h->buffer)
        h->buffer[len] = 0;
    *text = h->buffer;
    *length = len;
    if (line)
        *line = first;
    return len ? PRM1_Success : PRM1_NotThere;
}

uint32_t PRM1_CloseFile(PRM1_file_t *h)
{
    if (!h)
        return PRM1_NotThere;
    if (h->fp && h->fp != stdin)
        fclose(h->fp);
    free(h->buffer);
    free(h);
    return PRM1_Success;
}
