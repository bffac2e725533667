// The data server's spine: start-up from the configuration file or the
// environment, the supervisor that brings the server up, waits for
// SHUTDOWN and takes it down in order, and the report to the service's
// control pipe.
#include "anc1.h"
#include "frame.h"
#include "jmbbase.h"
#include "log1.h"
#include "rvjmsg.h"
#include "sig1.h"
#include "vpa1.h"

#include <cxxabi.h>
#include <errno.h>
#include <stdio.h>
#include <unistd.h>
#include <stdlib.h>
#include <vector>

RAS1_UNIT("JMBMAIN", "1.1");

namespace jmbds {

void ReleaseInfoBlocks(BSCS *b);

namespace {

BSS1_lock_t process_lock;
struct LockInit {
    LockInit() { BSS1_InitializeLock(&process_lock); }
} lock_init;
NcsTaskBlock task_block;

constexpr uint32_t COMMAND_MAX = 80;
const char PIPE[] = "RVJPIPE";

void pipe_send(const char *text)
{
    // A standalone run has no receiver: a failed send is not fatal.
    RAS1_ENTRY();
    uint32_t rc = RVJMSG_Send(PIPE, 10, text);
    if (rc != 0)
        RAS1_PRINTF(RAS1_STATE, "%s not sent to %s: status %u\n", text, PIPE, rc);
}

// Library names kept by SetName need storage that outlives the lookup.
std::string library_names[10];

uint32_t file_name(uint32_t item, char *buffer, uint32_t size)
{
    const char *n = QueryName(item);
    if (!n)
        return 5;
    snprintf(buffer, size, "%s", n);
    return 0;
}
uint32_t register_area(const void *, uint32_t, uint32_t) { return 0; }
JMB_MainServices main_services = {file_name, register_area};

// The base library's command entry: components of this process run
// operator commands through it in the current phase.
uint32_t service_command(const char *text, uint32_t length, uint32_t)
{
    std::string s(text ? text : "", text ? strnlen(text, length) : 0);
    CText t{s.data(), (uint32_t)s.size(), (uint32_t)s.size()};
    uint32_t reason;
    return ProcessCmdWithRsp(QueryPhase(), &t, 0, &reason, nullptr, nullptr);
}

void on_stop_signal(int)
{
    // SIGTERM and SIGINT: a warm SHUTDOWN, as an operator would give it.
    BSCS *b = Block();
    if (!b)
        return;
    char empty[1] = {0};
    CText t{empty, 0, 0};
    uint32_t reason;
    ShutdownCommand(__atomic_load_n(&b->phase, __ATOMIC_ACQUIRE), &t, 0, &reason);
}

void set_failure(FailureRecord *f, const std::string &text)
{
    snprintf(f->buffer, sizeof f->buffer, "%s", text.c_str());
    f->text = f->buffer;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

} // namespace

BSCS *Block()
{
    JMB_Context *ctx = context();
    return ctx ? static_cast<BSCS *>(ctx->server_control) : nullptr;
}

NcsTaskBlock *TaskBlock() { return &task_block; }

BSCS *LockServerBlock()
{
    BSS1_GetLock(&process_lock);
    BSCS *b = Block();
    if (!b)
        BSS1_ReleaseLock(&process_lock);
    return b;
}

void UnlockServerBlock() { BSS1_ReleaseLock(&process_lock); }

uint32_t QueuePhaseLine(BSCS *b, const char *text, uint32_t length)
{
    auto *d = static_cast<Deferred *>(calloc(1, sizeof(Deferred)));
    if (!d)
        return 7;
    memcpy(d->text, text, std::min<uint32_t>(length, sizeof d->text - 1));
    b->deferred.push_back(d);
    return 0;
}

void FreeDeferred(BSCS *b)
{
    while (Deferred *d = b->deferred.head) {
        b->deferred.unlink(d);
        free(d);
    }
}

uint32_t ReadConfig(BSCS *b, const char *path, FailureRecord *failure, uint32_t *validate)
{
    RAS1_ENTRY();
    FILE *f = fopen(path, "re");
    if (!f)
        RAS1_RETURN(uint32_t(0));
    uint32_t status = 0;
    bool card_images = false, failed = false;
    int number = 0;
    try {
        char *raw = nullptr;
        size_t room = 0;
        ssize_t got;
        while ((got = getline(&raw, &room, f)) >= 0) {
            ++number;
            std::string line(raw, (size_t)got);
            size_t nl = line.find('\n');
            if (nl != std::string::npos)
                line.resize(nl);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!card_images && line.size() == 80 &&
                line.find_first_not_of("0123456789", 72) == std::string::npos)
                card_images = true;
            if (card_images)
                line = line.size() <= 8 ? std::string() : line.substr(0, line.size() - 8);
            line = trimmed(line);
            if (line.empty() || line.find_first_not_of(' ') == std::string::npos || line[0] == '*')
                continue;
            uint32_t reason = 0, rc;
            if (line.size() > COMMAND_MAX) {
                // Never cut silently: a cut command could mean something else.
                JMB_ERROR("Configuration line %d is longer than %u characters: %.80s...", number, COMMAND_MAX,
                          line.c_str());
                rc = 1;
            } else {
                std::string text = line;
                CText t{text.data(), COMMAND_MAX, (uint32_t)text.size()};
                rc = ProcessCommand(PHASE_CONFIG, &t, *validate, &reason);
            }
            if (rc == 0)
                continue;
            if (reason == REASON_LATER) {
                uint32_t q = QueuePhaseLine(b, line.c_str(), (uint32_t)line.size());
                if (q != 0 && !failed) {
                    set_failure(failure, "GetMem(cmdbuf)");
                    status = q;
                    failed = true;
                    *validate = 1;
                }
                continue;
            }
            if (!failed) {
                set_failure(failure, "CMD(" + line.substr(0, COMMAND_MAX) + ")");
                status = rc;
                failed = true;
            }
            *validate = 1;
        }
        free(raw);
    } catch (abi::__forced_unwind &) {
        fclose(f);
        throw;
    } catch (...) {
        if (!failed) {
            set_failure(failure, "read(QZDSCNFG)");
            status = 8;
            failed = true;
        }
    }
    fclose(f);
    if (failed)
        FreeDeferred(b);
    RAS1_RETURN(status);
}

namespace {

// Builds "<verb> <value>" when it fits an operator command; else an error
// line, and the caller fails the step.
bool compose(const char *verb, const std::string &value, std::string *out)
{
    RAS1_ENTRY();
    *out = std::string(verb) + " " + value;
    if (out->size() <= COMMAND_MAX)
        return true;
    JMB_ERROR("Command longer than %u characters refused: %.40s...", COMMAND_MAX, out->c_str());
    return false;
}

} // namespace

uint32_t EnvironmentCommands(BSCS *b, FailureRecord *failure, uint32_t *validate)
{
    RAS1_ENTRY();
    struct Step {
        const char *verb;
        std::string value;
        const char *error;
    };
    auto env = [](const char *name, const char *dflt) -> std::string {
        const char *v = BSS1_GetEnv(name, nullptr);
        return v ? v : dflt;
    };
    std::string hub = env("JMB_HUB", "*LOCAL");
    const char *tcpip = BSS1_GetEnv("RVJ_TCPIP", nullptr);
    const char *sna = BSS1_GetEnv("RVJ_SNA", nullptr);
    std::string text;
    if (const char *g = BSS1_GetEnv("JMB_GORKID", nullptr)) {
        uint32_t reason = 0;
        uint32_t rc = compose("SET GORKID", g, &text) ? 0 : 1;
        if (rc == 0) {
            CText t{text.data(), (uint32_t)text.size(), (uint32_t)text.size()};
            rc = ProcessCommand(PHASE_CONFIG, &t, *validate, &reason);
        }
        if (rc != 0) {
            JMB_ERROR("Invalid value for JMB_GORKID encountered: %s", g);
            set_failure(failure, "CMD(" + text.substr(0, COMMAND_MAX) + ")");
            RAS1_RETURN(rc);
        }
    }
    if (!compose("SET SERVER", env("JMB_SERVER", "SRVR01"), &text)) {
        set_failure(failure, "CMD(SET SERVER)");
        *validate = 1;
        RAS1_RETURN(uint32_t(1));
    }
    if (QueuePhaseLine(b, text.c_str(), (uint32_t)text.size()) != 0) {
        JMB_ERROR("Unable to allocate memory for SET SERVER command buffer");
        set_failure(failure, "GetMem(cmdbuf)");
        *validate = 1;
        RAS1_RETURN(uint32_t(7));
    }
    const Step steps[] = {
        {"SET HUB", hub, "Invalid value for JMB_HUB encountered: %s"},
        {"SET EIB", env("JMB_EIB", hub.c_str()), "Invalid value for JMB_EIB encountered: %s"},
        {"SET TCPIP", tcpip ? tcpip : env("JMB_TCPIP", "*YES"), "Invalid value for RVJ_TCPIP encountered: %s"},
        {"SET SNA", sna ? sna : env("JMB_SNA", "*YES"), "Invalid value for RVJ_SNA encountered: %s"},
    };
    for (const Step &s : steps) {
        uint32_t reason = 0;
        uint32_t rc = compose(s.verb, s.value, &text) ? 0 : 1;
        if (rc == 0) {
            CText t{text.data(), (uint32_t)text.size(), (uint32_t)text.size()};
            rc = ProcessCommand(PHASE_CONFIG, &t, *validate, &reason);
        }
        if (rc != 0) {
            JMB_ERROR(s.error, s.value.c_str());
            set_failure(failure, "CMD(" + text.substr(0, COMMAND_MAX) + ")");
            RAS1_RETURN(rc);
        }
    }
    RAS1_RETURN(uint32_t(0));
}

uint32_t QueueList(BSCS *b, const char *verb, const char *value, FailureRecord *failure, uint32_t *validate)
{
    RAS1_ENTRY();
    if (!value)
        RAS1_RETURN(uint32_t(0));
    std::string v = value;
    size_t at = 0;
    while (at < v.size()) {
        size_t end = v.find(';', at);
        if (end == std::string::npos)
            end = v.size();
        std::string text;
        if (!compose(verb, v.substr(at, end - at), &text)) {
            set_failure(failure, "CMD(" + std::string(verb) + ")");
            *validate = 1;
            RAS1_RETURN(uint32_t(1));
        }
        if (QueuePhaseLine(b, text.c_str(), (uint32_t)text.size()) != 0) {
            if (!strcmp(verb, "START") || !strcmp(verb, "RUN") || !strcmp(verb, "OPEN"))
                JMB_ERROR("Unable to allocate memory for %s command buffer", verb);
            set_failure(failure, "GetMem(cmdbuf)");
            *validate = 1;
            RAS1_RETURN(uint32_t(7));
        }
        at = end + 1;
    }
    RAS1_RETURN(uint32_t(0));
}

uint32_t QueueStartLists(BSCS *b, FailureRecord *failure, uint32_t *validate)
{
    const char *init = BSS1_GetEnv("JMB_INIT", nullptr);
    uint32_t rc = 0;
    if (!init || (strcmp(init, "NO") && strcmp(init, "no"))) {
        rc = QueueList(b, "INIT", "JSWPRB.JSWINIT", failure, validate);
        if (rc == 0 && init)
            rc = QueueList(b, "INIT", init, failure, validate);
    }
    if (rc == 0)
        if (const char *open = BSS1_GetEnv("JMB_OPEN", nullptr)) {
            std::string text;
            if (!compose("OPEN", open, &text)) {
                set_failure(failure, "CMD(OPEN)");
                *validate = 1;
                return 1;
            }
            if (QueuePhaseLine(b, text.c_str(), (uint32_t)text.size()) != 0) {
                set_failure(failure, "GetMem(cmdbuf)");
                *validate = 1;
                return 7;
            }
        }
    if (rc == 0)
        rc = QueueList(b, "START", BSS1_GetEnv("JMB_START", nullptr), failure, validate);
    if (rc == 0)
        rc = QueueList(b, "RUN", BSS1_GetEnv("JMB_RUN", nullptr), failure, validate);
    return rc;
}

void ConfigCmds(BSCS *b)
{
    RAS1_ENTRY();
    uint32_t phase = __atomic_load_n(&b->phase, __ATOMIC_ACQUIRE);
    for (Deferred *d = b->deferred.head; d;) {
        Deferred *next = d->next;
        uint32_t reason = 0;
        CText t{d->text, COMMAND_MAX, (uint32_t)std::min<size_t>(strlen(d->text), COMMAND_MAX)};
        uint32_t rc = ProcessCommand(phase, &t, 0, &reason);
        if (rc != 0 && reason != REASON_LATER)
            jwytrnot(RAS1__scope.epb(), __LINE__, 20, "Command %s failed. Status = %d, Reason = %d", d->text, (int)rc,
                     (int)reason);
        if (rc != 10 && reason != REASON_LATER) {
            b->deferred.unlink(d);
            free(d);
        }
        d = next;
    }
}

uint32_t WaitForShutdown(ShutdownSignal *s, uint32_t *kind)
{
    Locked guard(&s->mutex);
    int rc = 0;
    while (!s->posted) {
        rc = pthread_cond_wait(&s->cond, &s->mutex);
        if (rc != 0 && rc != EINTR)
            break;
        rc = 0;
    }
    *kind = s->kind;
    s->kind = 0;
    s->posted = 0;
    return (uint32_t)rc;
}

uint32_t Active()
{
    RAS1_ENTRY();
    BSCS *b = Block();
    __atomic_store_n(&b->phase, PHASE_ACTIVE, __ATOMIC_RELEASE);
    SQL1_InitServer();
    ConfigCmds(b);
    pipe_send("JMBMA001");
    jwymswm("JMBMA001", 0);
    RAS1_RETURN(uint32_t(0));
}

uint32_t Deactive()
{
    RAS1_ENTRY();
    SQLR_TermServer();
    BSCS *b = Block();
    Locked guard(&b->task_mutex);
    for (;;) {
        Task *t = b->tasks.head;
        while (t && t->start_phase != PHASE_ACTIVE)
            t = t->next;
        if (!t)
            break;
        uint32_t reason;
        if (StopTask(t, &reason) != 0)
            break;
    }
    RAS1_RETURN(uint32_t(0));
}

uint32_t Supervisor(BSCS *b, FailureRecord *failure, uint32_t *reason)
{
    RAS1_ENTRY();
    failure->phase = __atomic_load_n(&b->phase, __ATOMIC_ACQUIRE);
    pthread_attr_t local, global;
    pthread_attr_init(&local);
    pthread_attr_init(&global);
    PublishThreadAttributes(&local, &global);
    struct AttrRelease {
        pthread_attr_t *l, *g;
        ~AttrRelease()
        {
            PublishThreadAttributes(nullptr, nullptr);
            pthread_attr_destroy(l);
            pthread_attr_destroy(g);
        }
    } release{&local, &global};
    const char *text = nullptr;
    uint32_t status = InitializeServer(&text, reason);
    if (status != 0) {
        if (text)
            set_failure(failure, text);
        RAS1_RETURN(status);
    }
    bool ncs_no = false;
    try {
        ConfigCmds(b);
        uint32_t r;
        status = GMM1_CreateArea(b->storage, "DMQZPIB", 0, sizeof(Session), sizeof(Session), &b->pib);
        if (status != 0) {
            set_failure(failure, "CreateArea(DMQZPIB)");
            RAS1_RETURN(status);
        }
        RegisterGMM(b->pib.check, b->pib.object);
        (void)r;
        b->supervisor = pthread_self();
        ncs_no = CheckEnv("NCS", "NO") == 0;
        bool wait = true;
        if (!ncs_no) {
            task_block.phase = &b->phase;
            uint32_t rc = InitRPC(b);
            if (rc != 0) {
                set_failure(failure, "InitRPC");
                status = rc;
                RAS1_PRINTF(RAS1_ERROR, "JMBMASUP NCS startup failed. InitRPC status %d", (int)rc);
                wait = false;
            }
        } else {
            RAS1_PRINTF(RAS1_STATE, "JMBMASUP Parm NCS=NO, NCS startup bypassed.");
            Active();
        }
        uint32_t kind = 0;
        if (wait) {
            WaitForShutdown(&b->shutdown, &kind);
            if (ncs_no)
                Deactive();
            TermRPC(b);
        }
        uint32_t phase = kind == 1 ? PHASE_SHUTDOWN1 : PHASE_SHUTDOWN;
        uint32_t mode = kind == 1 ? 1 : 0;
        if (__atomic_load_n(&b->phase, __ATOMIC_ACQUIRE) != PHASE_ABORT)
            __atomic_store_n(&b->phase, phase, __ATOMIC_RELEASE);
        if (status == 0)
            failure->phase = phase;
        try {
            {
                Locked guard(&b->task_mutex);
                while (Task *t = b->tasks.head) {
                    uint32_t rr;
                    if (StopTask(t, &rr) != 0)
                        break;
                }
            }
            std::vector<void *> sessions;
            {
                Locked guard(&b->server_mutex);
                for (Session *s = b->sessions.head; s; s = s->next)
                    if (s->partner)
                        sessions.push_back(s->session_id);
            }
            for (void *id : sessions) {
                try {
                    SessionFail(id);
                } catch (abi::__forced_unwind &) {
                    throw;
                } catch (...) {
                }
            }
            vpa1::TerminateAll();
            DeregisterGMM(b->pib.check, b->pib.object);
            GMM1_DestroySpace(b->pib);
            b->pib = GMM1_handle_t{};
            const char *ttext = nullptr;
            uint32_t treason = 0;
            uint32_t rc = TerminateServer(&mode, &ttext, b->server_objects, &treason);
            if (rc != 0 && status == 0) {
                status = rc;
                *reason = treason;
                if (ttext)
                    set_failure(failure, ttext);
            }
        } catch (abi::__forced_unwind &) {
            throw;
        } catch (...) {
            RAS1_PRINTF(RAS1_FLOW, " %s Substituting Entered", "JMBMASUP B");
            status = 8;
            mode = 2;
        }
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        RAS1_PRINTF(RAS1_FLOW, " %s Substituting Entered", "JMBMASUP A");
        status = 8;
    }
    RAS1_RETURN(status);
}

uint32_t RefuseConfigName(FailureRecord *failure, uint32_t *validate)
{
    RAS1_ENTRY();
    JMB_ERROR("Configuration file name longer than 79 characters refused: %.79s...", QueryName(5));
    set_failure(failure, "fopen(QZDSCNFG)");
    *validate = 1;
    RAS1_RETURN(uint32_t(1));
}

uint32_t Configure(BSCS *b, FailureRecord *failure, uint32_t *validate)
{
    const char *name = QueryName(5);
    if (strlen(name) > 79)
        return RefuseConfigName(failure, validate);
    if (!strcmp(BSS1_GetEnv("JMB_USECONFIG", "YES"), "YES") && access(name, R_OK) == 0)
        return ReadConfig(b, name, failure, validate);
    return EnvironmentCommands(b, failure, validate);
}

void ReadLibraryNames()
{
    RAS1_ENTRY();
    struct Lib {
        const char *key, *label;
        uint32_t number;
    } libs[] = {{"PROBELIB", "Probe Library", 1},  {"TEMPLIB", "Temp Library", 6},
                {"CATLGLIB", "Run-time Catalog", 3}, {"RUNCAT", "Run-time Catalog", 3},
                {"SOURCECAT", "Source Catalog", 9}, {"RULELIB", "Rule Library", 4}};
    for (const Lib &l : libs) {
        const char *v = nullptr;
        if (GetEnv(l.key, &v) == 0) {
            library_names[l.number] = v;
            SetName(l.number, library_names[l.number].c_str());
            RAS1_PRINTF(RAS1_STATE, "Using %s %s", l.label, v);
        }
    }
}

uint32_t SetUpBlock(BSCS *bp, uint32_t *reason)
{
    RAS1_ENTRY();
    BSCS &b = *bp;
    b.phase = PHASE_CONFIG;
    b.last_task_id = 2;
    b.stack_size = 8192;
    memcpy(b.prefix, "QZDS", 4);
    b.prefix_length = 3;
    memcpy(b.gork, "VDM1APPL", 8);
    pthread_mutex_init(&b.shutdown.mutex, nullptr);
    pthread_cond_init(&b.shutdown.cond, nullptr);
    pthread_mutex_init(&b.server_mutex, nullptr);
    pthread_mutex_init(&b.task_mutex, nullptr);
    memset(&task_block, 0, sizeof task_block);
    task_block.thread_slot = &b.rpc_thread;
    task_block.active_entry = Active;
    task_block.deactive_entry = Deactive;
    b.task_block = &task_block;
    JMB_Context *ctx = context();
    ctx->server_control = &b;
    ctx->main_services = &main_services;
    if (ctx->services)
        ctx->services->command = service_command;
    uint32_t r, status;
    if ((status = GMM1_GetStorageHandle(&b.storage, &r)) != 0) {
        printf("Get Storage Handle Failed\n");
        RAS1_RETURN(status);
    }
    if ((status = GMM1_CreateArea(b.storage, "DMQZGMMQ", 0, sizeof(AreaRecord), sizeof(AreaRecord), &b.gmmq)) != 0) {
        JMB_ERROR("Unable to allocate storage for GMMQ");
        RAS1_RETURN(status);
    }
    if ((status = OPER_Initialize()) != 0) {
        JMB_ERROR("Unable to Initialize Operator Command Environment: %d", (int)status);
        RAS1_RETURN(status);
    }
    ctx->operator_interface = &OPER;
    RegisterGMM(b.gmmq.check, b.gmmq.object);
    if ((status = GMM1_CreateArea(b.storage, "DMQZENV", 0, sizeof(EnvEntry), sizeof(EnvEntry), &b.env_area)) != 0)
        RAS1_RETURN(status);
    RegisterGMM(b.env_area.check, b.env_area.object);
    if ((status = GMM1_CreateArea(b.storage, "DMQZCMDE", 0, sizeof(CmdNode), sizeof(CmdNode), &b.cmde)) != 0)
        RAS1_RETURN(status);
    RegisterGMM(b.cmde.check, b.cmde.object);
    if ((status = DefineCommandTable(reason)) != 0)
        RAS1_RETURN(status);
    DefineFrameCommands();
    RAS1_RETURN(uint32_t(0));
}

void TearDownBlock(BSCS *b)
{
    FreeDeferred(b);
    for (GMM1_handle_t *a : {&b->env_area, &b->cmde, &b->gmmq})
        if (a->object) {
            GMM1_DestroySpace(*a);
            *a = GMM1_handle_t{};
        }
    pthread_mutex_destroy(&b->server_mutex);
    pthread_mutex_destroy(&b->task_mutex);
}

// Called under the process lock, so that a SHUTDOWN that reached the block
// through LockServerBlock has finished with its signal.
void ReleaseBlock(BSCS *b)
{
    JMB_Context *ctx = context();
    pthread_cond_destroy(&b->shutdown.cond);
    pthread_mutex_destroy(&b->shutdown.mutex);
    ReleaseInfoBlocks(b);
    ctx->server_control = nullptr;
    ctx->operator_interface = nullptr;
    ctx->main_services = nullptr;
    if (ctx->services && ctx->services->command == service_command)
        ctx->services->command = nullptr;
    memset(static_cast<void *>(b), 0, sizeof *b);
}

uint32_t jmbmain(int argc, char **argv)
{
    RAS1_ENTRY();
    BSCS b;
    memset(static_cast<void *>(&b), 0, sizeof b);
    char area[16] = {};
    jmbcxini(area);
    uint32_t token;
    memcpy(&token, area, sizeof token);
    jwyercm();
    uint32_t status = 0, reason = 0;
    FailureRecord failure{};
    failure.phase = PHASE_CONFIG;
    static char config_name[260] = "JMBCNFG", mode_test[] = "TEST";
    bool config_refused = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (!strcmp(a, "MODE(T)"))
            SetName(7, mode_test);
        else if (strlen(a) > 7 && !strncmp(a, "CONFIG(", 7)) {
            const char *start = a + 7, *close = strchr(start, ')');
            size_t n = close ? (size_t)(close - start) : strlen(start);
            if (n > 259) {
                config_refused = true;
            } else {
                memcpy(config_name, start, n);
                config_name[n] = '\0';
                SetName(5, config_name);
            }
        }
    }
    bool msgbase = false, msglog = false, signals = false;
    uint32_t log_handle = 0;
    bool teardown_first = false;
    try {
        jwyerfdi("jmbmain", 0, &b, &b + 1, nullptr, nullptr, 0, 835, nullptr);
        uint32_t r;
        if (status == 0)
            status = SetUpBlock(&b, &reason);
        if (status == 0) {
            const char *mb = QueryName(2);
            uint32_t rc = jwymsom(mb, (uint32_t)strlen(mb));
            if (rc != 0) {
                JMB_ERROR("MSG2_OpenMsgBase Failed. Status = %d", (int)rc);
                printf("Unable to open message file %s. RVJ will continue without messages\n", mb);
            } else {
                msgbase = true;
                if (strcmp(BSS1_GetEnv("JMB_MSGLOG", "NO"), "NO") != 0)
                    msglog = LOG1_Register("JKWLOG", 2, &log_handle) == 0;
            }
        }
        teardown_first = status == 0;
        if (status == 0) {
            // SIGTERM and SIGINT end the run as an operator SHUTDOWN does.
            SIG1_Signal(SIG1_SIGTERM, on_stop_signal);
            SIG1_Signal(SIG1_SIGINT, on_stop_signal);
            signals = true;
            uint32_t validate = 0;
            try {
                status = config_refused ? RefuseConfigName(&failure, &validate) : Configure(&b, &failure, &validate);
                if (status == 0)
                    for (const char *key : {"JMB_ITRACE", "JMB_ITRACE_ENTRIES", "JMB_SYNDRQ_TIMEOUT", "JMB_TRACEFILTER"}) {
                        const char *v = nullptr;
                        std::string text = std::string(key) + "=";
                        if (GetEnv(key, &v) == 0)
                            text += v;
                        SetOwnEnv(text.c_str());
                    }
                if (status == 0) {
                    b.phase = PHASE_INIT;
                    failure.phase = PHASE_INIT;
                    ReadLibraryNames();
                    status = RegisterInfo(2, 9, nullptr, 0);
                    if (status == 0)
                        RAS1_PRINTF(RAS1_STATE, "National Language Support is Enabled.");
                }
                if (status == 0 && CheckEnv("FTO", "YES") == 0) {
                    ServerInfo *si = nullptr;
                    QueryInfo(nullptr, &si, nullptr);
                    si->flags |= INFO_FTO;
                }
                if (status == 0)
                    status = QueueStartLists(&b, &failure, &validate);
                if (status == 0 && !TaskBlock()->active && CheckEnv("NCS", "NO") != 0 && CheckEnv("VALIDATE", "YES") != 0)
                    RAS1_Printf(RAS1__scope.epb(), __LINE__,
                                "Warning: remote logons are not validated (set VALIDATE=YES)");
                if (status == 0) {
                    ANC1_name_t n{"DMQZBSCS", 8, 8};
                    if (ANC1_SaveAnchorAddress(n, &b, &r) != 0) {
                        set_failure(&failure, "SaveStorageHandle");
                        status = 8;
                    } else {
                        status = Supervisor(&b, &failure, &reason);
                        ANC1_ForgetAnchorAddress(n, &r);
                    }
                }
            } catch (abi::__forced_unwind &) {
                throw;
            } catch (...) {
                if (!failure.text) {
                    set_failure(&failure, "fopen(QZDSCNFG)");
                    status = 8;
                }
            }
            if (status == 0) {
                jwymswm("JMBMA003", 0);
                pipe_send("JMBMA003");
            } else {
                char st[16], rs[16];
                snprintf(st, sizeof st, "%u", status);
                snprintf(rs, sizeof rs, "%u", reason);
                const char *text = failure.text ? failure.text : "";
                bool startup = failure.phase == PHASE_INIT;
                jwymswm(startup ? "JMBMA002" : "JMBMA004", 3, text, st, rs);
                pipe_send("JA7SRV021");
                JMB_ERROR(startup ? "Failure during startup performing %s. Status: %d, Reason %d"
                                  : "Failure during shutdown performing %s. Status: %d, Reason %d",
                          text, (int)status, (int)reason);
            }
        }
        if (signals) {
            SIG1_Signal(SIG1_SIGTERM, SIG1_DFL);
            SIG1_Signal(SIG1_SIGINT, SIG1_DFL);
        }
        if (teardown_first) {
            OPER_Terminate();
            DropTraceCommand();
        }
        if (msglog)
            LOG1_DeRegister(log_handle, 2);
        if (msgbase)
            jwymscm();
        TearDownBlock(&b);
    } catch (abi::__forced_unwind &) {
        throw;
    } catch (...) {
        RAS1_PRINTF(RAS1_ERROR, "Abend detected during startup");
        status = STATUS_ABEND;
    }
    jwyerdm();
    BSS1_GetLock(&process_lock);
    JMB_Context *ctx = context();
    if (ctx->socket_names) {
        free(ctx->socket_names);
        ctx->socket_names = nullptr;
    }
    ReleaseBlock(&b);
    jmbcxtrm(token);
    BSS1_ReleaseLock(&process_lock);
    RAS1_RETURN(status);
}

} // namespace jmbds
