// SYSTEM.DSCMD: one operator command of the data server per sample, named
// by the request's SYSTEM.PARMA value COMMAND, answered by a status row and,
// for RESPONSE "DATA", the response lines.
//
// Design notes:
// - The command is run for the request's caller, not for the process: the
//   command processor is told the path the request came over (Caller), and
//   applies its rule (DISPLAY only for SQL clients that are neither local
//   nor validated operators). A refused command executes nothing and its
//   status travels in the status row.
#include "jmbctx.h"
#include "jmbmain.h"
#include "prbint.h"

#include <algorithm>
#include <string.h>
#include <time.h>

RAS1_UNIT("JMBPRCMD", "1.4");

#define ERROR_LINE(...) jwytrerr(&RAS1__epb, __LINE__, __VA_ARGS__)

namespace jmbprb {

// The row as it is handed out: a 16-bit length, at most 254 characters
// (a terminating zero and a pad byte behind them).
struct CmdRow {
    uint16_t length;
    char text[256];
};
static_assert(offsetof(CmdRow, text) == 2 && sizeof(CmdRow) == 2 + 254 + 2);

enum : uint16_t {
    CMD_DATA = 0x0001, CMD_STATUS = 0x0002, CMD_ROW_READY = 0x2000, CMD_EXECUTED = 0x4000, CMD_ACCEPTED = 0x8000,
};

// The response block the command processor fills: a reserved word, its
// response object, the line count (32 bits in a word) and the line table.
struct RspHolder {
    void *reserved;
    void *object;
    uintptr_t count_word;
    char **lines;
};

struct CmdWork {
    uint32_t probe_id;
    void *probe_handle;
    const char *scratch;
    struct tm local;
    uint32_t seconds;
    int32_t status;
    int32_t reason;
    int32_t next_line;
    uint16_t command_length;
    char command[81];
    CmdRow row;
    char timestamp[17];
    jmbds::CText descriptor;
    RspHolder response;
    uint16_t flags;
    bool own_storage;
};

namespace {

// Who asks: a request of this process (a local path, the situation
// engine) runs every command; one that came over a remote path, or one
// whose origin cannot be told, is an SQL client known by its path, for
// which the command processor applies its rule.
jmbds::CmdCaller caller_of(uint32_t check, void *object, const vst1::Table *t)
{
    uint32_t attributes[3] = {1, 91, 1};
    if (GetReqAttributes(check, object, PRB1_OBJECT_REQUEST, attributes, nullptr, nullptr) == 0 && attributes[2] == 0)
        return jmbds::CmdCaller{jmbds::CALLER_INPROCESS, nullptr, nullptr};
    return jmbds::CmdCaller{jmbds::CALLER_SQL, nullptr, t ? t->path_handle.object : nullptr};
}

const vst1::Table *table_of(void *object)
{
    auto *a = static_cast<vst1::Access *>(object);
    return a ? a->table : nullptr;
}

uint32_t lookup(uint32_t check, void *object, const char *key, const char **value)
{
    return GetParmA(check, object, key, value);
}

// PARMLIST and WORKA with the error lines of the sample routines.
CmdWork *work_of(uint32_t check, void *object, uint32_t *st, RAS1_epb_t *epb, const char *list_line)
{
    ParmList *list = nullptr;
    *st = GetParm(check, object, PRB1_PARMLIST, &list);
    if (*st || !list) {
        jwytrerr(epb, __LINE__, list_line, (int)*st, (void *)list);
        *st = *st ? *st : ST_FAIL;
        return nullptr;
    }
    void *w = nullptr;
    *st = GetParm(check, object, PRB1_WORKA, &w);
    if (*st || !w) {
        jwytrerr(epb, __LINE__, "workA Error. status = %d, workA = %p\n", (int)*st, w);
        *st = *st ? *st : ST_FAIL;
        return nullptr;
    }
    return static_cast<CmdWork *>(w);
}

} // namespace

uint32_t CmdSetupRequest(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("SetupRequest");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        if (!GetParmList(check, object))
            return ST_FAIL;
        void *block = nullptr;
        bool own = false;
        if (uint32_t rc = GetViewStorage(check, object, sizeof(CmdWork), &block, &own))
            return rc;
        memset(block, 0, sizeof(CmdWork));
        auto *w = static_cast<CmdWork *>(block);
        w->own_storage = own;
        return PutParm(check, object, PRB1_WORKA, w);
    }));
}

uint32_t CmdSetupSample(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("SetupSample");
    uint32_t st = framed(ST_FAIL, [&]() -> uint32_t {
        uint32_t rc = 0;
        CmdWork *w = work_of(check, object, &rc, &RAS1__epb, "GetParm Error. status = %d, parmList = %p\n");
        if (!w)
            return rc;
        w->status = w->reason = 0;
        w->command_length = 0;
        memset(w->command, 0, sizeof w->command);
        memset(&w->row, 0, sizeof w->row);
        memset(w->timestamp, 0, sizeof w->timestamp);
        memset(&w->response, 0, sizeof w->response);
        w->flags = 0;
        w->next_line = 0;
        const char *text = nullptr;
        if ((rc = lookup(check, object, "COMMAND", &text)) || !text) {
            ERROR_LINE("DS COMMAND not received as SYSTEM PARMA status: %d\n", (int)rc);
            return rc ? rc : 14u;
        }
        size_t n = strlen(text);
        if (n > 80) {
            ERROR_LINE("Command length %d exceeds maximum of %d. %s", (int)n, 80, text);
            return ST_FAIL;
        }
        w->flags |= CMD_ACCEPTED;
        memcpy(w->command, text, n);
        w->command_length = (uint16_t)n;
        w->probe_id = check;
        w->probe_handle = object;
        RAS1_PRINTF(RAS1_DETAIL, "DSCmd:l(%d) %.*s\n", (int)n, (int)n, w->command);
        const char *kind = nullptr;
        uint32_t rr = lookup(check, object, "RESPONSE", &kind);
        if (rr == 0 && kind && strcmp(kind, "NONE") == 0)
            w->flags &= (uint16_t)~(CMD_DATA | CMD_STATUS);
        else if (rr == 0 && kind && strcmp(kind, "DATA") == 0)
            w->flags |= CMD_DATA | CMD_STATUS;
        else
            w->flags |= CMD_STATUS;
        RAS1_PRINTF(RAS1_DETAIL, "Response Type: %.16s\n", rr == 0 && kind ? kind : "");
        w->descriptor = jmbds::CText{w->command, 80, w->command_length};
        jmbds::CmdCaller caller = caller_of(check, object, table_of(object));
        uint32_t reason = 0;
        const jmbds::OperVector1 *v = Operator();
        if (!v || !v->ProcessCmdWithRsp) {
            w->status = 8;
            w->reason = 26;
        } else {
            w->status = (int32_t)v->ProcessCmdWithRsp(jmbds::PHASE_ACTIVE, &w->descriptor, 0, &reason,
                                                      (w->flags & CMD_DATA) ? &w->response : nullptr, &caller);
            w->reason = (int32_t)reason;
        }
        w->flags |= CMD_EXECUTED;
        time_t now = time(nullptr);
        w->seconds = (uint32_t)now;
        localtime_r(&now, &w->local);
        char stamp[64];
        snprintf(stamp, sizeof stamp, "%1d%02d%02d%02d%02d%02d%02d000", w->local.tm_year / 100 % 10,
                 w->local.tm_year % 100, w->local.tm_mon + 1, w->local.tm_mday, w->local.tm_hour, w->local.tm_min,
                 w->local.tm_sec);
        memcpy(w->timestamp, stamp, 16);
        RAS1_PRINTF(RAS1_DETAIL, "Command s=%d r=%d: %.80s\n", (int)w->status, (int)w->reason, w->command);
        return ST_OK;
    });
    RAS1_RETURN(st);
}

uint32_t CmdProcess(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("Process");
    RAS1_RETURN(framed(ST_STOP, [&]() -> uint32_t {
        uint32_t rc = 0;
        CmdWork *w = work_of(check, object, &rc, &RAS1__epb, "GetParm error. status = %d, parmList = %p\n");
        if (!w)
            return ST_STOP;
        if (!(w->flags & CMD_EXECUTED))
            return ST_END;
        uint32_t count = 0;
        memcpy(&count, &w->response.count_word, sizeof count);
        if (w->flags & CMD_STATUS) {
            int n = snprintf(w->row.text, 255, "%.08d %.08d %.16s %.*s", (int)w->status,
                             (int)w->reason, w->timestamp, (int)w->command_length, w->command);
            w->row.length = (uint16_t)std::min(n < 0 ? 0 : n, 254);
            w->flags &= (uint16_t)~CMD_STATUS;
            w->flags |= CMD_ROW_READY;
        } else if ((w->flags & CMD_DATA) && w->status == 0 && w->response.lines && w->next_line >= 0 &&
                   (uint32_t)w->next_line < count) {
            const char *line = w->response.lines[w->next_line++];
            size_t n = line ? strnlen(line, 254) : 0;
            memcpy(w->row.text, line ? line : "", n);
            w->row.text[n] = 0;
            w->row.length = (uint16_t)n;
            w->flags |= CMD_ROW_READY;
        }
        if (!(w->flags & CMD_ROW_READY))
            return ST_END;
        w->flags &= (uint16_t)~CMD_ROW_READY;
        // The whole row area: its column is 256 bytes wide whatever the text's length.
        PRB1_row_t row{&w->row, (uint32_t)sizeof w->row};
        return PutParm(check, object, PRB1_JVAL, &row);
    }));
}

uint32_t CmdTeardownSample(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("DSCommandTeardownSample");
    RAS1_RETURN(framed(ST_FAIL, [&]() -> uint32_t {
        uint32_t rc = 0;
        CmdWork *w = work_of(check, object, &rc, &RAS1__epb, "GetParm Error. status = %d, parmList = %p\n");
        if (!w)
            return rc;
        if ((w->flags & CMD_EXECUTED) && (w->flags & CMD_DATA) && w->response.object) {
            // The response object is released even when the command failed
            // after making one: it would otherwise outlive the sample.
            if (const jmbds::OperVector1 *v = Operator())
                v->DestroyRspBlk(&w->response);
        }
        memset(&w->response, 0, sizeof w->response);
        return ST_OK;
    }));
}

uint32_t CmdTeardownRequest(uint32_t check, void *object)
{
    RAS1_ENTRY_NAMED("DSCommandTeardownReq");
    void *w = nullptr;
    if (GetParm(check, object, PRB1_WORKA, &w) == 0 && w && static_cast<CmdWork *>(w)->own_storage) {
        PutParm(check, object, PRB1_WORKA, nullptr);
        ReleaseOwnStorage(w);
    }
    RAS1_RETURN(uint32_t(0));
}

} // namespace jmbprb
