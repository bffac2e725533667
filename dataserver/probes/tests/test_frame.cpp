// The library's frame: its exports, the module directory and record, the
// descriptor words and version stamps, and the service call guard.
#include "cnt1.h"
#include "prbint.h"
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace {

const char *const kOrder[] = {"ADVLOC",   "DISTEMT",  "DISTLOC",  "LTIMELOC", "UTIMELOC", "JMBPREMV", "NODEEMT",
                              "VSE1EMT1", "VSD1VSMD", "VSE1VSME", "VSA1VSMI", "VSA1INSV", "VSL1VSML", "VSLFVSML",
                              "VSU1VSMU", "VSU1UPDV", "JMBPBLOC", "JMBDCLOC", "JMBTGEN",  "JMBTINS",  "JMBTUPD",
                              "JMBTDEL",  "ARTDL",    "JMBPRCMD", "JMBOPTSK", "VOVEDA"};
bool is_program(const std::string &n) { return n == "ARTDL" || n == "JMBOPTSK" || n == "VOVEDA"; }

struct Stamp {
    const char *name, *time;
};
const Stamp kStamps[] = {
    {"ADVLOC", "18:52:49"},   {"JMBDCLOC", "18:52:52"}, {"DISTEMT", "18:52:53"},  {"DISTLOC", "18:52:54"},
    {"NODEEMT", "18:52:55"},  {"JMBPBLOC", "18:52:57"}, {"JMBPREMV", "18:52:58"}, {"JMBPRCMD", "18:52:59"},
    {"VSE1EMT1", "18:53:01"}, {"LTIMELOC", "18:53:02"}, {"UTIMELOC", "18:53:02"}, {"JMBTGEN", "18:53:03"},
    {"JMBTINS", "18:53:03"},  {"JMBTUPD", "18:53:03"},  {"JMBTDEL", "18:53:03"},  {"VSD1VSMD", "18:53:06"},
    {"VSE1VSME", "18:53:07"}, {"VSA1VSMI", "18:53:08"}, {"VSA1INSV", "18:53:08"}, {"VSL1VSML", "18:53:09"},
    {"VSLFVSML", "18:53:09"}, {"VSU1VSMU", "18:53:09"}, {"VSU1UPDV", "18:53:09"},
};

class ProbeFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        handle = dlopen(JMBPRB_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, handle) << dlerror();
    }
    void TearDown() override
    {
        if (handle)
            dlclose(handle);
    }
    void *handle = nullptr;
};

} // namespace

TEST_F(ProbeFrame, DirectoryListsTheTwentySixEntriesInOrderFollowedByTheModuleRecord)
{
    const CNT1_module_record_t *record = jmbprb::ModuleRecord();
    EXPECT_STREQ("JMBPRB", record->name);
    ASSERT_EQ(26u, record->count);
    EXPECT_EQ(&jwycnt1h, record->handler);
    // The record stands directly behind the last entry.
    EXPECT_EQ(static_cast<const void *>(record->entries + 26), static_cast<const void *>(record));
    for (uint32_t k = 0; k < 26; ++k) {
        EXPECT_STREQ(kOrder[k], record->entries[k].name) << k;
        EXPECT_EQ(0u, record->entries[k].word);
        EXPECT_NE(nullptr, record->entries[k].value);
        // Names are zero-padded to their 32 characters.
        for (size_t i = strlen(kOrder[k]); i < 32; ++i)
            EXPECT_EQ(0, record->entries[k].name[i]);
    }
}

TEST_F(ProbeFrame, EveryExportResolvesAndDescriptorsHaveTheirWords)
{
    ASSERT_NE(nullptr, dlsym(handle, "cnt1entd"));
    int descriptors = 0;
    for (const char *name : kOrder) {
        void *p = dlsym(handle, name);
        ASSERT_NE(nullptr, p) << name;
        if (is_program(name))
            continue;
        ++descriptors;
        auto *d = static_cast<const PRB1_descriptor_t *>(p);
        auto *w = reinterpret_cast<const uintptr_t *>(d);
        EXPECT_EQ(23u, w[0]) << name;
        EXPECT_EQ(130u, w[1]) << name;
        for (int k : {2, 5, 8, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23})
            EXPECT_EQ(0u, w[k]) << name << " word " << k;
        EXPECT_NE(nullptr, d->Process) << name;
        EXPECT_NE(nullptr, d->VersionStamp) << name;
    }
    EXPECT_EQ(23, descriptors);
    // Positioned and plain locators share their routines.
    auto *a = static_cast<const PRB1_descriptor_t *>(dlsym(handle, "VSL1VSML"));
    auto *b = static_cast<const PRB1_descriptor_t *>(dlsym(handle, "VSLFVSML"));
    EXPECT_EQ(0, memcmp(a, b, sizeof *a));
}

TEST_F(ProbeFrame, VersionStampsGiveVersionDateAndTheirTime)
{
    for (const Stamp &s : kStamps) {
        auto *d = static_cast<const PRB1_descriptor_t *>(dlsym(handle, s.name));
        ASSERT_NE(nullptr, d) << s.name;
        const char *version = nullptr, *date = nullptr, *time = nullptr;
        d->VersionStamp(&version, &date, &time);
        EXPECT_STREQ("V1R4M0", version) << s.name;
        EXPECT_STREQ("Mar  9 2007", date) << s.name;
        EXPECT_STREQ(s.time, time) << s.name;
    }
}

TEST_F(ProbeFrame, LoaderRegistersTheModuleAndFindsEntriesByName)
{
    ASSERT_EQ(0u, CNT1_Initialize());
    void *value = nullptr;
    uint32_t out = 0;
    ASSERT_EQ(0u, CNT1_Load("JMBPRB", "VSE1VSME", &value, &out));
    auto *d = static_cast<const PRB1_descriptor_t *>(value);
    const char *version = nullptr, *date = nullptr, *time = nullptr;
    d->VersionStamp(&version, &date, &time);
    EXPECT_STREQ("18:53:07", time);
    ASSERT_EQ(0u, CNT1_Load("JMBPRB", "JMBOPTSK", &value, &out));
    EXPECT_EQ(5u, CNT1_Load("JMBPRB", "NOSUCH", &value, &out));
    CNT1_Terminate();
}

TEST(ProbeGuard, AMismatchedHandleIsNeverCalled)
{
    struct Obj {
        char eye[4];
        uint16_t check, type;
    } obj{{'V', 'S', 'L', 'O'}, 7, 0};
    void *out = nullptr;
    EXPECT_EQ(2u, jmbprb::GetParm(8, &obj, PRB1_WORKA, &out));
    EXPECT_EQ(2u, jmbprb::PutParm(0x10007 + 1, &obj, PRB1_WORKA, nullptr));
    EXPECT_EQ(nullptr, jmbprb::GetParmList(9, &obj));
}
