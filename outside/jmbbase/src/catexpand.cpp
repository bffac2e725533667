// Expanding accepted CAT records into the catalogue's binary records, as
// the mapping beside the reader (catfile.cpp) lays down. Every record
// starts zero-filled with its 57-byte CAT key.
#include "catstore.h"
#include "catfile.h"
#include "jmbstatus.h"
#include <stdlib.h>
#include <string.h>

namespace jmb::vdc {
namespace {
using cat::field;

void name(VDC_Name *n, std::string_view v) { VDC_SetName(n, v.data(), v.size()); }
void name(VDC_Name *n, const record &r, field f) { name(n, cat::get(r.text, f)); }

// A name blank-padded to `width` inside its field; the length byte counts
// the name alone.
void padded_name(VDC_Name *n, std::string_view v, size_t width)
{
    VDC_SetName(n, v.data(), v.size());
    for (size_t i = v.size(); i < width && i < sizeof n->text; ++i)
        n->text[i] = ' ';
}

char flag(const record &r, uint16_t column)
{
    return column <= r.text.size() ? r.text[column - 1] : ' ';
}

int16_t number(std::string_view v)
{
    int n = 0;
    for (char c : v)
        n = n * 10 + (c - '0');
    return (int16_t)n;
}

template <typename T> void start(T *out, const record &r)
{
    memset(out, 0, sizeof *out);
    memcpy(out->key, r.text.data(), VDC_KEY_LENGTH);
}

void table_fields(const record &r, VDC_TableRecord *t)
{
    name(&t->application, r, {2, 8});
    std::string_view file = cat::get(r.text, {58, 8});
    memset(t->file, ' ', sizeof t->file);
    memcpy(t->file, file.data(), file.size());
    name(&t->parm, r, {66, 16});
    name(&t->locator, r, {82, 8});
    name(&t->object, r, {90, 16});
    t->catalogued = flag(r, 106);
    name(&t->inserter, r, {107, 8});
    name(&t->deleter, r, {115, 8});
    name(&t->updater, r, {123, 8});
    name(&t->provider, r, {131, 8});
    t->history = flag(r, 139);
    name(&t->locator_parm, cat::get(r.text, {140, 32}));
}
} // namespace

uint32_t expand_table(const snapshot &, const record &r, VDC_TableRecord *out)
{
    if (r.letter != 'T')
        return JMB_NotFound;
    start(out, r);
    table_fields(r, out);
    return JMB_OK;
}

uint32_t expand_history(const snapshot &, const record &r, VDC_HistoryRecord *out)
{
    if (r.letter != 'H')
        return JMB_NotFound;
    memset(out, 0, sizeof *out);
    memcpy(out->t.key, r.text.data(), VDC_KEY_LENGTH);
    name(&out->t.application, r, {2, 8});
    memset(out->t.file, ' ', sizeof out->t.file);
    name(&out->t.locator, r, {58, 8});
    name(&out->t.provider, r, {66, 8});
    out->t.catalogued = ' ';
    out->t.history = ' ';
    return JMB_OK;
}

uint32_t expand_application(const record &r, VDC_ApplicationRecord *out)
{
    if (r.letter != 'A')
        return JMB_NotFound;
    start(out, r);
    name(&out->application, r, {2, 8});
    name(&out->description, r, {68, 30});
    name(&out->provider, r, {124, 8});
    return JMB_OK;
}

uint32_t expand_column(const snapshot &, const record &r, VDC_ColumnRecord *out)
{
    if (r.letter != 'C')
        return JMB_NotFound;
    std::string_view domain = cat::get(r.text, {58, 10});
    const record *d = r.domain;
    if (!d)
        return JMB_Malformed;   // the load refuses such columns; a snapshot never holds one
    start(out, r);
    padded_name(&out->name, cat::get(r.text, {20, 10}), 10);
    name(&out->table, r, {10, 10});
    name(&out->domain, domain);
    out->sqltype = number(cat::get(d->text, {68, 4}));
    out->length = number(cat::get(d->text, {72, 4}));
    out->precision = number(cat::get(d->text, {76, 2}));
    out->scale = number(cat::get(d->text, {78, 2}));
    name(&out->emitter, r, {68, 8});
    name(&out->parm, r, {76, 16});
    out->flag1 = flag(r, 92);
    out->flag2 = flag(r, 93);
    out->virtual_column = flag(r, 94);
    return JMB_OK;
}

uint32_t expand_index(const record &r, VDC_IndexRecord *out)
{
    if (r.letter != 'I')
        return JMB_NotFound;
    start(out, r);
    name(&out->name, r, {20, 10});
    padded_name(&out->column, cat::get(r.text, {30, 10}), 10);
    out->sequence = (uint16_t)number(cat::get(r.text, {58, 2}));
    out->order = flag(r, 60);
    return JMB_OK;
}

uint32_t expand_join(const record &r, VDC_JoinRecord *out)
{
    if (r.letter != 'J')
        return JMB_NotFound;
    start(out, r);
    name(&out->from_table, r, {10, 10});
    name(&out->from_column, r, {20, 10});
    name(&out->to_table, r, {30, 10});
    name(&out->to_column, r, {40, 10});
    name(&out->name, r, {58, 16});
    name(&out->parm, r, {74, 16});
    return JMB_OK;
}

uint32_t expand_parm(const record &r, VDC_ParmRecord *out)
{
    if (r.letter != 'P')
        return JMB_NotFound;
    start(out, r);
    std::string_view parm = r.text.size() > 57 ? std::string_view(r.text).substr(57) : std::string_view();
    while (!parm.empty() && parm.back() == ' ')
        parm.remove_suffix(1);
    int16_t kind = 0;
    if (!cat::parse_parm(parm, &kind, out->block, sizeof out->block).empty())
        return JMB_Malformed;
    out->kind = kind;
    return JMB_OK;
}

} // namespace jmb::vdc

JMB_API void VDC_SetName(VDC_Name *name, const char *text, size_t length)
{
    memset(name, 0, sizeof *name);
    if (!text)
        return;
    size_t n = length > sizeof name->text ? sizeof name->text : length;
    memcpy(name->text, text, n);
    name->length = (uint8_t)n;
}

JMB_API const void *VDC_ViewDefinition(const VDC_ViewRecord *view)
{
    const void *p;
    memcpy(&p, view->definition, sizeof p);
    return p;
}

JMB_API uint32_t VDC_ParmItems(const unsigned char *block)
{
    uint16_t total;
    memcpy(&total, block, 2);
    return total >= 6 && total <= VDC_PARM_BLOCK_SIZE ? (total - 6u) / 8u : 0;
}

JMB_API uint32_t VDC_ParmOffset(const unsigned char *block)
{
    uint32_t sum = 0, n = VDC_ParmItems(block);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t v;
        memcpy(&v, block + 6 + 8 * i + 4, 4);
        sum += v;
    }
    return sum;
}

JMB_API uint32_t VDC_ParmLength(const unsigned char *block)
{
    if (VDC_ParmItems(block) == 0)
        return 16;
    uint16_t len;
    memcpy(&len, block + 4, 2);
    return len;
}
