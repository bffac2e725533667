// Probe services: the services vector, and finding a probe's descriptor
// in its provider modules with one statistics area per loaded probe.
#include "cnt1.h"
#include "jmbctx.h"
#include "prb1.h"
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <thread>
#include <vector>

namespace {
class JmbProbe : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0u, CNT1_Initialize());
        ASSERT_EQ(0u, prb11int());
    }
    void TearDown() override
    {
        prb11trm();
        CNT1_Terminate();
    }
    // The entry's type tag and user data in the loader's directory.
    static bool listed(const char *entry, std::string *type, void **user)
    {
        CNT1_list_t *list = nullptr;
        bool found = false;
        if (CNT1_ListModules(&list) != 0)
            return false;
        for (uint32_t i = 0; i < list->count; ++i)
            if (strcasecmp(list->entry[i].name, entry) == 0) {
                *type = std::string(list->entry[i].type, 4);
                *user = list->entry[i].user;
                found = true;
            }
        CNT1_FreeList(list);
        return found;
    }
};

uint32_t parm_routine(uint32_t, void *, uint32_t, void *) { return 0; }
} // namespace

TEST_F(JmbProbe, ServicesVectorHasTwentyThreeWords)
{
    void *word = nullptr;
    ASSERT_EQ(0u, PRB1_SetupServices(&word));
    auto *v = static_cast<PRB1_services_t *>(word);
    EXPECT_EQ(23u, v->word[PRB1_SVC_COUNT]);
    EXPECT_EQ(130u, v->word[PRB1_SVC_VERSION]);
    EXPECT_EQ(reinterpret_cast<PRB1_services *>(v), (*_ctx1ab)->probe_services);
    ASSERT_EQ(0u, PRB1_SetService(PRB1_SVC_GETPARM, reinterpret_cast<uintptr_t>(&parm_routine)));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&parm_routine), v->word[3]);
    for (uint32_t w : {0u, 1u, 23u})
        EXPECT_EQ(1u, PRB1_SetService(w, 1)) << w;
}

TEST_F(JmbProbe, DescriptorFoundInTheFirstModuleThatHasItOncePerProcess)
{
    const char names[3][PRB1_NAME_SIZE] = {"", "NOSUCHMD", "jmbtprb"};
    PRB1_descriptor_t *d = nullptr, *again = nullptr;
    PRB1_statistics_t *st = nullptr, *st2 = nullptr;
    uint32_t module = 99;
    ASSERT_EQ(0u, PRB1_GetFuncVector(names, 3, "TSTLOC", 6, &d, &st, &module));
    ASSERT_NE(nullptr, d);
    EXPECT_EQ(2u, module);
    EXPECT_EQ(23u, d->count);
    EXPECT_EQ(130u, d->version);
    ASSERT_NE(nullptr, d->Process);
    EXPECT_EQ(nullptr, d->SetupView);
    EXPECT_EQ(0u, d->Process(1, nullptr));
    const char *version, *date, *time;
    d->VersionStamp(&version, &date, &time);
    EXPECT_STREQ("V1R4M0", version);
    ASSERT_NE(nullptr, st);
    EXPECT_EQ(0u, st->record[4].calls);

    const char upper[1][PRB1_NAME_SIZE] = {"JMBTPRB"};
    ASSERT_EQ(0u, PRB1_GetFuncVector(upper, 1, "tstloc  ", 8, &again, &st2, &module));
    EXPECT_EQ(d, again);
    EXPECT_EQ(st, st2) << "one statistics area per loaded probe";
    std::string type;
    void *user = nullptr;
    ASSERT_TRUE(listed("TSTLOC", &type, &user));
    EXPECT_EQ("PRBS", type);
    EXPECT_EQ(st, user);

    prb11trm();
    EXPECT_FALSE(listed("TSTLOC", &type, &user)) << "the module's use is given back";
}

TEST_F(JmbProbe, UnknownProbesEntriesThatAreNoDescriptorsAndPathNamesAreRefused)
{
    PRB1_descriptor_t *d = nullptr;
    PRB1_statistics_t *st = nullptr;
    uint32_t module;
    const char ours[1][PRB1_NAME_SIZE] = {"JMBTPRB"};
    EXPECT_EQ(5u, PRB1_GetFuncVector(ours, 1, "NOPROBE", 7, &d, &st, &module));
    EXPECT_EQ(5u, PRB1_GetFuncVector(ours, 1, "NOTPRB", 6, &d, &st, &module)) << "not a probe descriptor";
    EXPECT_EQ(nullptr, d);
    const char paths[2][PRB1_NAME_SIZE] = {"../jmbtprb", "x/jmbtprb"};
    EXPECT_EQ(16u, PRB1_GetFuncVector(paths, 2, "TSTLOC", 6, &d, &st, &module));
    EXPECT_EQ(1u, PRB1_GetFuncVector(ours, 1, "../TSTLOC", 9, &d, &st, &module));
    const char empty[1][PRB1_NAME_SIZE] = {""};
    EXPECT_EQ(5u, PRB1_GetFuncVector(empty, 1, "TSTLOC", 6, &d, &st, &module))
        << "an empty name never reaches the loader's registry";
    CNT1_Register("REGPRB", d);
    EXPECT_EQ(5u, PRB1_GetFuncVector(empty, 1, "REGPRB", 6, &d, &st, &module));
}

TEST_F(JmbProbe, ThreadsRacingTheFirstLoadShareOneDescriptorAndArea)
{
    const char names[1][PRB1_NAME_SIZE] = {"JMBTPRB"};
    std::vector<std::pair<PRB1_descriptor_t *, PRB1_statistics_t *>> got(8);
    std::vector<std::thread> threads;
    for (auto &g : got)
        threads.emplace_back([&names, &g] {
            uint32_t module;
            PRB1_GetFuncVector(names, 1, "TSTLOC", 6, &g.first, &g.second, &module);
        });
    for (auto &t : threads)
        t.join();
    ASSERT_NE(nullptr, got[0].first);
    for (auto &g : got)
        EXPECT_EQ(got[0], g);
}
