// Keyed files over SQLite: one database file per keyed file, a WITHOUT ROWID
// table "records" whose key column holds the order-preserving encoding of
// the record's key, WAL mode, one transaction per write.
//
// Every open of one name in the process shares one store (connection and
// held-record table). Browses read ahead a few records at a time and
// re-position after the last key returned, so that no read transaction
// stays open between calls; a write by the process bumps the store's change
// count, which makes an open browse re-read from its position, so it sees
// the process's own inserts, rewrites and deletes.
#include "key1.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <string_view>
#include <vector>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unordered_map>

#include "jwyerr.h"
#include "jwyhome.h"
#include "key1_def.h"
#include "ras1.h"

RAS1_UNIT("KEY1", "1.1");

namespace key1 {

namespace {

constexpr size_t first_batch = 32, last_batch = 1024;
constexpr int busy_ms = 10000;
// A second holder of a record waits at most this long.
constexpr auto hold_wait = std::chrono::seconds(60);

enum class kind { file, browse, held };

struct store;
struct file_obj;
struct browse_obj;
struct held_obj;

// Every handle's object: the vector first (callers reach the routines
// through it), then our own fields.
struct object : KEY1_object {
    kind k;
    uint32_t token = 0;
};

struct store {
    std::string name;
    std::string path;
    definition def;
    sqlite3 *db = nullptr;
    std::mutex db_mu;                      // the connection and its statements
    sqlite3_stmt *st_exact = nullptr, *st_ge = nullptr, *st_gt = nullptr, *st_insert = nullptr,
                 *st_update = nullptr, *st_delete = nullptr, *st_count = nullptr;
    std::mutex cap_mu;                     // a capacity check with its insert
    int64_t count = -1;                    // records, when known (under cap_mu)
    uint64_t changes = 0;                  // bumped by every write of the process (under g_mu)
    int users = 0;                         // open file objects (under g_mu)
    std::set<std::string> held;            // keys held by the process (under g_mu)
};

struct file_obj : object {
    store *s = nullptr;
    bool writable = false;
    uint32_t reason = 0;
    std::set<browse_obj *> browses;
    std::set<held_obj *> helds;
};

// Rows read ahead, in one buffer.
struct rows {
    struct at {
        size_t k, kl, r, rl;
    };
    std::string data;
    std::vector<at> index;
    size_t pos = 0;
    bool empty() const { return pos >= index.size(); }
    std::string_view key(size_t i) const { return std::string_view(data).substr(index[i].k, index[i].kl); }
    std::string_view record(size_t i) const { return std::string_view(data).substr(index[i].r, index[i].rl); }
    void add(const void *k, size_t kl, const void *r, size_t rl, size_t expected)
    {
        if (index.empty()) {
            index.reserve(expected);
            data.reserve(expected * (kl + rl + 16));
        }
        at a{data.size(), kl, data.size() + kl, rl};
        data.append(static_cast<const char *>(k), kl);
        data.append(static_cast<const char *>(r), rl);
        index.push_back(a);
    }
    void clear()
    {
        data.clear();
        index.clear();
        pos = 0;
    }
};

struct browse_obj : object {
    file_obj *f = nullptr;
    std::string start;                     // encoded start key
    std::string last;                      // last key returned (up to date when ahead is refetched)
    bool returned = false;                 // a record was returned
    rows ahead;
    uint64_t ahead_changes = 0;
    size_t batch = first_batch;            // grows while the browse goes on
    bool update = false;                   // an update browse: each record read is held
    bool positioned = false;               // a positioned browse: each record read has a position
    held_obj *current = nullptr;           // the hold of the last record read
};

struct held_obj : object {
    file_obj *f = nullptr;
    browse_obj *b = nullptr;               // the browse that read it, if any
    std::string key;
};

std::mutex g_mu;                           // registry, stores, holds, browse links
std::condition_variable g_held_cv;
std::unordered_map<const void *, object *> g_objects;
std::map<std::string, store *> g_stores;
std::map<std::string, definition> g_defs;
bool g_defs_loaded = false;
uint32_t g_token = 0;

extern const KEY1_vector_t g_vector;

uint32_t next_token()
{
    g_token = (g_token + 1) & 0xFFFF;
    if (g_token == 0)
        g_token = 1;
    return g_token;
}

// Bumped whenever an object goes (under g_mu): the object a thread checked
// last is still there while it stands.
uint64_t g_forgotten = 0;
thread_local const void *t_checked = nullptr;
thread_local uint64_t t_checked_at = 0;

// The object of a handle, when it lives, is of the kind and has the token.
// Under g_mu.
template <typename T> T *checked(uint32_t token, KEY1_object_t *o, kind k)
{
    object *ob;
    if (o && o == t_checked && t_checked_at == g_forgotten)
        ob = static_cast<object *>(o);
    else {
        auto it = g_objects.find(o);
        if (it == g_objects.end())
            return nullptr;
        ob = it->second;
        t_checked = o;
        t_checked_at = g_forgotten;
    }
    if (ob->k != k || ob->token != (token & 0xFFFF))
        return nullptr;
    return static_cast<T *>(ob);
}

template <typename T> T *make(kind k)
{
    T *o = new T();
    o->vector = &g_vector;
    o->k = k;
    o->token = next_token();
    g_objects[o] = o;
    return o;
}

void forget(object *o)
{
    g_objects.erase(o);
    g_forgotten++;
}

// --- definitions ---------------------------------------------------------------

void load_definitions()
{
    RAS1_ENTRY();
    g_defs.clear();
    char path[1024];
    if (!jwyhome("etc/keyfiles.def", path, sizeof path))
        return;
    std::ifstream in(path);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        n++;
        std::string name, error;
        definition d;
        if (parse_line(line, &name, &d, &error))
            g_defs[name] = d;
        else if (!error.empty())
            jwytrerr(RAS1__scope.epb(), __LINE__, "%s line %d skipped: %s", path, n, error.c_str());
    }
}

definition definition_of(const std::string &name)
{
    if (!g_defs_loaded) {
        load_definitions();
        g_defs_loaded = true;
    }
    auto it = g_defs.find(name);
    return it == g_defs.end() ? definition() : it->second;
}

// --- the store ---------------------------------------------------------------------

void finalize(store *s)
{
    for (sqlite3_stmt *st : {s->st_exact, s->st_ge, s->st_gt, s->st_insert, s->st_update, s->st_delete, s->st_count})
        sqlite3_finalize(st);
    if (s->db)
        sqlite3_close_v2(s->db);
    s->db = nullptr;
}

bool prepare(sqlite3 *db, const char *sql, sqlite3_stmt **st)
{
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, st, nullptr) == SQLITE_OK;
}

uint32_t open_store(const std::string &name, store **out, uint32_t *reason)
{
    RAS1_ENTRY();
    char dir[1024];
    if (!jwyhomedir("JWY_DATA_DIR", "data", 0750, dir, sizeof dir)) {
        *reason = KEY1_RsnOpen;
        return KEY1_Error;
    }
    auto s = std::make_unique<store>();
    s->name = name;
    s->path = std::string(dir) + "/" + name + ".db";
    s->def = definition_of(name);
    int rc = sqlite3_open_v2(s->path.c_str(), &s->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_busy_timeout(s->db, busy_ms);
        std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=";
        setup += s->def.full_sync ? "FULL" : "NORMAL";
        setup += "; CREATE TABLE IF NOT EXISTS records(k BLOB PRIMARY KEY, r BLOB NOT NULL) WITHOUT ROWID;";
        rc = sqlite3_exec(s->db, setup.c_str(), nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK || !prepare(s->db, "SELECT r FROM records WHERE k=?1", &s->st_exact) ||
        !prepare(s->db, "SELECT k, r FROM records WHERE k>=?1 ORDER BY k LIMIT ?2", &s->st_ge) ||
        !prepare(s->db, "SELECT k, r FROM records WHERE k>?1 ORDER BY k LIMIT ?2", &s->st_gt) ||
        !prepare(s->db, "INSERT INTO records(k, r) VALUES(?1, ?2)", &s->st_insert) ||
        !prepare(s->db, "UPDATE records SET r=?2 WHERE k=?1", &s->st_update) ||
        !prepare(s->db, "DELETE FROM records WHERE k=?1", &s->st_delete) ||
        !prepare(s->db, "SELECT count(*) FROM records", &s->st_count)) {
        jwytrerr(RAS1__scope.epb(), __LINE__, "Keyed file %s (%s) cannot be opened: %s", name.c_str(),
                 s->path.c_str(), s->db ? sqlite3_errmsg(s->db) : "no memory");
        finalize(s.get());
        *reason = rc == SQLITE_BUSY ? KEY1_RsnBusy : KEY1_RsnOpen;
        return KEY1_Error;
    }
    RAS1_PRINTF(RAS1_STATE, "Keyed file %s opened: %s, key %u, records up to %u, %s sync\n", name.c_str(),
                s->path.c_str(), s->def.key_length, s->def.max_record, s->def.full_sync ? "full" : "normal");
    *out = s.release();
    return KEY1_OK;
}

uint32_t io_reason(int rc)
{
    return (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) ? KEY1_RsnBusy : KEY1_RsnIO;
}

void put_blob(sqlite3_stmt *st, int i, const std::string &v)
{
    sqlite3_bind_blob(st, i, v.data(), int(v.size()), SQLITE_STATIC);
}

// Reads up to n rows after (or from) a key. 0; or an SQLite code.
int fetch(store *s, const std::string &key, bool inclusive, size_t n, rows *out)
{
    out->clear();
    std::lock_guard<std::mutex> lk(s->db_mu);
    sqlite3_stmt *st = inclusive ? s->st_ge : s->st_gt;
    put_blob(st, 1, key);
    sqlite3_bind_int64(st, 2, int64_t(n));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        out->add(sqlite3_column_blob(st, 0), size_t(sqlite3_column_bytes(st, 0)), sqlite3_column_blob(st, 1),
                 size_t(sqlite3_column_bytes(st, 1)), n);
    sqlite3_reset(st);
    return rc == SQLITE_DONE ? 0 : rc;
}

// The record stored under an exact key, into record, or straight into a
// caller's buffer (cut at its size; *length the whole length). 0 found,
// SQLITE_NOTFOUND absent, else an SQLite code. Statements keep their
// bindings between calls: every call binds afresh before it steps.
int fetch_exact(store *s, const std::string &key, std::string *record, void *buffer = nullptr, uint32_t size = 0,
                uint32_t *length = nullptr)
{
    std::lock_guard<std::mutex> lk(s->db_mu);
    put_blob(s->st_exact, 1, key);
    int rc = sqlite3_step(s->st_exact);
    if (rc == SQLITE_ROW) {
        auto *data = static_cast<const char *>(sqlite3_column_blob(s->st_exact, 0));
        size_t n = size_t(sqlite3_column_bytes(s->st_exact, 0));
        if (record)
            record->assign(data, n);
        else {
            if (buffer && size)
                memcpy(buffer, data, std::min<size_t>(size, n));
            if (length)
                *length = uint32_t(n);
        }
    }
    sqlite3_reset(s->st_exact);
    return rc == SQLITE_ROW ? 0 : rc == SQLITE_DONE ? SQLITE_NOTFOUND : rc;
}

// One write statement in its own transaction; the number of rows changed or -code.
int64_t write(store *s, sqlite3_stmt *st, const std::string &key, const void *record, size_t length, bool with_record)
{
    std::lock_guard<std::mutex> lk(s->db_mu);
    put_blob(st, 1, key);
    if (with_record)
        sqlite3_bind_blob(st, 2, record ? record : "", int(length), SQLITE_STATIC);
    int rc = sqlite3_step(st);
    int64_t n = rc == SQLITE_DONE ? sqlite3_changes64(s->db) : -int64_t(sqlite3_extended_errcode(s->db));
    sqlite3_reset(st);
    return n;
}

int64_t count_records(store *s)
{
    std::lock_guard<std::mutex> lk(s->db_mu);
    int64_t n = -1;
    if (sqlite3_step(s->st_count) == SQLITE_ROW)
        n = sqlite3_column_int64(s->st_count, 0);
    sqlite3_reset(s->st_count);
    return n;
}

uint32_t give(std::string_view record, void *buffer, uint32_t size, uint32_t *length)
{
    if (buffer && size)
        memcpy(buffer, record.data(), std::min<size_t>(size, record.size()));
    if (length)
        *length = uint32_t(record.size());
    return KEY1_OK;
}

void bump(store *s)
{
    std::lock_guard<std::mutex> lk(g_mu);
    s->changes++;
}

// --- holds (under g_mu) ----------------------------------------------------------------

// Waits until the key is free in the store and takes it. false when the wait ran out.
bool take_hold(std::unique_lock<std::mutex> &lk, store *s, const std::string &key)
{
    auto until = std::chrono::steady_clock::now() + hold_wait;
    while (s->held.count(key))
        if (g_held_cv.wait_until(lk, until) == std::cv_status::timeout && s->held.count(key))
            return false;
    s->held.insert(key);
    return true;
}

// Gives up a hold taken for a handle that went meanwhile (its file was
// closed by another thread); the store may have gone with it. Under g_mu.
void drop_hold(store *s, const std::string &key)
{
    for (auto &[n, live] : g_stores)
        if (live == s) {
            s->held.erase(key);
            g_held_cv.notify_all();
        }
}

void end_hold(held_obj *h)
{
    h->f->s->held.erase(h->key);
    h->f->helds.erase(h);
    if (h->b && h->b->current == h)
        h->b->current = nullptr;
    forget(h);
    delete h;
    g_held_cv.notify_all();
}

void end_browse(browse_obj *b)
{
    if (b->current)
        end_hold(b->current);
    b->f->browses.erase(b);
    forget(b);
    delete b;
}

// --- the operations -----------------------------------------------------------------------

bool plain_name(const char *name, uint32_t length, std::string *out)
{
    if (!name)
        return false;
    std::string n(name, strnlen(name, length));
    while (!n.empty() && n.back() == ' ')
        n.pop_back();
    if (n.empty() || n.size() > 8 || n.find('/') != std::string::npos || n.find('\\') != std::string::npos ||
        n.find("..") != std::string::npos || n == ".")
        return false;
    for (char c : n)
        if ((unsigned char)c < 0x21 || c == 0x7F)
            return false;
    *out = n;
    return true;
}

uint32_t key_check(const definition &def, uint32_t keylen)
{
    if (keylen == 0)
        return KEY1_BadParm;
    return keylen > def.key_length ? KEY1_KeyTooLong : KEY1_OK;
}

uint32_t fail(file_obj *f, uint32_t status, uint32_t reason)
{
    std::lock_guard<std::mutex> lk(g_mu);
    if (g_objects.count(f))
        f->reason = reason;
    return status;
}

uint32_t open_file(const char *name, uint32_t namelen, uint32_t mode, KEY1_handle_t *file, uint32_t *reason)
{
    RAS1_ENTRY();
    uint32_t dummy;
    if (!reason)
        reason = &dummy;
    *reason = KEY1_RsnNone;
    if (!file)
        RAS1_RETURN(KEY1_BadParm);
    *file = KEY1_handle_t{0, nullptr};
    std::string n;
    if (!plain_name(name, namelen, &n)) {
        *reason = KEY1_RsnBadName;
        RAS1_RETURN(KEY1_BadParm);
    }
    std::unique_lock<std::mutex> lk(g_mu);
    store *s = nullptr;
    auto it = g_stores.find(n);
    if (it != g_stores.end())
        s = it->second;
    else {
        uint32_t rc = open_store(n, &s, reason);
        if (rc != KEY1_OK)
            RAS1_RETURN(rc);
        g_stores[n] = s;
    }
    s->users++;
    file_obj *f = make<file_obj>(kind::file);
    f->s = s;
    f->writable = mode != 0;
    *file = KEY1_handle_t{f->token, f};
    RAS1_RETURN(KEY1_OK);
}

uint32_t close_file(uint32_t token, KEY1_object_t *o, uint32_t *reason)
{
    RAS1_ENTRY();
    if (reason)
        *reason = 0;
    std::unique_lock<std::mutex> lk(g_mu);
    file_obj *f = checked<file_obj>(token, o, kind::file);
    if (!f)
        RAS1_RETURN(KEY1_BadHandle);
    while (!f->browses.empty())
        end_browse(*f->browses.begin());
    while (!f->helds.empty())
        end_hold(*f->helds.begin());
    store *s = f->s;
    forget(f);
    delete f;
    if (--s->users == 0) {
        g_stores.erase(s->name);
        lk.unlock();
        finalize(s);
        delete s;
    }
    RAS1_RETURN(KEY1_OK);
}

uint32_t query_reason(uint32_t token, KEY1_object_t *o, uint32_t *reason)
{
    std::lock_guard<std::mutex> lk(g_mu);
    file_obj *f = checked<file_obj>(token, o, kind::file);
    if (!f)
        return KEY1_BadHandle;
    if (reason)
        *reason = f->reason;
    return KEY1_OK;
}

uint32_t read_by_key(uint32_t token, KEY1_object_t *o, const void *key, uint32_t keylen, void *buffer,
                     uint32_t size, uint32_t *length, KEY1_handle_t *held)
{
    if (length)
        *length = 0;
    if (held)
        *held = KEY1_handle_t{0, nullptr};
    store *s;
    file_obj *f;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        f = checked<file_obj>(token, o, kind::file);
        if (!f)
            return KEY1_BadHandle;
        s = f->s;
    }
    if (!key)
        return KEY1_BadParm;
    if (uint32_t rc = key_check(s->def, keylen))
        return rc;
    std::string k = encode_key(s->def, key, keylen, false);
    bool generic = !s->def.segments.empty() && keylen < s->def.key_length;
    if (!generic && !held) {
        // A plain read by the whole key: straight into the caller's buffer.
        int rc = fetch_exact(s, k, nullptr, buffer, size, length);
        if (rc == SQLITE_NOTFOUND)
            return KEY1_NotThere;
        return rc == 0 ? KEY1_OK : fail(f, KEY1_Error, io_reason(rc));
    }
    for (;;) {
        std::string record, found = k;
        int rc;
        if (!generic)
            rc = fetch_exact(s, k, &record);
        else {
            rows one;
            rc = fetch(s, k, true, 1, &one);
            if (rc == 0 && (one.empty() || one.key(0).substr(0, k.size()) != k))
                rc = SQLITE_NOTFOUND;
            else if (rc == 0) {
                record = one.record(0);
                found = one.key(0);
            }
        }
        if (rc == SQLITE_NOTFOUND)
            return KEY1_NotThere;
        if (rc != 0)
            return fail(f, KEY1_Error, io_reason(rc));
        if (!held)
            return give(record, buffer, size, length);
        // Hold it, then read it again: it may have changed while we waited.
        std::unique_lock<std::mutex> lk(g_mu);
        if (!checked<file_obj>(token, o, kind::file))
            return KEY1_BadHandle;
        if (!take_hold(lk, s, found)) {
            f->reason = KEY1_RsnBusy;
            return KEY1_Error;
        }
        lk.unlock();
        std::string again;
        rc = fetch_exact(s, found, &again);
        lk.lock();
        if (!checked<file_obj>(token, o, kind::file)) {
            drop_hold(s, found);
            return KEY1_BadHandle;
        }
        if (rc != 0) {
            s->held.erase(found);
            g_held_cv.notify_all();
            if (rc == SQLITE_NOTFOUND && generic)
                continue;       // gone meanwhile: the next one that matches
            if (rc == SQLITE_NOTFOUND)
                return KEY1_NotThere;
            f->reason = io_reason(rc);
            return KEY1_Error;
        }
        held_obj *h = make<held_obj>(kind::held);
        h->f = f;
        h->key = found;
        f->helds.insert(h);
        *held = KEY1_handle_t{h->token, h};
        return give(again, buffer, size, length);
    }
}

uint32_t start(uint32_t token, KEY1_object_t *o, const void *key, uint32_t keylen, KEY1_handle_t *browse,
               bool update, bool positioned)
{
    RAS1_ENTRY();
    if (browse)
        *browse = KEY1_handle_t{0, nullptr};
    store *s;
    file_obj *f;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        f = checked<file_obj>(token, o, kind::file);
        if (!f)
            RAS1_RETURN(KEY1_BadHandle);
        s = f->s;
    }
    if (!browse || (!key && keylen))
        RAS1_RETURN(KEY1_BadParm);
    if (keylen > s->def.key_length)
        RAS1_RETURN(KEY1_KeyTooLong);
    if (update && !f->writable)
        RAS1_RETURN(KEY1_ReadOnly);
    std::string k = keylen ? encode_key(s->def, key, keylen, false) : std::string();
    rows ahead;
    uint64_t seen;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        seen = s->changes;
    }
    int rc = fetch(s, k, true, first_batch, &ahead);
    if (rc != 0)
        RAS1_RETURN(fail(f, KEY1_Error, io_reason(rc)));
    if (ahead.empty())
        RAS1_RETURN(KEY1_NotThere);
    std::lock_guard<std::mutex> lk(g_mu);
    if (!checked<file_obj>(token, o, kind::file))
        RAS1_RETURN(KEY1_BadHandle);
    browse_obj *b = make<browse_obj>(kind::browse);
    b->f = f;
    b->start = k;
    b->ahead = std::move(ahead);
    b->ahead_changes = seen;
    b->update = update;
    b->positioned = positioned;
    f->browses.insert(b);
    *browse = KEY1_handle_t{b->token, b};
    RAS1_RETURN(KEY1_OK);
}

uint32_t next(uint32_t token, KEY1_object_t *o, void *buffer, uint32_t size, uint32_t *length,
              KEY1_handle_t *held, bool hold)
{
    if (length)
        *length = 0;
    if (held)
        *held = KEY1_handle_t{0, nullptr};
    std::unique_lock<std::mutex> lk(g_mu);
    browse_obj *b = checked<browse_obj>(token, o, kind::browse);
    if (!b)
        return KEY1_BadHandle;
    if (hold != (b->update || b->positioned))
        return KEY1_BadHandle;
    store *s = b->f->s;
    file_obj *f = b->f;
    // The previous record's hold ends with the next read.
    if (b->current)
        end_hold(b->current);
    for (;;) {
        if (b->ahead.empty() || b->ahead_changes != s->changes) {
            if (b->ahead.pos > 0)
                b->last.assign(b->ahead.key(b->ahead.pos - 1));
            std::string from = b->returned ? b->last : b->start;
            bool inclusive = !b->returned;
            uint64_t seen = s->changes;
            size_t n = b->batch;
            b->batch = std::min(b->batch * 2, last_batch);
            lk.unlock();
            rows fresh;
            int rc = fetch(s, from, inclusive, n, &fresh);
            lk.lock();
            if (!checked<browse_obj>(token, o, kind::browse))
                return KEY1_BadHandle;
            if (rc != 0) {
                f->reason = io_reason(rc);
                return KEY1_Error;
            }
            b->ahead = std::move(fresh);
            b->ahead_changes = seen;
            if (b->ahead.empty())
                return KEY1_NotThere;
            continue;    // the store may have changed again while we read
        }
        size_t at = b->ahead.pos++;
        b->returned = true;
        if (!hold)
            return give(b->ahead.record(at), buffer, size, length);
        b->last.assign(b->ahead.key(at));
        struct {
            std::string key, record;
        } r{b->last, std::string(b->ahead.record(at))};
        if (s->held.count(r.key)) {
            // Held elsewhere: wait, then read from just before it again.
            if (!take_hold(lk, s, r.key)) {
                f->reason = KEY1_RsnBusy;
                return KEY1_Error;
            }
            if (!checked<browse_obj>(token, o, kind::browse)) {
                drop_hold(s, r.key);
                return KEY1_BadHandle;
            }
            lk.unlock();
            std::string again;
            int rc = fetch_exact(s, r.key, &again);
            lk.lock();
            if (!checked<browse_obj>(token, o, kind::browse)) {
                drop_hold(s, r.key);
                return KEY1_BadHandle;
            }
            if (rc != 0) {
                s->held.erase(r.key);
                g_held_cv.notify_all();
                if (rc == SQLITE_NOTFOUND)
                    continue;
                f->reason = io_reason(rc);
                return KEY1_Error;
            }
            r.record = std::move(again);
        } else
            s->held.insert(r.key);
        held_obj *h = make<held_obj>(kind::held);
        h->f = f;
        h->b = b;
        h->key = r.key;
        f->helds.insert(h);
        b->current = h;
        *held = KEY1_handle_t{h->token, h};
        return give(r.record, buffer, size, length);
    }
}

uint32_t finish(uint32_t token, KEY1_object_t *o, uint32_t *reason)
{
    if (reason)
        *reason = 0;
    std::lock_guard<std::mutex> lk(g_mu);
    browse_obj *b = checked<browse_obj>(token, o, kind::browse);
    if (!b)
        return KEY1_BadHandle;
    end_browse(b);
    return KEY1_OK;
}

uint32_t add(uint32_t token, KEY1_object_t *o, const void *key, uint32_t keylen, const void *record,
             uint32_t length)
{
    RAS1_ENTRY();
    store *s;
    file_obj *f;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        f = checked<file_obj>(token, o, kind::file);
        if (!f)
            return KEY1_BadHandle;
        s = f->s;
    }
    if (!f->writable)
        return KEY1_ReadOnly;
    if (!key || (!record && length))
        return KEY1_BadParm;
    if (uint32_t rc = key_check(s->def, keylen))
        return rc;
    if (length > s->def.max_record)
        return KEY1_TooLong;
    // The capacity check and the insert go together, so that concurrent adds
    // cannot overshoot it.
    std::unique_lock<std::mutex> cap;
    if (s->def.capacity) {
        cap = std::unique_lock<std::mutex>(s->cap_mu);
        if (s->count < 0 || uint64_t(s->count) >= s->def.capacity)
            s->count = count_records(s);
        if (s->count >= 0 && uint64_t(s->count) >= s->def.capacity)
            return fail(f, KEY1_Error, KEY1_RsnFull);
    }
    std::string k = encode_key(s->def, key, keylen, true);
    int64_t n = write(s, s->st_insert, k, record, length, true);
    if (n < 0) {
        int rc = int(-n);
        if ((rc & 0xFF) == SQLITE_CONSTRAINT)
            return fail(f, KEY1_Duplicate, KEY1_RsnNone);
        jwytrerr(RAS1__scope.epb(), __LINE__, "Keyed file %s: add failed: %s", s->name.c_str(), sqlite3_errstr(rc));
        return fail(f, KEY1_Error, io_reason(rc & 0xFF));
    }
    if (s->def.capacity && s->count >= 0)
        s->count++;
    bump(s);
    return KEY1_OK;
}

uint32_t replace_all(uint32_t token, KEY1_object_t *o, const KEY1_record_t *records, uint32_t count)
{
    RAS1_ENTRY();
    store *s;
    file_obj *f;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        f = checked<file_obj>(token, o, kind::file);
        if (!f)
            RAS1_RETURN(KEY1_BadHandle);
        s = f->s;
    }
    if (!f->writable)
        RAS1_RETURN(KEY1_ReadOnly);
    if (count && !records)
        RAS1_RETURN(KEY1_BadParm);
    for (uint32_t i = 0; i < count; i++) {
        const KEY1_record_t &r = records[i];
        if (!r.key || (!r.data && r.length))
            RAS1_RETURN(KEY1_BadParm);
        if (uint32_t rc = key_check(s->def, r.keylen))
            RAS1_RETURN(rc);
        if (r.length > s->def.max_record)
            RAS1_RETURN(KEY1_TooLong);
    }
    if (s->def.capacity && count > s->def.capacity)
        RAS1_RETURN(fail(f, KEY1_Error, KEY1_RsnFull));
    std::unique_lock<std::mutex> cap(s->cap_mu);
    uint32_t status = KEY1_OK, reason = KEY1_RsnNone;
    {
        std::lock_guard<std::mutex> lk(s->db_mu);
        int rc = sqlite3_exec(s->db, "BEGIN IMMEDIATE; DELETE FROM records;", nullptr, nullptr, nullptr);
        for (uint32_t i = 0; rc == SQLITE_OK && i < count; i++) {
            std::string k = encode_key(s->def, records[i].key, records[i].keylen, true);
            sqlite3_bind_blob(s->st_insert, 1, k.data(), int(k.size()), SQLITE_STATIC);
            sqlite3_bind_blob(s->st_insert, 2, records[i].data ? records[i].data : "", int(records[i].length),
                              SQLITE_STATIC);
            int step = sqlite3_step(s->st_insert);
            int ext = sqlite3_extended_errcode(s->db);
            sqlite3_reset(s->st_insert);
            sqlite3_clear_bindings(s->st_insert);
            if (step != SQLITE_DONE) {
                rc = step;
                if ((ext & 0xFF) == SQLITE_CONSTRAINT)
                    status = KEY1_Duplicate;
            }
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(s->db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_exec(s->db, "ROLLBACK", nullptr, nullptr, nullptr);
            if (status == KEY1_OK) {
                status = KEY1_Error;
                reason = io_reason(rc);
                jwytrerr(RAS1__scope.epb(), __LINE__, "Keyed file %s: replace failed: %s", s->name.c_str(),
                         sqlite3_errmsg(s->db));
            }
        }
    }
    if (status != KEY1_OK)
        RAS1_RETURN(fail(f, status, reason));
    s->count = count;
    cap.unlock();
    bump(s);
    RAS1_RETURN(KEY1_OK);
}

// Rewrite (record given) or delete (none) a held record; the hold ends on success.
uint32_t change_held(uint32_t token, KEY1_object_t *o, const void *record, uint32_t length, bool erase)
{
    store *s;
    file_obj *f;
    std::string key;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        held_obj *h = checked<held_obj>(token, o, kind::held);
        if (!h)
            return KEY1_BadHandle;
        f = h->f;
        s = f->s;
        key = h->key;
    }
    if (!f->writable)
        return KEY1_ReadOnly;
    std::string r;
    if (!erase) {
        if (!record && length)
            return KEY1_BadParm;
        if (length > s->def.max_record)
            return KEY1_TooLong;
        r.assign(static_cast<const char *>(record), length);
    }
    int64_t n = write(s, erase ? s->st_delete : s->st_update, key, r.data(), r.size(), !erase);
    if (n < 0)
        return fail(f, KEY1_Error, io_reason(int(-n) & 0xFF));
    if (erase && n > 0 && s->def.capacity) {
        std::lock_guard<std::mutex> cap(s->cap_mu);
        if (s->count > 0)
            s->count--;
    }
    std::lock_guard<std::mutex> lk(g_mu);
    s->changes++;
    if (held_obj *h = checked<held_obj>(token, o, kind::held))
        end_hold(h);
    return n == 0 ? KEY1_NotThere : KEY1_OK;
}

uint32_t release_held(uint32_t token, KEY1_object_t *o)
{
    std::lock_guard<std::mutex> lk(g_mu);
    held_obj *h = checked<held_obj>(token, o, kind::held);
    if (!h)
        return KEY1_BadHandle;
    end_hold(h);
    return KEY1_OK;
}

// --- the handle vector ------------------------------------------------------------------

uint32_t v_read(uint32_t t, KEY1_object_t *f, const void *k, uint32_t kl, void *b, uint32_t sz, uint32_t *len)
{
    return read_by_key(t, f, k, kl, b, sz, len, nullptr);
}
uint32_t v_start(uint32_t t, KEY1_object_t *f, const void *k, uint32_t kl, KEY1_handle_t *b)
{
    return start(t, f, k, kl, b, false, false);
}
uint32_t v_start_pos(uint32_t t, KEY1_object_t *f, const void *k, uint32_t kl, KEY1_handle_t *b)
{
    return start(t, f, k, kl, b, false, true);
}
uint32_t v_next(uint32_t t, KEY1_object_t *b, uint32_t, void *buf, uint32_t sz, uint32_t *len)
{
    return next(t, b, buf, sz, len, nullptr, false);
}
uint32_t v_next_pos(uint32_t t, KEY1_object_t *b, uint32_t, void *buf, uint32_t sz, uint32_t *len, KEY1_handle_t *p)
{
    return next(t, b, buf, sz, len, p, true);
}
uint32_t v_rewrite(uint32_t t, KEY1_object_t *p, const void *r, uint32_t len)
{
    return change_held(t, p, r, len, false);
}
uint32_t v_erase(uint32_t t, KEY1_object_t *p)
{
    return change_held(t, p, nullptr, 0, true);
}

const KEY1_vector_t g_vector = {v_read, v_start, v_start_pos, v_next, v_next_pos, finish, add,
                                v_rewrite, v_erase, query_reason, close_file};

} // namespace
} // namespace key1

using namespace key1;

JWY_API uint32_t jwykyini(void)
{
    std::lock_guard<std::mutex> lk(g_mu);
    load_definitions();
    g_defs_loaded = true;
    return KEY1_OK;
}

JWY_API uint32_t jwykytrm(void)
{
    std::unique_lock<std::mutex> lk(g_mu);
    std::vector<file_obj *> files;
    for (auto &[p, o] : g_objects)
        if (o->k == kind::file)
            files.push_back(static_cast<file_obj *>(o));
    lk.unlock();
    for (file_obj *f : files)
        close_file(f->token, f, nullptr);
    return KEY1_OK;
}

JWY_API uint32_t jwykyof(const char *name, uint32_t namelen, uint32_t mode, KEY1_handle_t *file, uint32_t *reason)
{
    return open_file(name, namelen, mode, file, reason);
}

JWY_API uint32_t KEY1_OpenFile(const char *name, uint32_t namelen, uint32_t mode, KEY1_handle_t *file,
                               uint32_t *reason)
{
    return open_file(name, namelen, mode, file, reason);
}

JWY_API uint32_t KEY1_CloseFile(uint32_t token, KEY1_object_t *file, uint32_t *reason)
{
    return close_file(token, file, reason);
}

JWY_API uint32_t KEY1_QueryMaxRecordLength(uint32_t token, KEY1_object_t *file, uint32_t *length)
{
    std::lock_guard<std::mutex> lk(g_mu);
    file_obj *f = checked<file_obj>(token, file, kind::file);
    if (!f)
        return KEY1_BadHandle;
    if (length)
        *length = f->s->def.max_record;
    return KEY1_OK;
}

JWY_API uint32_t KEY1_QueryReason(uint32_t token, KEY1_object_t *file, uint32_t *reason)
{
    return query_reason(token, file, reason);
}

JWY_API uint32_t KEY1_StartBrowse(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                  KEY1_handle_t *browse)
{
    return start(token, file, key, keylen, browse, false, false);
}

JWY_API uint32_t KEY1_ReadNext(uint32_t token, KEY1_object_t *browse, uint32_t, void *buffer, uint32_t size,
                               uint32_t *length)
{
    return next(token, browse, buffer, size, length, nullptr, false);
}

JWY_API uint32_t KEY1_EndBrowse(uint32_t token, KEY1_object_t *browse, uint32_t *reason)
{
    return finish(token, browse, reason);
}

JWY_API uint32_t KEY1_ReadByKey(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                void *buffer, uint32_t size, uint32_t *length)
{
    return read_by_key(token, file, key, keylen, buffer, size, length, nullptr);
}

JWY_API uint32_t KEY1_ReadByKeyForUpdate(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                         void *buffer, uint32_t size, uint32_t *length, KEY1_handle_t *held)
{
    if (!held)
        return KEY1_BadParm;
    {
        std::lock_guard<std::mutex> lk(g_mu);
        file_obj *f = checked<file_obj>(token, file, kind::file);
        if (f && !f->writable)
            return KEY1_ReadOnly;
    }
    return read_by_key(token, file, key, keylen, buffer, size, length, held);
}

JWY_API uint32_t KEY1_StartUpdate(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                  KEY1_handle_t *update)
{
    return start(token, file, key, keylen, update, true, false);
}

JWY_API uint32_t KEY1_ReadNextForUpdate(uint32_t token, KEY1_object_t *update, uint32_t, void *buffer,
                                        uint32_t size, uint32_t *length, KEY1_handle_t *held)
{
    if (!held)
        return KEY1_BadParm;
    return next(token, update, buffer, size, length, held, true);
}

JWY_API uint32_t KEY1_EndUpdate(uint32_t token, KEY1_object_t *update, uint32_t *reason)
{
    return finish(token, update, reason);
}

JWY_API uint32_t KEY1_UpdateHeldRecord(uint32_t token, KEY1_object_t *held, const void *record, uint32_t length)
{
    return change_held(token, held, record, length, false);
}

JWY_API uint32_t KEY1_DeleteHeldRecord(uint32_t token, KEY1_object_t *held)
{
    return change_held(token, held, nullptr, 0, true);
}

JWY_API uint32_t KEY1_ReleaseHeldRecord(uint32_t token, KEY1_object_t *held)
{
    return release_held(token, held);
}

JWY_API uint32_t KEY1_AddRecord(uint32_t token, KEY1_object_t *file, const void *key, uint32_t keylen,
                                const void *record, uint32_t length)
{
    return add(token, file, key, keylen, record, length);
}

JWY_API uint32_t KEY1_ReplaceAll(uint32_t token, KEY1_object_t *file, const KEY1_record_t *records, uint32_t count)
{
    return replace_all(token, file, records, count);
}

JWY_API const char *KEY1_StatusName(uint32_t status)
{
    switch (status) {
#define X(name, value, text) case value: return #name;
#include "key1_codes.def"
#undef X
    }
    return "KEY1_Unknown";
}

JWY_API const char *KEY1_StatusText(uint32_t status)
{
    switch (status) {
#define X(name, value, text) case value: return text;
#include "key1_codes.def"
#undef X
    }
    return "unknown status";
}
