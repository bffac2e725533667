// The probe list: nine rows per loaded probe with its version stamp and
// call statistics; modules of other types and probes without statistics
// give none.
#include "probe_fixture.h"

using namespace jmbprb;
using namespace probetest;

namespace {

class ProbeList : public ProbeTest {
protected:
    std::vector<std::string> sample()
    {
        std::vector<std::string> rows;
        EXPECT_EQ(0u, PblSetupSample(a.check, &a));
        for (uint32_t st; (st = PblProcess(a.check, &a)) == 0 && rows.size() < 100;)
            rows.emplace_back(static_cast<const char *>(w.list.current.data), w.list.current.length);
        EXPECT_EQ(0u, PblTeardownSample(a.check, &a));
        return rows;
    }
    PRB1_statistics_t *load(const char *probe)
    {
        char names[1][PRB1_NAME_SIZE] = {"JMBPRB"};
        PRB1_descriptor_t *d = nullptr;
        PRB1_statistics_t *stats = nullptr;
        uint32_t module = 0;
        EXPECT_EQ(0u, PRB1_GetFuncVector(names, 1, probe, (uint16_t)strlen(probe), &d, &stats, &module));
        return stats;
    }
};

} // namespace

TEST_F(ProbeList, NoProbesNoRows) { EXPECT_TRUE(sample().empty()); }

TEST_F(ProbeList, NineRowsPerProbeWithItsStampAndStatistics)
{
    void *program = nullptr;
    uint32_t out = 0;
    ASSERT_EQ(0u, CNT1_Load("JMBPRB", "JMBOPTSK", &program, &out));   // not a probe: no rows
    PRB1_statistics_t *stats = load("VSE1VSME");
    ASSERT_NE(nullptr, stats);
    stats->record[4].calls = 5;
    stats->record[4].failed = 1;
    stats->record[8].calls = 9;
    auto rows = sample();
    ASSERT_EQ(9u, rows.size());
    const char *routines[9] = {"SetupView", "SetupRequest", "SetupSample", "SetupSubview", "Process",
                               "TeardownSubview", "TeardownSample", "TeardownRequest", "TeardownView"};
    for (int k = 0; k < 9; ++k) {
        const std::string &r = rows[k];
        ASSERT_EQ(124u, r.size());
        EXPECT_EQ("VSE1VSME", r.substr(0, 8)) << k;
        EXPECT_EQ(std::string("V1R4M0") + std::string(26, ' '), r.substr(32, 32));
        EXPECT_EQ("Mar  9 2007", r.substr(64, 11));
        EXPECT_EQ("18:53:07", r.substr(75, 8));
        std::string name = routines[k];
        EXPECT_EQ(name + std::string(16 - name.size(), ' '), r.substr(83, 16));
        uint32_t calls = 0, failed = 0;
        memcpy(&calls, r.data() + 100, 4);
        memcpy(&failed, r.data() + 104, 4);
        EXPECT_EQ(k == 4 ? 5u : k == 8 ? 9u : 0u, calls) << k;
        EXPECT_EQ(k == 4 ? 1u : 0u, failed) << k;
    }
    // A second probe adds its nine rows.
    ASSERT_NE(nullptr, load("LTIMELOC"));
    EXPECT_EQ(18u, sample().size());
}
