// The programs VOVEDA and ARTDL of the probe library: each opens a path to
// the data server it runs in and hands a member (VOVEDA) or a test mode
// (ARTDL) to the script runners; their messages go to standard output.
//
// The data server's own services are reached through its context block:
// the server list (VDS1) for the server identifier and the operator
// interface for commands. Tests replace them with SetProgramServices.
#include <cxxabi.h>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "jmbctx.h"
#include "jmbmain.h"
#include "jwyerr.h"
#include "script_int.h"
#include "sql1.h"

namespace jmbscr {

namespace {

// The server list's anchor as the data server lays it out: an object head
// whose class record leads to the server vector.
struct ServerVectorView {
    void *TerminateServer, *LocateServerCatalog, *SetServerCatalog, *QueryServerCatalog;
    uint32_t (*QueryServers)(const JMB_Handle *, JMB_Handle *, jmbds::TextDesc *, jmbds::TextDesc *, jmbds::TextDesc *,
                             uint32_t *);
};
struct ServerClassView {
    uint32_t version;
    const ServerVectorView *vector;
};
struct ServerAnchorView {
    char eye[4];
    uint16_t check, type;
    const ServerClassView *cls;
};

uint32_t server_id(char *id, uint32_t size)
{
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    auto *anc = static_cast<const ServerAnchorView *>(ctx ? ctx->server_anchor : nullptr);
    if (!anc || !anc->cls || !anc->cls->vector || !anc->cls->vector->QueryServers)
        return 6;
    char name[33] = {0}, node[33] = {0}, family[9] = {0};
    jmbds::TextDesc tn{name, 32, 0}, tnode{node, 32, 0}, tf{family, 8, 0};
    JMB_Handle out{};
    uint32_t reason = 0;
    uint32_t st = anc->cls->vector->QueryServers(nullptr, &out, &tn, &tnode, &tf, &reason);
    if (st)
        return st;
    snprintf(id, size, "%.*s", (int)tn.length, name);
    return 0;
}

uint32_t create_local_path(const char *spec, Handle *path)
{
    return SQL1_CreatePath(spec, reinterpret_cast<SQL1_Handle *>(path));
}

const ProgramServices real_services = {server_id, create_local_path, nullptr, Output{}};
ProgramServices services = real_services;
std::mutex services_lock;

ProgramServices current()
{
    std::lock_guard<std::mutex> g(services_lock);
    ProgramServices s = services;
    if (!s.ops)
        s.ops = RealSql1Ops();
    return s;
}

void print(const Output &out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void print(const Output &out, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n > 0)
        write_line(out, buf, (size_t)std::min<int>(n, (int)sizeof buf - 1));
}

// A failure raised inside a program.
struct ProgramFailure {
    uint32_t status;
};

bool is_word(const ProgramParm *p, const char *a, const char *b)
{
    size_t n = strlen(a);
    return p->length == n && (!memcmp(p->text, a, n) || !memcmp(p->text, b, n));
}

bool blank(const ProgramParm *p)
{
    for (uint32_t i = 0; i < p->length; i++)
        if (p->text[i] != ' ')
            return false;
    return true;
}

} // namespace

void SetProgramServices(const ProgramServices *s)
{
    std::lock_guard<std::mutex> g(services_lock);
    services = s ? *s : real_services;
}

uint32_t ExecuteScriptCommand(const char *text, uint32_t length)
{
    // An empty command is not a leading part of SHUTDOWN: it does nothing.
    if (!text || length == 0)
        return 0;
    JMB_Context *ctx = _ctx1ab ? *_ctx1ab : nullptr;
    auto *oper = static_cast<const jmbds::OperInterface *>(ctx ? ctx->operator_interface : nullptr);
    uint32_t st = SCR_CommandRefused;
    if (oper && oper->v1 && oper->v1->ProcessCmdWithRsp) {
        std::string copy(text, length);
        jmbds::CText t{copy.data(), length, length};
        uint32_t reason = 0;
        st = oper->v1->ProcessCmdWithRsp(2, &t, 0, &reason, nullptr, nullptr);
    }
    if (length <= 8 && !strncmp("SHUTDOWN", text, length))
        return SCR_Quit;
    return st;
}

uint32_t Voveda(const ProgramParm *parm)
{
    ProgramServices sv = current();
    jwyercm();
    uint32_t status = 0;
    try {
        char id[33] = "SRVR01";
        uint32_t st = sv.query_server(id, sizeof id);
        if (st || !id[0]) {
            print(sv.out, "  VDS1_QueryServers failed, status %d  Local Server ID defaults to SRVR01.\n", (int)st);
            snprintf(id, sizeof id, "SRVR01");
        }
        char spec[128];
        snprintf(spec, sizeof spec, "QZ/DS:{SERVER=%s USERID=%s}", id, "DSTSLC");
        print(sv.out, "  Local Path is .... %s \n", spec);
        if (parm) {
            Handle path{};
            st = sv.create_path(spec, &path);
            if (st) {
                print(sv.out, "  CreatePath failed, status = %d\n", (int)st);
                status = st;
            } else {
                MemberDesc d{parm->text, parm->length, parm->size};
                RunSetup s;
                s.ops = sv.ops;
                s.path = path;
                s.input_mode = 2;
                s.run_mode = 0;
                s.member = &d;
                s.command = ExecuteCommand;
                s.out = sv.out;
                status = RunScriptLibrary(s);
                if (status != SCR_Quit && (st = sv.ops->drop(path)) != 0)
                    print(sv.out, "  SQL1_Drop failed, status %d\n", (int)st);
            }
        }
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        status = 16;
    }
    jwyerdm();
    return status;
}

uint32_t RunTestScripts(const ProgramParm *parm, const Sql1Ops *ops, Handle path, Output out, CommandHook hook,
                        uint32_t *files_status)
{
    if (files_status)
        *files_status = 0;
    RunSetup s;
    s.ops = ops;
    s.path = path;
    s.run_mode = 4;
    s.key_length = 12;
    s.input_mode = 1;
    s.command = hook;
    s.out = out;
    bool verify = false;
    const char *file = "SAVE";
    MemberDesc d{};
    if (!parm || blank(parm) || is_word(parm, "VERIFY", "verify")) {
        verify = true;
        file = "RESULTS";
        s.library_kind = 1;
    } else if (is_word(parm, "MERGE", "merge")) {
        file = "RESULTS";
        s.library_kind = 2;
    } else if (is_word(parm, "SAVE", "save")) {
        s.library_kind = 2;
    } else {
        s.library_kind = 3;
        s.input_mode = 2;
        d = MemberDesc{parm->text, parm->length, parm->size};
        s.member = &d;
    }
    KEY1_handle_t fh{};
    uint32_t reason = 0;
    uint32_t st = KEY1_OpenFile(file, (uint32_t)strlen(file), verify ? 0 : 1, &fh, &reason);
    if (st) {
        if (verify)
            print(out, "Unable to open \"RESULTS\" file; status: %d, reason:%d\n", (int)st, (int)reason);
        else
            print(out, "Unable to open \"%s\" file; status: %d, reason: %d \n", file, (int)st, (int)reason);
        if (files_status)
            *files_status = 16;
        return 16;
    }
    if (verify)
        s.results = fh;
    else
        s.save = fh;
    uint32_t status = RunScriptLibrary(s);
    st = KEY1_CloseFile(fh.token, fh.object, &reason);
    if (st) {
        if (verify)
            print(out, "File \"RESULTS\" close error; status: %d, reason: %d\n", (int)st, (int)reason);
        else
            print(out, "File \"SAVE\" close error; status: %d, reason: %d\n", (int)st, (int)reason);
    }
    if (files_status)
        *files_status = st;
    return status;
}

uint32_t Artdl(const ProgramParm *parm)
{
    ProgramServices sv = current();
    jwyercm();
    uint32_t status = 0;
    try {
        char id[33] = "SRVR01";
        if (sv.query_server(id, sizeof id) != 0 || !id[0])
            snprintf(id, sizeof id, "SRVR01");
        Handle path{};
        uint32_t st = sv.create_path(id, &path);
        if (st) {
            print(sv.out, "CreatePath failed, status = %d\n", (int)st);
            return st;
        }
        uint32_t files = 0;
        uint32_t run = RunTestScripts(parm, sv.ops, path, sv.out, ExecuteScriptCommand, &files);
        if (run != SCR_Quit && (st = sv.ops->drop(path)) != 0)
            print(sv.out, "SQL1_Drop returned status %d\n", (int)st);
        // the status of the last step: the close of the results file
        status = files == 16 ? 16 : files;
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        status = 16;
    }
    jwyerdm();
    return status;
}

} // namespace jmbscr
