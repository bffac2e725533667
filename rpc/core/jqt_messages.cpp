// The RPC status table with its names and texts, the status line that
// every trace and caller's message uses, the operator messages "JQT00001"
// to "JQT00008", and the two command-word helpers of the broker programs:
// splitting a command line into words and matching an abbreviated word.
//
// The argument store is one per process, shared by all callers without a
// lock (one thread at a time): a text area of 512 bytes and 256 word slots.
// A line that needs more is refused instead of overrunning the store.
#include "jqt0.h"

#include <stdio.h>
#include <string.h>

RAS1_UNIT("NCS", "1.1");

namespace {

struct row {
    uint32_t code;
    const char *name;
    const char *text;
};
const row table[] = {
#define JQT_STATUS(code, name, text) {code, #name, text},
#include "jqt_status.def"
#undef JQT_STATUS
};

const row *find(uint32_t status)
{
    for (const row &r : table)
        if (r.code == status)
            return &r;
    return nullptr;
}

// Copies text into a buffer of size bytes; a text that fills it stays unterminated.
void put(char *buffer, uint32_t size, const char *text)
{
    if (!buffer || size == 0)
        return;
    size_t n = strlen(text);
    if (n >= size) {
        memcpy(buffer, text, size);
    } else {
        memcpy(buffer, text, n + 1);
    }
}

const char *const messages[8] = {
    "JQT00001 Bind complete: %.*s[%lu]\n",
    "JQT00002 LLB service is active\n",
    "JQT00003 GLB service is active\n",
    "JQT00004 %s(%d): %s\n",
    "JQT00005 Family unavailable: %.*s\n",
    "JQT00006 No families available\n",
    "JQT00007 Family limit exceeded: %.*s\n",
    "JQT00008 Unable to create location server, status %08lX\n",
};

// The per-process argument store.
constexpr uint32_t kWordBytes = 512;
constexpr uint32_t kWords = 256;   // 255 words and the closing null
struct arg_store {
    char text[kWordBytes];
    char *words[kWords];
};
arg_store store;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

} // namespace

JVO_API void error__c_get_text(uint32_t status, char *subsystem, uint32_t subsystem_size, char *name,
                               uint32_t name_size, char *text, uint32_t text_size)
{
    const row *r = find(status);
    put(subsystem, subsystem_size, "ncs");
    put(name, name_size, r ? r->name : "");
    put(text, text_size, r ? r->text : "");
}

JVO_API char *error__c_text(uint32_t status, char *buffer, uint32_t size)
{
    // Callers pass 512 bytes; a smaller size, when one is given, is kept.
    size_t room = size && size < 512 ? size : 512;
    char subsystem[100], name[100], text[100];
    error__c_get_text(status, subsystem, sizeof subsystem, name, sizeof name, text, sizeof text);
    subsystem[99] = name[99] = text[99] = 0;
    unsigned long s = status;
    if (!subsystem[0])
        snprintf(buffer, room, "status=%lx", s);
    else if (!name[0])
        snprintf(buffer, room, "status=%lx, %s", s, subsystem);
    else if (text[0])
        snprintf(buffer, room, "status=%lx, \"%s\", %s/%s", s, text, subsystem, name);
    else
        snprintf(buffer, room, "status=%lx, %s/%s", s, subsystem, name);
    return buffer;
}

JVO_API void JQTR0_StatusPrint(const char *place, int32_t number, uint32_t status)
{
    char line[512];
    error__c_text(status, line, sizeof line);
    JQTM1_WriteMessage(JQTM_STATUS, place ? place : "", (int)number, line);
}

JVO_API void JQTM1_MESSAGECONSOLE(uint32_t index, const char *format, va_list args)
{
    RAS1_ENTRY();
    (void)index;
    char text[512];
    va_list copy;
    va_copy(copy, args);
    int n = vsnprintf(text, sizeof text, format, args);
    if (n < 0) {
        va_end(copy);
        return;
    }
    // A longer text is cut to 511 characters; it keeps its line end.
    if ((size_t)n >= sizeof text)
        text[sizeof text - 2] = '\n';
    fputs(text, stdout);
    fflush(stdout);
    if (RAS1_ON(RAS1_ANY))
        RAS1_Format(RAS1__scope.epb(), __LINE__, format, copy);
    va_end(copy);
}

JVO_API void JQTM1_WriteMessage(uint32_t index, ...)
{
    if (index >= 8)
        return;
    va_list args;
    va_start(args, index);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    JQTM1_MESSAGECONSOLE(index, messages[index], args);
#pragma GCC diagnostic pop
    va_end(args);
}

JVO_API uint32_t JQTM0_ArgsGet(char *text, uint32_t *count, char ***words)
{
    RAS1_ENTRY();
    uint32_t used = 0, n = 0;
    *count = 0;
    *words = store.words;
    store.words[0] = nullptr;
    char *p = text;
    for (;;) {
        while (*p && is_blank(*p))
            ++p;
        if (!*p)
            break;
        // One word: the quote characters leave the caller's text, so the
        // word is the text from its start up to the separator.
        char *start = p;
        bool quoted = false;
        while (*p) {
            if (*p == '\\' && p[1]) {
                p += 2;
                continue;
            }
            if (*p == '"') {
                memmove(p, p + 1, strlen(p + 1) + 1);
                quoted = !quoted;
                continue;
            }
            if (!quoted && is_blank(*p))
                break;
            ++p;
        }
        size_t len = (size_t)(p - start);
        if (n + 1 >= kWords || used + len + 1 > kWordBytes) {
            *count = 0;
            store.words[0] = nullptr;
            RAS1_RETURN(JQT0_CODE(JQT1_STC_STRING_TOO_LONG));
        }
        char *word = store.text + used;
        memcpy(word, start, len);
        word[len] = 0;
        used += (uint32_t)len + 1;
        store.words[n++] = word;
        store.words[n] = nullptr;
        if (*p)
            ++p;   // the separator stays in the caller's text
    }
    *count = n;
    RAS1_RETURN(0u);
}

JVO_API uint8_t JQTM0_MatchCommand(const char *command, const char *typed, int32_t minimum)
{
    int32_t matched = 0;
    while (command[matched] && typed[matched] && command[matched] == typed[matched])
        ++matched;
    return (typed[matched] == 0 && matched >= minimum) ? 1 : 0;
}
