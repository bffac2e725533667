// The operator command processor: the command tree (define, locate, run,
// drop), the response block, the command table, and the handlers of the
// SET and DISPLAY commands and of SHUTDOWN, REFRESHCAT and SWITCH HUB.
// Commands from remote callers and SQL clients are limited to DISPLAY
// unless they come from this host or from a validated operator's session.
#include "frame.h"
#include "jmbbase.h"
#include "jmbhub1.h"
#include "thm1.h"
#include "vdc1.h"
#include "vpa1.h"

#include <algorithm>
#include <stdlib.h>
#include <vector>

RAS1_UNIT("JMBMACMD", "1.1");

namespace jmbds {
namespace {

struct Word {
    const char *text;
    uint32_t length;
    uint32_t end;   // index after the word
};

// The next word of text[at, limit): separators blank and comma.
Word next_word(const char *text, uint32_t at, uint32_t limit)
{
    while (at < limit && text[at] && is_sep(text[at]))
        ++at;
    uint32_t s = at;
    while (at < limit && text[at] && !is_sep(text[at]))
        ++at;
    return Word{text + s, at - s, at};
}

bool node_matches(const CmdNode *n, const Word &w)
{
    return w.length >= n->min_length && w.length <= n->word_length && memcmp(w.text, n->word, w.length) == 0;
}

// Walks the tree; top receives the first matched node.
uint32_t locate(uint32_t phase, char *text, uint32_t size, uint32_t length, void **handler, CText *operand,
                uint32_t *type, uint32_t *reason, const CmdNode **top)
{
    *reason = REASON_NEUTRAL;
    *handler = nullptr;
    *type = 0;
    BSCS *b = Block();
    if (!b)
        return 5;
    Locked guard(&b->server_mutex);
    uint32_t limit = std::min(size, length);
    CmdNode *level = b->root;
    uint32_t at = 0;
    for (;;) {
        Word w = next_word(text, at, limit);
        CmdNode *n = level;
        while (n && !node_matches(n, w))
            n = n->next;
        if (!n)
            return 5;
        if (top && !*top)
            *top = n;
        at = w.end;
        if (n->kind == NODE_HAS_WORDS) {
            level = n->children;
            continue;
        }
        if (n->mask & phase) {
            *handler = n->handler;
            *type = n->type;
            operand->text = text + at;
            operand->size = size - at;
            operand->length = limit - at;
            return 0;
        }
        if ((phase == PHASE_CONFIG && !(n->mask & PHASE_CONFIG)) || (phase == PHASE_INIT && !(n->mask & PHASE_INIT))) {
            *reason = REASON_LATER;
            return 10;
        }
        return 5;
    }
}

bool is_loopback(const char *address)
{
    if (!address)
        return false;
    // "family:host[port]": the host part decides.
    std::string a = address;
    size_t colon = a.find(':');
    std::string host = colon == std::string::npos ? a : a.substr(colon + 1);
    size_t br = host.find('[');
    if (br != std::string::npos)
        host.resize(br);
    return host == "127.0.0.1" || host == "::1" || host == "localhost" || host.rfind("127.", 0) == 0;
}

const char *caller_name(uint32_t kind)
{
    switch (kind) {
    case CALLER_REMOTE: return "remote";
    case CALLER_SQL: return "SQL";
    default: return "local";
    }
}

} // namespace

// Whether a caller may run a command other than DISPLAY.
bool caller_may_run(const CmdCaller *caller)
{
    if (!caller || caller->kind == CALLER_CONFIG || caller->kind == CALLER_INPROCESS || caller->kind == CALLER_PIPE)
        return true;
    if (CheckEnv("OPEN_COMMANDS", "YES") == 0)
        return true;
    if (caller->kind == CALLER_REMOTE && is_loopback(caller->address))
        return true;
    return caller->session && SessionIsOperator(caller->session);
}

uint32_t LocateCommand(uint32_t phase, char *text, uint32_t size, uint32_t length, void **handler, CText *operand,
                       uint32_t *type, uint32_t *reason)
{
    RAS1_ENTRY();
    RAS1_RETURN(locate(phase, text, size, length, handler, operand, type, reason, nullptr));
}

uint32_t ProcessCmdWithRsp(uint32_t phase, CText *text, uint32_t validate, uint32_t *reason, void *response,
                           const CmdCaller *caller)
{
    RAS1_ENTRY();
    uint32_t dummy;
    if (!reason)
        reason = &dummy;
    *reason = REASON_NEUTRAL;
    if (!text || !text->text)
        RAS1_RETURN(uint32_t(1));
    // Handlers may change the operand in place: they work on a copy.
    uint32_t room = std::max(text->size, text->length);
    std::vector<char> copy(room + 1, '\0');
    memcpy(copy.data(), text->text, strnlen(text->text, std::min(text->size, text->length)));
    RAS1_PRINTF(RAS1_DETAIL, "Command length = %d, Command: %*s", (int)text->length, (int)text->length, copy.data());
    void *handler = nullptr;
    CText operand{};
    uint32_t type = 0;
    const CmdNode *top = nullptr;
    uint32_t rc = locate(phase, copy.data(), text->size, text->length, &handler, &operand, &type, reason, &top);
    if (rc == 0) {
        bool display = top && top->word_length == 7 && memcmp(top->word, "DISPLAY", 7) == 0;
        if (!display && !caller_may_run(caller)) {
            JMB_ERROR("Command refused for a %s caller: %.*s", caller_name(caller->kind),
                      (int)std::min(text->size, text->length), copy.data());
            *reason = REASON_SYNTAX;
            RAS1_RETURN(uint32_t(6));
        }
        if (!handler) {
            JMB_ERROR("LocateCommand returned null function pointer.\n");
            RAS1_RETURN(uint32_t(8));
        }
        try {
            if (type == 0)
                rc = reinterpret_cast<CmdHandler>(handler)(phase, &operand, validate, reason);
            else if (type == 1)
                rc = reinterpret_cast<CmdHandlerRsp>(handler)(phase, &operand, validate, reason, response);
            else {
                JMB_ERROR("LocateCommand returned invalid type = %d\n", (int)type);
                rc = 8;
            }
        } catch (...) {
            // Each command runs inside its own recovery frame.
            RAS1_PRINTF(RAS1_FLOW, " %s Substituting Entered", "ProcessCmdWithRsp");
            rc = 8;
        }
        RAS1_RETURN(rc);
    }
    if (rc != 10)
        JMB_ERROR("Invalid command - %.*s", (int)std::min(text->size, text->length), copy.data());
    RAS1_RETURN(rc);
}

uint32_t ProcessCommand(uint32_t phase, CText *text, uint32_t validate, uint32_t *reason)
{
    return ProcessCmdWithRsp(phase, text, validate, reason, nullptr, nullptr);
}

uint32_t RunCommand(uint32_t phase, const char *text, uint32_t validate, uint32_t *reason, const CmdCaller *caller,
                    void *response)
{
    std::string s = text;
    CText t{s.data(), (uint32_t)s.size(), (uint32_t)s.size()};
    return ProcessCmdWithRsp(phase, &t, validate, reason, response, caller);
}

uint32_t DefineCmdWithRsp(CText *words, uint32_t mask, void *handler, uint32_t *reason, uint32_t type)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (type > 1) {
        JMB_ERROR("Invalid interface type = %d\n", (int)type);
        RAS1_RETURN(uint32_t(1));
    }
    BSCS *b = Block();
    if (!b || !words || !words->text)
        RAS1_RETURN(uint32_t(1));
    uint32_t limit = std::min(words->size, words->length);
    const char *text = words->text;
    uint32_t status = 0;
    bool defined = false, reported = false;
    {
        Locked guard(&b->server_mutex);
        CmdNode **level = &b->root;
        uint32_t minimum = 3;
        Word w = next_word(text, 0, limit);
        while (w.length >= 3 && w.length <= 20) {
            CmdNode *match = nullptr;
            for (CmdNode *n = *level; n; n = n->next) {
                if (node_matches(n, w)) {
                    match = n;
                    break;
                }
                uint32_t shorter = std::min(w.length, n->word_length), common = 0;
                while (common < shorter && w.text[common] == n->word[common])
                    ++common;
                minimum = std::max(minimum, common + 1);
            }
            Word after = next_word(text, w.end, limit);
            if (match) {
                if (match->kind == NODE_HAS_WORDS || !match->handler) {
                    if (after.length == 0) {
                        if (match->kind == NODE_HAS_WORDS && match->children) {
                            JMB_ERROR("Duplicate command %*s", (int)limit, text);
                            *reason = REASON_DUPLICATE;
                            status = 4;
                        } else {
                            JMB_ERROR("Syntax error defining command %*s", (int)limit, text);
                            *reason = REASON_SYNTAX;
                            status = 1;
                        }
                        reported = true;
                        break;
                    }
                    if (after.length < 3 || after.length > 20) {
                        JMB_ERROR("Syntax error defining command %*s", (int)limit, text);
                        *reason = REASON_SYNTAX;
                        status = 1;
                        reported = true;
                        break;
                    }
                    level = &match->children;
                    minimum = 3;
                    w = after;
                    continue;
                }
                JMB_ERROR("Duplicate command %*s", (int)limit, text);
                *reason = REASON_DUPLICATE;
                status = 4;
                reported = true;
                break;
            }
            CmdNode *node = cell<CmdNode>(b->cmde);
            if (!node) {
                JMB_ERROR("Could not obtain storage for new command");
                *reason = REASON_NOSTORAGE;
                status = 7;
                reported = true;
                break;
            }
            memcpy(node->word, w.text, w.length);
            node->word_length = w.length;
            node->mask = mask;
            node->min_length = minimum;
            node->type = type;
            node->next = *level;
            *level = node;
            if (after.length > 0) {
                node->kind = NODE_HAS_WORDS;
                node->children = nullptr;
                level = &node->children;
                minimum = 3;
                w = after;
                continue;
            }
            node->kind = NODE_COMMAND | (__atomic_load_n(&b->phase, __ATOMIC_ACQUIRE) == PHASE_CONFIG ? (uint32_t)NODE_BUILTIN : 0u);
            node->handler = handler;
            defined = true;
            break;
        }
    }
    if (!defined && !reported) {
        JMB_ERROR("Syntax error defining command %*s", (int)limit, text);
        *reason = REASON_SYNTAX;
        status = 1;
    }
    RAS1_RETURN(status);
}

uint32_t DefineCommand(CText *words, uint32_t mask, void *handler, uint32_t *reason)
{
    return DefineCmdWithRsp(words, mask, handler, reason, 0);
}

uint32_t DropCommand(CText *words, uint32_t *reason)
{
    RAS1_ENTRY();
    BSCS *b = Block();
    if (!b || !words || !words->text)
        RAS1_RETURN(uint32_t(1));
    uint32_t limit = std::min(words->size, words->length);
    uint32_t phase = __atomic_load_n(&b->phase, __ATOMIC_ACQUIRE);
    {
        Locked guard(&b->server_mutex);
        CmdNode *level = b->root;
        uint32_t at = 0;
        for (;;) {
            Word w = next_word(words->text, at, limit);
            CmdNode *n = level;
            while (n && !node_matches(n, w))
                n = n->next;
            if (!n)
                break;
            at = w.end;
            if (n->kind == NODE_HAS_WORDS) {
                level = n->children;
                continue;
            }
            Word after = next_word(words->text, at, limit);
            if ((n->kind & NODE_COMMAND) && after.length == 0 && ((n->mask & phase) || phase != PHASE_ACTIVE)) {
                n->handler = nullptr;
                RAS1_RETURN(uint32_t(0));
            }
            break;
        }
    }
    JMB_ERROR("Invalid command - %*s", (int)limit, words->text);
    *reason = REASON_SYNTAX;
    RAS1_RETURN(uint32_t(1));
}

uint32_t DestroyRspBlk(void *response)
{
    RAS1_ENTRY();
    if (!response)
        RAS1_RETURN(uint32_t(0));
    auto *block = static_cast<RspBlock *>(static_cast<void **>(response)[1]);
    if (!block)
        RAS1_RETURN(uint32_t(0));
    if (memcmp(block->eye, "OPRR", 4) != 0) {
        uint32_t id;
        memcpy(&id, block->eye, 4);
        RAS1_PRINTF(RAS1_STATE, "Invalid response object = %p. id = %4x\n", (void *)block, id);
        RAS1_RETURN(uint32_t(1));
    }
    if (!(block->flags & RSP_BUFFER_NOT_OWNED) && block->buffer)
        jmbdsfre(block->buffer, __FILE__, __LINE__);
    if (!(block->flags & RSP_ENTRIES_NOT_OWNED))
        for (RspEntry *e = block->entries.head; e;) {
            RspEntry *next = e->next;
            jmbdsfre(e, __FILE__, __LINE__);
            e = next;
        }
    jmbdsfre(block, __FILE__, __LINE__);
    static_cast<void **>(response)[1] = nullptr;
    RAS1_RETURN(uint32_t(0));
}

// --- SET ---------------------------------------------------------------------

namespace {

bool config_only(uint32_t phase, const char *what)
{
    RAS1_ENTRY();
    if (phase == PHASE_CONFIG)
        return true;
    JMB_ERROR("%s can only be executed from the configuration file", what);
    return false;
}

} // namespace

uint32_t SetGMM(uint32_t, CText *, uint32_t, uint32_t *)
{
    RAS1_ENTRY();
    JMB_ERROR("SET GMM is no longer supported");
    RAS1_RETURN(uint32_t(0));
}

uint32_t SetStack(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (!config_only(phase, "SET STKSIZE"))
        RAS1_RETURN(uint32_t(0));
    std::string s = operand_text(operand);
    size_t i = 0;
    while (i < s.size() && is_sep(s[i]))
        ++i;
    size_t digits = i;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9')
        ++digits;
    size_t tail = digits;
    while (tail < s.size() && is_sep(s[tail]))
        ++tail;
    uint32_t status = 0;
    if (tail < s.size()) {
        JMB_ERROR("Invalid value specified in SET STKSIZE command");
        status = 1;
    }
    if (digits - i > 5) {
        JMB_ERROR("Value specified in SET STKSIZE command exceeds limit");
        status = 1;
    }
    if (status == 0 && !validate)
        Block()->stack_size = (uint32_t)strtoul(s.substr(i, digits - i).c_str(), nullptr, 10);
    RAS1_RETURN(status);
}

uint32_t SetGORK(uint32_t phase, CText *operand, uint32_t validate, uint32_t *)
{
    RAS1_ENTRY();
    if (!config_only(phase, "SET GORKID"))
        RAS1_RETURN(uint32_t(0));
    std::string w = first_word(operand);
    if (w.size() > 8) {
        JMB_ERROR("Value specified in SET GORKID is longer than 8 characters");
        RAS1_RETURN(uint32_t(1));
    }
    if (!validate) {
        BSCS *b = Block();
        memset(b->gork, ' ', sizeof b->gork);
        memcpy(b->gork, w.data(), w.size());
    }
    RAS1_RETURN(uint32_t(0));
}

uint32_t SetOperCmd(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (!config_only(phase, "SET OPERCMD"))
        RAS1_RETURN(uint32_t(0));
    std::string w = first_word(operand);
    if (w.size() > 8) {
        JMB_ERROR("Value specified in SET OPERCMD is longer than 8 characters");
        RAS1_RETURN(uint32_t(1));
    }
    if (!validate) {
        BSCS *b = Block();
        memcpy(b->prefix, w.data(), w.size());
        b->prefix_length = (uint8_t)w.size();
    }
    RAS1_RETURN(uint32_t(0));
}

namespace {

// SET HUB and SET EIB: on, off, or undefined (off with an error line).
uint32_t set_hub_like(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason, const char *command,
                      const char *parm_name, uint32_t NcsTaskBlock::*setting, const char *env, uint32_t code)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    std::string w = first_word(operand);
    bool on = w.empty() || w == "*LOCAL";
    if (!on && w != "*REMOTE" && w != "*NONE")
        JMB_ERROR("Undefined parm \"%s\" in %s command", w.c_str(), parm_name);
    if (!config_only(phase, command) || validate)
        RAS1_RETURN(uint32_t(0));
    TaskBlock()->*setting = on ? 1 : 0;
    if (!on)
        RAS1_RETURN(uint32_t(0));
    SetOwnEnv(env);
    RAS1_RETURN(RegisterInfo(2, code, nullptr, 0));
}

uint32_t set_transport(uint32_t phase, CText *operand, uint32_t validate, const char *command,
                       uint32_t NcsTaskBlock::*setting)
{
    if (!config_only(phase, command) || validate)
        return 0;
    TaskBlock()->*setting = first_word(operand) == "*NONE" ? 0 : 1;
    return 0;
}

} // namespace

uint32_t SetHub(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason)
{
    return set_hub_like(phase, operand, validate, reason, "SET HUB", "SETHUB", &NcsTaskBlock::hub, "HUB = YES", 3);
}

uint32_t SetEIB(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason)
{
    return set_hub_like(phase, operand, validate, reason, "SET EIB", "SETEIB", &NcsTaskBlock::eib, "EIB = YES", 4);
}

uint32_t SetTCPIP(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason)
{
    *reason = REASON_NEUTRAL;
    return set_transport(phase, operand, validate, "SET TCPIP", &NcsTaskBlock::tcpip);
}

uint32_t SetSNA(uint32_t phase, CText *operand, uint32_t validate, uint32_t *reason)
{
    *reason = REASON_NEUTRAL;
    return set_transport(phase, operand, validate, "SET SNA", &NcsTaskBlock::sna);
}

uint32_t SetEnv(uint32_t, CText *operand, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    std::string s = operand_text(operand);
    uint32_t rc = SetOwnEnv(s.c_str());
    if (rc == 4)
        JMB_ERROR("Duplcate SET ENV name - \"%s\"", s.c_str());
    else if (rc != 0)
        JMB_ERROR("SET ENV failed for \"%s\"", s.c_str());
    else
        RAS1_PRINTF(RAS1_STATE, "SET ENV successful for \"%s\"", s.c_str());
    RAS1_RETURN(rc);
}

// --- DISPLAY -------------------------------------------------------------------

uint32_t DisplayStack(uint32_t, CText *, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    JMB_SHOW("STKSIZE is set to %d", (int)Block()->stack_size);
    RAS1_RETURN(uint32_t(0));
}

uint32_t DisplayGORK(uint32_t, CText *, uint32_t, uint32_t *)
{
    RAS1_ENTRY();
    JMB_SHOW("GORK not supported");
    RAS1_RETURN(uint32_t(0));
}

uint32_t DisplayUsers(uint32_t, CText *, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    BSCS *b = Block();
    Locked guard(&b->server_mutex);
    if (!b->sessions.head)
        JMB_SHOW("No users are logged on");
    for (Session *s = b->sessions.head; s; s = s->next)
        JMB_SHOW("%1.16s is logged on to %1.8s", s->user, s->server);
    RAS1_RETURN(uint32_t(0));
}

uint32_t DisplayGMM(uint32_t, CText *, uint32_t validate, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (validate)
        RAS1_RETURN(uint32_t(0));
    BSCS *b = Block();
    auto show = [&](GMM1_handle_t h) {
        uint32_t used = 0, free_bytes = 0, n = 0;
        char name[9] = {};
        GMM1_QueryAllocated(h, &used);
        GMM1_QueryFree(h, &free_bytes);
        GMM1_QuerySpaceName(h, name, 8, &n);
        name[std::min<uint32_t>(n, 8)] = '\0';
        JMB_SHOW("%9d bytes allocated, %9d bytes free in %s", (int)used, (int)free_bytes, name);
    };
    Locked guard(&b->server_mutex);
    for (AreaRecord *r = b->areas.head; r; r = r->next)
        show(r->area);
    show(b->storage);
    RAS1_RETURN(uint32_t(0));
}

uint32_t DisplayEnv(uint32_t, CText *operand, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    std::string name = first_word(operand);
    BSCS *b = Block();
    if (!name.empty() && name[0] == '*') {
        Locked guard(&b->server_mutex);
        if (!b->env.head)
            JMB_SHOW("No environment variables are defined");
        for (EnvEntry *e = b->env.head; e; e = e->next)
            JMB_SHOW("Environment variable %s is set to %s", e->name, e->value);
        RAS1_RETURN(uint32_t(0));
    }
    const char *value = nullptr;
    uint32_t rc = GetEnv(name.c_str(), &value);
    if (rc == 0)
        JMB_SHOW("Environment variable %s is set to %s", name.c_str(), value);
    else if (rc == 5)
        JMB_ERROR("Environment variable %s not found", name.c_str());
    else
        JMB_ERROR("DISPLAY ENV failed for \"%s\"", name.c_str());
    RAS1_RETURN(rc);
}

uint32_t DisplayAppls(uint32_t, CText *, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    BSCS *b = Block();
    Locked guard(&b->task_mutex);
    if (!b->tasks.head)
        JMB_SHOW("No applications are started");
    for (Task *t = b->tasks.head; t; t = t->next)
        JMB_SHOW("Task %d is executing %s\n", (int)t->task_id, t->program);
    RAS1_RETURN(uint32_t(0));
}

uint32_t DisplayRequests(uint32_t, CText *, uint32_t validate, uint32_t *reason)
{
    *reason = REASON_NEUTRAL;
    if (!validate)
        vpa1::VPA1_DisplayRequests(0);
    return 0;
}

uint32_t DisplayThreads(uint32_t, CText *, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    uint32_t count = 0;
    THM1_info_t *info = nullptr;
    uint32_t rc = THM1_QueryInfo(&count, &info);
    if (rc != 0)
        RAS1_RETURN(rc);
    if (count == 0)
        JMB_SHOW("No defined thread classes");
    else
        JMB_SHOW("                      Class name Current  Idle  Initial  High   Max");
    for (uint32_t i = 0; i < count; ++i) {
        char max[16];
        if (info[i].max == -1)
            strcpy(max, "NOMAX");
        else
            snprintf(max, sizeof max, "%5d", (int)info[i].max);
        JMB_SHOW("%32.32s   %5d %5d   %5d %5d  %s", info[i].name, (int)info[i].current, (int)info[i].idle,
                 (int)info[i].initial, (int)info[i].high, max);
    }
    free(info);
    RAS1_RETURN(uint32_t(0));
}

// --- SHUTDOWN, REFRESHCAT, SWITCH HUB --------------------------------------------

uint32_t ShutdownCommand(uint32_t, CText *operand, uint32_t validate, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    BSCS *b = LockServerBlock();
    if (!b)
        RAS1_RETURN(uint32_t(0));
    if (validate) {
        UnlockServerBlock();
        RAS1_RETURN(uint32_t(0));
    }
    std::string w = first_word(operand);
    uint32_t status = 0, kind = 0;
    bool abort_requested = false;
    uint32_t phase = __atomic_load_n(&b->phase, __ATOMIC_ACQUIRE);
    if (abbreviates(w, "ABORT")) {
        RAS1_PRINTF(RAS1_STATE, "Abort Shutdown requested");
        __atomic_store_n(&b->phase, PHASE_ABORT, __ATOMIC_RELEASE);
        kind = 2;
        abort_requested = true;
    } else if (phase > PHASE_ACTIVE) {
        if (abbreviates(w, "WARM")) {
            JMB_ERROR("Warm Shutdown requested while shutdown in progress");
            status = 6;
        } else if (w.empty()) {
            JMB_ERROR("Default Shutdown requested while shutdown in progress");
            status = 6;
        } else {
            JMB_ERROR("Invalid Shutdown type requested");
            status = 1;
        }
    } else if (abbreviates(w, "WARM") || w.empty()) {
        if (w.empty())
            RAS1_PRINTF(RAS1_STATE, "Default Shutdown requested (Warm)");
        else
            RAS1_PRINTF(RAS1_STATE, "Warm Shutdown requested");
        __atomic_store_n(&b->phase, PHASE_SHUTDOWN, __ATOMIC_RELEASE);
    } else {
        JMB_ERROR("Invalid Shutdown type requested");
        status = 1;
    }
    if (status == 0) {
        // An abort also stops a component termination under way.
        if (abort_requested)
            OperCommand(2);
        // Posted under the process lock: the block cannot go away meanwhile
        // (a stop signal may arrive while the program ends).
        Locked guard(&b->shutdown.mutex);
        b->shutdown.kind = kind;
        b->shutdown.posted = 1;
        pthread_cond_signal(&b->shutdown.cond);
    }
    UnlockServerBlock();
    RAS1_RETURN(status);
}

namespace {
JMB_Handle refresh_handle;
}

uint32_t RefreshCatalog(uint32_t, CText *operand, uint32_t, uint32_t *reason)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    std::string s = operand_text(operand);
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    size_t j = i;
    while (j < s.size() && s[j] != ' ')
        ++j;
    std::string w = s.substr(i, j - i);
    uint32_t status;
    if (w.empty()) {
        status = 5;
    } else if (abbreviates(w, "LOCK")) {
        if (refresh_handle.object) {
            JMB_ERROR("Catalog still locked from prior \"REFRESHCAT LOCK\" command");
            RAS1_RETURN(uint32_t(0));
        }
        RAS1_RETURN(VDC_RefreshLock(&refresh_handle));
    } else if (abbreviates(w, "UPDATE") || abbreviates(w, "UNLOCK")) {
        bool update = abbreviates(w, "UPDATE");
        if (!refresh_handle.object) {
            JMB_ERROR("Refresh Handle is NULL.");
            RAS1_RETURN(uint32_t(0));
        }
        uint32_t rc = 2;
        void *object = refresh_handle.object;
        if (JMB_HandleMatches(refresh_handle.check, object)) {
            const VDC_RefreshOps *ops;
            memcpy(&ops, static_cast<char *>(object) + 8, sizeof ops);
            rc = update ? ops->update(refresh_handle.check, object) : ops->unlock(refresh_handle.check, object);
        }
        refresh_handle = JMB_Handle{};
        if (rc == 2) {
            JMB_ERROR("\"REFRESHCAT LOCK\" command must be issued first");
            rc = 6;
        }
        RAS1_RETURN(rc);
    } else {
        JMB_ERROR("Invalid REFRESHCAT command argument: \"%s\" ", w.c_str());
        status = 1;
    }
    JMB_ERROR("REFRESHCAT command must have the argument \"LOCK\", \"UPDATE\", or \"UNLOCK\" ");
    RAS1_RETURN(status);
}

uint32_t SwitchHUB(uint32_t, CText *operand, uint32_t, uint32_t *reason, void *response)
{
    RAS1_ENTRY();
    *reason = REASON_NEUTRAL;
    if (response)
        memset(response, '0', 16);
    ServerInfo *server = nullptr;
    QueryInfo(nullptr, &server, nullptr);
    if (!server || !(server->flags & INFO_FTO)) {
        JMB_ERROR("Switch HUB command not available.\n/");
        RAS1_RETURN(uint32_t(5));
    }
    std::string s = operand_text(operand), hub, id;
    bool cleanup = false;
    size_t i = 0;
    auto skip = [&] {
        while (i < s.size() && is_sep(s[i]))
            ++i;
    };
    auto item = [&](const char *key, std::string &out) {
        size_t n = strlen(key);
        if (s.compare(i, n, key) != 0)
            return;
        size_t j = i + n;
        while (j < s.size() && !is_sep(s[j]))
            ++j;
        out = s.substr(i + n, std::min<size_t>(j - i - n, 259));
        i = j;
    };
    skip();
    item("HUB=", hub);
    skip();
    item("SERVER=", id);
    skip();
    if (i < s.size()) {
        if (s.compare(i, 7, "CLEANUP") == 0)
            cleanup = true;
        else
            RAS1_RETURN(uint32_t(1));
    }
    struct Object {
        RspBlock block;
        char *line_table[1];
        RspEntry *entry;
        char room[sizeof(RspEntry) + 261];
    };
    Object *obj = nullptr;
    if (response) {
        obj = static_cast<Object *>(jmbdsmal(sizeof(Object), __FILE__, __LINE__));
        if (!obj) {
            RAS1_PRINTF(RAS1_ERROR, "Allocation for response object failed.\n");
            RAS1_RETURN(uint32_t(7));
        }
        memset(obj, '0', sizeof *obj);
    }
    char node[260] = {};
    uint32_t rc = SwitchHub(hub.c_str(), id.c_str(), node, sizeof node, cleanup ? 1 : 0);
    if (rc != 0) {
        if (obj)
            jmbdsfre(obj, __FILE__, __LINE__);
        RAS1_RETURN(rc);
    }
    if (obj) {
        memcpy(obj->block.eye, "OPRR", 4);
        auto *entry = reinterpret_cast<RspEntry *>(obj->room);
        entry->next = entry->prev = nullptr;
        snprintf(entry->text, 261, "%s", node);
        obj->block.entries = List<RspEntry>{entry, entry, nullptr};
        obj->block.flags = RSP_ENTRIES_NOT_OWNED | RSP_BUFFER_NOT_OWNED;
        obj->block.buffer = obj->line_table;
        obj->line_table[0] = entry->text;
        void **holder = static_cast<void **>(response);
        holder[1] = obj;
        uint32_t count = 1;
        memcpy(&holder[2], &count, sizeof count);   // third word: the line count
        holder[3] = obj->line_table;
    }
    RAS1_RETURN(uint32_t(0));
}

uint32_t TraceCommand(uint32_t, CText *operand, uint32_t, uint32_t *)
{
    std::string s = operand_text(operand);
    return jwytrcmd(s.c_str(), (uint32_t)s.size());
}

// --- the command table ----------------------------------------------------------

uint32_t DefineCommandTable(uint32_t *reason)
{
    RAS1_ENTRY();
    struct Entry {
        const char *words;
        uint32_t mask;
        void *handler;
        uint32_t type;
    };
    const Entry table[] = {
        {"SET GMM", 32, (void *)SetGMM, 0},
        {"SET STKSIZE", 32, (void *)SetStack, 0},
        {"SET GORKID", 32, (void *)SetGORK, 0},
        {"SET OPERCMD", 32, (void *)SetOperCmd, 0},
        {"SET HUB", 32, (void *)SetHub, 0},
        {"SET EIB", 32, (void *)SetEIB, 0},
        {"SET TCPIP", 32, (void *)SetTCPIP, 0},
        {"SET SNA", 32, (void *)SetSNA, 0},
        {"SET ENV", 35, (void *)SetEnv, 0},
        {"SET CATALOG", 1, (void *)SetCatalogCommand, 0},
        {"SET SERVER", 1, (void *)SetServerCommand, 0},
        {"DISPLAY STKSIZE", 2, (void *)DisplayStack, 0},
        {"DISPLAY GORKID", 2, (void *)DisplayGORK, 0},
        {"DISPLAY USERS", 2, (void *)DisplayUsers, 0},
        {"DISPLAY SERVERS", 2, (void *)DisplayServerCommand, 0},
        {"DISPLAY GMM", 2, (void *)DisplayGMM, 0},
        {"DISPLAY ENVIRONMENT", 2, (void *)DisplayEnv, 0},
        {"DISPLAY INFO", 2, (void *)DisplayInfo, 0},
        {"DISPLAY APPLICATIONS", 2, (void *)DisplayAppls, 0},
        {"DISPLAY APPLS", 2, (void *)DisplayAppls, 0},
        {"DISPLAY REQUESTS", 2, (void *)DisplayRequests, 0},
        {"DISPLAY THREADS", 2, (void *)DisplayThreads, 0},
        {"RUN", 2, (void *)StartCommand, 0},
        {"SHUTDOWN", 14, (void *)ShutdownCommand, 0},
        {"START", 3, (void *)StartCommand, 0},
        {"STOP", 14, (void *)StopCommand, 0},
        {"OPEN", 3, (void *)OpenCommand, 0},
        {"CLOSE", 14, (void *)CloseCommand, 0},
        {"DELETE", 2, (void *)DeleteCommand, 0},
        {"REFRESHCAT", 2, (void *)RefreshCatalog, 0},
        {"SWITCH HUB", 2, (void *)SwitchHUB, 1},
    };
    static_assert(sizeof table / sizeof table[0] == 31);
    for (const Entry &e : table) {
        std::string w = e.words;
        CText t{w.data(), 80, (uint32_t)w.size()};
        uint32_t rc = DefineCmdWithRsp(&t, e.mask, e.handler, reason, e.type);
        if (rc != 0)
            RAS1_RETURN(rc);
    }
    RAS1_RETURN(uint32_t(0));
}

uint32_t DefineFrameCommands()
{
    uint32_t reason;
    std::string trace = "TRACE", init = "INIT";
    CText t{trace.data(), 80, 5}, i{init.data(), 80, 4};
    DefineCommand(&t, 35, (void *)TraceCommand, &reason);
    DefineCommand(&i, 1, (void *)InitCommand, &reason);
    return 0;
}

uint32_t DropTraceCommand()
{
    uint32_t reason;
    std::string trace = "TRACE";
    CText t{trace.data(), 80, 5};
    return DropCommand(&t, &reason);
}

} // namespace jmbds
