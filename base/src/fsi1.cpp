// File-system interface: absolute paths from relative ones, the current
// directory and the running program's directory, file information with
// times in seconds since the epoch, and directory lists filtered by a name
// pattern of at most 16 constraints ('?', '*', '[...]', literal runs), plus
// the "bss1 dir" console subcommand that lists such a pattern.
//
// Linux forms: '/' separates, a leading '/' makes a path absolute, there are
// no drive letters; PATH entries are split at ':'. The 256-character limit
// of the information record stays: longer paths give 8 or are skipped in
// lists.
#include "fsi1.h"
#include "bss1.h"
#include "bss1_hooks.h"
#include "ras1.h"
#include "lex1.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

RAS1_UNIT("FSI1", "1.1");

namespace fsi1 {
namespace {

enum { MAXCONS = 16 };
enum : uint32_t { LITERAL = 0, CLASS = 1, ANYONE = 2, REST = 3 };

struct constraint {
    uint32_t kind;
    uint32_t resume;      // 1 + index of the first constraint after the latest '*'; 0 without '*'
    const char *text;
    uint32_t length;
    uint8_t set[32];
};

struct list_block {
    DIR *dir;
    struct dirent *current;
    bool returned;        // the current entry was handed out already
    uint32_t count;
    constraint cons[MAXCONS];
    char path[FSI1_PATHMAX + 2];
    uint32_t pathlen;
    char pattern[FSI1_PATHMAX + 1];
};

const uintptr_t CHECK = 0x0EFFACED;

bool has_meta(const char *p) { return strpbrk(p, "?*[") != nullptr; }

void add_both(uint8_t set[32], unsigned char c)
{
    set[c >> 3] |= uint8_t(1u << (c & 7));
    unsigned char l = (unsigned char)tolower(c), u = (unsigned char)toupper(c);
    set[l >> 3] |= uint8_t(1u << (l & 7));
    set[u >> 3] |= uint8_t(1u << (u & 7));
}

const char ORDER[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

uint32_t build_constraints(list_block &b)
{
    if (!b.pattern[0])
        strcpy(b.pattern, "*");
    const char *p = b.pattern;
    uint32_t r = 0;
    b.count = 0;
    while (*p) {
        if (*p == '*') {
            r = b.count + 1;
            ++p;
            continue;
        }
        if (b.count == MAXCONS)
            return FSI1_TooComplex;
        constraint &c = b.cons[b.count];
        memset(&c, 0, sizeof c);
        c.resume = r;
        if (*p == '?') {
            c.kind = ANYONE;
            ++p;
        } else if (*p == '[') {
            const char *end = strchr(p + 1, ']');
            if (!end)
                return FSI1_OpenClass;
            c.kind = CLASS;
            for (const char *q = p + 1; q < end; ++q) {
                if (q + 2 < end && q[1] == '-') {
                    const char *a = strchr(ORDER, *q), *z = strchr(ORDER, q[2]);
                    if (*q && q[2] && a && z)
                        for (const char *k = a; k <= z; ++k)
                            add_both(c.set, (unsigned char)*k);
                    q += 2;
                    continue;
                }
                add_both(c.set, (unsigned char)*q);
            }
            p = end + 1;
        } else {
            c.kind = LITERAL;
            c.text = p;
            while (*p && *p != '?' && *p != '*' && *p != '[')
                ++p;
            c.length = uint32_t(p - c.text);
        }
        ++b.count;
    }
    if (r > b.count) {
        if (b.count == MAXCONS)
            return FSI1_TooComplex;
        constraint &c = b.cons[b.count++];
        memset(&c, 0, sizeof c);
        c.kind = REST;
    }
    return FSI1_Success;
}

// Matching resumes after the latest '*' without moving back in the name:
// a pattern that needs a second attempt further left does not match.
bool satisfies_constraints(const list_block &b, const char *name)
{
    size_t len = strlen(name), s = 0;
    uint32_t i = 0;
    while (i < b.count) {
        const constraint &c = b.cons[i];
        bool ok = false;
        switch (c.kind) {
        case REST: s = len; ok = true; break;
        case LITERAL:
            if (len - s >= c.length && strncasecmp(name + s, c.text, c.length) == 0) {
                s += c.length;
                ok = true;
            }
            break;
        case ANYONE:
            if (s < len) {
                ++s;
                ok = true;
            }
            break;
        case CLASS:
            if (s < len && (c.set[(unsigned char)name[s] >> 3] >> ((unsigned char)name[s] & 7) & 1)) {
                ++s;
                ok = true;
            }
            break;
        }
        if (ok) {
            ++i;
            continue;
        }
        if (s >= len || c.resume == 0)
            return false;
        if (c.resume == i + 1 && ++s >= len)
            return false;
        i = c.resume - 1;
    }
    return s == len;
}

// Times are seconds since the epoch as the file system keeps them (no
// local-time round trip). The creation time is the birth time where the
// file system records one, else the last status change.
void fill_info(FSI1_info_t *info, const struct stat &st)
{
    info->modified = uint32_t(st.st_mtim.tv_sec);
    info->accessed = uint32_t(st.st_atim.tv_sec);
    info->created = uint32_t(st.st_ctim.tv_sec);
    struct statx sx;
    if (info->path[0] && statx(AT_FDCWD, info->path, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
        info->created = uint32_t(sx.stx_btime.tv_sec);
    uint64_t size = uint64_t(st.st_size);
    info->size_high = uint32_t(size >> 32);
    info->size_low = uint32_t(size);
    info->flags = S_ISDIR(st.st_mode) ? uint32_t(FSI1_DIRECTORY) : 0u;
}

list_block *valid(const FSI1_list_t *h)
{
    if (!h || !h->block || (uintptr_t(h->block) ^ CHECK) != h->check)
        return nullptr;
    return static_cast<list_block *>(h->block);
}

} // namespace
} // namespace fsi1

using namespace fsi1;

uint32_t FSI1_AbsolutePath(const char *path, char *out, uint32_t size)
{
    RAS1_ENTRY();
    if (!out || size == 0)
        RAS1_RETURN(uint32_t(FSI1_TooLong));
    out[0] = 0;
    const char *p = path ? path : "";
    size_t n = strlen(p);
    if (p[0] == '/') {
        if (n >= size)
            RAS1_RETURN(uint32_t(FSI1_TooLong));
        memcpy(out, p, n + 1);
        RAS1_RETURN(uint32_t(FSI1_Success));
    }
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        RAS1_RETURN(uint32_t(FSI1_NoCurrentDirectory));
    size_t clen = strlen(cwd);
    // Leading "." and ".." components are resolved against the directory.
    for (;;) {
        size_t skip = 0;
        if (p[0] == '.' && (p[1] == '/' || p[1] == 0)) {
            skip = 1;
        } else if (p[0] == '.' && p[1] == '.' && (p[2] == '/' || p[2] == 0)) {
            char *last = strrchr(cwd, '/');
            if (!last || clen <= 1)
                break;
            clen = last == cwd ? 1 : size_t(last - cwd);
            cwd[clen] = 0;
            skip = 2;
        } else {
            break;
        }
        p += skip;
        while (*p == '/')
            ++p;
    }
    n = strlen(p);
    bool sep = n > 0 && cwd[clen - 1] != '/';
    if (clen + (sep ? 1 : 0) + n + 1 > size)
        RAS1_RETURN(uint32_t(FSI1_TooLong));
    memcpy(out, cwd, clen);
    if (sep)
        out[clen++] = '/';
    memcpy(out + clen, p, n + 1);
    RAS1_RETURN(uint32_t(FSI1_Success));
}

uint32_t FSI1_CurrentPath(char *out, uint32_t size) { return FSI1_AbsolutePath(".", out, size); }

uint32_t FSI1_SetPath(const char *path)
{
    RAS1_ENTRY();
    RAS1_RETURN(uint32_t(path && chdir(path) == 0 ? FSI1_Success : FSI1_NotThere));
}

uint32_t FSI1_ExecutablePath(char *out, uint32_t size)
{
    RAS1_ENTRY();
    char exe[FSI1_PATHMAX + 1];
    uint32_t n = BSS1_Info(BSS1_INFO_Executable, exe, sizeof exe);
    if (n == 0 || n >= sizeof exe)
        RAS1_RETURN(uint32_t(FSI1_NoProgramName));
    char dir[FSI1_PATHMAX + 1];
    if (char *slash = strrchr(exe, '/')) {
        size_t d = size_t(slash - exe);
        memcpy(dir, exe, d);
        dir[d] = 0;
        if (d == 0)
            strcpy(dir, "/");
    } else {
        const char *path = BSS1_GetEnv("PATH", "");
        bool found = false;
        for (const char *s = path; *s && !found;) {
            const char *e = strchr(s, ':');
            if (!e)
                e = s + strlen(s);
            const char *a = s, *z = e;
            while (a < z && isspace((unsigned char)*a))
                ++a;
            while (z > a && isspace((unsigned char)z[-1]))
                --z;
            size_t len = size_t(z - a);
            bool slash = len && a[len - 1] == '/';
            if (len && len + (slash ? 0 : 1) + n < FSI1_PATHMAX) {
                char cand[FSI1_PATHMAX + 1];
                memcpy(cand, a, len);
                size_t k = len;
                if (!slash)
                    cand[k++] = '/';
                memcpy(cand + k, exe, n + 1);
                FSI1_info_t info;
                if (FSI1_QueryInfo(cand, &info) == 0) {
                    memcpy(dir, a, slash && len > 1 ? len - 1 : len);
                    dir[slash && len > 1 ? len - 1 : len] = 0;
                    found = true;
                }
            }
            s = *e ? e + 1 : e;
        }
        if (!found)
            RAS1_RETURN(uint32_t(FSI1_ProgramNotFound));
    }
    RAS1_RETURN(FSI1_AbsolutePath(dir, out, size));
}

uint32_t FSI1_QueryInfo(const char *path, FSI1_info_t *info)
{
    RAS1_ENTRY();
    memset(info, 0, sizeof *info);
    if (!path || has_meta(path))
        RAS1_RETURN(uint32_t(FSI1_Wildcard));
    uint32_t rc = FSI1_AbsolutePath(path, info->path, FSI1_PATHMAX);
    if (rc)
        RAS1_RETURN(rc);
    const char *slash = strrchr(info->path, '/');
    info->name_offset = slash ? uint32_t(slash - info->path + 1) : 0;
    struct stat st;
    if (stat(info->path, &st) != 0)
        RAS1_RETURN(uint32_t(FSI1_NotThere));
    fill_info(info, st);
    RAS1_RETURN(uint32_t(FSI1_Success));
}

uint32_t FSI1_NewList(FSI1_list_t *handle, const char *path, int pattern)
{
    RAS1_ENTRY();
    if (!handle)
        RAS1_RETURN(uint32_t(FSI1_NoStorage));
    handle->block = nullptr;
    handle->check = 0;
    const char *p = path && *path ? path : ".";
    bool is_pattern = false;
    if (path && *path) {
        const char *meta = strpbrk(p, "?*[");
        if (meta && strchr(meta, '/'))
            RAS1_RETURN(uint32_t(FSI1_Wildcard));
        if (pattern || meta) {
            is_pattern = true;
        } else {
            struct stat st;
            is_pattern = stat(p, &st) != 0 || !S_ISDIR(st.st_mode);
        }
    }
    char dir[FSI1_PATHMAX + 1];
    const char *pat = "";
    size_t dlen;
    if (is_pattern) {
        const char *slash = strrchr(p, '/');
        dlen = slash ? size_t(slash - p + 1) : 0;
        pat = slash ? slash + 1 : p;
    } else {
        dlen = strlen(p);
    }
    if (dlen > FSI1_PATHMAX || strlen(pat) > FSI1_PATHMAX)
        RAS1_RETURN(uint32_t(FSI1_TooLong));
    memcpy(dir, p, dlen);
    dir[dlen] = 0;
    if (dlen > 1 && dir[dlen - 1] == '/')
        dir[--dlen] = 0;
    if (dlen == 0)
        strcpy(dir, ".");

    auto *b = static_cast<list_block *>(calloc(1, sizeof(list_block)));
    if (!b)
        RAS1_RETURN(uint32_t(FSI1_NoStorage));
    uint32_t rc = FSI1_AbsolutePath(dir, b->path, FSI1_PATHMAX);
    if (rc) {
        free(b);
        RAS1_RETURN(rc);
    }
    strcpy(b->pattern, pat);
    RAS1_PRINTF(RAS1_STATE, "path=%s, meta=%s\n", b->path, b->pattern);
    struct stat st;
    if (stat(b->path, &st) != 0) {
        free(b);
        RAS1_RETURN(uint32_t(FSI1_NotThere));
    }
    if (!S_ISDIR(st.st_mode)) {
        free(b);
        RAS1_RETURN(uint32_t(FSI1_Directory));
    }
    b->dir = opendir(b->path);
    if (!b->dir || !(b->current = readdir(b->dir))) {
        if (b->dir)
            closedir(b->dir);
        free(b);
        RAS1_RETURN(uint32_t(FSI1_NotThere));
    }
    b->pathlen = uint32_t(strlen(b->path));
    if (b->path[b->pathlen - 1] != '/') {
        b->path[b->pathlen++] = '/';
        b->path[b->pathlen] = 0;
    }
    rc = build_constraints(*b);
    if (rc) {
        closedir(b->dir);
        free(b);
        RAS1_RETURN(rc);
    }
    handle->block = b;
    handle->check = uintptr_t(b) ^ CHECK;
    RAS1_RETURN(uint32_t(FSI1_Success));
}

uint32_t FSI1_FetchList(FSI1_list_t *handle, FSI1_info_t *info)
{
    RAS1_ENTRY();
    list_block *b = valid(handle);
    if (!b)
        RAS1_RETURN(uint32_t(FSI1_BadHandle));
    for (;;) {
        struct dirent *e;
        if (!b->returned) {
            e = b->current;
            b->returned = true;
        } else {
            e = readdir(b->dir);
        }
        if (!e)
            RAS1_RETURN(uint32_t(FSI1_NoMoreEntries));
        size_t nlen = strlen(e->d_name);
        if (b->pathlen + nlen >= FSI1_PATHMAX)
            continue;
        if (!satisfies_constraints(*b, e->d_name))
            continue;
        memset(info, 0, sizeof *info);
        memcpy(info->path, b->path, b->pathlen);
        memcpy(info->path + b->pathlen, e->d_name, nlen + 1);
        info->name_offset = b->pathlen;
        struct stat st;
        if (stat(info->path, &st) == 0 || lstat(info->path, &st) == 0)
            fill_info(info, st);
        RAS1_RETURN(uint32_t(FSI1_Success));
    }
}

uint32_t FSI1_DeleteList(FSI1_list_t *handle)
{
    RAS1_ENTRY();
    list_block *b = valid(handle);
    if (!b)
        RAS1_RETURN(uint32_t(FSI1_BadHandle));
    closedir(b->dir);
    free(b);
    handle->block = nullptr;
    handle->check = 0xDEADBEEF;
    RAS1_RETURN(uint32_t(FSI1_Success));
}

// "bss1 dir <pattern>".
uint32_t jvo_bss1_dir(LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *)
{
    RAS1_ENTRY();
    LEX1_element_t *pos[1] = {nullptr};
    uint32_t found = 1;
    uint32_t rc = LEX1_Parse(out, args, LEX1_ALL, 1, &found, pos, 0, nullptr, nullptr, nullptr);
    if (rc != 0)
        RAS1_RETURN(rc);
    const char *pattern = pos[0]->kind == LEX1_VALUE ? pos[0]->text : "";
    BSS1_PrintFormat(out, "directory listing for %s\n", pattern);
    FSI1_list_t h;
    rc = FSI1_NewList(&h, pattern, 0);
    if (rc) {
        BSS1_PrintFormat(out, "FSI1_NewList(%d)\n", int(rc));
        RAS1_RETURN(rc);
    }
    FSI1_info_t info;
    while (FSI1_FetchList(&h, &info) == 0)
        BSS1_PrintFormat(out, "'%s'\n", info.path);
    FSI1_DeleteList(&h);
    RAS1_RETURN(uint32_t(FSI1_Success));
}
