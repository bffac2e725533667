// The distribution locator and its emitters, and the advisory locator,
// over a fake advice of cursors whose rows the test supplies.
#include "advice.h"
#include "probe_fixture.h"

#include <map>

using namespace jmbprb;
using namespace probetest;

namespace {

// A fake cursor: its rows of column values and what a fetch answers after them.
struct Cursor {
    char eye[4] = {'S', 'Q', 'R', 'Q'};
    uint16_t check = 0x6666;
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> names;
    uint32_t end = 514;
    size_t next = 0;
    std::vector<std::string> values;   // the fetched row's values, kept for sqldata
    std::unique_ptr<uint8_t[]> da_block;
    sqlda *da = nullptr;
    int opened = 0;
};

uint32_t fetch(uint32_t, void *request, sqlda *out)
{
    auto *c = static_cast<Cursor *>(request);
    if (c->next >= c->rows.size())
        return c->end;
    c->values = c->rows[c->next++];
    for (int k = 0; k < out->sqld && k < (int)c->values.size(); ++k) {
        out->sqlvar[k].sqldata = c->values[k].data();
        out->sqlvar[k].sqllen = (int16_t)c->values[k].size();
    }
    return 0;
}
uint32_t output(uint32_t, void *request, sqlda **out)
{
    *out = static_cast<Cursor *>(request)->da;
    return 0;
}
uint32_t open_cursor(uint32_t, void *request, sqlda *)
{
    ++static_cast<Cursor *>(request)->opened;
    return 0;
}
const CursorClient fake_client = {output, open_cursor, fetch};

void *advice_given = nullptr;
uint32_t advise(uint32_t, void *, void **advice)
{
    *advice = advice_given;
    return advice_given ? 0 : 64;
}

uint32_t attribute11 = 0;
uint32_t attributes(uint32_t, void *, uint32_t, uint32_t *list, void *, void *)
{
    list[2] = attribute11;
    return 0;
}

class Advice : public ProbeTest {
protected:
    void SetUp() override
    {
        ProbeTest::SetUp();
        SetCursorClient(&fake_client);
        PRB1_SetService(PRB1_SVC_ADVISE, reinterpret_cast<uintptr_t>(&advise));
        PRB1_SetService(PRB1_SVC_GETREQATTRIBUTES, reinterpret_cast<uintptr_t>(&attributes));
        attribute11 = 0;
    }
    void TearDown() override
    {
        SetCursorClient(nullptr);
        ProbeTest::TearDown();
    }
    Cursor &cursor(size_t columns, size_t rows, const std::string &value = "v")
    {
        cursors.push_back(std::make_unique<Cursor>());
        Cursor &c = *cursors.back();
        c.da_block.reset(new uint8_t[JMB_SqldaSize((int16_t)std::max<size_t>(columns, 1))]());
        c.da = reinterpret_cast<sqlda *>(c.da_block.get());
        JMB_SqldaInit(c.da, (int16_t)std::max<size_t>(columns, 1));
        c.da->sqld = (int16_t)columns;
        for (size_t k = 0; k < columns; ++k) {
            std::string n = "COL" + std::to_string(k + 1);
            c.da->sqlvar[k].sqlnamel = (int16_t)n.size();
            memcpy(c.da->sqlvar[k].sqlname, n.data(), n.size());
            c.da->sqlvar[k].sqltype = 452;
        }
        for (size_t r = 0; r < rows; ++r) {
            std::vector<std::string> row;
            for (size_t k = 0; k < columns; ++k)
                row.push_back(value + std::to_string(r) + std::to_string(k));
            c.rows.push_back(row);
        }
        return c;
    }
    // The distribution advice over the cursors made so far.
    void distribute(std::vector<std::string> servers, std::vector<uint32_t> statuses = {})
    {
        infos.clear();
        info_ptrs.clear();
        areas.clear();
        requests.clear();
        server_names = std::move(servers);
        dist_statuses = statuses;
        dist_statuses.resize(cursors.size(), 0);
        for (size_t k = 0; k < cursors.size(); ++k) {
            const std::string &n = server_names[k];
            infos.push_back({(uint32_t)n.size(), n.c_str(), 0, nullptr, 0});
        }
        for (size_t k = 0; k < cursors.size(); ++k) {
            info_ptrs.push_back(&infos[k]);
            areas.push_back(cursors[k]->da);
            requests.push_back(JMB_Handle{cursors[k]->check, cursors[k].get()});
        }
        dist = DistAdvice{(uint32_t)cursors.size(), info_ptrs.data(), areas.data(), requests.data(),
                          dist_statuses.data()};
        advice_given = &dist;
    }
    std::vector<std::unique_ptr<Cursor>> cursors;
    std::vector<std::string> server_names;
    std::vector<CursorInfo> infos;
    std::vector<CursorInfo *> info_ptrs;
    std::vector<sqlda *> areas;
    std::vector<JMB_Handle> requests;
    std::vector<uint32_t> dist_statuses;
    DistAdvice dist{};
};

} // namespace

TEST_F(Advice, DistributedCursorsGiveTheirRowsOneAfterAnother)
{
    cursor(2, 2);
    cursor(2, 0);
    cursor(0, 4);   // describes no column: skipped without a fetch
    cursor(2, 3);
    distribute({"HUB", "RTEMS1", "EMPTY", "RTEMS2"});
    ASSERT_EQ(0u, DistSetupRequest(a.check, &a));
    ASSERT_EQ(0u, DistSetupSample(a.check, &a));
    JMB_Handle c1 = column("C1", 0, 8), c2 = column("C2", 0, 8), node = column("NODE", 0, 32);
    int rows = 0;
    std::vector<std::string> nodes;
    uint32_t st;
    while ((st = DistProcess(a.check, &a)) == 0) {
        ++rows;
        use_columns({c1, c2});
        w.emitted.clear();
        EXPECT_EQ(0u, DistEmit(a.check, &a));
        EXPECT_EQ(2u, w.emitted.size());
        use_columns({node});
        w.emitted.clear();
        EXPECT_EQ(0u, NodeEmit(a.check, &a));
        ASSERT_EQ(1u, w.emitted.size());
        nodes.push_back(w.emitted[0].data);
    }
    EXPECT_EQ(62u, st);
    EXPECT_EQ(5, rows);
    EXPECT_EQ("HUB" + std::string(29, ' '), nodes[0]);
    EXPECT_EQ("RTEMS2" + std::string(26, ' '), nodes[4]);
    EXPECT_EQ(0u, cursors[2]->next);
    // An emitter over two columns with three output columns emits nothing.
    use_columns({c1, c2, node});
    w.emitted.clear();
    EXPECT_EQ(0u, DistEmit(a.check, &a));
    EXPECT_TRUE(w.emitted.empty());
    use_columns({c1, node});
    EXPECT_EQ(64u, NodeEmit(a.check, &a));
}

TEST_F(Advice, RowLimitAndFailedFetches)
{
    struct Case {
        uint32_t end;          // what the first cursor's fetch answers after its rows
        uint32_t status517;    // its status in the advice
        uint32_t result;
    } cases[] = {{514, 517, 517}, {514, 0, 62}, {160, 0, 160 | 0x04000000u}, {5, 0, 5 | 0x04000000u}};
    for (const Case &c : cases) {
        cursors.clear();
        cursor(1, 1).end = c.end;
        cursor(1, 1);
        distribute({"RTEMS1", "RTEMS2"}, {c.status517, 0});
        infos[0].path = "QZ/DS:{SOCKET=ip.pipe:host1[1918]}";
        infos[0].path_length = (uint32_t)strlen(infos[0].path);
        ASSERT_EQ(0u, DistSetupRequest(a.check, &a));
        ASSERT_EQ(0u, DistSetupSample(a.check, &a));
        uint32_t st;
        int rows = 0;
        while ((st = DistProcess(a.check, &a)) == 0)
            ++rows;
        EXPECT_EQ(c.result, st) << c.end;
        EXPECT_EQ(c.end == 514 ? 2 : 1, rows) << c.end;
        w.list.work_area = nullptr;
    }
}

TEST_F(Advice, ColumnCodePageFollowsTheCursorsData)
{
    for (int k = 0; k < 4; ++k)
        cursor(1, 1);
    distribute({"A", "B", "C", "D"});
    infos[1].flags = 1;
    infos[2].flags = 1;
    struct Put {
        static uint32_t record(uint32_t, void *, uint32_t code, const void *value)
        {
            if (code == PRB1_COLCODEPAGE)
                pages().push_back(static_cast<const uint32_t *>(value)[1]);
            return put_parm(0, nullptr, code, value);
        }
        static std::vector<uint32_t> &pages()
        {
            static std::vector<uint32_t> p;
            return p;
        }
    };
    PRB1_SetService(PRB1_SVC_PUTPARM, reinterpret_cast<uintptr_t>(&Put::record));
    for (uint32_t translate : {1u, 0u}) {
        Put::pages().clear();
        attribute11 = translate;
        JMB_Handle c = column("NLS", 0, 8);
        w.columns.back()->flags = 0x80100000u;
        use_columns({c});
        ASSERT_EQ(0u, DistSetupRequest(a.check, &a));
        ASSERT_EQ(0u, DistSetupSample(a.check, &a));
        while (DistProcess(a.check, &a) == 0) {
        }
        if (translate)
            EXPECT_EQ((std::vector<uint32_t>{367, 1208, 367}), Put::pages());
        else
            EXPECT_TRUE(Put::pages().empty());
        w.list.work_area = nullptr;
    }
}

TEST_F(Advice, AdvisoryRowsPerColumnValueOfEachCursor)
{
    Cursor &c = cursor(3, 2, std::string(70, 'x'));
    c.da->sqlvar[0].sqlnamel = 30;
    memset(c.da->sqlvar[0].sqlname, 'N', 30);
    const char *names[2] = {"SITUATION1", "CURSOR1"};
    std::string long_text(600, 't');
    const char *texts[2] = {"SELECT * FROM T;", long_text.c_str()};
    JMB_Handle handles[1] = {{c.check, &c}};
    AdvAdvice adv{"FIRST001", "SECOND01", names, texts, 1, handles, 'Y'};
    advice_given = &adv;
    JMB_Handle source{a.check, &a};
    struct Source {
        static uint32_t get(uint32_t, void *, void *out)
        {
            *static_cast<JMB_Handle **>(out) = handle();
            return 0;
        }
        static JMB_Handle *&handle()
        {
            static JMB_Handle *h = nullptr;
            return h;
        }
    };
    Source::handle() = &source;
    PRB1_SetService(PRB1_SVC_GETASYNCHPARM, reinterpret_cast<uintptr_t>(&Source::get));
    ASSERT_EQ(0u, AdvSetupRequest(a.check, &a));
    ASSERT_EQ(0u, AdvSetupSample(a.check, &a));
    std::vector<std::string> rows;
    uint32_t st;
    while ((st = AdvProcess(a.check, &a)) == 0 && rows.size() < 20)
        rows.emplace_back(static_cast<const char *>(w.list.current.data), w.list.current.length);
    EXPECT_EQ(62u, st);
    ASSERT_EQ(6u, rows.size());
    for (size_t k = 0; k < rows.size(); ++k) {
        const std::string &r = rows[k];
        ASSERT_EQ(663u, r.size());
        EXPECT_EQ("FIRST001SECOND01", r.substr(0, 16));
        int16_t position = 0;
        memcpy(&position, r.data() + 84, 2);
        EXPECT_EQ((int16_t)(k % 3 + 1), position);
        EXPECT_EQ(std::string(64, 'x'), r.substr(87, 64));   // values cut to 64
        EXPECT_EQ("CURSOR1", r.substr(151, 7));
        EXPECT_EQ(std::string(479, 't'), r.substr(184));      // the text within the row
    }
    EXPECT_EQ(std::string(30, 'N') + "  ", rows[0].substr(50, 32));
    EXPECT_EQ(1, c.opened);

    // Without cursors: one row naming the subject, only with the flag "N".
    for (char flag : {'N', 'Y'}) {
        AdvAdvice none{"FIRST001", "SECOND01", names, texts, 0, nullptr, flag};
        advice_given = &none;
        ASSERT_EQ(0u, AdvSetupSample(a.check, &a));
        int n = 0;
        while (AdvProcess(a.check, &a) == 0 && n < 5)
            ++n;
        EXPECT_EQ(flag == 'N' ? 1 : 0, n);
        if (flag == 'N') {
            std::string r(static_cast<const char *>(w.list.current.data), w.list.current.length);
            EXPECT_EQ("SITUATION1", r.substr(16, 10));
            EXPECT_EQ("SELECT * FROM T;", r.substr(151, 16));
        }
    }
}
