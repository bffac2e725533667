// Probe services: the process's probe services vector and the search for a
// probe's descriptor in its provider modules. A probe is loaded once per
// process: the first search loads its module through the module loader and
// makes its statistics area, later searches answer from the table of loaded
// probes, so an access object created per request takes no new use of the
// module. prb11trm gives every use back.
//
// Design notes:
// - Provider names are plain module names; the module loader finds them
//   only in the installation's module directories, and an empty name never
//   reaches it (an empty module name would look in the loader's registry).
// - The loaded-probe table is guarded by one mutex; statistics areas live
//   until prb11trm and are never moved.
#include "prb1.h"
#include "cnt1.h"
#include "jmbctx.h"
#include "jmbint.h"
#include "jmbstatus.h"
#include "ras1.h"
#include <ctype.h>
#include <map>
#include <mutex>
#include <new>
#include <string.h>
#include <string>

RAS1_UNIT("JMBPR", "1.1");

namespace jmb {
namespace {
PRB1_services_t services_vector = {{PRB1_SLOT_COUNT, PRB1_INTERFACE_VERSION}};

struct loaded_probe {
    std::string module;
    std::string probe;
    PRB1_descriptor_t *descriptor;
    PRB1_statistics_t *stats;
};

std::mutex lock;
std::map<std::string, loaded_probe> &probes()
{
    static auto *m = new std::map<std::string, loaded_probe>();
    return *m;
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

std::string name_of(const char (&field)[PRB1_NAME_SIZE])
{
    std::string s(field, strnlen(field, PRB1_NAME_SIZE));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

bool plain(const std::string &name)
{
    return !name.empty() && name.size() <= 32 && name.find_first_of("/\\ ") == std::string::npos &&
           name.find("..") == std::string::npos;
}

// A descriptor of the probe interface: slot count at most 23, version 130.
bool is_descriptor(const PRB1_descriptor_t *d)
{
    return d && d->version == PRB1_INTERFACE_VERSION && d->count >= 1 && d->count <= PRB1_SLOT_COUNT;
}
} // namespace
} // namespace jmb

using namespace jmb;

JMB_API uint32_t prb11int(void)
{
    RAS1_ENTRY();
    (*_ctx1ab)->probe_services = reinterpret_cast<PRB1_services *>(&services_vector);
    RAS1_RETURN((uint32_t)JMB_OK);
}

JMB_API uint32_t prb11trm(void)
{
    RAS1_ENTRY();
    if ((*_ctx1ab)->probe_services == reinterpret_cast<PRB1_services *>(&services_vector))
        (*_ctx1ab)->probe_services = nullptr;
    std::lock_guard<std::mutex> g(jmb::lock);
    for (auto &[key, p] : probes()) {
        uint32_t reason = 0;
        CNT1_Delete(p.module.c_str(), p.probe.c_str(), &reason);
        BSS1_DestroyLock(&p.stats->lock);
        delete p.stats;
    }
    probes().clear();
    RAS1_RETURN((uint32_t)JMB_OK);
}

JMB_API uint32_t PRB1_GetFuncVector(const char (*names)[PRB1_NAME_SIZE], uint32_t count, const char *probe_name,
                                    uint16_t probe_len, PRB1_descriptor_t **descriptor, PRB1_statistics_t **stats,
                                    uint32_t *module)
{
    RAS1_ENTRY();
    if (descriptor)
        *descriptor = nullptr;
    if (stats)
        *stats = nullptr;
    if (module)
        *module = 0;
    if (!probe_name || !descriptor || (count && !names))
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    std::string probe(probe_name, strnlen(probe_name, probe_len));
    while (!probe.empty() && probe.back() == ' ')
        probe.pop_back();
    if (!plain(probe))
        RAS1_RETURN((uint32_t)JMB_BadArgument);
    static const char default_module[PRB1_NAME_SIZE] = "JMBPRB";
    const char(*list)[PRB1_NAME_SIZE] = count ? names : &default_module;
    uint32_t n = count ? count : 1;
    uint32_t rc = JMB_NotFound;
    std::lock_guard<std::mutex> g(jmb::lock);
    for (uint32_t i = 0; i < n; ++i) {
        std::string mod = name_of(list[i]);
        if (mod.empty())
            continue;
        if (!plain(mod)) {
            RAS1_PRINTF(RAS1_ERROR, "Probe module name \"%s\" refused: not a plain module name\n", mod.c_str());
            rc = JMB_NotInstalled;
            continue;
        }
        std::string key = upper(mod) + "/" + upper(probe);
        auto it = probes().find(key);
        if (it == probes().end()) {
            void *value = nullptr;
            uint32_t out = 0;
            uint32_t lrc = CNT1_Load(mod.c_str(), probe.c_str(), &value, &out);
            if (lrc != CNT1_OK) {
                RAS1_PRINTF(RAS1_DETAIL, "Probe %s not found in %s: status %u\n", probe.c_str(), mod.c_str(), lrc);
                continue;
            }
            auto *d = static_cast<PRB1_descriptor_t *>(value);
            if (!is_descriptor(d)) {
                RAS1_PRINTF(RAS1_ERROR, "Entry %s of %s is not a probe descriptor\n", probe.c_str(), mod.c_str());
                uint32_t reason = 0;
                CNT1_Delete(mod.c_str(), probe.c_str(), &reason);
                continue;
            }
            auto *st = new (std::nothrow) PRB1_statistics_t();
            if (!st) {
                uint32_t reason = 0;
                CNT1_Delete(mod.c_str(), probe.c_str(), &reason);
                RAS1_RETURN((uint32_t)JMB_NoStorage);
            }
            BSS1_InitializeLock(&st->lock);
            CNT1_SetEntryInfo(mod.c_str(), probe.c_str(), "PRBS", st);
            try {
                it = probes().emplace(key, loaded_probe{mod, probe, d, st}).first;
            } catch (const std::bad_alloc &) {
                uint32_t reason = 0;
                CNT1_Delete(mod.c_str(), probe.c_str(), &reason);
                BSS1_DestroyLock(&st->lock);
                delete st;
                RAS1_RETURN((uint32_t)JMB_NoStorage);
            }
            RAS1_PRINTF(RAS1_STATE, "Probe %s loaded from %s at %p\n", probe.c_str(), mod.c_str(), (void *)d);
        }
        *descriptor = it->second.descriptor;
        if (stats)
            *stats = it->second.stats;
        if (module)
            *module = i;
        RAS1_RETURN((uint32_t)JMB_OK);
    }
    RAS1_RETURN(rc);
}

JMB_API uint32_t PRB1_SetupServices(void **word)
{
    if (!word)
        return JMB_BadArgument;
    *word = &services_vector;
    return JMB_OK;
}

JMB_API uint32_t PRB1_SetService(uint32_t word, uintptr_t routine)
{
    if (word < 2 || word >= PRB1_SVC_SLOTS)
        return JMB_BadArgument;
    __atomic_store_n(&services_vector.word[word], routine, __ATOMIC_RELEASE);
    return JMB_OK;
}

// --- services that reach engine objects ---------------------------------------------
namespace {
template <typename F> F installed(uint32_t word)
{
    return reinterpret_cast<F>(__atomic_load_n(&jmb::services_vector.word[word], __ATOMIC_ACQUIRE));
}
} // namespace

// --- services that reach views and requests ----------------------------------------
JMB_API uint32_t PRB1_GetViewStorage(uint32_t check_word, void *object, uint32_t size, void **out)
{
    auto f = installed<PRB1_viewstorage_t>(PRB1_SVC_GETVIEWSTORAGE);
    return f ? f(check_word, object, size, out) : 105u;
}

JMB_API uint32_t PRB1_NotifyServer(uint32_t check_word, void *object, const uint32_t *token, uint32_t type,
                                   uint32_t code)
{
    auto f = installed<PRB1_notify_t>(PRB1_SVC_NOTIFYSERVER);
    return f ? f(check_word, object, token, type, code) : 105u;
}

JMB_API uint32_t GetReqAttributes(uint32_t check_word, void *object, uint32_t object_type, uint32_t *list,
                                  void *reserved1, void *reserved2)
{
    auto f = installed<PRB1_reqattributes_t>(PRB1_SVC_GETREQATTRIBUTES);
    return f ? f(check_word, object, object_type, list, reserved1, reserved2) : 105u;
}

JMB_API uint32_t PRB1_GetParmA(uint32_t check_word, void *object, const char *name, const char **value)
{
    auto f = installed<PRB1_getparma_t>(PRB1_SVC_GETPARMA);
    return f ? f(check_word, object, name, value) : 105u;
}

JMB_API uint32_t PRB1_GetParm(uint32_t check_word, void *access_object, uint32_t code, void *value)
{
    auto f = installed<PRB1_parm_t>(PRB1_SVC_GETPARM);
    return f ? f(check_word, access_object, code, value) : 105u;
}

JMB_API uint32_t PRB1_PutParm(uint32_t check_word, void *access_object, uint32_t code, const void *value)
{
    auto f = installed<PRB1_putparm_t>(PRB1_SVC_PUTPARM);
    return f ? f(check_word, access_object, code, value) : 105u;
}

JMB_API uint32_t PRB1_GetIndex(uint32_t check_word, void *table, void *out)
{
    auto f = installed<PRB1_getindex_t>(PRB1_SVC_GETINDEX);
    return f ? f(check_word, table, out) : 105u;
}

JMB_API uint32_t PRB1_GetAsynchParm(uint32_t check_word, void *table, void *out)
{
    auto f = installed<PRB1_asynch_t>(PRB1_SVC_GETASYNCHPARM);
    return f ? f(check_word, table, out) : 105u;
}

JMB_API uint32_t vsl11cnr(uint32_t check_word, void *access_object)
{
    auto f = installed<PRB1_currentrow_t>(PRB1_SVC_CURRENTROW);
    return f ? f(check_word, access_object) : 105u;
}

