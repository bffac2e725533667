// Console command sets and sessions. Components register named command sets
// (one handler for the whole set, or subcommands with their own handlers);
// a console front end opens a session, executes command lines in it and
// fetches the text that the handlers wrote. A line is split by the lexical
// scanner: its first word picks the set by prefix, the rest becomes the
// argument list, and a subcommand set takes one subcommand (or one
// parenthesised group of subcommand and arguments) after another.
//
// Design notes:
// - The console lock guards the list of sets and each set's subcommands.
//   Handlers run without it: a set stays alive through the use taken on its
//   handle while its handler runs.
// - A session's output collects in blocks: the blocks being written form a
//   ring reached through the write tail (its next is the oldest); a fetch
//   detaches the ring and reads it as a chain from the oldest block. The
//   session lock guards blocks and counts; a session serves one caller at a
//   time.
// - Sets and sessions are logical resources: unregistering or deleting only
//   destroys the handle, and the destructor frees the record when the last
//   use ends.
#include "crf1.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "bss1.h"
#include "ras1.h"
#include "res1.h"

RAS1_UNIT("JVO", "1.1");

namespace jvocr {

struct subcmd {
    subcmd *next;
    CRF1_handler_t handler;
    void *user;
    uint32_t name_len;
    uint32_t desc_len;
    char *name;          // copied behind the record, NUL-terminated
    char *desc;
};

// A command set (JVOCR_mcb_t).
struct mcb {
    mcb *next;
    mcb *prev;
    CRF1_handler_t handler;
    void *user;
    uint32_t handle;
    uint32_t name_len;
    uint32_t desc_len;
    char *name;
    char *desc;
    subcmd *subs;        // newest first
};

struct outblk {
    outblk *next;
    uint32_t held;
    uint32_t capacity;
    char *read;          // next byte to hand out
    char bytes[1];
};

// A session (JVOCR_ccb_t).
struct ccb {
    BSS1_lock_t lock;
    uint32_t handle;
    BSS1_format_t *stream;
    uint32_t waiting;
    outblk *read_chain;
    outblk *write_tail;
};

// The console block. The list of sets is a ring whose end marker is the
// block's own list head.
struct console {
    BSS1_lock_t lock;
    mcb head;            // head.next: first set, head.prev: last set
    uint32_t ready;
    RES1_handle_t ccb_type;
    RES1_handle_t mcb_type;
};

void construct_console(void *block);
BSS1_procdesc_t console_desc = {sizeof(console), construct_console, nullptr, 0, nullptr};

console *block() { return static_cast<console *>(BSS1_RESOLVE_PROCESS(&console_desc)); }

// Copies (text, len) behind a record into *dst; returns the next free byte.
char *copy_behind(char *at, char **dst, const char *text, uint32_t len)
{
    *dst = at;
    if (len)
        memcpy(at, text, len);
    at[len] = 0;
    return at + len + 1;
}

uint32_t text_len(const char *text, uint32_t len) { return text ? (len ? len : (uint32_t)strlen(text)) : 0; }

// A set or subcommand record with its name and description copied behind
// it; null when there is no storage.
template <typename T>
T *new_entry(CRF1_handler_t handler, void *user, const char *name, uint32_t namelen, const char *description,
             uint32_t desclen)
{
    T *e = static_cast<T *>(calloc(1, sizeof(T) + namelen + desclen + 2));
    if (!e)
        return nullptr;
    e->handler = handler;
    e->user = user;
    e->name_len = namelen;
    e->desc_len = desclen;
    char *at = reinterpret_cast<char *>(e + 1);
    at = copy_behind(at, &e->name, name, namelen);
    copy_behind(at, &e->desc, description, desclen);
    return e;
}

// Destroys a set or a session by its handle; false when the handle is not
// one of the type.
bool destroy(console *c, uint32_t handle, RES1_handle_t type)
{
    void *data = nullptr;
    res1::use u;
    if (!c->ready || u.take(handle, type, &data) != 0)
        return false;
    RES1_Destroy(handle);
    return true;
}

void free_set(mcb *m)
{
    for (subcmd *s = m->subs; s;) {
        subcmd *n = s->next;
        free(s);
        s = n;
    }
    free(m);
}

void set_destructor(void *data)
{
    RAS1_ENTRY();
    console *c = block();
    mcb *m = static_cast<mcb *>(data);
    if (m->next) {
        bss1::guard g(c->lock);
        m->prev->next = m->next;
        m->next->prev = m->prev;
    }
    free_set(m);
}

// Session output routine: every record becomes its text and a newline.
uint32_t session_output(void *context, const uint8_t *records, uint32_t count)
{
    ccb *s = static_cast<ccb *>(context);
    if (!records)
        return 0;
    bss1::guard g(s->lock);
    uint32_t rc = 0;
    const uint8_t *r = records;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t len = r[0] & 0x7F;
        const char *text = reinterpret_cast<const char *>(r + 1);
        uint32_t need = len + 1;
        uint32_t done = 0;
        while (done < need) {
            outblk *w = s->write_tail;
            if (!w || w->held + (uint32_t)(w->read - w->bytes) >= w->capacity) {
                uint32_t want = need - done + (uint32_t)offsetof(outblk, bytes);
                want = (want + 1023) & ~1023u;
                outblk *nb = static_cast<outblk *>(malloc(want));
                if (!nb) {
                    rc = 7;   // the rest of the record is lost
                    break;
                }
                nb->held = 0;
                nb->capacity = want - (uint32_t)offsetof(outblk, bytes);
                nb->read = nb->bytes;
                if (w) {
                    nb->next = w->next;
                    w->next = nb;
                } else {
                    nb->next = nb;
                }
                s->write_tail = w = nb;
            }
            char *at = w->read + w->held;
            uint32_t room = w->capacity - (uint32_t)(at - w->bytes);
            uint32_t n = need - done < room ? need - done : room;
            for (uint32_t k = 0; k < n; ++k, ++done)
                at[k] = done < len ? text[done] : '\n';
            w->held += n;
            s->waiting += n;
        }
        r += 1 + len;
    }
    return rc;
}

void free_blocks(ccb *s)
{
    for (outblk *b = s->read_chain; b;) {
        outblk *n = b->next;
        free(b);
        b = n;
    }
    s->read_chain = nullptr;
    if (outblk *t = s->write_tail) {
        outblk *b = t->next;
        t->next = nullptr;
        while (b) {
            outblk *n = b->next;
            free(b);
            b = n;
        }
        s->write_tail = nullptr;
    }
    s->waiting = 0;
}

void session_destructor(void *data)
{
    RAS1_ENTRY();
    ccb *s = static_cast<ccb *>(data);
    if (s->stream)
        BSS1_EndFormat(s->stream);
    free_blocks(s);
    BSS1_DestroyLock(&s->lock);
    free(s);
}

void construct_console(void *blk)
{
    console *c = static_cast<console *>(blk);
    c->head.next = c->head.prev = &c->head;
    if (RES1_Register(&c->ccb_type, session_destructor, "JVOCR_ccb_t", 0) == 0 &&
        RES1_Register(&c->mcb_type, set_destructor, "JVOCR_mcb_t", 0) == 0)
        c->ready = 1;
}

// Writes the usage text of a subcommand set.
void usage(console *c, mcb *m, BSS1_format_t *out)
{
    BSS1_PrintFormat(out,
                     "\nusage: %s <subcommand> ...\n   or: %s (<subcommand> ...) (<subcommand> ...) ...\n\n"
                     "subcommand list:\n\n",
                     m->name, m->name);
    bss1::guard g(c->lock);
    for (subcmd *s = m->subs; s; s = s->next)
        if (s->desc_len)
            BSS1_PrintFormat(out, "%20s: %s\n", s->name, s->desc);
}

// Runs a subcommand set over its argument list.
uint32_t run_subcommands(console *c, mcb *m, LEX1_list_t *args, BSS1_format_t *out, CRF1_call_t *call)
{
    uint32_t rc = 0;
    LEX1_list_t *cur = args;
    for (;;) {
        LEX1_element_t *arg = nullptr;
        uint32_t found = 1;
        uint32_t prc = LEX1_Parse(out, cur, LEX1_LISTS, 1, &found, &arg, 0, nullptr, nullptr, nullptr);
        if (prc != 0 || !arg) {
            usage(c, m, out);
            return prc ? prc : (uint32_t)LEX1_PositionalRequired;
        }
        if (arg->kind == LEX1_NESTED) {
            cur = arg->list;
            continue;
        }
        subcmd *hit = nullptr;
        {
            bss1::guard g(c->lock);
            for (subcmd *s = m->subs; s && !hit; s = s->next)
                if (s->name_len == arg->length && BSS1_Match(s->name, arg->text, arg->length) == 0)
                    hit = s;
        }
        if (!hit) {
            BSS1_PrintFormat(out, "subcommand %.*s not recognized\n", (int)arg->length, arg->text);
            return CRF1_NotFound;
        }
        call->sub_user = hit->user;
        rc = hit->handler(cur, out, call);
        cur = cur->parent;
        if (!cur || cur->count == 0)
            return rc;
    }
}

} // namespace jvocr

using namespace jvocr;

JVO_API uint32_t CRF1_Register(uint32_t *handle, CRF1_handler_t handler, void *user, const char *name,
                               uint32_t namelen, const char *description, uint32_t desclen)
{
    RAS1_ENTRY();
    console *c = block();
    if (handle)
        *handle = 0;
    namelen = text_len(name, namelen);
    desclen = text_len(description, desclen);
    if (namelen == 0)
        RAS1_RETURN((uint32_t)CRF1_InvalidSet);   // a set needs a name to be found by
    mcb *m = new_entry<mcb>(handler, user, name, namelen, description, desclen);
    if (!m)
        RAS1_RETURN((uint32_t)CRF1_NoStorage);
    // The handle exists before the set is listed, so that nobody finds the
    // set without it.
    uint32_t h = 0;
    if (handle && (!c->ready || RES1_Create(&h, c->mcb_type, 0, m) != 0)) {
        free(m);
        RAS1_RETURN((uint32_t)CRF1_NoHandle);
    }
    m->handle = h;
    bool duplicate = false;
    {
        bss1::guard g(c->lock);
        for (mcb *x = c->head.next; x != &c->head && !duplicate; x = x->next)
            duplicate = x->name_len == namelen && BSS1_Match(x->name, name, namelen) == 0;
        if (!duplicate) {
            m->next = &c->head;
            m->prev = c->head.prev;
            c->head.prev->next = m;
            c->head.prev = m;
        }
    }
    if (duplicate) {
        if (h) {
            RES1_Destroy(h);
            RES1_Drop(h);   // the destructor frees the unlisted set
        } else {
            free(m);
        }
        RAS1_RETURN((uint32_t)CRF1_Exists);
    }
    if (h) {
        RES1_Drop(h);   // the set lives until unregistered, not until a use ends
        *handle = h;
    }
    RAS1_RETURN(0u);
}

JVO_API uint32_t CRF1_Subcommand(uint32_t set, CRF1_handler_t handler, void *user, const char *name,
                                 uint32_t namelen, const char *description, uint32_t desclen)
{
    RAS1_ENTRY();
    console *c = block();
    mcb *m = nullptr;
    res1::use u;
    if (!c->ready || u.take(set, c->mcb_type, &m) != 0)
        RAS1_RETURN((uint32_t)CRF1_InvalidSet);
    namelen = text_len(name, namelen);
    desclen = text_len(description, desclen);
    bss1::guard g(c->lock);
    if (m->handler)
        RAS1_RETURN((uint32_t)CRF1_SetHandler);
    for (subcmd *s = m->subs; s; s = s->next)
        if (s->name_len == namelen && BSS1_Match(s->name, name, namelen) == 0)
            RAS1_RETURN((uint32_t)CRF1_Exists);
    subcmd *s = new_entry<subcmd>(handler, user, name, namelen, description, desclen);
    if (!s)
        RAS1_RETURN((uint32_t)CRF1_NoStorage);
    s->next = m->subs;
    m->subs = s;
    RAS1_RETURN(0u);
}

JVO_API uint32_t CRF1_Unregister(uint32_t set)
{
    RAS1_ENTRY();
    console *c = block();
    RAS1_RETURN(destroy(c, set, c->mcb_type) ? 0u : (uint32_t)CRF1_InvalidSet);
}

JVO_API uint32_t CRF1_New(uint32_t *session)
{
    RAS1_ENTRY();
    console *c = block();
    if (session)
        *session = 0;
    if (!c->ready)
        RAS1_RETURN((uint32_t)CRF1_NotReady);
    ccb *s = static_cast<ccb *>(calloc(1, sizeof(ccb)));
    if (!s)
        RAS1_RETURN((uint32_t)CRF1_NoStorage);
    uint32_t h = 0;
    if (RES1_Create(&h, c->ccb_type, 0, s) != 0) {
        free(s);
        RAS1_RETURN((uint32_t)CRF1_NoHandle);
    }
    s->handle = h;
    if (BSS1_NewFormat(&s->stream, s, session_output, 1024, 0) != 0 || !s->stream) {
        s->stream = nullptr;
        RES1_Destroy(h);
        RES1_Drop(h);
        RAS1_RETURN((uint32_t)CRF1_NoFormat);
    }
    RES1_Drop(h);   // the session lives until CRF1_Delete
    if (session)
        *session = h;
    RAS1_RETURN(0u);
}

JVO_API uint32_t CRF1_Execute(uint32_t session, const char *line, int32_t length, uint32_t *waiting)
{
    RAS1_ENTRY();
    console *c = block();
    if (waiting)
        *waiting = 0;
    ccb *s = nullptr;
    res1::use su;
    if (!c->ready || su.take(session, c->ccb_type, &s) != 0)
        RAS1_RETURN((uint32_t)CRF1_InvalidSession);
    BSS1_format_t *out = s->stream;
    if (!line)
        line = "";
    if (length < 0)
        length = (int32_t)strlen(line);

    uint32_t rc = 0;
    LEX1_handle_t lex{};
    bool have_lex = false;
    if ((rc = LEX1_New(&lex, 2, nullptr, nullptr)) != 0) {
        BSS1_PrintFormat(out, "Status code %u returned from LEX1_Scan\n", rc);
        rc = CRF1_NoScanner;
    } else {
        have_lex = true;
        LEX1_token_t *tok = nullptr;
        uint32_t n = 0;
        if ((rc = LEX1_String(lex, line, length)) != 0) {
            BSS1_PrintFormat(out, "LEX1_String status code %u\n", rc);
        } else if ((rc = LEX1_Token(lex, &tok, 1, &n)) != 0) {
            BSS1_PrintFormat(out, "LEX1_Token status code %u\n", rc);
        } else if (tok->kind == LEX1_OPERATORTOKEN && tok->length == 1 && tok->text[0] == '?') {
            bss1::guard g(c->lock);
            for (mcb *m = c->head.next; m != &c->head; m = m->next)
                if (m->desc_len)
                    BSS1_PrintFormat(out, "%16.*s: %.*s\n", (int)m->name_len, m->name, (int)m->desc_len, m->desc);
        } else if (tok->kind == LEX1_WORD) {
            // The token's text lives in the scanner's ring: keep a copy for the messages.
            char word[128];
            uint32_t wl = tok->length < sizeof(word) ? tok->length : (uint32_t)sizeof(word) - 1;
            memcpy(word, tok->text, wl);
            word[wl] = 0;
            mcb *found = nullptr;
            uint32_t matches = 0;
            res1::use mu;
            {
                bss1::guard g(c->lock);
                for (mcb *m = c->head.next; m != &c->head; m = m->next)
                    if (tok->length <= m->name_len && BSS1_Match(m->name, tok->text, tok->length) == 0) {
                        ++matches;
                        found = m;
                    }
                if (matches == 1 && found->handle) {
                    mcb *again = nullptr;
                    if (mu.take(found->handle, c->mcb_type, &again) != 0)
                        matches = 0;   // being unregistered
                }
            }
            if (matches > 1) {
                BSS1_PrintFormat(out, "Command %.*s is ambiguous\n", (int)wl, word);
                rc = CRF1_Ambiguous;
            } else if (matches == 0) {
                BSS1_PrintFormat(out, "Command %.*s not found\n", (int)wl, word);
                rc = CRF1_NotFound;
            } else {
                LEX1_list_t *args = nullptr;
                if ((rc = LEX1_ArgList(lex, &args)) != 0) {
                    BSS1_PrintFormat(out, "LEX1_ArgList(%u): %.*s not found\n", rc, (int)wl, word);
                } else {
                    CRF1_call_t call = {sizeof(CRF1_call_t), found->user, nullptr, session};
                    if (found->handler)
                        rc = found->handler(args, out, &call);
                    else
                        rc = run_subcommands(c, found, args, out, &call);
                    LEX1_FreeArgList(args);
                }
            }
        } else {
            BSS1_PrintFormat(out, "LEX1_String status code %u,%u,%u,'%.*s'\n", rc, (unsigned)tok->kind,
                             tok->length, (int)tok->length, tok->text);
            rc = CRF1_NotFound;   // not a command: never report it as done
        }
    }
    BSS1_FlushFormat(out);
    if (have_lex)
        LEX1_Delete(&lex);
    if (waiting) {
        bss1::guard g(s->lock);
        *waiting = s->waiting;
    }
    RAS1_RETURN(rc);
}

JVO_API uint32_t CRF1_Fetch(uint32_t session, char *buffer, uint32_t length, uint32_t *copied)
{
    RAS1_ENTRY();
    console *c = block();
    if (copied)
        *copied = 0;
    ccb *s = nullptr;
    res1::use su;
    if (!c->ready || su.take(session, c->ccb_type, &s) != 0)
        RAS1_RETURN((uint32_t)CRF1_InvalidSession);
    bss1::guard g(s->lock);
    if (s->waiting == 0)
        RAS1_RETURN((uint32_t)CRF1_NoOutput);
    uint32_t done = 0;
    while (done < length && s->waiting) {
        if (!s->read_chain) {
            outblk *t = s->write_tail;
            if (!t)
                RAS1_RETURN((uint32_t)CRF1_OutputLost);
            s->read_chain = t->next;   // the oldest block
            t->next = nullptr;
            s->write_tail = nullptr;
        }
        outblk *b = s->read_chain;
        uint32_t n = b->held < length - done ? b->held : length - done;
        if (buffer && n)
            memcpy(buffer + done, b->read, n);
        b->read += n;
        b->held -= n;
        s->waiting -= n;
        done += n;
        if (b->held == 0) {
            s->read_chain = b->next;
            free(b);
        }
    }
    if (copied)
        *copied = done;
    RAS1_RETURN(0u);
}

JVO_API uint32_t CRF1_Delete(uint32_t session)
{
    RAS1_ENTRY();
    console *c = block();
    RAS1_RETURN(destroy(c, session, c->ccb_type) ? 0u : (uint32_t)CRF1_InvalidSession);
}
