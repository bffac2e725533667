// The module loader: CNT1_Load of an entry of a loaded module against dlsym
// on the same library handle.
#include <benchmark/benchmark.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include "cnt1.h"

namespace {

void load_ours(benchmark::State &state)
{
    void *v = nullptr;
    uint32_t h = 0;
    if (CNT1_Load("jwytstmod", "EntryOne", &v, &h) != CNT1_OK) {
        state.SkipWithError("jwytstmod not found");
        return;
    }
    for (auto _ : state) {
        CNT1_Load("jwytstmod", "EntryOne", &v, &h);
        benchmark::DoNotOptimize(v);
    }
    // Every load took a use: give them back.
    for (int64_t i = 0; i <= int64_t(state.iterations()); i++)
        CNT1_Delete("jwytstmod", "EntryOne", &h);
}
BENCHMARK(load_ours)->Name("entry_lookup/ours");

void load_peer(benchmark::State &state)
{
    Dl_info info{};
    void *v = nullptr;
    uint32_t h = 0;
    if (CNT1_Load("jwytstmod", "EntryOne", &v, &h) != CNT1_OK || !dladdr(v, &info)) {
        state.SkipWithError("jwytstmod not found");
        return;
    }
    void *so = dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    for (auto _ : state) {
        void *s = dlsym(so, "cnt1entd");
        benchmark::DoNotOptimize(s);
    }
    dlclose(so);
    CNT1_Delete("jwytstmod", "EntryOne", &h);
}
BENCHMARK(load_peer)->Name("entry_lookup/peer");

} // namespace
