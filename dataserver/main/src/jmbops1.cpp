// Started programs: START and RUN start a program of a module on a thread
// of its own and keep it in the started-task list (newest first); STOP asks
// it to end and waits for its thread; INIT runs a program to completion
// while the server comes up; DELETE unloads a module.
#include "cnt1.h"
#include "frame.h"
#include "jmbbase.h"

#include <cxxabi.h>
#include <limits.h>
#include <stdlib.h>

RAS1_UNIT("JMBOPS1", "1.1");

namespace jmbds {
namespace {

char stop_text[] = "STOP";
CmdBuffer stop_buffer = {stop_text, 4, 4};

struct Parsed {
    char module[16];
    char program[16];
    std::string parameters;
};

// [module "."] program [parameters]
Parsed parse(const std::string &s)
{
    Parsed p{};
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '.')
        ++j;
    if (j > i && j < s.size() && s[j] == '.') {
        snprintf(p.module, sizeof p.module, "%.*s", (int)std::min<size_t>(j - i, 15), s.data() + i);
        i = j + 1;
    }
    j = i;
    while (j < s.size() && !is_sep(s[j]))
        ++j;
    snprintf(p.program, sizeof p.program, "%.*s", (int)std::min<size_t>(j - i, 15), s.data() + i);
    while (j < s.size() && is_sep(s[j]))
        ++j;
    p.parameters = s.substr(j);
    return p;
}

// Module names reach the loader only as plain names.
bool plain_name(const char *name) { return !strchr(name, '/') && !strchr(name, '\\') && !strstr(name, ".."); }

CmdBuffer *make_buffer(const std::string &text, uint32_t size)
{
    auto *buf = static_cast<CmdBuffer *>(calloc(1, sizeof(CmdBuffer) + text.size() + 1));
    if (!buf)
        return nullptr;
    buf->text = reinterpret_cast<char *>(buf + 1);
    memcpy(buf->text, text.data(), text.size());
    buf->size = size;
    buf->length = (uint32_t)text.size();
    return buf;
}

void cleanupStartedTask(Task *task)
{
    BSCS *b = task->server;
    char program[16];
    memcpy(program, task->program, sizeof program);
    {
        Locked guard(&b->task_mutex);
        b->tasks.unlink(task);
        if (!task->stopped)
            pthread_detach(task->thread);
    }
    uint32_t reason;
    CNT1_Delete("", program, &reason);
    free(task->buffer);
    free(task);
}

void *startedTask(void *argument)
{
    RAS1_ENTRY();
    auto *task = static_cast<Task *>(argument);
    BSCS *b = task->server;
    jwyercm();
    {
        Locked guard(&b->task_mutex);
        task->task_id = ++b->last_task_id;
    }
    RAS1_PRINTF(RAS1_STATE, "Starting program %s as %s task with task id %d threadID 0x%.01X", task->program,
                task->kind, (int)task->task_id, (unsigned)BSS1_ThreadID());
    try {
        task->entry(task->buffer);
        RAS1_PRINTF(RAS1_STATE, "Program %s with task id %p ended", task->program, (void *)(uintptr_t)task->task_id);
    } catch (abi::__forced_unwind &) {
        cleanupStartedTask(task);
        jwyerdm();
        throw;
    } catch (...) {
        JMB_ERROR("Abend occurred executing program %s", task->program);
    }
    jwyerdm();
    cleanupStartedTask(task);
    return nullptr;
}

} // namespace

uint32_t LoadProgram(Task *task, uint32_t *reason)
{
    RAS1_ENTRY();
    uint32_t out = 0;
    void *entry = nullptr;
    uint32_t rc;
    if (task->module[0]) {
        rc = plain_name(task->module) && plain_name(task->program)
                 ? CNT1_Load(task->module, task->program, &entry, &out)
                 : (uint32_t)CNT1_BadName;
    } else if (!plain_name(task->program)) {
        rc = CNT1_BadName;
    } else {
        rc = CNT1_Load(task->program, task->program, &entry, &out);
        if (rc == 0) {
            memcpy(task->module, task->program, sizeof task->module);
        } else {
            rc = CNT1_Load("JMBPRB", task->program, &entry, &out);
            if (rc == 0)
                snprintf(task->module, sizeof task->module, "JMBPRB");
        }
    }
    *reason = rc == 0 ? 0 : out;
    if (rc == 0)
        task->entry = reinterpret_cast<ProgramEntry>(entry);
    RAS1_RETURN(rc);
}

uint32_t StartCommand(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (phase == PHASE_SHUTDOWN || phase == PHASE_SHUTDOWN1 || phase == PHASE_ABORT) {
        JMB_ERROR("The START command is not allowed during shutdown");
        RAS1_RETURN(uint32_t(6));
    }
    BSCS *b = Block();
    auto *task = static_cast<Task *>(calloc(1, sizeof(Task)));
    if (!task) {
        JMB_ERROR("Insufficient Storage to start program");
        RAS1_RETURN(uint32_t(7));
    }
    Parsed p = parse(operand_text(operand));
    memcpy(task->module, p.module, sizeof task->module);
    memcpy(task->program, p.program, sizeof task->program);
    task->server = b;
    task->start_phase = phase;
    uint32_t load_reason = 0;
    if (LoadProgram(task, &load_reason) != 0) {
        if (load_reason != REASON_LATER) {
            if (p.module[0])
                JMB_ERROR("Program %s in %s not found", p.program, p.module);
            else
                JMB_ERROR("Program %s not found", p.program);
        }
        free(task);
        RAS1_RETURN(uint32_t(8));
    }
    if (validate) {
        CNT1_Delete("", task->program, &load_reason);
        free(task);
        RAS1_RETURN(uint32_t(0));
    }
    JMB_Context *ctx = context();
    auto *attributes = static_cast<pthread_attr_t *>(ctx ? ctx->thread_attr_local : nullptr);
    std::string params = p.parameters;
    snprintf(task->kind, sizeof task->kind, "LOCAL");
    auto strip = [&](size_t n) {
        size_t k = n;
        while (k < params.size() && is_sep(params[k]))
            ++k;
        params.erase(0, k);
    };
    if (params.rfind("LOCAL", 0) == 0) {
        strip(5);
    } else if (params.rfind("GLOBAL", 0) == 0) {
        snprintf(task->kind, sizeof task->kind, "GLOBAL");
        attributes = static_cast<pthread_attr_t *>(ctx ? ctx->thread_attr_global : nullptr);
        strip(6);
    }
    task->buffer = make_buffer(params, (uint32_t)p.parameters.size() + 1);
    if (!task->buffer) {
        JMB_ERROR("Insufficient memory for new command buffer");
        CNT1_Delete("", task->program, &load_reason);
        free(task);
        RAS1_RETURN(uint32_t(8));
    }
    // Started programs never get a smaller stack than the platform's default.
    pthread_attr_t own;
    pthread_attr_init(&own);
    size_t want = 0, given = 0;
    pthread_attr_getstacksize(&own, &want);
    want = std::max<size_t>(want, b->stack_size);
    if (attributes && pthread_attr_getstacksize(attributes, &given) == 0)
        want = std::max(want, given);
    pthread_attr_setstacksize(&own, want);
    Locked guard(&b->task_mutex);
    task->task_id = 0;
    int rc = pthread_create(&task->thread, &own, startedTask, task);
    pthread_attr_destroy(&own);
    if (rc != 0) {
        JMB_ERROR("Error starting program %s as %s task", task->program, task->kind);
        CNT1_Delete("", task->program, &load_reason);
        free(task->buffer);
        free(task);
        RAS1_RETURN(uint32_t(8));
    }
    b->tasks.push_front(task);
    RAS1_PRINTF(RAS1_STATE, "Dispatched thread for program %s threadID 0x%.01lX ", task->program,
                (unsigned long)task->thread);
    RAS1_RETURN(uint32_t(0));
}

uint32_t StopTask(Task *task, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (!task) {
        JMB_ERROR("No program with task id %d could be found", 0);
        RAS1_RETURN(uint32_t(1));
    }
    if (pthread_equal(task->thread, pthread_self())) {
        JMB_ERROR("Cannot STOP task executing STOP command");
        RAS1_RETURN(uint32_t(6));
    }
    BSCS *b = task->server;
    task->stopped = 1;
    char program[16];
    memcpy(program, task->program, sizeof program);
    uint32_t id = task->task_id;
    pthread_t thread = task->thread;
    RAS1_PRINTF(RAS1_STATE, "Calling task = %s with STOP", program);
    try {
        task->entry(&stop_buffer);
    } catch (...) {
        JMB_ERROR("Abend occurred executing program %s", program);
    }
    RAS1_PRINTF(RAS1_STATE, "Task = %s returned from STOP", program);
    // The program's cleanup takes the task out of the list meanwhile.
    pthread_mutex_unlock(&b->task_mutex);
    pthread_join(thread, nullptr);
    pthread_mutex_lock(&b->task_mutex);
    RAS1_PRINTF(RAS1_STATE, "JMBMASTP Program %s with task id %d stopped", program, (int)id);
    RAS1_RETURN(uint32_t(0));
}

uint32_t StopCommand(uint32_t, CText *operand, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    std::string s = operand_text(operand);
    size_t i = 0;
    while (i < s.size() && is_sep(s[i]))
        ++i;
    s.erase(0, i);
    bool by_id = s.rfind("TASKID=", 0) == 0;
    uint32_t id = 0;
    std::string module, program;
    if (by_id) {
        id = (uint32_t)strtoul(s.c_str() + 7, nullptr, 16);
    } else {
        if (s.find("TASKID") != std::string::npos) {
            JMB_ERROR("program name and TASKID cannot both be specified for STOP command");
            RAS1_RETURN(uint32_t(1));
        }
        size_t end = 0;
        while (end < s.size() && !is_sep(s[end]))
            ++end;
        std::string name = s.substr(0, end);
        size_t dot = name.find('.');
        if (dot != std::string::npos) {
            module = name.substr(0, dot);
            program = name.substr(dot + 1);
            if (module.empty() || module.size() > 16 || program.empty() || program.size() > 16) {
                JMB_ERROR("Invalid program name %.*s specified for STOP command", (int)name.size(), name.c_str());
                RAS1_RETURN(uint32_t(1));
            }
        } else {
            program = name;
            if (program.empty() || program.size() > 16) {
                JMB_ERROR("Invalid program name %s specified for STOP command", program.c_str());
                RAS1_RETURN(uint32_t(1));
            }
        }
    }
    BSCS *b = Block();
    Locked guard(&b->task_mutex);
    for (Task *t = b->tasks.head; t; t = t->next) {
        bool match = by_id ? t->task_id == id
                           : (module.empty() || module == t->module) && program == t->program;
        if (match)
            RAS1_RETURN(StopTask(t, reason));
    }
    if (by_id)
        JMB_ERROR("No program with task id %d could be found", (int)id);
    else
        JMB_ERROR("No program with name id %s could be found", s.c_str());
    RAS1_RETURN(uint32_t(0));
}

uint32_t DeleteCommand(uint32_t, CText *operand, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    std::string name = first_word(operand);
    try {
        uint32_t out = 0;
        uint32_t rc = plain_name(name.c_str()) ? CNT1_Delete("", name.c_str(), &out) : (uint32_t)CNT1_BadName;
        if (rc != 0) {
            JMB_ERROR("Module %1.8s not found", name.c_str());
            RAS1_RETURN(rc);
        }
        RAS1_PRINTF(RAS1_STATE, "Module %1.8s deleted", name.c_str());
        RAS1_RETURN(uint32_t(0));
    } catch (...) {
        JMB_ERROR("Abend occurred attempting to delete %1.8s", name.c_str());
        RAS1_RETURN(uint32_t(8));
    }
}

uint32_t InitCommand(uint32_t phase, CText *operand, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (phase != PHASE_INIT) {
        JMB_ERROR("The INIT command is only allowed coming up");
        RAS1_RETURN(uint32_t(6));
    }
    Task task{};
    task.server = Block();
    std::string text = operand_text(operand);
    Parsed p = parse(text);
    memcpy(task.module, p.module, sizeof task.module);
    memcpy(task.program, p.program, sizeof task.program);
    uint32_t load_reason = 0;
    if (LoadProgram(&task, &load_reason) != 0) {
        if (load_reason != REASON_LATER) {
            if (p.module[0])
                JMB_ERROR("Program %s in %s not found", p.program, p.module);
            else
                JMB_ERROR("Program %s not found", p.program);
        }
        RAS1_RETURN(uint32_t(8));
    }
    CmdBuffer *buffer = make_buffer(p.parameters, (uint32_t)text.size());
    if (!buffer) {
        JMB_ERROR("Insufficient memory for new command buffer");
        RAS1_RETURN(uint32_t(8));
    }
    RAS1_PRINTF(RAS1_STATE, "Starting Init program %s parm %.*s", task.program, (int)buffer->length, buffer->text);
    uint32_t status = 0;
    try {
        task.entry(buffer);
        RAS1_PRINTF(RAS1_STATE, "Init Program %s ended", task.program);
    } catch (...) {
        JMB_ERROR("Abend occurred while attempting to start Init program %s", task.program);
        status = 8;
    }
    free(buffer);
    RAS1_RETURN(status);
}

void PublishThreadAttributes(pthread_attr_t *local, pthread_attr_t *global)
{
    if (JMB_Context *ctx = context()) {
        ctx->thread_attr_local = local;
        ctx->thread_attr_global = global;
    }
}

} // namespace jmbds
