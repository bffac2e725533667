// Handle aliases of the remote service, bound to their kind, their path and
// the host of the caller that created them.
#include "ncsrv.h"

#include <mutex>
#include <random>
#include <unordered_map>

namespace ncsrv {

namespace {

struct Entry {
    AliasKind kind;
    JMB_Handle object;
    std::string host;
    uint32_t path;
};

struct Table {
    std::mutex lock;
    std::unordered_map<uint32_t, Entry> entries;
    std::mt19937 random{std::random_device{}()};
};

Table &table()
{
    static Table t;
    return t;
}

// Bounds what a peer can make us hold.
constexpr size_t ALIAS_LIMIT = 1u << 20;

} // namespace

uint32_t MakeAlias(AliasKind kind, const JMB_Handle &object, const std::string &host, uint32_t path,
                   uint32_t *alias)
{
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    if (t.entries.size() >= ALIAS_LIMIT)
        return 1000;
    uint32_t a;
    do {
        a = t.random();
    } while (a == 0 || a == 0xFFFFFFFFu || t.entries.count(a));
    t.entries.emplace(a, Entry{kind, object, host, kind == ALIAS_PATH ? a : path});
    *alias = a;
    return 0;
}

uint32_t ResolveAlias(uint32_t alias, AliasKind kind, const std::string &host, JMB_Handle *object, uint32_t *path)
{
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    auto it = t.entries.find(alias);
    if (it == t.entries.end() || it->second.kind != kind || it->second.host != host)
        return 2;
    *object = it->second.object;
    if (path)
        *path = it->second.path;
    return 0;
}

uint32_t ReleaseAlias(uint32_t alias)
{
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    return t.entries.erase(alias) ? 0 : 2;
}

void ReleasePathAliases(uint32_t path)
{
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    for (auto it = t.entries.begin(); it != t.entries.end();)
        it = it->second.path == path ? t.entries.erase(it) : std::next(it);
}

uint32_t LiveAliases()
{
    Table &t = table();
    std::lock_guard<std::mutex> g(t.lock);
    return (uint32_t)t.entries.size();
}

} // namespace ncsrv
