// The table's operations: the access-object list and its options, the
// root-table mark, cancelling a sample and the table's probe module names.
#include "vst1.h"
#include "ras1.h"
#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>
#include <stdlib.h>
#include <string.h>

RAS1_UNIT("JMBSTC2", "1.1");

namespace vst1 {
namespace {
constexpr uint32_t DEFAULT_LANGUAGE = 0x03480001u, UTF8 = 1208;
bool matches(uint32_t check, const void *object) { return JMB_HandleMatches(check, object); }
} // namespace

// --- configuration ----------------------------------------------------------------------
uint32_t ConfigureTable(uint32_t check, Table *t, const JMB_Handle *access, uint32_t count,
                        const JMB_Handle *table_filter, uint32_t row_length, uint32_t row_area_length,
                        uint32_t options)
{
    if (!matches(check, t))
        return STALE;
    // At most 50 access objects: the list is sized in size_t and never wraps.
    if (count > 50)
        return INVALID;
    auto *list = static_cast<JMB_Handle *>(calloc(count ? count : 1, sizeof(JMB_Handle)));
    if (!list)
        return NO_STORAGE;
    if (count)
        memcpy(list, access, sizeof(JMB_Handle) * count);
    free(t->access);
    t->access = list;
    t->access_count = count;
    if (table_filter)
        t->table_filter = *table_filter;
    t->row_length = row_length;
    // No row area length of its own: the row's.
    t->row_area_length = row_area_length >= 1 ? row_area_length : row_length;
    t->block.row_area_length = (uint16_t)row_area_length;
    t->options = options;
    t->block.option_bits = options;
    return 0;
}

uint32_t SetRootTable(uint32_t check, Table *t)
{
    if (!matches(check, t))
        return STALE;
    t->flags |= T_ROOT;
    return 0;
}

namespace {
SituationCreator g_situation_creator = nullptr;

// Situations named at SetRootSituation and created at the table's first
// sample: the request that owns the table cannot be asked for its
// attributes while it is still building its views.
struct PendingSituation {
    std::string event, rule;
    std::vector<uintptr_t> none;
};
std::mutex g_pending_lock;
std::map<const Table *, PendingSituation> g_pending;
} // namespace

void SetSituationCreator(SituationCreator creator)
{
    __atomic_store_n(&g_situation_creator, creator, __ATOMIC_RELEASE);
}

uint32_t SetRootSituation(uint32_t check, Table *t, const char *event, uint16_t event_length, const char *rule,
                          uint16_t rule_length, const uintptr_t *lists)
{
    if (!matches(check, t))
        return STALE;
    if (!rule || !rule_length)
        return 0;
    if (!__atomic_load_n(&g_situation_creator, __ATOMIC_ACQUIRE))
        return 105;
    (void)lists;   // the compiler builds no option lists yet
    std::lock_guard<std::mutex> g(g_pending_lock);
    g_pending[t] = PendingSituation{std::string(event ? event : "", event ? event_length : 0),
                                    std::string(rule, rule_length), {}};
    return 0;
}

uint32_t CreatePendingSituation(Table *t)
{
    PendingSituation p;
    {
        std::lock_guard<std::mutex> g(g_pending_lock);
        auto it = g_pending.find(t);
        if (it == g_pending.end())
            return 0;
        p = std::move(it->second);
        g_pending.erase(it);
    }
    SituationCreator create = __atomic_load_n(&g_situation_creator, __ATOMIC_ACQUIRE);
    if (!create)
        return 105;
    return create(t->own, t->name, t->path_handle, t->request, t->view, p.event.data(), (uint16_t)p.event.size(),
                  p.rule.data(), (uint16_t)p.rule.size(), nullptr, &t->situation);
}

void ForgetPendingSituation(const Table *t)
{
    std::lock_guard<std::mutex> g(g_pending_lock);
    g_pending.erase(t);
}

const SituationVector *SituationOf(const Table *t)
{
    // A situation object: eye-catcher, id, reserved, then its interface {1, vector}.
    struct Head {
        char eye[4];
        uint16_t id, reserved;
        const uintptr_t *iface;
    };
    auto *h = static_cast<const Head *>(t->situation.object);
    if (!h || !JMB_HandleMatches(t->situation.check, h) || !h->iface)
        return nullptr;
    return reinterpret_cast<const SituationVector *>(h->iface[1]);
}

uint32_t CancelSample(uint32_t check, Table *t)
{
    if (!matches(check, t))
        return STALE;
    __atomic_or_fetch(&t->flags, T_CANCEL, __ATOMIC_RELAXED);
    return 0;
}

uint32_t QueryDLLNames(uint32_t check, Table *t, char (*names)[PRB1_NAME_SIZE], uint32_t *count)
{
    if (!matches(check, t))
        return STALE;
    if (!count || *count < 1 || *count > 9)
        return 65;
    uint32_t room = *count;
    if (t->provider_count) {
        *count = 0;
        for (uint32_t k = 0; k < t->provider_count && *count < room; ++k)
            memcpy(names[(*count)++], t->providers[k], PRB1_NAME_SIZE);
        return 0;
    }
    return ProbeModuleNames(names, room, count);
}

uint32_t GetColumnValue(uint32_t check, Table *t, const uint8_t **value, uint16_t *length)
{
    if (!matches(check, t))
        return STALE;
    *value = t->value_length ? t->value_area : nullptr;
    *length = t->value_length;
    return 0;
}

uint32_t SetValueSource(uint32_t check, Table *t, Operand *source)
{
    if (!matches(check, t))
        return STALE;
    t->value_source = source;
    return 0;
}

uint32_t SetJoin(uint32_t check, Table *t, const char *name, uint16_t length)
{
    if (!matches(check, t))
        return STALE;
    memset(t->join_name, 0, sizeof t->join_name);
    memcpy(t->join_name, name, std::min<size_t>(strnlen(name, length), 10));
    return 0;
}

uint32_t EventActive(uint32_t check, Table *t)
{
    return matches(check, t) && (t->flags & T_EVENT) ? 1 : 0;
}

// An event on the table triggers its situation; its end tears it down.
uint32_t ProcessEvent(uint32_t check, Table *t)
{
    const SituationVector *v = matches(check, t) ? SituationOf(t) : nullptr;
    return v && v->trigger(t->situation.check, t->situation.object) == 0 ? 0 : 75;
}
uint32_t TeardownEvent(uint32_t check, Table *t)
{
    const SituationVector *v = matches(check, t) ? SituationOf(t) : nullptr;
    return v && v->teardown(t->situation.check, t->situation.object) == 0 ? 0 : 75;
}

uint32_t SetFilters(uint32_t check, Table *t, const JMB_Handle *first, const JMB_Handle *second)
{
    if (!matches(check, t))
        return STALE;
    t->filters[0] = first ? *first : JMB_Handle{};
    t->filters[1] = second ? *second : JMB_Handle{};
    return 0;
}

uint32_t SetNLSConv(uint32_t check, Table *t, uint32_t options, uint32_t codepage, uint32_t language)
{
    RAS1_ENTRY();
    if (!matches(check, t))
        RAS1_RETURN(STALE);
    if (!(options & 0x10000)) {
        RAS1_PRINTF(RAS1_ERROR, "Invalid Option 0x%.08X specified forSetNLSConversion. Status %d\n", options, 64);
        RAS1_RETURN(ABEND);
    }
    if (options & 0x10) {
        if (!language)
            language = DEFAULT_LANGUAGE;
        int32_t err = 0;
        if (!t->request_locale)
            t->request_locale = NLS2_GetLocale(language, UTF8, 0, &err);
        else if (language != t->request_language)
            err = NLS2_SetLocaleNumInfo(t->request_locale, 1, language, 0);
        if (!t->request_locale && !err)
            err = 1;
        if (err) {
            t->flags &= ~T_REQLANG;
            RAS1_PRINTF(RAS1_ERROR, "Invalid Language. NLS1 error %d LanguageId 0x%.08X For %s %p status %d\n",
                        (int)err, language, t->name, (void *)t, 312);
            RAS1_RETURN(err == 39 || err == 33 ? 312u : 1022u);
        }
        t->flags |= T_REQLANG;
        t->request_language = language;
        RAS1_RETURN(0u);
    }
    if (!(t->flags & T_LANGSET)) {
        t->probe_language = DEFAULT_LANGUAGE;
        t->flags |= 0x400 | T_LANGSET;
    }
    auto settle = [&] {
        if (options & 0x4000) {
            t->flags |= T_CPOPT;
        } else {
            t->flags &= ~T_CPOPT;
            t->flags |= T_CPSET;
        }
    };
    bool settled = (t->flags & (T_CPOPT | T_CPSET)) != 0;
    if (codepage == UTF8 || (settled && codepage == t->probe_codepage)) {
        settle();
        if (codepage == UTF8) {
            t->flags &= ~T_CONVERT;
            t->flags |= T_UTF8;
            t->ratio = 1;
            t->probe_codepage = UTF8;
        }
        RAS1_RETURN(0u);
    }
    int32_t err = 0;
    char cpname[64];
    // The locale service takes any number as a code page: one without a
    // converter is refused here, as an invalid code page.
    NLS2_Locale *probe = nullptr;
    if (codepage && NLS2_GetCodepageName((int32_t)codepage, cpname, sizeof cpname) != 0)
        err = 37;
    else
        probe = NLS2_GetLocale(t->probe_language, (int32_t)codepage, 0, &err);
    if (!probe) {
        uint32_t rc = err == 37 || err == 0 ? 311u : 1022u;
        RAS1_PRINTF(RAS1_ERROR, "Invalid Code Page. NLS1 error %d CodePage %u Language 0x%.08X For %s status %u\n",
                    (int)err, codepage, t->probe_language, t->name, rc);
        RAS1_RETURN(rc);
    }
    uint32_t rc = 0;
    t->ratio = 3;
    if (!t->request_locale) {
        t->request_locale = NLS2_GetLocale(DEFAULT_LANGUAGE, UTF8, 0, &err);
        if (t->request_locale) {
            t->request_language = DEFAULT_LANGUAGE;
            t->flags |= T_REQLANG;
        } else {
            rc = 1022;
        }
    }
    if (!rc) {
        int32_t st = 0;
        int32_t ratio = NLS2_ConversionRatio(t->request_locale, probe, &st);
        t->ratio = st || ratio < 1 ? 3 : ratio;
        if (codepage == 0) {
            codepage = NLS2_GetLocaleNumInfo(probe, 9, &st);
            if (st) {
                t->probe_codepage = 0;
                rc = 1022;
            }
        }
    }
    if (!rc) {
        settle();
        t->flags &= ~T_UTF8;
        t->flags |= T_CONVERT;
        t->probe_codepage = codepage;
    }
    NLS2_ReleaseLocale(probe);
    RAS1_RETURN(rc);
}

} // namespace vst1
