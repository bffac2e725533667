// Read side of the registry stand-in: opening keys of the tree under the
// registry root, reading and enumerating their values and subkeys. A key is
// a directory whose name is the lower-case key name; its values are the
// typed lines of its file "values". Reading takes the file as it is at the
// time of the call (the write side replaces it by an atomic rename).
#include "registry.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <vector>

namespace registry {

struct key {
    std::string dir;
};

namespace {

const char *const hive_dirs[] = {"hkey_local_machine", "hkey_current_user", "hkey_users", "hkey_classes_root"};

std::string lower(std::string s)
{
    for (char &c : s)
        c = (char)tolower((unsigned char)c);
    return s;
}

bool is_dir(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends a relative key path ('\' or '/' separated) to a key directory;
// "." and ".." components are refused so that a path stays inside the tree.
bool descend(std::string &dir, const char *path)
{
    std::string part;
    for (const char *p = path;; ++p) {
        if (*p == '\\' || *p == '/' || *p == 0) {
            if (!part.empty()) {
                if (part == "." || part == "..")
                    return false;
                dir += '/';
                dir += lower(part);
                part.clear();
            }
            if (*p == 0)
                break;
        } else {
            part += *p;
        }
    }
    return true;
}

struct value {
    std::string name;
    uint32_t type;
    std::string data;   // decoded bytes
};

uint32_t type_of(const std::string &t)
{
    static const struct { const char *name; uint32_t type; } types[] = {
        {"sz", sz}, {"expand_sz", expand_sz}, {"multi_sz", multi_sz},
        {"dword", dword}, {"qword", qword}, {"binary", binary}};
    for (const auto &e : types)
        if (t == e.name)
            return e.type;
    return none;
}

std::string unescape(const std::string &s)
{
    std::string r;
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char n = s[++i];
            r += n == 'n' ? '\n' : n == '0' ? '\0' : n;
        } else {
            r += s[i];
        }
    }
    return r;
}

bool decode(value &v, const std::string &text)
{
    switch (v.type) {
    case sz:
    case expand_sz:
        v.data = unescape(text);
        v.data += '\0';
        return true;
    case multi_sz:
        v.data = unescape(text);
        v.data += '\0';
        v.data += '\0';
        return true;
    case dword:
    case qword: {
        char *end = nullptr;
        errno = 0;
        unsigned long long n = strtoull(text.c_str(), &end, 10);
        if (errno || !end || *end)
            return false;
        size_t w = v.type == dword ? 4 : 8;
        v.data.assign(reinterpret_cast<const char *>(&n), w);   // little-endian, as the original
        return true;
    }
    case binary:
        if (text.size() % 2)
            return false;
        for (size_t i = 0; i < text.size(); i += 2) {
            char hex[3] = {text[i], text[i + 1], 0};
            char *end = nullptr;
            long b = strtol(hex, &end, 16);
            if (!end || *end)
                return false;
            v.data += (char)b;
        }
        return true;
    }
    return false;
}

// Lines that do not parse are skipped.
std::vector<value> load(const key *k)
{
    std::vector<value> out;
    std::ifstream in(k->dir + "/values");
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        size_t eq = line.find('=', colon + 1);
        if (eq == std::string::npos)
            continue;
        value v;
        v.type = type_of(line.substr(0, colon));
        v.name = line.substr(colon + 1, eq - colon - 1);
        if (v.type == none || !decode(v, line.substr(eq + 1)))
            continue;
        out.push_back(std::move(v));
    }
    return out;
}

} // namespace

int open_key(const std::string &root, hive h, const char *path, uint32_t, key **out)
{
    if (!out || !path || h > classes_root)
        return EINVAL;
    *out = nullptr;
    std::string dir = root + "/" + hive_dirs[h];
    if (!descend(dir, path))
        return EINVAL;
    if (!is_dir(dir))
        return ENOENT;
    *out = new key{dir};
    return 0;
}

int open_subkey(key *parent, const char *path, uint32_t, key **out)
{
    if (!parent || !out || !path)
        return EINVAL;
    *out = nullptr;
    std::string dir = parent->dir;
    if (!descend(dir, path))
        return EINVAL;
    if (!is_dir(dir))
        return ENOENT;
    *out = new key{dir};
    return 0;
}

int query_value(key *k, const char *name, uint32_t *type, void *data, uint32_t *size)
{
    if (!k || !name)
        return EINVAL;
    for (const value &v : load(k)) {
        if (strcasecmp(v.name.c_str(), name) != 0)
            continue;
        if (type)
            *type = v.type;
        if (!size)
            return 0;
        uint32_t need = (uint32_t)v.data.size();
        if (!data || *size < need) {
            *size = need;
            return data ? ERANGE : 0;
        }
        memcpy(data, v.data.data(), need);
        *size = need;
        return 0;
    }
    return ENOENT;
}

int enum_value(key *k, uint32_t index, std::string *name, uint32_t *type)
{
    if (!k)
        return EINVAL;
    std::vector<value> vs = load(k);
    if (index >= vs.size())
        return ENOENT;
    if (name)
        *name = vs[index].name;
    if (type)
        *type = vs[index].type;
    return 0;
}

int enum_key(key *k, uint32_t index, std::string *name)
{
    if (!k)
        return EINVAL;
    std::vector<std::string> names;
    if (DIR *d = opendir(k->dir.c_str())) {
        while (dirent *e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != ".." && is_dir(k->dir + "/" + n))
                names.push_back(n);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    if (index >= names.size())
        return ENOENT;
    if (name)
        *name = names[index];
    return 0;
}

void close_key(key *k) { delete k; }

std::string key_directory(const key *k) { return k ? k->dir : std::string(); }

} // namespace registry
