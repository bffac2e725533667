// The catalogue component: set-up and end (vdcinit, vdcterm), the
// catalogue and table handles with their operations, the refresh lock,
// stored views, the column description service and the catalogue access
// that the catalogue locator uses (vdcgetkd, CAM1_*, VDC_Expand_Record).
//
// Design notes:
// - The store is an immutable snapshot (catstore.h). vdcopen pins the
//   current snapshot in the catalogue object, so one compilation sees one
//   catalogue; a refresh builds a new snapshot off-lock and swaps it in
//   under the component lock. Readers never wait for a load.
// - Catalogue and table objects come from a pool and are never returned to
//   the heap: a stale handle reads a live object whose check number no
//   longer matches (0xFFFF once closed) and gets 2.
// - Table objects belong to the catalogue object that handed them out and
//   are closed with it.
// - Lock order: component lock, then pool lock; the refresh lock is taken
//   alone, and a load runs under neither.
//
// Refresh states (the refresh object "VDCR"):
//   unlocked --VDC_RefreshLock--> locked (new check number in the handle)
//   locked --update--> reload, swap, unlocked
//   locked --unlock--> unlocked
//   locked --VDC_RefreshLock--> refused with 13 (handle names the object
//                               with check word 0, so its unlock gives 2)
#include "vdc1.h"
#include "catfile.h"
#include "catstore.h"
#include "jmbctx.h"
#include "jmbsqlda.h"
#include "jmbstatus.h"
#include "key1.h"
#include "ras1.h"
#include <deque>
#include <mutex>
#include <string.h>
#include <vector>

RAS1_UNIT("JMBVD", "1.1");

namespace jmb::vdc {
extern const VDC_TableOps table_ops;

namespace {

struct table_object;

struct catalogue_object {
    VDC_Object obj;
    std::shared_ptr<snapshot> snap;
    std::vector<table_object *> tables;
};

struct table_object {
    VDC_Object obj;
    catalogue_object *owner;
    std::string appl;          // as in keys: at most 8
    std::string table;         // at most 10
    const std::vector<const record *> *columns;   // in catalogue order, or null
    const std::vector<const record *> *indexes;
    size_t column_cursor;
    size_t index_cursor;
};

struct refresh_object {
    VDC_Object obj;
};

uint32_t check_counter = 0;

// --- component state ---------------------------------------------------------
struct component {
    std::mutex lock;
    bool initialized = false;
    std::shared_ptr<snapshot> current;
    std::string source;        // source catalog directory
    std::string runtime;       // run-time catalog keyed file
    CAM1_ObjectTable objects{};
    VDC_anchor anchor{};
};
component &comp()
{
    static auto *c = new component();
    return *c;
}

std::shared_ptr<snapshot> current()
{
    std::lock_guard<std::mutex> g(comp().lock);
    return comp().current;
}

// --- object pool -----------------------------------------------------------------
std::mutex pool_lock;
std::deque<catalogue_object> &catalogue_pool()
{
    static auto *d = new std::deque<catalogue_object>();
    return *d;
}
std::deque<table_object> &table_pool()
{
    static auto *d = new std::deque<table_object>();
    return *d;
}
std::vector<catalogue_object *> free_catalogues;
std::vector<table_object *> free_tables;

void set_head(VDC_Object &o, const char *eye, const void *ops)
{
    memcpy(o.head.eye, eye, 4);
    o.head.type = JMB_TYPE_ENGINE;
    o.ops = ops;
    __atomic_store_n(&o.head.check, JMB_NextCheck(&check_counter), __ATOMIC_RELEASE);
}

void retire(VDC_Object &o) { __atomic_store_n(&o.head.check, JMB_CHECK_DESTROYED, __ATOMIC_RELEASE); }

template <typename T> T *object_of(uint32_t check, void *object, const char *eye)
{
    if (!object || !JMB_HandleMatches(check, object) || memcmp(object, eye, 4) != 0)
        return nullptr;
    return static_cast<T *>(object);
}

// A name field as text: up to its length, at most 32, without trailing
// blanks or zeros.
std::string text_of(const VDC_Name *n)
{
    if (!n)
        return {};
    size_t len = n->length > sizeof n->text ? sizeof n->text : n->length;
    std::string s(n->text, strnlen(n->text, len));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::string version_text(const char *version)
{
    if (!version)
        return "00";
    return std::string(version, strnlen(version, 2));
}

// --- catalogue handle operations -------------------------------------------------
uint32_t get_application(uint32_t check, void *object, const VDC_Name *application, const char *version,
                         VDC_ApplicationRecord *out)
{
    auto *c = object_of<catalogue_object>(check, object, "VDCC");
    if (!c)
        return JMB_StaleHandle;
    if (!out)
        return JMB_BadArgument;
    std::string key = make_key('A', {{text_of(application), 8}, {version_text(version), 2}});
    const record *r = key.empty() ? nullptr : c->snap->find(key);
    return r ? expand_application(*r, out) : (uint32_t)JMB_NotFound;
}

uint32_t get_table(uint32_t check, void *object, uint32_t code, const VDC_Name *application, const VDC_Name *table,
                   JMB_Handle *table_out, void *out)
{
    auto *c = object_of<catalogue_object>(check, object, "VDCC");
    if (table_out && code == VDC_TABLE_RECORD)
        *table_out = JMB_Handle{0, nullptr};
    if (!c)
        return JMB_StaleHandle;
    if (!out || (code != VDC_TABLE_RECORD && code != VDC_HISTORY_RECORD))
        return JMB_BadArgument;
    std::string appl = text_of(application), name = text_of(table);
    if (code == VDC_HISTORY_RECORD) {
        std::string key = make_key('H', {{appl, 8}, {name, 10}});
        const record *r = key.empty() ? nullptr : c->snap->find(key);
        return r ? expand_history(*c->snap, *r, static_cast<VDC_HistoryRecord *>(out)) : (uint32_t)JMB_NotFound;
    }
    std::string key = make_key('T', {{appl, 8}, {name, 10}});
    const record *r = key.empty() || name.empty() ? nullptr : c->snap->find(key);
    if (!r)
        return JMB_NotFound;
    if (uint32_t rc = expand_table(*c->snap, *r, static_cast<VDC_TableRecord *>(out)))
        return rc;
    if (table_out) {
        std::lock_guard<std::mutex> g(pool_lock);
        table_object *t;
        try {
            if (!free_tables.empty()) {
                t = free_tables.back();
                free_tables.pop_back();
            } else {
                t = &table_pool().emplace_back();
            }
            c->tables.push_back(t);
        } catch (const std::bad_alloc &) {
            return JMB_NoStorage;
        }
        t->owner = c;
        t->appl = appl;
        t->table = name;
        std::string tk = r->text.substr(1, 18);
        auto cl = c->snap->columns.find(tk);
        auto il = c->snap->indexes.find(tk);
        t->columns = cl == c->snap->columns.end() ? nullptr : &cl->second;
        t->indexes = il == c->snap->indexes.end() ? nullptr : &il->second;
        t->column_cursor = 0;
        t->index_cursor = 0;
        set_head(t->obj, "VDCT", &table_ops);
        *table_out = JMB_Handle{JMB_CheckWord(t->obj.head.check, JMB_TYPE_ENGINE), t};
    }
    return JMB_OK;
}

uint32_t get_parm(uint32_t check, void *object, const VDC_Name *application, const VDC_Name *parm,
                  const char *version, VDC_ParmRecord *out)
{
    auto *c = object_of<catalogue_object>(check, object, "VDCC");
    if (!c)
        return JMB_StaleHandle;
    if (!out)
        return JMB_BadArgument;
    std::string key = make_key('P', {{text_of(application), 8}, {text_of(parm), 16}, {version_text(version), 2}});
    const record *r = key.empty() ? nullptr : c->snap->find(key);
    return r ? expand_parm(*r, out) : (uint32_t)JMB_NotFound;
}

// --- views -------------------------------------------------------------------------
VDC_view_compiler_t view_compiler = nullptr;
VDC_view_release_t view_release = nullptr;

// Five consecutive sections, each beginning with its 32-bit length.
bool five_sections(const void *sections, uint32_t size)
{
    const unsigned char *p = static_cast<const unsigned char *>(sections);
    uint32_t at = 0;
    for (int i = 0; i < 5; ++i) {
        uint32_t len;
        if (!p || size - at < 4)
            return false;
        memcpy(&len, p + at, 4);
        if (len < 4 || len > size - at)
            return false;
        at += len;
    }
    return true;
}

uint32_t get_view(uint32_t check, void *object, const VDC_Name *application, const VDC_Name *view,
                  VDC_ViewRecord *out)
{
    RAS1_ENTRY_NAMED("VDC_Get_View");
    auto *c = object_of<catalogue_object>(check, object, "VDCC");
    if (!c)
        RAS1_RETURN((uint32_t)JMB_StaleHandle);
    if (!out)
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    std::string key = make_key('V', {{text_of(application), 8}, {text_of(view), 10}});
    const record *r = key.empty() ? nullptr : c->snap->find(key);
    if (!r)
        RAS1_RETURN((uint32_t)JMB_NotFound);
    snapshot &s = *c->snap;
    std::lock_guard<std::mutex> g(s.view_lock);
    auto it = s.views.find(key);
    if (it == s.views.end()) {
        VDC_view_compiler_t compile = __atomic_load_n(&view_compiler, __ATOMIC_ACQUIRE);
        if (!compile) {
            RAS1_PRINTF(RAS1_ERROR, "View %.19s cannot be compiled: no view compiler installed\n", key.c_str());
            RAS1_RETURN((uint32_t)JMB_NotFound);
        }
        std::string sql = r->text.size() > 57 ? r->text.substr(57) : std::string();
        while (!sql.empty() && sql.back() == ' ')
            sql.pop_back();
        view_definition d;
        uint32_t rc = compile(sql.c_str(), (uint32_t)sql.size(), &d.sections, &d.size);
        if (rc == 0 && !five_sections(d.sections, d.size)) {
            RAS1_PRINTF(RAS1_ERROR, "View %.19s compiled into a definition without five sections\n", key.c_str());
            rc = JMB_Malformed;
        }
        if (rc) {
            RAS1_PRINTF(RAS1_ERROR, "View %.19s from %s line %u: compilation status %u\n", key.c_str(),
                        r->source.c_str(), r->line, rc);
            if (d.sections)
                release_view(d.sections);
            RAS1_RETURN(rc);
        }
        it = s.views.emplace(key, d).first;
    }
    memset(out, 0, sizeof *out);
    memcpy(out->key, r->text.data(), VDC_KEY_LENGTH);
    memcpy(out->definition, &it->second.sections, sizeof it->second.sections);
    out->length = it->second.size;
    RAS1_RETURN((uint32_t)JMB_OK);
}

uint32_t close_catalogue(uint32_t check, void *object)
{
    auto *c = object_of<catalogue_object>(check, object, "VDCC");
    if (!c)
        return JMB_StaleHandle;
    std::shared_ptr<snapshot> drop;
    std::lock_guard<std::mutex> g(pool_lock);
    if (!JMB_HandleMatches(check, c))   // a second close racing this one
        return JMB_StaleHandle;
    retire(c->obj);
    for (table_object *t : c->tables) {
        retire(t->obj);
        t->owner = nullptr;
        free_tables.push_back(t);
    }
    c->tables.clear();
    drop.swap(c->snap);
    free_catalogues.push_back(c);
    return JMB_OK;
}

// --- table handle operations --------------------------------------------------------
uint32_t get_column(uint32_t check, void *object, const VDC_Name *column, VDC_ColumnRecord *out)
{
    auto *t = object_of<table_object>(check, object, "VDCT");
    if (!t || !t->owner)
        return JMB_StaleHandle;
    if (!out)
        return JMB_BadArgument;
    const snapshot &s = *t->owner->snap;
    std::string name = text_of(column);
    if (name == "*") {
        if (!t->columns || t->column_cursor >= t->columns->size()) {
            t->column_cursor = 0;   // the next walk starts again at the first column
            return JMB_NotFound;
        }
        return expand_column(s, *(*t->columns)[t->column_cursor++], out);
    }
    std::string key = make_key('C', {{t->appl, 8}, {t->table, 10}, {name, 10}});
    const record *r = key.empty() ? nullptr : s.find(key);
    return r ? expand_column(s, *r, out) : (uint32_t)JMB_NotFound;
}

uint32_t get_join(uint32_t check, void *object, const JMB_Handle *to_table, const VDC_Name *from_column,
                  const VDC_Name *to_column, VDC_JoinRecord *out)
{
    auto *t = object_of<table_object>(check, object, "VDCT");
    if (!t || !t->owner)
        return JMB_StaleHandle;
    if (!to_table || !out)
        return JMB_BadArgument;
    auto *to = object_of<table_object>(to_table->check, to_table->object, "VDCT");
    if (!to || !to->owner)
        return JMB_StaleHandle;
    const snapshot &s = *t->owner->snap;
    // The to table's application is left blank when it is the from table's.
    std::string to_appl = to->appl == t->appl ? std::string() : to->appl;
    std::string key = make_key('J', {{t->appl, 8}, {t->table, 10}, {text_of(from_column), 10}, {to->table, 10},
                                     {text_of(to_column), 10}, {to_appl, 8}});
    const record *r = key.empty() ? nullptr : s.find(key);
    return r ? expand_join(*r, out) : (uint32_t)JMB_NotFound;
}

uint32_t get_index(uint32_t check, void *object, VDC_IndexRecord *out)
{
    auto *t = object_of<table_object>(check, object, "VDCT");
    if (!t || !t->owner)
        return JMB_StaleHandle;
    if (!out)
        return JMB_BadArgument;
    if (!t->indexes || t->index_cursor >= t->indexes->size()) {
        t->index_cursor = 0;
        return JMB_NotFound;
    }
    return expand_index(*(*t->indexes)[t->index_cursor++], out);
}

const VDC_CatalogueOps catalogue_ops = {5, get_application, get_table, get_parm, get_view, close_catalogue};
} // namespace

const VDC_TableOps table_ops = {3, get_column, get_join, get_index};

void release_view(void *sections)
{
    VDC_view_release_t release = __atomic_load_n(&view_release, __ATOMIC_ACQUIRE);
    if (release)
        release(sections);
}

namespace {
// --- the run-time catalog ----------------------------------------------------------
// Rewrites the keyed file in one transaction so that it holds exactly the
// snapshot's records, each under its 57-character key: a reader of the file
// sees the old catalogue or the new one, never a mixture.
uint32_t store_runtime(const snapshot &s, const std::string &name)
{
    RAS1_ENTRY();
    KEY1_handle_t file{};
    uint32_t reason = 0;
    uint32_t rc = jwykyof(name.c_str(), (uint32_t)name.size(), 1, &file, &reason);
    if (rc) {
        RAS1_PRINTF(RAS1_ERROR, "Unable to open run-time catalog %s. status = %u, reason = %u\n", name.c_str(), rc,
                    reason);
        RAS1_RETURN(rc);
    }
    std::vector<KEY1_record_t> records;
    try {
        records.reserve(s.by_key.size());
        for (const auto &[key, r] : s.by_key)
            records.push_back(KEY1_record_t{key.data(), VDC_KEY_LENGTH, r->text.data(), (uint32_t)r->text.size()});
    } catch (const std::bad_alloc &) {
        rc = JMB_NoStorage;
    }
    if (rc == 0)
        rc = KEY1_ReplaceAll(file.token, file.object, records.data(), (uint32_t)records.size());
    if (rc) {
        KEY1_QueryReason(file.token, file.object, &reason);
        RAS1_PRINTF(RAS1_ERROR, "Unable to rewrite run-time catalog %s. status = %u, reason = %u\n", name.c_str(), rc,
                    reason);
    }
    KEY1_CloseFile(file.token, file.object, &reason);
    RAS1_RETURN(rc);
}

// The directory and file names, from the data server's file-name service
// when it has one.
std::string file_name(uint32_t item, const char *fallback)
{
    JMB_Context *ctx = *_ctx1ab;
    char buffer[1024];
    if (ctx->main_services && ctx->main_services->file_name &&
        ctx->main_services->file_name(item, buffer, sizeof buffer) == 0 && buffer[0])
        return std::string(buffer, strnlen(buffer, sizeof buffer));
    return fallback;
}

void publish_counts(component &c, const snapshot &s)
{
    for (int i = 0; i < 256; ++i) {
        c.objects.slot[i].type = (char)i;
        c.objects.slot[i].count = (uint16_t)(s.counts[i] > 0xFFFF ? 0xFFFF : s.counts[i]);
    }
}

// Loads the source catalog into a new snapshot and makes it current.
uint32_t reload()
{
    RAS1_ENTRY();
    std::string source, runtime;
    {
        std::lock_guard<std::mutex> g(comp().lock);
        source = comp().source;
        runtime = comp().runtime;
    }
    load_result lr;
    uint32_t rc = load_directory(source, lr);
    if (rc)
        RAS1_RETURN(rc);
    store_runtime(*lr.snap, runtime);   // the in-memory catalogue serves even when the file fails
    std::shared_ptr<snapshot> old;
    {
        std::lock_guard<std::mutex> g(comp().lock);
        old.swap(comp().current);
        comp().current = lr.snap;
        publish_counts(comp(), *lr.snap);
    }
    RAS1_RETURN((uint32_t)JMB_OK);
}

// --- refresh -----------------------------------------------------------------------------
std::mutex refresh_lock;
bool refresh_held = false;
refresh_object refresher;

uint32_t refresh_unlock(uint32_t check, void *object);

uint32_t refresh_update(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("REFRESHCAT UPDATE");
    if (!object_of<refresh_object>(check, object, "VDCR"))
        RAS1_RETURN((uint32_t)JMB_StaleHandle);
    bool initialized;
    {
        std::lock_guard<std::mutex> g(comp().lock);
        initialized = comp().initialized;
    }
    uint32_t rc = initialized ? reload() : (uint32_t)JMB_NotFound;
    refresh_unlock(check, object);
    RAS1_RETURN(rc);
}

uint32_t refresh_unlock(uint32_t check, void *object)
{
    std::lock_guard<std::mutex> g(refresh_lock);
    if (!refresh_held || !object_of<refresh_object>(check, object, "VDCR"))
        return JMB_StaleHandle;
    refresh_held = false;
    retire(refresher.obj);
    return JMB_OK;
}

uint32_t refresh_lock_op(JMB_Handle *handle);
const VDC_RefreshOps refresh_ops = {4, refresh_lock_op, refresh_update, refresh_unlock};

uint32_t refresh_lock_op(JMB_Handle *handle)
{
    RAS1_ENTRY_NAMED("VDC_RefreshLock");
    if (!handle)
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    std::lock_guard<std::mutex> g(refresh_lock);
    if (refresh_held) {
        *handle = JMB_Handle{0, &refresher};
        RAS1_PRINTF(RAS1_STATE, "Catalog refresh lock refused: it is held\n");
        RAS1_RETURN((uint32_t)JMB_Locked);
    }
    refresh_held = true;
    set_head(refresher.obj, "VDCR", &refresh_ops);
    *handle = JMB_Handle{JMB_CheckWord(refresher.obj.head.check, JMB_TYPE_ENGINE), &refresher};
    RAS1_RETURN((uint32_t)JMB_OK);
}
} // namespace
} // namespace jmb::vdc

using namespace jmb::vdc;

JMB_API uint32_t vdcinit(void)
{
    RAS1_ENTRY();
    component &c = comp();
    {
        std::lock_guard<std::mutex> g(c.lock);
        if (c.initialized)
            RAS1_RETURN((uint32_t)JMB_OK);
        c.source = file_name(9, "RJMBCATL");
        c.runtime = file_name(3, "QA1CDSCA");
        c.objects.store = &c;
        c.anchor.objects = &c.objects;
        c.anchor.mode = 0;
        c.initialized = true;
        c.current = std::make_shared<snapshot>();
    }
    uint32_t rc = reload();
    if (rc == JMB_OK)
        (*_ctx1ab)->catalogue = &c.anchor;
    RAS1_RETURN(rc);
}

JMB_API uint32_t vdcterm(void)
{
    RAS1_ENTRY();
    component &c = comp();
    if ((*_ctx1ab)->catalogue == &c.anchor)
        (*_ctx1ab)->catalogue = nullptr;
    std::shared_ptr<snapshot> old;
    {
        std::lock_guard<std::mutex> g(c.lock);
        c.initialized = false;
        old.swap(c.current);
        memset(c.objects.slot, 0, sizeof c.objects.slot);
    }
    RAS1_RETURN((uint32_t)JMB_OK);
}

JMB_API uint32_t vdcopen(JMB_Handle *catalogue)
{
    RAS1_ENTRY();
    if (!catalogue)
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    *catalogue = JMB_Handle{0, nullptr};
    std::shared_ptr<snapshot> snap = current();
    if (!snap)
        RAS1_RETURN((uint32_t)JMB_NotFound);
    std::lock_guard<std::mutex> g(pool_lock);
    catalogue_object *c;
    try {
        if (!free_catalogues.empty()) {
            c = free_catalogues.back();
            free_catalogues.pop_back();
        } else {
            c = &catalogue_pool().emplace_back();
        }
    } catch (const std::bad_alloc &) {
        RAS1_RETURN((uint32_t)JMB_NoStorage);
    }
    c->snap = std::move(snap);
    c->tables.clear();
    set_head(c->obj, "VDCC", &catalogue_ops);
    *catalogue = JMB_Handle{JMB_CheckWord(c->obj.head.check, JMB_TYPE_ENGINE), c};
    RAS1_RETURN((uint32_t)JMB_OK);
}

// The plain forms call through the handle's vector after the handle check.
namespace {
const VDC_CatalogueOps *cat_ops(const JMB_Handle *h)
{
    if (!h || !JMB_HandleMatches(h->check, h->object) || memcmp(h->object, "VDCC", 4) != 0)
        return nullptr;
    return static_cast<const VDC_CatalogueOps *>(static_cast<VDC_Object *>(h->object)->ops);
}
const VDC_TableOps *tab_ops(const JMB_Handle *h)
{
    if (!h || !JMB_HandleMatches(h->check, h->object) || memcmp(h->object, "VDCT", 4) != 0)
        return nullptr;
    return static_cast<const VDC_TableOps *>(static_cast<VDC_Object *>(h->object)->ops);
}
} // namespace

JMB_API uint32_t VDC_Get_Application(const JMB_Handle *catalogue, const VDC_Name *application, const char *version,
                                     VDC_ApplicationRecord *out)
{
    const VDC_CatalogueOps *ops = cat_ops(catalogue);
    return ops ? ops->get_application(catalogue->check, catalogue->object, application, version, out)
               : (uint32_t)JMB_StaleHandle;
}

JMB_API uint32_t VDC_Get_Table(const JMB_Handle *catalogue, uint32_t code, const VDC_Name *application,
                               const VDC_Name *table, JMB_Handle *table_out, void *record)
{
    RAS1_ENTRY();
    const VDC_CatalogueOps *ops = cat_ops(catalogue);
    uint32_t rc = ops ? ops->get_table(catalogue->check, catalogue->object, code, application, table, table_out, record)
                      : (uint32_t)JMB_StaleHandle;
    RAS1_PRINTF(RAS1_STATE, "VDC1_Get_Table - Appl: \"%.*s\" Table: \"%.*s\" status: %u\n",
                application ? (int)application->length : 0, application ? application->text : "",
                table ? (int)table->length : 0, table ? table->text : "", rc);
    RAS1_RETURN(rc);
}

JMB_API uint32_t VDC_Get_Parm(const JMB_Handle *catalogue, const VDC_Name *application, const VDC_Name *parm,
                              const char *version, VDC_ParmRecord *out)
{
    const VDC_CatalogueOps *ops = cat_ops(catalogue);
    return ops ? ops->get_parm(catalogue->check, catalogue->object, application, parm, version, out)
               : (uint32_t)JMB_StaleHandle;
}

JMB_API uint32_t VDC_Get_View(const JMB_Handle *catalogue, const VDC_Name *application, const VDC_Name *view,
                              VDC_ViewRecord *out)
{
    const VDC_CatalogueOps *ops = cat_ops(catalogue);
    return ops ? ops->get_view(catalogue->check, catalogue->object, application, view, out)
               : (uint32_t)JMB_StaleHandle;
}

JMB_API uint32_t VDC_Close(const JMB_Handle *catalogue)
{
    const VDC_CatalogueOps *ops = cat_ops(catalogue);
    return ops ? ops->close(catalogue->check, catalogue->object) : (uint32_t)JMB_StaleHandle;
}

JMB_API uint32_t VDC_Get_Column(const JMB_Handle *table, const VDC_Name *column, VDC_ColumnRecord *out)
{
    const VDC_TableOps *ops = tab_ops(table);
    return ops ? ops->get_column(table->check, table->object, column, out) : (uint32_t)JMB_StaleHandle;
}

JMB_API uint32_t VDC_Get_Join(const JMB_Handle *table, const JMB_Handle *to_table, const VDC_Name *from_column,
                              const VDC_Name *to_column, VDC_JoinRecord *out)
{
    const VDC_TableOps *ops = tab_ops(table);
    return ops ? ops->get_join(table->check, table->object, to_table, from_column, to_column, out)
               : (uint32_t)JMB_StaleHandle;
}

JMB_API uint32_t VDC_Get_Index(const JMB_Handle *table, VDC_IndexRecord *out)
{
    const VDC_TableOps *ops = tab_ops(table);
    return ops ? ops->get_index(table->check, table->object, out) : (uint32_t)JMB_StaleHandle;
}

JMB_API uint32_t VDC_SetViewCompiler(VDC_view_compiler_t compile, VDC_view_release_t release)
{
    __atomic_store_n(&view_release, release, __ATOMIC_RELEASE);
    __atomic_store_n(&view_compiler, compile, __ATOMIC_RELEASE);
    return JMB_OK;
}

JMB_API uint32_t VDC_RefreshLock(JMB_Handle *refresh) { return refresh_lock_op(refresh); }

// --- column descriptions ---------------------------------------------------------------
JMB_API uint32_t VDC_DescribeColumn(const JMB_Handle *table, const VDC_Name *column, JMB_ColumnDescription *out)
{
    if (!out)
        return JMB_BadArgument;
    memset(out, 0, sizeof *out);
    auto *t = table ? object_of<table_object>(table->check, table->object, "VDCT") : nullptr;
    if (!t || !t->owner)
        return JMB_StaleHandle;
    const snapshot &s = *t->owner->snap;
    std::string key = make_key('C', {{t->appl, 8}, {t->table, 10}, {text_of(column), 10}});
    const record *r = key.empty() ? nullptr : s.find(key);
    VDC_ColumnRecord c;
    if (!r || expand_column(s, *r, &c) != JMB_OK)
        return JMB_NotFound;
    out->sqltype = c.sqltype;
    out->length = c.length;
    switch (c.sqltype & ~1) {
    case SQL_TYP_VARUTF8:
        out->flags |= JMB_COL_NLS | JMB_COL_TRANSLATE | JMB_COL_VARYING;
        break;
    case SQL_TYP_FIXUTF8:
        out->flags |= JMB_COL_NLS | JMB_COL_TRANSLATE;
        break;
    case SQL_TYP_VARCHAR:
    case SQL_TYP_LONGVAR:
        out->flags |= JMB_COL_VARYING;
        break;
    default:
        break;
    }
    auto block_of = [&](std::string_view parm, unsigned char *block) {
        if (parm.empty())
            return;
        std::string pk = make_key('P', {{t->appl, 8}, {parm, 16}, {"00", 2}});
        const record *p = pk.empty() ? nullptr : s.find(pk);
        VDC_ParmRecord pr;
        if (p && expand_parm(*p, &pr) == JMB_OK)
            memcpy(block, pr.block, VDC_PARM_BLOCK_SIZE);
    };
    block_of(jmb::cat::get(r->text, {76, 16}), out->location);
    block_of(jmb::cat::get(r->text, {95, 16}), out->alternate);
    if (VDC_ParmItems(out->location) > 0)
        out->flags |= JMB_COL_LOCATED;
    return JMB_OK;
}

// --- catalogue access for the catalogue locator ---------------------------------------------
JMB_API uint32_t vdcgetkd(char type, uint8_t *key_flag, uint16_t *key_length, uint32_t *max_count)
{
    const jmb::cat::layout *l = jmb::cat::find_layout(type);
    std::shared_ptr<snapshot> s = current();
    if (!l || !s || s->counts[(unsigned char)type] == 0)
        return JMB_NotFound;
    if (key_flag)
        *key_flag = (uint8_t)type;
    if (key_length)
        *key_length = (uint16_t)l->key_end;
    if (max_count)
        *max_count = s->counts[(unsigned char)type];
    return JMB_OK;
}

JMB_API uint32_t CAM1_FindObjects(CAM1_ObjectTable *table, const char *key, uint16_t key_length, uint8_t key_flag,
                                  uint32_t, uint32_t *count, uint32_t *handles, uint16_t *key_offsets,
                                  void *key_area)
{
    RAS1_ENTRY();
    if (!count)
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    uint32_t room = *count;
    *count = 0;
    if (!table || table != &comp().objects || !key || key_length == 0 || key_length > VDC_KEY_LENGTH ||
        (room && (!handles || !key_offsets || !key_area)))
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    // The key flag (from vdcgetkd) names the type the caller asked for:
    // objects of other types are not found.
    if (key_flag && (uint8_t)key[0] != key_flag)
        RAS1_RETURN((uint32_t)JMB_NotFound);
    std::shared_ptr<snapshot> s = current();
    if (!s)
        RAS1_RETURN((uint32_t)JMB_NotFound);
    const jmb::cat::layout *l = jmb::cat::find_layout(key[0]);
    size_t klen = l ? (size_t)l->key_end : (size_t)VDC_KEY_LENGTH;
    unsigned char *area = static_cast<unsigned char *>(key_area);
    uint32_t area_size = 0;
    if (area)
        memcpy(&area_size, area, 4);
    std::string prefix(key, key_length);
    uint32_t found = 0;
    size_t at = 56;   // the area's header
    uint32_t rc = JMB_OK;
    for (auto it = s->by_key.lower_bound(prefix); it != s->by_key.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0)
            break;
        if (found == room || at + klen + 1 > area_size || at > 0xFFFF) {
            rc = JMB_NoRoom;
            break;
        }
        handles[found] = it->second->id;
        key_offsets[found] = (uint16_t)at;
        memcpy(area + at, it->first.data(), klen);
        area[at + klen] = 0;
        at += klen + 1;
        ++found;
    }
    *count = found;
    if (rc == JMB_OK && found == 0)
        rc = JMB_NotFound;
    RAS1_RETURN(rc);
}

JMB_API uint32_t CAM1_RetrieveFoundObject(CAM1_ObjectTable *table, uint32_t handle, void *buffer, uint16_t *length,
                                          uint8_t *type)
{
    if (!table || table != &comp().objects || !buffer || !length)
        return JMB_BadArgument;
    uint16_t room = *length;
    *length = 0;
    std::shared_ptr<snapshot> s = current();
    if (!s || !s->by_id.count(handle))
        return JMB_NotFound;
    const record &r = *s->by_id.at(handle);
    std::string_view text(r.text);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    size_t need = 2 + text.size();
    if (need > room)
        return JMB_NoRoom;
    uint16_t n = (uint16_t)text.size();
    memcpy(buffer, &n, 2);
    memcpy(static_cast<char *>(buffer) + 2, text.data(), text.size());
    *length = (uint16_t)need;
    if (type)
        *type = (uint8_t)r.letter;
    return JMB_OK;
}

JMB_API uint32_t VDC_Expand_Record(char type, const void *object, const char *, void *buffer, uint16_t room,
                                   uint16_t *length)
{
    if (length)
        *length = 0;
    if (!object || !buffer || !length)
        return JMB_BadArgument;
    uint16_t n;
    memcpy(&n, object, 2);
    const char *text = static_cast<const char *>(object) + 2;
    const jmb::cat::layout *l = jmb::cat::find_layout(type);
    if (!l || n == 0 || n > l->max_length)
        return JMB_Malformed;
    if (text[0] != type)
        return JMB_NotFound;
    size_t size = n < l->length ? l->length : n;
    if (size > room)
        return JMB_NoRoom;
    memcpy(buffer, text, n);
    memset(static_cast<char *>(buffer) + n, ' ', size - n);
    *length = (uint16_t)size;
    return JMB_OK;
}
