// The "bss1" console set, the process information block and the masking of
// secrets in trace lines, console output and the banner's arguments.
#include "bss1.h"
#include "crf1.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

void write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string console(const char *line, uint32_t *status = nullptr)
{
    BSS1_LocateEnv("PATH");   // builds the table, whose epilog registers "bss1"
    uint32_t session = 0;
    EXPECT_EQ(CRF1_New(&session), 0u);
    std::string out = testenv::console_line(session, line, status, 512);
    CRF1_Delete(session);
    return out;
}

// Everything a format stream receives, as text.
struct capture {
    std::string text;
    BSS1_format_t *stream = nullptr;
    capture()
    {
        BSS1_BeginFormat(&stream,
                         [](void *u, const char *t, uint32_t n) -> uint32_t {
                             if (t)
                                 static_cast<capture *>(u)->text.append(t, n);
                             return 0;
                         },
                         this);
    }
    std::string done()
    {
        BSS1_EndFormat(stream);
        return text;
    }
};

TEST(Bss1Console, GetenvSetenvEvaluateAndListenv)
{
    write("JVOENV", "JVO_VARPREFIX=$\nGREETING=hello\nMSG=$GREETING there\n");
    EXPECT_EQ(console("bss1 getenv MSG 'NONE=GREETING' NONE"),
              "MSG=\"hello there\"\nNONE=GREETING=\"hello\"\nNONE=\"\"\n");
    EXPECT_EQ(console("bss1 setenv GREETING=bye"), "setenv: GREETING=\"bye\"\n");
    EXPECT_EQ(getenv("GREETING"), nullptr);   // the table only
    EXPECT_EQ(console("bss1 getenv MSG"), "MSG=\"bye there\"\n");
    EXPECT_EQ(console("bss1 evaluate '$GREETING $SYSPID'"),
              "\nArgument: '$GREETING $SYSPID'\nResult: 'bye " + std::to_string(getpid()) + "'\n");
    std::string list = console("bss1 listenv");
    EXPECT_NE(list.find(")=\"bye there\" (\"$GREETING there\")\n"), std::string::npos) << list;
    EXPECT_NE(list.find("\nMSG("), std::string::npos) << list;
    EXPECT_NE(list.find("JVO_VARPREFIX("), std::string::npos);
    EXPECT_NE(list.find("Total Variables: "), std::string::npos);
    EXPECT_NE(list.find("Hash Efficiency: "), std::string::npos);
}

TEST(Bss1Console, ConfigListsShowsAndSets)
{
    BSS1_ConfigRegister("CFG_ONE", "first",
                        [](BSS1_format_t *, const char *, void *, const char *v, int32_t n) -> uint32_t {
                            return (n == 3 && memcmp(v, "bad", 3) == 0) ? 1 : 0;
                        },
                        nullptr);
    std::string all = console("bss1 config");
    EXPECT_EQ(all.rfind("Registered configuration variables:\n\n", 0), 0u) << all;
    EXPECT_NE(all.find("Config variable CFG_ONE = \"first\"\n"), std::string::npos) << all;
    EXPECT_EQ(console("bss1 config CFG_ONE NOPE"),
              "Config variable CFG_ONE = \"first\"\nConfiguration variable NOPE not defined\n");
    EXPECT_EQ(console("bss1 config CFG_ONE=bad"), "Unable to set CFG_ONE to bad\n");
    EXPECT_EQ(console("bss1 config CFG_ONE"), "Config variable CFG_ONE = \"bad\" (Invalid)\n");
    EXPECT_EQ(console("bss1 config CFG_ONE=good"), "Config variable CFG_ONE = \"good\"\n");
}

TEST(Bss1Console, InfoAndUsage)
{
    std::string info = console("bss1 info");
    EXPECT_NE(info.find("    Program Name: "), std::string::npos) << info;
    EXPECT_NE(info.find("        JVO_RAS1: <not specified>\n"), std::string::npos) << info;
    uint32_t rc = 0;
    std::string usage = console("bss1", &rc);
    EXPECT_NE(usage.find("listenv: Display resident QZ variables"), std::string::npos) << usage;
    EXPECT_EQ(usage.find("pstg"), std::string::npos);   // no description, not listed
    EXPECT_NE(console("bss1 pstg").find("bytes available\n"), std::string::npos);
}

TEST(Secrets, MaskedInConsoleOutputButNotInLookups)
{
    write("JVOENV", "DB_PASSWORD=hunter2\nAPI_SECRET=s3\nLDAP_PW=pw1\nPLAIN=visible\n");
    EXPECT_STREQ(BSS1_LocateEnv("DB_PASSWORD"), "hunter2");
    std::string out = console("bss1 getenv DB_PASSWORD api_secret LDAP_PW PLAIN");
    EXPECT_EQ(out, "DB_PASSWORD=\"********\"\napi_secret=\"********\"\nLDAP_PW=\"********\"\nPLAIN=\"visible\"\n");
    std::string list = console("bss1 listenv");
    EXPECT_EQ(list.find("hunter2"), std::string::npos) << list;
    EXPECT_EQ(list.find("s3\""), std::string::npos) << list;
    EXPECT_NE(list.find("DB_PASSWORD(3)=\"********\"\n"), std::string::npos) << list;
    EXPECT_EQ(console("bss1 setenv MY_PASSWD=abc"), "setenv: MY_PASSWD=\"********\"\n");
}

TEST(Secrets, MaskedInTraceLines)
{
    setenv("JVO_RAS1", "ALL", 1);
    setenv("JVO_RAS1_LOG", "(./trace.log)", 1);
    setenv("SERVICE_PASSWORD", "topsecret", 1);
    setenv("SERVICE_USER", "alice", 1);
    EXPECT_STREQ(BSS1_GetEnv("SERVICE_PASSWORD", nullptr), "topsecret");
    EXPECT_STREQ(BSS1_GetEnv("SERVICE_USER", nullptr), "alice");
    EXPECT_STREQ(BSS1_GetEnv("UNSET_PWD", "dflt-secret"), "dflt-secret");
    std::string log = testenv::slurp("trace.log");
    EXPECT_NE(log.find("SERVICE_PASSWORD=\"********\""), std::string::npos) << log;
    EXPECT_NE(log.find("SERVICE_USER=\"alice\""), std::string::npos) << log;
    EXPECT_NE(log.find("UNSET_PWD=\"********\" (default)"), std::string::npos) << log;
    EXPECT_EQ(log.find("topsecret"), std::string::npos);
    EXPECT_EQ(log.find("dflt-secret"), std::string::npos);
}

TEST(DisplayEnvironment, ShortItemsInPairsAndPasswordArgumentsMasked)
{
    // Each argument is judged whole (one may hold a blank), by the secret-name
    // rule of the settings.
    char a0[] = "prog", a1[] = "-p", a2[] = "pw1", a3[] = "--password", a4[] = "pw2", a5[] = "db_password=pw3",
         a6[] = "keep", a7[] = "API_SECRET=abc", a8[] = "-P", a9[] = "two words", a10[] = "DB_PWD=zz",
         a11[] = "LDAP_PW=q", a12[] = "x=y";
    char *argv[] = {a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, nullptr};
    int argc = 13;
    BSS1_Main(&argc, argv, "tsk");
    setenv("JVO_RAS1_LOG", "(./x.log)", 1);
    capture c;
    BSS1_DisplayEnvironment(c.stream);
    std::string text = c.done();
    EXPECT_NE(text.find("       Arguments: -p *** --password *** db_password=*** keep API_SECRET=*** -P *** "
                        "DB_PWD=*** LDAP_PW=*** x=y\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("pw1"), std::string::npos);
    EXPECT_EQ(text.find("pw2"), std::string::npos);
    EXPECT_EQ(text.find("pw3"), std::string::npos);
    // A pair of short items: "%16s: %-20.*s" then "%18s: %.*s\n".
    std::string pid = std::to_string(getpid());
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    if (strlen(host) <= 20) {
        char want[128];
        snprintf(want, sizeof want, "%16s: %-20s%18s: %s\n", "System Name", host, "Process ID", pid.c_str());
        EXPECT_EQ(text.rfind(want, 0), 0u) << text;
    }
    EXPECT_NE(text.find("        JVO_RAS1: <not specified>\n"), std::string::npos);
    EXPECT_NE(text.find("    JVO_RAS1_LOG: (./x.log)\n"), std::string::npos);
    char raw[1024];
    BSS1_Info(9, raw, sizeof raw);
    EXPECT_STREQ(raw, "-p pw1 --password pw2 db_password=pw3 keep API_SECRET=abc -P two words DB_PWD=zz "
                      "LDAP_PW=q x=y");   // the item itself is unchanged
}

} // namespace
