// Error records, first-failure data items, error and notice trace lines and
// the trace command.
#include "jwyerr.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "pfm1.h"
#include "ras1.h"

RAS1_UNIT("JWYER", "1.1");

namespace {

struct fdi_item {
    const char *source;
    int32_t id;
    const void *area;
    const void *end;
    JWY_fdi_callback_t callback;
    const void *object;
    uint32_t count;
    uint32_t line;
    void *frame;
};

constexpr size_t max_items = 64;

struct thread_errors {
    JWY_errec_t record{};
    std::vector<fdi_item> items;
    int depth = 0;           // jwyercm nesting
};

thread_local thread_errors t_err;

// The entry block of lines written for a caller that passed none.
RAS1_epb_t *own_epb()
{
    static RAS1_epb_t epb = {&RAS1__unit, "jwytrerr", 8, __LINE__, &RAS1__unit_sync, RAS1_PUBLIC, 0, 0};
    return &epb;
}

void record_error(RAS1_epb_t *epb, uint32_t line, const char *text)
{
    JWY_errec_t &r = t_err.record;
    r.line = line;
    const char *unit = (epb && epb->unit && epb->unit->file) ? epb->unit->file : "";
    // Cut to the record's fields.
    size_t n = strnlen(unit, sizeof r.unit - 1);
    memcpy(r.unit, unit, n);
    r.unit[n] = 0;
    n = strnlen(text, sizeof r.text - 1);
    memcpy(r.text, text, n);
    r.text[n] = 0;
}

void write_items(void *)
{
    jwyerfdw();
}

} // namespace

JWY_API JWY_errec_t *jwyerec(void)
{
    return &t_err.record;
}

JWY_API uint32_t jwyercm(void)
{
    if (t_err.depth++ == 0) {
        t_err.record = JWY_errec_t{};
        t_err.items.clear();
    }
    return 0;
}

JWY_API void jwyerdm(void)
{
    if (t_err.depth > 0 && --t_err.depth == 0) {
        t_err.items.clear();
        t_err.items.shrink_to_fit();
    }
}

JWY_API uint32_t jwyerfdi(const char *source, int32_t id, const void *area, const void *end,
                          JWY_fdi_callback_t callback, const void *object, uint32_t count, uint32_t line,
                          void *frame)
{
    RAS1_ENTRY();
    if (t_err.items.size() >= max_items)
        RAS1_RETURN(1u);
    t_err.items.push_back(fdi_item{source, id, area, end, callback, object, count, line, frame});
    // Registered for a recovery frame: that region's failure capture writes
    // the items (without a frame the thread's recovery set-up is left alone).
    if (frame)
        if (PFM1_tab_t *tab = PFM1_Thread(); tab && tab->top && tab->top->previous)
            PFM1__EnableFFDC(tab, write_items, nullptr);
    RAS1_RETURN(0u);
}

JWY_API void jwyerfdd(void *frame)
{
    if (!frame) {
        t_err.items.clear();
        return;
    }
    std::erase_if(t_err.items, [frame](const fdi_item &i) { return i.frame == frame; });
}

JWY_API void jwyerfdw(void)
{
    RAS1_ENTRY();
    for (const fdi_item &i : t_err.items) {
        size_t n = (i.area && i.end > i.area)
                       ? size_t(static_cast<const char *>(i.end) - static_cast<const char *>(i.area))
                       : 0;
        if (i.callback) {
            for (uint32_t k = 0; k < std::max<uint32_t>(i.count, 1); k++) {
                char line[256] = "";
                i.callback(i.object, i.area, uint32_t(n), line, sizeof line);
                RAS1_Printf(RAS1__scope.epb(), __LINE__, "FFDC %s(%u) id %d: %s\n", i.source ? i.source : "",
                            i.line, i.id, line);
            }
        } else
            RAS1_Dump(RAS1__scope.epb(), __LINE__, i.area, uint32_t(std::min<size_t>(n, 4096)),
                      "FFDC %s(%u) id %d, %zu bytes", i.source ? i.source : "", i.line, i.id, n);
    }
}

JWY_API void jwytrerr(RAS1_epb_t *epb, uint32_t line, const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    if (!epb)
        epb = own_epb();
    record_error(epb, line, text);
    size_t n = strlen(text);
    RAS1_Printf(epb, line, "%s%s", text, (n && text[n - 1] == '\n') ? "" : "\n");
}

JWY_API void jwytrnot(RAS1_epb_t *epb, uint32_t line, uint32_t cls, const char *format, ...)
{
    if (!epb)
        epb = own_epb();
    // Class 20 notices always reach the trace; class 30 only when the unit
    // traces state changes or details.
    if (cls >= 30 && !(RAS1_Classes(epb) & (RAS1_STATE | RAS1_DETAIL)))
        return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    size_t n = strlen(text);
    RAS1_Printf(epb, line, "%s%s", text, (n && text[n - 1] == '\n') ? "" : "\n");
}

JWY_API void jwytrarg(RAS1_epb_t *epb, uint32_t line, uint32_t size, const void *address)
{
    if (!epb)
        epb = own_epb();
    if (!address) {
        RAS1_Printf(epb, line, "argument at NULL, %u bytes\n", size);
        return;
    }
    RAS1_Dump(epb, line, address, size, "argument at %p, %u bytes", address, size);
}

JWY_API uint32_t jwytrcmd(const char *text, uint32_t length)
{
    if (!text)
        return 1;
    return RAS1_InterpretString(text, int32_t(strnlen(text, length)));
}
