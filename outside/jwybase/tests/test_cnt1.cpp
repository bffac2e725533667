// Module loader: loading by plain name, entries in any letter case, the
// directory of loaded entries, unloading, and the names it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cnt1.h"

namespace {

using fn_t = uint32_t (*)(uint32_t);

TEST(Jwybase, ModuleEntriesLoadInAnyCaseAreListedAndUnload)
{
    void *one = nullptr, *two = nullptr, *again = nullptr;
    uint32_t h1 = 0, h2 = 0, h3 = 0;
    ASSERT_EQ(CNT1_Load("JwyTstMod", "entryone", &one, &h1), CNT1_OK);
    ASSERT_EQ(CNT1_Load("jwytstmod", "EntryTwo", &two, &h2), CNT1_OK);
    ASSERT_EQ(CNT1_Load("JWYTSTMOD", "ENTRYONE", &again, &h3), CNT1_OK);
    EXPECT_EQ(one, again);
    EXPECT_EQ(h1, h2);
    EXPECT_NE(h1, 0u);
    EXPECT_EQ(reinterpret_cast<fn_t>(one)(41), 42u);
    EXPECT_STREQ(static_cast<const char *const *>(two)[0], "two");

    // Marked as a probe with statistics, the entry shows so in the directory.
    char stats[8 + 9 * 24] = {};
    ASSERT_EQ(CNT1_SetEntryInfo("jwytstmod", "EntryTwo", "PRBS", stats), CNT1_OK);
    CNT1_list_t *list = nullptr;
    ASSERT_EQ(CNT1_ListModules(&list), CNT1_OK);
    ASSERT_EQ(list->count, 2u);
    int probes = 0;
    for (uint32_t i = 0; i < list->count; i++) {
        const CNT1_list_entry_t &e = list->entry[i];
        EXPECT_STREQ(e.module, "JwyTstMod");
        if (memcmp(e.type, "PRBS", 4) == 0) {
            probes++;
            EXPECT_STREQ(e.name, "EntryTwo");
            EXPECT_EQ(e.item, two);
            EXPECT_EQ(e.user, stats);
        }
    }
    EXPECT_EQ(probes, 1);
    CNT1_FreeList(list);

    // Three uses: the module stays until the last is dropped; a load after
    // that loads it afresh (a new module handle).
    uint32_t reason;
    EXPECT_EQ(CNT1_Delete("jwytstmod", "EntryOne", &reason), CNT1_OK);
    EXPECT_EQ(CNT1_Delete("jwytstmod", "EntryTwo", &reason), CNT1_OK);
    ASSERT_EQ(CNT1_ListModules(&list), CNT1_OK);
    EXPECT_EQ(list->count, 1u);
    CNT1_FreeList(list);
    EXPECT_EQ(CNT1_Delete("", "EntryOne", &reason), CNT1_OK);
    EXPECT_EQ(CNT1_Delete("jwytstmod", "EntryOne", &reason), CNT1_NotFound);
    ASSERT_EQ(CNT1_ListModules(&list), CNT1_OK);
    EXPECT_EQ(list->count, 0u);
    CNT1_FreeList(list);
    uint32_t h4 = 0;
    ASSERT_EQ(CNT1_LoadMod("jwytstmod", &h4), CNT1_OK);
    EXPECT_NE(h4, h1);
    EXPECT_EQ(CNT1_Delete("jwytstmod", "", &reason), CNT1_OK);
    // The same names as the first load, after the module went: a fresh load,
    // nothing remembered of the old one.
    void *fresh = nullptr;
    uint32_t h5 = 0;
    ASSERT_EQ(CNT1_Load("JwyTstMod", "entryone", &fresh, &h5), CNT1_OK);
    ASSERT_EQ(CNT1_Load("JwyTstMod", "entryone", &fresh, &h5), CNT1_OK);
    EXPECT_NE(h5, h1);
    EXPECT_NE(h5, h4);
    EXPECT_EQ(reinterpret_cast<fn_t>(fresh)(1), 2u);
    EXPECT_EQ(CNT1_Delete("JWYTSTMOD", "ENTRYONE", &reason), CNT1_OK);
    EXPECT_EQ(CNT1_Delete("jwytstmod", "entryone", &reason), CNT1_OK);
    EXPECT_EQ(CNT1_Delete("jwytstmod", "entryone", &reason), CNT1_NotFound);
}

TEST(Jwybase, LoaderRefusesPathsUnknownNamesAndTheProcessSymbols)
{
    struct {
        const char *module;
        const char *entry;
        uint32_t status;
    } cases[] = {
        {"../x", "EntryOne", CNT1_BadName},
        {"a/jwytstmod", "EntryOne", CNT1_BadName},
        {"..\\jwytstmod", "EntryOne", CNT1_BadName},
        {"jwytstmod", "", CNT1_BadName},
        {"jwytstmod", "NoSuchEntry", CNT1_NotFound},
        {"nosuchmodule", "EntryOne", CNT1_NotLoaded},
        {"jwytstbare", "jwytstbare_value", CNT1_NotLoaded},   // no cnt1entd
        {"c", "malloc", CNT1_NotLoaded},                      // not in the installation
        // An empty module name answers from the registry only, never from
        // the process's own symbols.
        {"", "CNT1_Load", CNT1_NotFound},
        {"", "malloc", CNT1_NotFound},
        {nullptr, "EntryOne", CNT1_NotFound},
    };
    for (auto &c : cases) {
        void *v = reinterpret_cast<void *>(1);
        uint32_t out = 0;
        EXPECT_EQ(CNT1_Load(c.module, c.entry, &v, &out), c.status) << (c.module ? c.module : "(null)") << " " << c.entry;
        EXPECT_EQ(v, nullptr);
    }
    static int answer = 42;
    ASSERT_EQ(CNT1_Register("MkTimeX", &answer), CNT1_OK);
    void *v = nullptr;
    EXPECT_EQ(CNT1_Load("", "MKTIMEX", &v, nullptr), CNT1_OK);
    EXPECT_EQ(v, &answer);

    EXPECT_EQ(CNT1_QueryInstalled("JWYTSTMOD"), CNT1_OK);
    EXPECT_EQ(CNT1_QueryInstalled("nosuchmodule"), CNT1_NotFound);
    EXPECT_EQ(CNT1_QueryInstalled("../jwytstmod"), CNT1_BadName);
}

} // namespace
