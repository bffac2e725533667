// The built-in probes end to end inside a data server of the test process:
// statements through a local path of the SQL1 client, the compiler, the
// engine and the probe library JMBPRB over its own catalogue.
#include "frame_fixture.h"
#include "../probe_support.h"

#include "bss1.h"
#include "cnt1.h"
#include "jwyerr.h"
#include "key1.h"
#include "source_catalog.h"
#include "sql1.h"
#include "vdc1.h"
#include "vpa1.h"
#include "vrq1.h"
#include "vpm1.h"
#include "vpm1check.h"
#include "vrs1.h"
#include "vst1.h"

#include <filesystem>
#include <sqlite3.h>
#include <string>
#include <time.h>
#include <vector>

namespace {

using Rows = std::vector<std::vector<std::string>>;

class ProbesSql : public jmbtest::DsFrame {
protected:
    void SetUp() override
    {
        std::string cwd = std::filesystem::current_path().string();
        home = cwd;
        setenv("DRX_HOME", cwd.c_str(), 1);
        setenv("TZ", "UTC", 1);
        tzset();
        BSS1_SetEnv("JWY_DATA_DIR", -1, cwd.c_str(), -1);
        std::filesystem::create_directories(cwd + "/etc");
        for (const char *f : {"keyfiles.def", "JKWMSENU"})
            std::filesystem::copy_file(std::string(JMBPRB_ETC_DIR) + "/" + f, cwd + "/etc/" + f,
                                       std::filesystem::copy_options::overwrite_existing);
        jwymsom(nullptr, 0);
        DsFrame::SetUp();
        ASSERT_EQ(0u, VPM11INT());
        VPM1_InstallViewCompiler();
        ASSERT_EQ(0u, vrs1::Initialize());
        ASSERT_EQ(0u, vst1::VST1_Initialize());
        jmbtool::use_source_catalog(JMBPRB_CATALOG);
        const char *failure = nullptr;
        ASSERT_EQ(0u, jmbds::InitializeServer(&failure, &reason_)) << (failure ? failure : "");
        ASSERT_EQ(0u, run(jmbds::PHASE_INIT, "SET SERVER SRVR01"));
        jmbds::SetPhase(jmbds::PHASE_ACTIVE);
        ASSERT_EQ(0u, SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=TEST}", &path));
    }
    void TearDown() override
    {
        SQL1_Drop(path.check, path.object);
        vpa1::WaitTerminations();
        uint32_t mode = 0;
        const char *failure = nullptr;
        jmbds::TerminateServer(&mode, &failure, nullptr, &reason_);
        vst1::VST1_Terminate();
        vrs1::Terminate();
        VPM11TRM();
        DsFrame::TearDown();
    }
    // Runs one statement; the rows of a query as texts. The status of the
    // first step that fails.
    uint32_t exec(const std::string &sql, Rows *rows = nullptr)
    {
        if (!rows)
            return probesupport::run_statement(path, sql);
        return probesupport::run_statement(path, sql, [rows](const sqlda &da) {
            std::vector<std::string> row;
            for (int k = 0; k < da.sqld; ++k) {
                const sqlvar &v = da.sqlvar[k];
                bool null = v.sqlind && *v.sqlind < 0;
                row.push_back(null || !v.sqldata ? std::string("<null>")
                                                 : std::string(static_cast<const char *>(v.sqldata),
                                                               (size_t)std::max<int16_t>(v.sqllen, 0)));
            }
            rows->push_back(row);
        });
    }
    int records(const char *file) { return probesupport::keyed_file_records(home + "/" + file + ".db"); }
    static std::string trim(std::string s)
    {
        while (!s.empty() && (s.back() == ' ' || s.back() == 0))
            s.pop_back();
        return s;
    }

    std::string home;
    SQL1_Handle path{};
};

} // namespace

TEST_F(ProbesSql, LocalTimeAnswersTodaysDayMonthAndYear)
{
    Rows rows;
    time_t now = time(nullptr);
    ASSERT_EQ(0u, exec("SELECT DAY, MONTH, YEAR FROM LOCALTIME;", &rows)) << jwyerec()->text;
    ASSERT_EQ(1u, rows.size());
    struct tm t;
    gmtime_r(&now, &t);
    char day[8], year[8];
    strftime(day, sizeof day, "%a", &t);
    strftime(year, sizeof year, "%y", &t);
    EXPECT_EQ(day, rows[0][0]);
    EXPECT_EQ(year, rows[0][2]);
    rows.clear();
    ASSERT_EQ(0u, exec("SELECT HOURS FROM A7SRV.UTCTIME WHERE SYSTEM.PARMA('UTCROWS', '3', 1);", &rows));
    EXPECT_EQ(3u, rows.size());
}

TEST_F(ProbesSql, KeyedFileTableTakesInsertsUpdatesAndDeletes)
{
    for (const char *k : {"K1", "K2", "K3"})
        ASSERT_EQ(0u, exec(std::string("INSERT INTO VERIFY.KEYTEST (KEYCOL, DATA) VALUES ('") + k + "', 'data of " + k +
                           "');"))
            << k << " " << jwyerec()->text;
    EXPECT_EQ(3, records("KEYTEST"));
    Rows rows;
    ASSERT_EQ(0u, exec("SELECT KEYCOL, DATA FROM VERIFY.KEYTEST WHERE KEYCOL = 'K2';", &rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("data of K2", trim(rows[0][1]));
    ASSERT_EQ(0u, exec("UPDATE VERIFY.KEYTEST SET DATA = 'changed' WHERE KEYCOL = 'K2';"));
    ASSERT_EQ(0u, exec("DELETE FROM VERIFY.KEYTEST WHERE KEYCOL = 'K1';"));
    EXPECT_EQ(2, records("KEYTEST"));
    rows.clear();
    ASSERT_EQ(0u, exec("SELECT KEYCOL, DATA FROM VERIFY.KEYTEST;", &rows));
    ASSERT_EQ(2u, rows.size());
    EXPECT_EQ("K2", trim(rows[0][0]));
    EXPECT_EQ("changed", trim(rows[0][1]));
}

TEST_F(ProbesSql, CommandTableRunsCommandsForRequestsOfThisProcess)
{
    Rows rows;
    ASSERT_EQ(0u, exec("SELECT RESPONSE FROM SYSTEM.DSCMD WHERE SYSTEM.PARMA('COMMAND', 'DISPLAY APPLS', 13) "
                       "AND SYSTEM.PARMA('RESPONSE', 'DATA', 4);",
                       &rows))
        << jwyerec()->text;
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ("00000000 ", rows[0][0].substr(0, 9));
    EXPECT_NE(std::string::npos, rows[0][0].find("DISPLAY APPLS"));
    EXPECT_TRUE(trace_.has("No applications are started"));
    // A local path is a client of this process: the command runs (and fails).
    rows.clear();
    ASSERT_EQ(0u, exec("SELECT RESPONSE FROM SYSTEM.DSCMD WHERE SYSTEM.PARMA('COMMAND', 'START NOSUCHPGM', 15);",
                       &rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("00000008 ", rows[0][0].substr(0, 9)) << rows[0][0];
    EXPECT_TRUE(trace_.has("Program NOSUCHPGM not found"));
    // Without COMMAND the sample fails.
    EXPECT_NE(0u, exec("SELECT RESPONSE FROM SYSTEM.DSCMD;", &rows));
}

TEST_F(ProbesSql, GeneratedTableAndProbeList)
{
    Rows rows;
    ASSERT_EQ(0u, exec("SELECT NUMBER, SAYING FROM VERIFY.GEN45;", &rows)) << jwyerec()->text;
    EXPECT_EQ(45u, rows.size());
    rows.clear();
    ASSERT_EQ(0u, exec("SELECT NAME, ROUTINE, CALLS FROM SYSTEM.PROBELIST;", &rows)) << jwyerec()->text;
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(0u, rows.size() % 9);
    bool gen = false;
    for (auto &r : rows)
        gen = gen || trim(r[0]) == "JMBTGEN";
    EXPECT_TRUE(gen);
}

TEST_F(ProbesSql, CatalogueTablesListTheCatalogue)
{
    Rows rows;
    ASSERT_EQ(0u, exec("SELECT APPL_NAME, TABL_NAME, LOCATOR FROM SYSTEM.SYSTABLES;", &rows)) << jwyerec()->text;
    bool localtime = false;
    for (auto &r : rows) {
        ASSERT_EQ(3u, r.size());
        localtime = localtime || (trim(r[0]) == "A7SRV" && trim(r[1]) == "LOCALTIME" && trim(r[2]) == "LTIMELOC");
    }
    EXPECT_TRUE(localtime) << rows.size();
    rows.clear();
    ASSERT_EQ(0u, exec("SELECT APPL_NAME FROM SYSTEM.SYSAPPLS;", &rows));
    EXPECT_EQ(4u, rows.size());
    rows.clear();
    ASSERT_EQ(0u, exec("SELECT COLM_NAME FROM SYSTEM.SYSCOLUMNS WHERE TABL_NAME = 'DSCMD';", &rows));
    ASSERT_EQ(1u, rows.size());
    EXPECT_EQ("RESPONSE", trim(rows[0][0]));
}

TEST_F(ProbesSql, CommandTableAllowsOnlyDisplayToARemoteRequest)
{
    // A request as the remote service makes it for a requester of another process.
    vrq1::NotifyMethod remote;
    remote.remote = true;
    remote.requester_version = 400;
    auto first_row = [&](const char *command) {
        std::string sql = std::string("SELECT RESPONSE FROM SYSTEM.DSCMD WHERE SYSTEM.PARMA('COMMAND', '") + command +
                          "', " + std::to_string(strlen(command)) + ");";
        const char *statement = sql.c_str();
        JMB_Handle rq{};
        std::string row = "<none>";
        EXPECT_EQ(0u, vrq1::CreateRequest(remote, 1, &statement, 0, &rq)) << command;
        if (!rq.object)
            return row;
        EXPECT_EQ(0u, vrq1::TakeSample(rq.check, rq.object));
        EXPECT_EQ(0u, vrq1::AccessRowsets(rq.check, rq.object));
        vrs1::Distributor *d = nullptr;
        EXPECT_EQ(0u, vrq1::GetDistributor(rq.check, rq.object, 0, &d));
        std::vector<uint8_t> room(JMB_SqldaSize(1));
        auto *da = reinterpret_cast<sqlda *>(room.data());
        JMB_SqldaInit(da, 1);
        da->sqld = 1;
        if (d && vrs1::GetServerRow(d->check, d, nullptr, da) == 0)
            row.assign(static_cast<const char *>(da->sqlvar[0].sqldata), (size_t)da->sqlvar[0].sqllen);
        vrq1::ReleaseRowsets(rq.check, rq.object);
        vrq1::DestroyRequest(rq.check, rq.object);
        return row;
    };
    std::string refused = first_row("START NOSUCHPGM");
    EXPECT_EQ("00000006 ", refused.substr(0, 9)) << refused;
    EXPECT_TRUE(trace_.has("Command refused for a SQL caller: START NOSUCHPGM"));
    EXPECT_FALSE(trace_.has("Program NOSUCHPGM not found"));
    std::string shown = first_row("DISPLAY APPLS");
    EXPECT_EQ("00000000 ", shown.substr(0, 9)) << shown;
}
