// dsclient: a developer's client of a data server over its remote
// interface. It finds the hub through the location brokers (or takes the
// path given), opens a network path through the SQL1 client and the
// requester, and then:
//
//   dsclient [--path SPEC | --server NAME] --env
//   dsclient [--path SPEC | --server NAME] --command TEXT [--syntax]
//   dsclient [--path SPEC | --server NAME] [--interval MS --samples N] "SQL" ...
//   dsclient [--path SPEC | --server NAME] --script MEMBER
//   dsclient [--path SPEC | --server NAME] --test VERIFY|MERGE|SAVE|MEMBER
//
// --env prints the server's environment; --command runs an operator
// command in the data server (its output goes to the server's trace log)
// and prints its status and reason; each SQL statement runs as a request
// whose column names, rows ("|" between values) and "Row Count: N" are
// printed; with --interval the request samples on its own and the rows of
// each of N notifications are printed. --script runs a member of the script
// library SQLLIB with the SQL script runner (the console tool's run mode;
// "/" lines go to the server as operator commands); --test runs the test
// runner in the modes of ARTDL, with the results files of the keyed-file
// data directory (JWY_DATA_DIR).
//
// Exit status: 0 done; 1 bad arguments; 2 no server found or no path; 3 a
// request or command failed.
#include "jmbncsrq.h"
#include "jmbscript.h"
#include "jmbsqlda.h"
#include "jqtu.h"
#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <string>
#include <vector>

namespace {

int usage()
{
    fprintf(stderr, "usage: dsclient [--path SPEC | --server NAME] [--env] [--command TEXT [--syntax]]\n"
                    "                [--interval MS --samples N] [\"SQL\" ...]\n"
                    "                [--script MEMBER] [--test VERIFY|MERGE|SAVE|MEMBER]\n");
    return 1;
}

std::string value_text(const sqlvar &v)
{
    if (!v.sqldata || (v.sqlind && *v.sqlind < 0))
        return "";
    const uint8_t *d = static_cast<const uint8_t *>(v.sqldata);
    int len = v.sqllen > 0 ? v.sqllen : 0;
    switch (v.sqltype & ~1) {
    case 496:
        if (len >= 4) {
            int32_t x;
            memcpy(&x, d, 4);
            return std::to_string(x);
        }
        break;
    case 500:
        if (len >= 2) {
            int16_t x;
            memcpy(&x, d, 2);
            return std::to_string(x);
        }
        break;
    case 2:
        if (len == 2) {
            uint16_t x;
            memcpy(&x, d, 2);
            return std::to_string(x);
        }
        if (len >= 4) {
            uint32_t x;
            memcpy(&x, d, 4);
            return std::to_string(x);
        }
        break;
    }
    std::string s(reinterpret_cast<const char *>(d), (size_t)len);
    size_t nul = s.find('\0');
    if (nul != std::string::npos)
        s.resize(nul);
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

void print_names(const struct sqlda *out)
{
    std::string line;
    for (int i = 0; i < out->sqld; ++i)
        line += (i ? "|" : "") + std::string(out->sqlvar[i].sqlname, (size_t)out->sqlvar[i].sqlnamel);
    printf("%s\n", line.c_str());
}

// Prints the rows of the request's last sample; the number printed.
uint32_t print_rows(SQL1_Handle rows, struct sqlda *out, uint32_t *status)
{
    uint32_t n = 0, st;
    while ((st = SQL1_Fetch(rows.check, rows.object, out)) == 0) {
        std::string line;
        for (int i = 0; i < out->sqld; ++i)
            line += (i ? "|" : "") + value_text(out->sqlvar[i]);
        printf("%s\n", line.c_str());
        ++n;
    }
    *status = st == SQL1_EndOfRows ? 0 : st;
    return n;
}

std::string login_name()
{
    const passwd *pw = getpwuid(getuid());
    return pw && pw->pw_name ? pw->pw_name : "dsclient";
}

// The hub's first address as a path specification.
bool hub_spec(const std::string &server, std::string *spec)
{
    char storage[32][128] = {};
    char *buffers[32];
    for (int i = 0; i < 32; ++i)
        buffers[i] = storage[i];
    uint32_t count = 32;
    uint32_t st = SQL1_LbLookupHub(&count, buffers);
    if (st || count == 0) {
        fprintf(stderr, "dsclient: no hub found through the location brokers (status %u)\n", st);
        return false;
    }
    *spec = std::string("NCS:{SOCKET=") + storage[0] + "} QZ/DS:{SERVER=" + server + " USER=" + login_name() +
            "}";
    return true;
}

// The address text "family:host[port]" of a specification's SOCKET.
std::string socket_of(const std::string &spec)
{
    size_t at = spec.find("SOCKET=");
    if (at == std::string::npos)
        return "";
    at += 7;
    size_t end = spec.find_first_of(" }", at);
    return spec.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

JQTC_handle_t *bind_to(const std::string &address)
{
    size_t colon = address.find(':'), open = address.find('[');
    if (colon == std::string::npos || open == std::string::npos || open < colon)
        return nullptr;
    uint32_t st = 0;
    uint16_t family = socket__family_from_name(address.data(), (uint32_t)colon, &st);
    size_t host = colon + 1 + (address[colon + 1] == '#' ? 1 : 0);
    socket__addr_t addr{};
    uint32_t len = sizeof addr;
    socket__from_name(family, address.data() + host, (uint32_t)(open - host),
                      (uint32_t)strtoul(address.c_str() + open + 1, nullptr, 10), &addr, &len, &st);
    if (st)
        return nullptr;
    JQTC_handle_t *h = rpc__bind(nullptr, &addr, len, &st);
    return st ? nullptr : h;
}

int run_command(const std::string &spec, const std::string &text, bool syntax)
{
    JQTC_handle_t *h = bind_to(socket_of(spec));
    if (!h) {
        fprintf(stderr, "dsclient: cannot bind to %s\n", socket_of(spec).c_str());
        return 2;
    }
    QZDS_Text *t = QZDS_NewText(text.c_str());
    int32_t reason = 0;
    uint32_t st = QZDSIP_ExecuteCommand(h, t, syntax ? 1 : 0, &reason);
    printf("Command Status: %u, Reason: %d\n", st, reason);
    free(t);
    uint32_t fst = 0;
    rpc__free_handle(h, &fst);
    return st ? 3 : 0;
}

int run_env(const std::string &spec)
{
    SQL1_RequesterEnv env{};
    env.version = 400;
    snprintf(env.system_id, sizeof env.system_id, "dsclient");
    SQL1_ServerEnv senv{};
    SQL1_Handle h{};
    char user[1] = {0}, password[1] = {0};
    uint32_t st = vdm1ncp(0, nullptr, (uint32_t)time(nullptr), 0, user, password, "", "", "", nullptr, &env,
                          spec.c_str(), &senv, &h);
    if (st) {
        fprintf(stderr, "dsclient: path not opened, status %u\n", st);
        return 2;
    }
    printf("Server Version: %d, Type: %d, Level: %d\n", senv.version, senv.system_type, senv.system_level);
    printf("System ID: %.32s\n", senv.system_id);
    const SQL1_Class *cls = static_cast<const SQL1_Object *>(h.object)->cls;
    static_cast<const SQL1_PathVector *>(cls->vector)->destroy(h.check, h.object);
    return 0;
}

int run_sql(SQL1_Handle path, const std::string &sql, long interval, long samples)
{
    SQL1_Handle plan{}, request{}, rows{};
    uint32_t st = SQL1_CreateAccessPlan(path.check, path.object, sql.c_str(), &plan);
    if (st) {
        printf("Plan not created, status %u\n", st);
        return 3;
    }
    SQL1_WaitBlock wait;
    pthread_cond_init(&wait.cond, nullptr);
    pthread_mutex_init(&wait.mutex, nullptr);
    wait.status = wait.posted = 0;
    SQL1_NotifySpec spec;
    SQL1_NotifyEvent(&spec, &wait);
    SQL1_Handle *outs[1] = {&rows};
    bool async = interval > 0;
    st = SQL1_CreateRequest(path.check, path.object, &request, 0, async ? (uint32_t)interval : 0,
                            async ? &spec : nullptr, 0, 1, &plan, outs, nullptr);
    if (st) {
        printf("Request not created, status %u\n", st);
        SQL1_Drop(plan.check, plan.object);
        return 3;
    }
    int rc = 0;
    st = SQL1_OpenRequest(request.check, request.object, nullptr);
    if (st && st != SQL1_UnderWay) {
        printf("Request not opened, status %u\n", st);
        rc = 3;
    }
    struct sqlda *out = nullptr;
    if (!rc && !async) {
        st = SQL1_GetOutputSQLDA(rows.check, rows.object, &out);
        if (st) {
            printf("No output descriptor, status %u\n", st);
            rc = 3;
        } else {
            print_names(out);
            uint32_t fetch = 0;
            uint32_t n = print_rows(rows, out, &fetch);
            printf("Row Count: %u\n", n);
            if (fetch) {
                printf("Fetch status %u\n", fetch);
                rc = 3;
            }
        }
    }
    for (long k = 1; !rc && async && k <= samples; ++k) {
        pthread_mutex_lock(&wait.mutex);
        timespec until;
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_sec += 60 + interval / 1000;
        int w = 0;
        while (!wait.posted && w != ETIMEDOUT)
            w = pthread_cond_timedwait(&wait.cond, &wait.mutex, &until);
        uint32_t status = wait.status;
        bool posted = wait.posted;
        wait.posted = 0;
        pthread_mutex_unlock(&wait.mutex);
        if (!posted) {
            printf("No notification within the time allowed\n");
            rc = 3;
            break;
        }
        printf("Notification %ld: status %u\n", k, status);
        if (!out && SQL1_GetOutputSQLDA(rows.check, rows.object, &out) == 0)
            print_names(out);
        if (out) {
            uint32_t fetch = 0;
            uint32_t n = print_rows(rows, out, &fetch);
            printf("Row Count: %u\n", n);
        }
        // The sample's rows are released: the next sample can be told.
        SQL1_CloseRequest(request.check, request.object);
        fflush(stdout);
    }
    SQL1_Drop(request.check, request.object);
    SQL1_Drop(plan.check, plan.object);
    pthread_cond_destroy(&wait.cond);
    pthread_mutex_destroy(&wait.mutex);
    return rc;
}

// The path specification of the run, for the command hook of --script.
std::string script_spec;

uint32_t script_command(const char *text, uint32_t length)
{
    if (length == 0)
        return 0;
    return run_command(script_spec, std::string(text, length), false) == 0 ? 0 : 3;
}

// --script and --test: the runners over the network path.
int run_scripts(SQL1_Handle path, const std::string &member, bool test)
{
    jmbscr::Handle h{path.check, path.object};
    uint32_t st;
    if (test) {
        jmbscr::ProgramParm parm{const_cast<char *>(member.c_str()), (uint32_t)member.size(),
                                 (uint32_t)member.size()};
        uint32_t files = 0;
        st = jmbscr::RunTestScripts(&parm, jmbscr::RealSql1Ops(), h, jmbscr::Output{}, nullptr, &files);
        if (st == 0)
            st = files;
    } else {
        jmbscr::MemberDesc d{member.c_str(), (uint32_t)member.size(), (uint32_t)member.size()};
        jmbscr::RunSetup s;
        s.ops = jmbscr::RealSql1Ops();
        s.path = h;
        s.input_mode = 2;
        s.run_mode = 1;
        s.member = &d;
        s.command = script_command;
        st = jmbscr::RunScriptLibrary(s);
    }
    jmbscr::RunTotals t = jmbscr::LastRunTotals();
    return st || t.errors || t.discrepancies ? 3 : 0;
}

} // namespace

int main(int argc, char **argv)
{
    std::string spec, server = "SRVR01", command, script;
    bool env = false, syntax = false, has_command = false, has_script = false, test = false;
    long interval = 0, samples = 1;
    std::vector<std::string> statements;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> const char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--path") {
            const char *v = next();
            if (!v)
                return usage();
            spec = v;
        } else if (a == "--server") {
            const char *v = next();
            if (!v)
                return usage();
            server = v;
        } else if (a == "--env") {
            env = true;
        } else if (a == "--command") {
            const char *v = next();
            if (!v)
                return usage();
            command = v;
            has_command = true;
        } else if (a == "--script" || a == "--test") {
            const char *v = next();
            if (!v || has_script)
                return usage();
            script = v;
            has_script = true;
            test = a == "--test";
        } else if (a == "--syntax") {
            syntax = true;
        } else if (a == "--interval" || a == "--samples") {
            const char *v = next();
            char *end = nullptr;
            long n = v ? strtol(v, &end, 10) : -1;
            if (!v || *end || n < 1)
                return usage();
            (a == "--interval" ? interval : samples) = n;
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else {
            statements.push_back(a);
        }
    }
    if (!env && !has_command && !has_script && statements.empty())
        return usage();
    setvbuf(stdout, nullptr, _IOLBF, 0);
    uint32_t st = sql1init(128);
    if (st != 0 && st != 4) {
        fprintf(stderr, "dsclient: the SQL1 client did not start, status %u\n", st);
        return 2;
    }
    if (spec.empty() && !hub_spec(server, &spec))
        return 2;
    int rc = 0;
    if (has_command)
        rc = run_command(spec, command, syntax);
    if (rc == 0 && (env || has_script || !statements.empty())) {
        SQL1_Handle path{};
        st = SQL1_CreatePath(spec.c_str(), &path);
        if (st) {
            fprintf(stderr, "dsclient: path not opened, status %u: %s\n", st, spec.c_str());
            return 2;
        }
        if (env)
            rc = run_env(spec);
        for (const std::string &s : statements) {
            if (rc)
                break;
            rc = run_sql(path, s, interval, samples);
        }
        if (rc == 0 && has_script) {
            script_spec = spec;
            rc = run_scripts(path, script, test);
        }
        SQL1_Drop(path.check, path.object);
    }
    return rc;
}
