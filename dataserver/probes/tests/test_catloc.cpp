// The catalogue locator: records of the type of the request's key, from
// the catalogue in memory or from the run-time catalogue's keyed file.
#include "keyed.h"
#include "probe_fixture.h"
#include "source_catalog.h"
#include "vdc1.h"

using namespace jmbprb;
using namespace probetest;

namespace {

class CatalogueLocator : public ProbeTest {
protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        ASSERT_EQ(0u, jwykyini());
        jmbtool::use_source_catalog(JMB_TEST_CATALOG);
        ASSERT_EQ(0u, vdcinit());
        w.have_key = true;
        w.index_count = 1;
        w.list.table_path = "TORV.QA1CDSCA";
    }
    void TearDown() override
    {
        vdcterm();
        ProbeTest::TearDown();
    }
    std::vector<std::string> sample(uint32_t *end)
    {
        std::vector<std::string> rows;
        w.list.previous_status = 62;
        for (;;) {
            uint32_t st = CatLocator(a.check, &a);
            w.list.previous_status = st;
            if (st) {
                *end = st;
                return rows;
            }
            rows.emplace_back(static_cast<const char *>(w.list.current.data), w.list.current.length);
            if (rows.size() > 500)
                return rows;
        }
    }
    static size_t count_of(const std::vector<std::string> &rows, char type)
    {
        size_t n = 0;
        for (auto &r : rows)
            n += !r.empty() && r[0] == type;
        return n;
    }
};

} // namespace

TEST_F(CatalogueLocator, InMemoryEveryRecordOfTheTypeAndAgainNextSample)
{
    for (const char *key : {"T", "C"}) {
        w.key = key;
        ASSERT_EQ(0u, CatSetupRequest(a.check, &a)) << key;
        ASSERT_EQ(32000, *static_cast<uint16_t *>(w.list.work_area));
        uint32_t end = 0;
        auto rows = sample(&end);
        EXPECT_EQ(62u, end);
        EXPECT_FALSE(rows.empty()) << key;
        EXPECT_EQ(rows.size(), count_of(rows, key[0])) << key;
        EXPECT_EQ(rows, sample(&end)) << key;
        EXPECT_EQ(0u, CatTeardownRequest(a.check, &a));
        w.list.work_area = nullptr;
    }
    // Three tables in the test catalogue.
    w.key = "T";
    ASSERT_EQ(0u, CatSetupRequest(a.check, &a));
    uint32_t end = 0;
    EXPECT_EQ(3u, sample(&end).size());
    EXPECT_EQ(0u, CatTeardownRequest(a.check, &a));
}

TEST_F(CatalogueLocator, FromTheKeyedFileOtherTypesAreSkipped)
{
    w.key = "T";
    ASSERT_EQ(0u, CatSetupRequest(a.check, &a));
    uint32_t end = 0;
    auto memory = sample(&end);
    ASSERT_EQ(0u, CatTeardownRequest(a.check, &a));
    w.list.work_area = nullptr;

    // A catalogue whose mode word is not 0 is read from its file.
    static_cast<VDC_anchor *>((*_ctx1ab)->catalogue)->mode = 1;
    w.index_count = 0;   // the whole file
    ASSERT_EQ(0u, CatSetupRequest(a.check, &a));
    ASSERT_NE(32000, *static_cast<uint16_t *>(w.list.work_area));
    auto file = sample(&end);
    EXPECT_EQ(62u, end);
    EXPECT_EQ(memory.size(), file.size());
    EXPECT_EQ(file.size(), count_of(file, 'T'));
    EXPECT_EQ(file, sample(&end));
    EXPECT_EQ(0u, CatTeardownRequest(a.check, &a));
    static_cast<VDC_anchor *>((*_ctx1ab)->catalogue)->mode = 0;
}

TEST_F(CatalogueLocator, WithoutKeyOrCatalogueTheSetUpFails)
{
    w.have_key = false;
    EXPECT_EQ(63u, CatSetupRequest(a.check, &a));
    w.have_key = true;
    w.key = "T";
    auto *catalogue = (*_ctx1ab)->catalogue;
    (*_ctx1ab)->catalogue = nullptr;
    EXPECT_EQ(64u, CatSetupRequest(a.check, &a));
    (*_ctx1ab)->catalogue = catalogue;
    EXPECT_EQ(64u, CatTeardownRequest(a.check, &a));
}
