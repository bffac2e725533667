// The advisory locator ADVLOC: the advice of the request's advisory source
// as rows, one per column value of each cursor's fetched rows, or one row
// naming the subject when there is nothing to explain by cursors.
#include "advice.h"

#include <algorithm>
#include <string.h>

RAS1_UNIT("JMBPRAD", "1.4");

#define ERROR_LINE(...) jwytrerr(&RAS1__epb, __LINE__, __VA_ARGS__)

namespace jmbprb {

namespace {

struct AdvWork {
    int32_t counter;
    AdvRow *row;
    JMB_Handle source;
    AdvAdvice *advice;
    char first[8];
    char second[8];
    char flag;
    // the state behind the row
    JMB_Handle cursor;
    sqlda *area;
    uint16_t column;
    uint32_t fetch;          // 0 a row at hand, 62 the cursor is exhausted, 64 a failure
    bool own_storage;
    AdvRow buffer;
};

AdvWork *adv_work(uint32_t check, void *object)
{
    void *w = nullptr;
    return GetParm(check, object, PRB1_WORKA, &w) == 0 ? static_cast<AdvWork *>(w) : nullptr;
}

} // namespace

uint32_t AdvSetupRequest(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("SetupRequest");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        ParmList *list = GetParmList(check, object);
        if (!list)
            return ST_FAIL;
        if (list->server_level > 350 && (list->option_bits & 0x1) && (list->option_bits & 0x10000000u)) {
            uint32_t utf8 = 1208;
            uint32_t rc = PutParm(check, object, PRB1_CODEPAGE, &utf8);
            if (rc) {
                ERROR_LINE("Error %d Setting Code Page to UTF8. status = %d", (int)rc, (int)ST_FAIL);
                return ST_FAIL;
            }
            RAS1_PRINTF(RAS1_STATE, "Setup Code Page to UTF8 (%d)", 1208);
        }
        void *block = nullptr;
        bool own = false;
        uint32_t rc = GetViewStorage(check, object, sizeof(AdvWork), &block, &own);
        if (rc || !block)
            return rc ? rc : ST_FAIL;
        memset(block, 0, sizeof(AdvWork));
        auto *w = static_cast<AdvWork *>(block);
        w->own_storage = own;
        w->row = &w->buffer;
        // The request's advisory source.
        JMB_Handle *source = nullptr;
        if (PRB1_GetAsynchParm(check, object, &source) == 0 && source)
            w->source = *source;
        PutParm(check, object, PRB1_WORKA, w);
        return ST_OK;
    }));
}

uint32_t AdvSetupSample(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("SetupSample");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        AdvWork *w = GetParmList(check, object) ? adv_work(check, object) : nullptr;
        if (!w || !w->source.object)
            return ST_FAIL;
        void *advice = nullptr;
        if (Advise(w->source.check, w->source.object, &advice) || !advice)
            return ST_FAIL;
        auto *a = static_cast<AdvAdvice *>(advice);
        w->advice = a;
        w->counter = 0;
        AdvRow &r = *w->row;
        memset(&r, 0, sizeof r);
        if (a->first)
            memcpy(w->first, a->first, 8);
        if (a->second)
            memcpy(w->second, a->second, 8);
        memcpy(r.first, w->first, 8);
        memcpy(r.second, w->second, 8);
        w->flag = a->flag;
        r.flag = a->flag;
        memset(r.column, ' ', sizeof r.column);
        PutText(r.subject, sizeof r.subject, nullptr, 0);
        PutText(r.text, sizeof r.text, nullptr, 0);
        PutText(r.value, sizeof r.value, nullptr, 0);
        const char *name = a->names ? a->names[0] : nullptr;
        const char *text = a->texts ? a->texts[0] : nullptr;
        if (name) {
            memcpy(r.subject, name, strnlen(name, 32));
            memcpy(r.text, name, strnlen(name, 32));
        }
        if (text)
            memcpy(r.text + 33, text, strnlen(text, 479));
        w->fetch = ST_END;
        w->area = nullptr;
        w->column = 0;
        return ST_OK;
    }));
}

uint32_t AdvProcess(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("Process");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        AdvWork *w = GetParmList(check, object) ? adv_work(check, object) : nullptr;
        if (!w || !w->advice)
            return ST_FAIL;
        AdvAdvice *a = w->advice;
        AdvRow &r = *w->row;
        if (a->count == 0) {
            if (w->counter != 0 || w->flag != 'N')
                return ST_END;
            const char *name = a->names ? a->names[0] : nullptr;
            const char *text = a->texts ? a->texts[0] : nullptr;
            PutText(r.subject, sizeof r.subject, name, 32);
            PutText(r.text, sizeof r.text, text, 512);
            PutText(r.value, sizeof r.value, nullptr, 0);
            r.flag = 'N';
            ++w->counter;
            PRB1_row_t row{&r, (uint32_t)sizeof r};
            return PutParm(check, object, PRB1_JVAL, &row);
        }
        const CursorClient &sql = Cursors();
        if (w->fetch == 0 && w->area && w->column >= (uint16_t)std::max<int16_t>(w->area->sqld, 0)) {
            w->column = 0;
            uint32_t rc = sql.fetch(w->cursor.check, w->cursor.object, w->area);
            if (rc == 514)
                w->fetch = ST_END;
            else if (rc) {
                w->fetch = ST_FAIL;
                return ST_FAIL;
            }
        }
        while (w->fetch == ST_END && (uint32_t)w->counter < a->count) {
            uint32_t k = (uint32_t)w->counter++;
            w->cursor = a->cursors[k];
            const char *name = a->names ? a->names[k + 1] : nullptr;
            const char *text = a->texts ? a->texts[k + 1] : nullptr;
            if (name || text) {
                PutText(r.text, sizeof r.text, nullptr, 0);
                if (name)
                    memcpy(r.text, name, strnlen(name, 32));
                if (text)
                    memcpy(r.text + 33, text, strnlen(text, 479));
            }
            w->area = nullptr;
            w->column = 0;
            if (sql.output(w->cursor.check, w->cursor.object, &w->area) || !w->area ||
                sql.open(w->cursor.check, w->cursor.object, nullptr)) {
                w->fetch = ST_FAIL;
                return ST_FAIL;
            }
            uint32_t rc = sql.fetch(w->cursor.check, w->cursor.object, w->area);
            if (rc == 514) {
                w->fetch = ST_END;
                return ST_END;
            }
            if (rc) {
                w->fetch = ST_FAIL;
                return ST_FAIL;
            }
            w->fetch = 0;
        }
        if (w->fetch != 0 || !w->area || w->column >= (uint16_t)std::max<int16_t>(w->area->sqld, 0))
            return ST_END;
        const sqlvar &v = w->area->sqlvar[w->column];
        PutText(r.value, sizeof r.value, nullptr, 0);
        if (v.sqldata && v.sqllen > 0)
            memcpy(r.value, v.sqldata, std::min<size_t>((size_t)v.sqllen, sizeof r.value));
        memset(r.column, ' ', sizeof r.column);
        memcpy(r.column, v.sqlname, std::min<size_t>((size_t)std::max<int16_t>(v.sqlnamel, 0),
                                                     std::min(sizeof v.sqlname, sizeof r.column)));
        r.sqltype = v.sqltype;
        r.sqllen = v.sqllen;
        r.position = (int16_t)(w->column + 1);
        ++w->column;
        PRB1_row_t row{&r, (uint32_t)sizeof r};
        return PutParm(check, object, PRB1_JVAL, &row);
    }));
}

uint32_t AdvTeardownSample(uint32_t, void *) { return 0; }

} // namespace jmbprb
