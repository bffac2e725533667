// A program for the situation process test: opens a local path as user
// TEST, runs an asynchronous request at a one-second interval and reads
// three samples, then two situation requests (one over a rule whose two
// rules both return rows, one over a rule one of whose rules never does)
// for a few seconds, destroys the path and shuts the server down. What it
// saw goes to the file named by its parameter, one line per fact.
// SHUTDOWNRUN shuts the server down while its situation request is still
// running: nothing is dropped first, so ending the paths ends the
// situation and its leaves' paths with it.
#include "cnt1.h"
#include "jmbctx.h"
#include "jmbmain.h"
#include "sql1.h"

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>

using namespace jmbds;

namespace {

struct Samples {
    std::mutex m;
    std::condition_variable cv;
    uint32_t count = 0;
    uint32_t last_status = 0;
    static void exit(uint32_t status, void *parm)
    {
        auto *s = static_cast<Samples *>(parm);
        std::lock_guard<std::mutex> g(s->m);
        s->count++;
        s->last_status = status;
        s->cv.notify_all();
    }
    bool wait_for(uint32_t n, std::chrono::seconds limit)
    {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, limit, [&] { return count >= n; });
    }
    uint32_t seen()
    {
        std::lock_guard<std::mutex> g(m);
        return count;
    }
};

uint32_t rows_of(const SQL1_Handle &rows)
{
    sqlda *out = nullptr;
    if (SQL1_GetOutputSQLDA(rows.check, rows.object, &out) != 0)
        return 0;
    uint32_t n = 0;
    while (SQL1_Fetch(rows.check, rows.object, out) == 0)
        ++n;
    return n;
}

// A request of one statement at a one-second interval, its samples counted.
struct Request {
    SQL1_Handle plan{}, request{}, rows{};
    Samples samples;
    uint32_t open(const SQL1_Handle &path, const char *statement)
    {
        uint32_t st = SQL1_CreateAccessPlan(path.check, path.object, statement, &plan);
        if (st)
            return st;
        SQL1_NotifySpec spec;
        SQL1_NotifyExit(&spec, SQL1_NOTIFY_EXIT, Samples::exit, &samples);
        SQL1_Handle *outs[1] = {&rows};
        st = SQL1_CreateRequest(path.check, path.object, &request, 0, 1000, &spec, 0, 1, &plan, outs, nullptr);
        if (st)
            return st;
        st = SQL1_OpenRequest(request.check, request.object, nullptr);
        return st == SQL1_UnderWay ? 0 : st;
    }
};

void shut_down()
{
    auto *oper = static_cast<OperInterface *>((*_ctx1ab)->operator_interface)->v1;
    std::string shutdown = "SHUTDOWN";
    CText t{shutdown.data(), (uint32_t)shutdown.size(), (uint32_t)shutdown.size()};
    uint32_t reason;
    oper->ProcessCmdWithRsp(oper->QueryPhase(), &t, 0, &reason, nullptr, nullptr);
}

uint32_t run(CmdBuffer *b)
{
    std::ofstream out(std::string(b->text, b->length));
    SQL1_Handle path{};
    uint32_t st = SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=TEST}", &path);
    out << "PATH " << st << std::endl;
    if (!st) {
        Request plain;
        st = plain.open(path, "SELECT ORIGINNODE, IDPROCESS FROM JWM.WTPROCESS;");
        out << "REQUEST " << st << std::endl;
        for (uint32_t n = 1; !st && n <= 3; ++n) {
            if (!plain.samples.wait_for(n, std::chrono::seconds(30))) {
                out << "TIMEOUT " << n << std::endl;
                break;
            }
            out << "SAMPLE " << n << " STATUS " << plain.samples.last_status << " ROWS " << rows_of(plain.rows)
                << std::endl;
            SQL1_CloseRequest(plain.request.check, plain.request.object);
        }
        SQL1_Drop(plain.request.check, plain.request.object);

        Request both, never;
        st = both.open(path, "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE EVENT(\"EVENT\", BOTHRULES());");
        out << "SITUATION BOTHRULES " << st << std::endl;
        uint32_t st2 = never.open(path, "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE EVENT(\"EVENT\", NOTBOTH());");
        out << "SITUATION NOTBOTH " << st2 << std::endl;
        if (!st && both.samples.wait_for(1, std::chrono::seconds(30))) {
            out << "BOTHRULES NOTIFIED STATUS " << both.samples.last_status << " ROWS " << rows_of(both.rows)
                << std::endl;
            SQL1_CloseRequest(both.request.check, both.request.object);
            // A second occurrence at a later interval.
            if (both.samples.wait_for(2, std::chrono::seconds(30)))
                out << "BOTHRULES NOTIFIED AGAIN" << std::endl;
        }
        // By now the other situation has been sampled several times.
        out << "NOTBOTH NOTIFICATIONS " << never.samples.seen() << std::endl;
        SQL1_Drop(both.request.check, both.request.object);
        SQL1_Drop(never.request.check, never.request.object);
        out << "DROP " << SQL1_Drop(path.check, path.object) << std::endl;
    }
    out.close();
    shut_down();
    return 0;
}

uint32_t shutdown_run(CmdBuffer *b)
{
    std::ofstream out(std::string(b->text, b->length));
    SQL1_Handle path{};
    uint32_t st = SQL1_CreatePath("QZ/DS:{SERVER=SRVR01 USERID=TEST}", &path);
    out << "PATH " << st << std::endl;
    // Left running on purpose: the server's end must end them.
    static Request both;
    if (!st) {
        st = both.open(path, "SELECT ORIGINNODE FROM JWM.WTPROCESS WHERE EVENT(\"EVENT\", BOTHRULES());");
        out << "SITUATION BOTHRULES " << st << std::endl;
        if (!st && both.samples.wait_for(1, std::chrono::seconds(30)))
            out << "BOTHRULES NOTIFIED STATUS " << both.samples.last_status << std::endl;
    }
    out << "SHUTDOWN" << std::endl;
    out.close();
    shut_down();
    return 0;
}

const CNT1_entry_t entries[] = {{"RULESRUN", 0, (void *)run}, {"SHUTDOWNRUN", 0, (void *)shutdown_run}};
const CNT1_module_record_t record = {"jmbrulrun", entries, 2, jwycnt1h};

} // namespace

CNT1_MODULE_ENTRY { return jwycnmnt(&record, nullptr); }
