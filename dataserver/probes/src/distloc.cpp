// The distribution locator DISTLOC and its emitters DISTEMT and NODEEMT:
// the rows of a distributed request's remote cursors, one cursor after the
// other, with the origin server's name for "$NODENAME".
#include "advice.h"
#include "jmbbase.h"
#include "jwyerr.h"
#include "sql1.h"
#include "vrs1.h"

#include <algorithm>
#include <atomic>
#include <string.h>
#include <string>

RAS1_UNIT("JMBPRDS", "1.4");

#define ERROR_LINE(...) jwytrerr(&RAS1__epb, __LINE__, __VA_ARGS__)

namespace jmbprb {

namespace {

const CursorClient sql1_client = {SQL1_GetOutputSQLDA, SQL1_OpenRequest, SQL1_Fetch};
std::atomic<const CursorClient *> client{&sql1_client};

DistWork *dist_work(ParmList *list) { return list ? static_cast<DistWork *>(list->work_area) : nullptr; }

// Puts the column code page of the current cursor when it changes.
void code_page(uint32_t check, void *object, DistWork *w)
{
    if (!(w->flags & 0x80) || !w->info)
        return;
    bool utf8 = w->info->flags & 1;
    if (!utf8 && !(w->flags & 0x20)) {
        uint32_t rec[3] = {3, 367, 0};
        if (PutParm(check, object, PRB1_COLCODEPAGE, rec) == 0)
            w->flags = (w->flags | 0x20) & ~0x40u;
    } else if (utf8 && !(w->flags & 0x40)) {
        uint32_t rec[3] = {3, 1208, 0};
        if (PutParm(check, object, PRB1_COLCODEPAGE, rec) == 0)
            w->flags = (w->flags | 0x40) & ~0x20u;
    }
}

void make_current(DistWork *w, uint32_t k)
{
    w->cursor = k;
    w->rows = 0;
    DistAdvice *a = w->advice;
    if (!a || k >= a->count) {
        w->area = nullptr;
        w->info = nullptr;
        w->request = JMB_Handle{0, nullptr};
        return;
    }
    w->request = a->requests ? a->requests[k] : JMB_Handle{0, nullptr};
    w->info = a->info ? a->info[k] : nullptr;
    w->area = a->areas ? a->areas[k] : nullptr;
}

} // namespace

void SetCursorClient(const CursorClient *c) { client.store(c ? c : &sql1_client); }
const CursorClient &Cursors() { return *client.load(); }

uint32_t Advise(uint32_t check, void *source, void **advice)
{
    *advice = nullptr;
    if (!guard(check, source))
        return ST_STALE;
    void *word = nullptr;
    PRB1_SetupServices(&word);
    auto *v = static_cast<PRB1_services_t *>(word);
    if (!v || !v->word[PRB1_SVC_ADVISE])
        return 105;
    typedef uint32_t (*advise_t)(uint32_t, void *, void **);
    return reinterpret_cast<advise_t>(v->word[PRB1_SVC_ADVISE])(check, source, advice);
}

uint32_t StatusMapper(uint32_t status, const CursorInfo *info)
{
    RAS1_ENTRY();
    if (status >= 150 && status <= 199) {
        std::string text;
        if (info && info->name)
            text.assign(info->name, strnlen(info->name, std::min<uint32_t>(info->name_length, 256)));
        JMB_PathSpec spec{};
        if (info && info->path && jmbpappd(info->path, info->path_length, &spec) == 0 && spec.address[0])
            text += std::string(" ") + spec.address;
        if (text.size() > 259)
            text.resize(259);
        ERROR_LINE("DISTLOC  - Remote request communication failed. %s status = %d", text.c_str(), (int)status);
        jwymswm("JMBRU001", 1, text.c_str());
    }
    RAS1_RETURN(status | 0x04000000u);
}

uint32_t DistSetupRequest(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("SetupRequest");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_FAIL;
        void *block = nullptr;
        bool own = false;
        uint32_t rc = GetViewStorage(check, object, sizeof(DistWork), &block, &own);
        if (rc || !block) {
            ERROR_LINE("GetViewStorage error. status=%d", (int)rc);
            return rc ? rc : ST_FAIL;
        }
        memset(block, 0, sizeof(DistWork));
        auto *w = static_cast<DistWork *>(block);
        w->own_storage = own;
        uint32_t attributes[3] = {1, 11, 0};
        if ((rc = GetReqAttributes(check, object, PRB1_OBJECT_REQUEST, attributes, nullptr, nullptr))) {
            ERROR_LINE("GetReqAttributes error. status=%d", (int)rc);
            if (own)
                ReleaseOwnStorage(w);
            return rc;
        }
        if (attributes[2] == 1) {
            for (uint32_t k = 0; k < list->column_count; ++k) {
                void *info = nullptr;
                const JMB_Handle &h = list->columns[k];
                if ((rc = ProduceColumnInfo(h.check, h.object, &info)) || !info) {
                    ERROR_LINE("ProduceColumnInfo error. status=%d", (int)rc);
                    if (own)
                        ReleaseOwnStorage(w);
                    return rc ? rc : ST_FAIL;
                }
                auto *col = reinterpret_cast<vrs1::Column *>(static_cast<char *>(info) - offsetof(vrs1::Column, number));
                if ((col->flags & 0x80000000u) && (col->flags & 0x00100000u))
                    w->flags |= 0x80;
            }
        }
        if ((rc = PutParm(check, object, PRB1_WORKA, w))) {
            ERROR_LINE("PutParm WorkA error. status=%d", (int)rc);
            if (own)
                ReleaseOwnStorage(w);
            return rc;
        }
        return ST_OK;
    }));
}

uint32_t DistSetupSample(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("SetupSample");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        DistWork *w = dist_work(GetParmList(check, object));
        if (!w)
            return ST_FAIL;
        void *advice = nullptr;
        uint32_t rc = Advise(check, object, &advice);
        if (rc || !advice) {
            ERROR_LINE("PRB1_Advise error. status=%d", (int)rc);
            return ST_FAIL;
        }
        w->advice = static_cast<DistAdvice *>(advice);
        w->flags &= ~0x01u;
        make_current(w, 0);
        code_page(check, object, w);
        PRB1_row_t row{w, (uint32_t)sizeof *w};
        return PutParm(check, object, PRB1_JVAL, &row);
    }));
}

uint32_t DistProcess(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("Process");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        DistWork *w = dist_work(GetParmList(check, object));
        if (!w || !w->advice)
            return ST_FAIL;
        for (;;) {
            if (!w->area || w->area->sqld < 1) {
                if (w->cursor + 1 >= w->advice->count) {
                    w->area = nullptr;
                    w->cursor = w->advice->count;
                    return (w->flags & 0x01) ? (uint32_t)ST_LIMIT : (uint32_t)ST_END;
                }
                make_current(w, w->cursor + 1);
                code_page(check, object, w);
                continue;
            }
            uint32_t rc = Cursors().fetch(w->request.check, w->request.object, w->area);
            if (rc == 0) {
                ++w->rows;
                PRB1_row_t row{w, (uint32_t)sizeof *w};
                PutParm(check, object, PRB1_JVAL, &row);
                return ST_OK;
            }
            if (rc == 514) {
                if (w->advice->statuses && w->advice->statuses[w->cursor] == ST_LIMIT)
                    w->flags |= 0x01;
                w->area = nullptr;
                continue;
            }
            return StatusMapper(rc, w->info);
        }
    }));
}

uint32_t DistEmit(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_FAIL;
        auto *w = static_cast<const DistWork *>(list->current.data);
        const sqlda *da = w ? w->area : nullptr;
        if (!da || (uint32_t)std::max<int16_t>(da->sqld, 0) != list->column_count)
            return ST_OK;
        for (uint32_t k = 0; k < list->column_count; ++k) {
            const JMB_Handle &h = list->columns[k];
            const sqlvar &v = da->sqlvar[k];
            uint32_t st = v.sqllen == 0 ? PRB1_EmitNull(h.check, h.object)
                                        : PRB1_EmitValue(h.check, h.object, v.sqldata, v.sqllen);
            if (st)
                return st;
        }
        return ST_OK;
    }));
}

uint32_t NodeEmit(uint32_t check, void *object)
{
    RAS1_ENTRY();
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list || list->column_count != 1)
            return ST_FAIL;
        char name[32];
        memset(name, ' ', sizeof name);
        auto *w = static_cast<const DistWork *>(list->current.data);
        if (w && w->info && w->info->name)
            memcpy(name, w->info->name, strnlen(w->info->name, std::min<uint32_t>(w->info->name_length, 32)));
        const JMB_Handle &h = list->columns[0];
        return PRB1_EmitValue(h.check, h.object, name, 32);
    }));
}

} // namespace jmbprb
