// The script-library service: libraries as directories of the data
// directory, members as files in them, read line by line for the script
// runners. Entries are read once when the library opens, sorted by name.
#include "jwyqp.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "jwyhome.h"

struct JWYQP_object {
    enum kind_t { LIBRARY, ENTRY, MEMBER } kind;
    // library
    std::string name;                       // trailing blanks dropped
    std::string dir;
    std::vector<std::string> members;
    size_t next = 0;
    // entry: its library and its member name
    JWYQP_object *library = nullptr;
    std::string member;
    // member
    FILE *file = nullptr;
    std::vector<JWYQP_object *> entries;    // a library frees its entries
};

namespace {

std::string trimmed(const char *name, uint32_t length)
{
    std::string s(name, strnlen(name, length));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

bool plain(const std::string &s)
{
    if (s.empty() || s[0] == '.')
        return false;
    return s.find('/') == std::string::npos && s.find('\\') == std::string::npos &&
           s.find("..") == std::string::npos;
}

} // namespace

JWY_API int jwyqp_plain_name(const char *name, uint32_t length)
{
    return name && plain(trimmed(name, length)) ? 1 : 0;
}

JWY_API uint32_t jwyqpopd(const char *library, uint32_t, JWYQP_handle_t *lib)
{
    if (!lib)
        return JWYQP_BadHandle;
    *lib = nullptr;
    if (!library)
        return JWYQP_BadName;
    std::string name = trimmed(library, 260);
    if (!plain(name))
        return JWYQP_BadName;
    char data[4096];
    if (!jwyhomedir("JWY_DATA_DIR", "data", 0750, data, sizeof data))
        return JWYQP_NotFound;
    std::string dir = std::string(data) + "/" + name;
    struct stat ls {};
    if (lstat(dir.c_str(), &ls) != 0 || !S_ISDIR(ls.st_mode))
        return JWYQP_NotFound;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return JWYQP_NotFound;
    auto *o = new (std::nothrow) JWYQP_object{};
    if (!o) {
        closedir(d);
        return JWYQP_NoStorage;
    }
    o->kind = JWYQP_object::LIBRARY;
    o->name = name;
    o->dir = dir;
    while (dirent *e = readdir(d)) {
        std::string m = e->d_name;
        if (!plain(m))
            continue;
        // a symbolic link could lead out of the data directory: regular files only
        struct stat st {};
        if (lstat((dir + "/" + m).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            o->members.push_back(m);
    }
    closedir(d);
    std::sort(o->members.begin(), o->members.end());
    *lib = o;
    return JWYQP_OK;
}

JWY_API uint32_t jwyqprdd(JWYQP_handle_t lib, JWYQP_handle_t *entry)
{
    if (!lib || lib->kind != JWYQP_object::LIBRARY || !entry)
        return JWYQP_BadHandle;
    *entry = nullptr;
    if (lib->next >= lib->members.size())
        return JWYQP_End;
    auto *e = new (std::nothrow) JWYQP_object{};
    if (!e)
        return JWYQP_NoStorage;
    e->kind = JWYQP_object::ENTRY;
    e->library = lib;
    e->member = lib->members[lib->next++];
    lib->entries.push_back(e);
    *entry = e;
    return JWYQP_OK;
}

JWY_API uint32_t jwyqpqdr(JWYQP_handle_t entry, char library[261], char member[257], uint32_t *attributes)
{
    if (!entry || entry->kind != JWYQP_object::ENTRY)
        return JWYQP_BadHandle;
    if (library) {
        memset(library, ' ', 260);
        memcpy(library, entry->library->name.data(), std::min<size_t>(260, entry->library->name.size()));
        library[260] = 0;
    }
    if (member)
        snprintf(member, 257, "%s", entry->member.c_str());
    if (attributes)
        *attributes = 0;
    return JWYQP_OK;
}

JWY_API uint32_t jwyqpopf(JWYQP_handle_t entry, JWYQP_handle_t *member)
{
    if (!entry || entry->kind != JWYQP_object::ENTRY || !member)
        return JWYQP_BadHandle;
    *member = nullptr;
    int fd = open((entry->library->dir + "/" + entry->member).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    FILE *f = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!f) {
        if (fd >= 0)
            close(fd);
        return JWYQP_NotFound;
    }
    auto *m = new (std::nothrow) JWYQP_object{};
    if (!m) {
        fclose(f);
        return JWYQP_NoStorage;
    }
    m->kind = JWYQP_object::MEMBER;
    m->file = f;
    *member = m;
    return JWYQP_OK;
}

JWY_API uint32_t jwyqprdf(JWYQP_handle_t member, JWYQP_buffer_t *line)
{
    if (!member || member->kind != JWYQP_object::MEMBER || !line || !line->data || line->capacity == 0)
        return JWYQP_BadHandle;
    line->length = 0;
    int c = fgetc(member->file);
    if (c == EOF)
        return ferror(member->file) ? JWYQP_IO : JWYQP_End;
    uint32_t n = 0;
    // The rest of an overlong line is read and dropped: a line is one line.
    for (; c != EOF && c != '\n'; c = fgetc(member->file))
        if (n < line->capacity)
            line->data[n++] = c == '\r' || c == '\t' || c == 0 ? ' ' : (char)c;
    uint32_t pad = std::min<uint32_t>(JWYQP_LINE_COLUMNS, line->capacity);
    while (n < pad)
        line->data[n++] = ' ';
    line->length = n;
    return JWYQP_OK;
}

JWY_API uint32_t jwyqpclf(JWYQP_handle_t member)
{
    if (!member || member->kind != JWYQP_object::MEMBER)
        return JWYQP_BadHandle;
    fclose(member->file);
    delete member;
    return JWYQP_OK;
}

JWY_API uint32_t jwyqpcld(JWYQP_handle_t lib)
{
    if (!lib || lib->kind != JWYQP_object::LIBRARY)
        return JWYQP_BadHandle;
    for (auto *e : lib->entries)
        delete e;
    delete lib;
    return JWYQP_OK;
}
