// The settings table: environment files of the search list, the process
// environment, alias chains, suffixes, expansion with JVO_VARPREFIX and the
// built-in names, SetEnv/PutEnv and configuration variables. Every test runs
// in its own process and fresh directory, so each one writes its files
// before the first lookup builds the table.
#include "bss1.h"
#include "testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void write(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string value(const char *name)
{
    const char *v = BSS1_LocateEnv(name);
    return v ? v : "<null>";
}

std::string program_name()
{
    std::string p = testenv::self();
    return p.substr(p.find_last_of('/') + 1);
}

struct kase {
    const char *lookup;
    const char *want;
};

void check(const std::vector<kase> &cases)
{
    for (const auto &k : cases)
        EXPECT_EQ(value(k.lookup), k.want) << "lookup of '" << k.lookup << "'";
}

TEST(Settings, NamesAliasChainsAndSuffixes)
{
    setenv("FROM_HOST", "host", 1);
    setenv("FORCED", "host", 1);
    setenv("KEPT", "host", 1);
    write("JVOENV",
          "C=c\n"
          "EMPTY=\n"
          "   spaced   =   v   \n"
          "#COMMENT=x\n"
          "no assignment here\n"
          "FORCED:=file\n"
          "KEPT=file\n"
          "ENV.A-1=dotted\n"
          "a:b=inner colon\n"
          "X\n");
    check({
        {"A=B=C", "c"},                 // only C is set
        {"EMPTY=C", ""},                // an empty value counts as set
        {"  c ", "c"},                  // blanks around a name are ignored
        {"SPACED", "v"},
        {"Spaced", "v"},
        {"PA TH", "<null>"},            // inner blank: invalid
        {"#COMMENT", "<null>"},         // the file line was a comment
        {"from_host", "host"},          // process environment, any case
        {"FORCED", "file"},             // X:=1 replaces a host value
        {"KEPT", "host"},               // X=1 does not
        {"env.a-1", "dotted"},
        {"A:B", "inner colon"},         // ':' followed by a name character
        {"C:", "c"},                    // suffix
        {"C:?", "<null>"},              // two suffixes: invalid
        {"=", "<null>"},
        {"UNSET=#BAD=C", "c"},          // invalid members are skipped
    });
    EXPECT_EQ(BSS1_LocateEnv(nullptr), nullptr);
    EXPECT_STREQ(BSS1_GetEnv("NOT_SET_ANYWHERE", "dflt"), "dflt");
    EXPECT_EQ(BSS1_GetEnv("NOT_SET_ANYWHERE", nullptr), nullptr);
}

TEST(Settings, PathFindsTheSameVariableInEveryCase)
{
    const char *p = BSS1_LocateEnv("PATH");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(BSS1_LocateEnv("path"), p);
    EXPECT_EQ(BSS1_LocateEnv(" Path "), p);
}

TEST(Settings, ExpansionMarkersAndReferences)
{
    write("JVOENV",
          "JVO_VARPREFIX=$\n"
          "A=va\n"
          "OPEN=$(A\n"
          "TRAIL=$A$\n"
          "DOUBLE=$$\n"
          "SELF=$SELF\n"
          "LOOP1=$LOOP2\n"
          "LOOP2=x$LOOP1\n"
          "BRACKET=$(A)x\n"
          "INVALID=$(A+B)\n"
          "PLAIN=$A/$(B).c\n"
          "DOTTED=$B.c\n"
          "B=vb\n"
          "NESTED=<$PLAIN>\n"
          "EMPTYREF=[$]\n"
          "UNKNOWN=[$NOPE]\n");
    check({
        {"OPEN", "(A <=== Open expression"},
        {"TRAIL", "va <=== Trailing ampersand not allowed"},
        {"DOUBLE", "$"},
        {"SELF", "SELF <=== Recursive reference"},
        {"LOOP1", "xLOOP1 <=== Recursive reference"},
        {"BRACKET", "vax"},
        {"INVALID", "(A <=== Invalid reference"},
        {"PLAIN", "va/vb.c"},
        {"NESTED", "<va/vb.c>"},
        {"EMPTYREF", "[]"},
        {"UNKNOWN", "[]"},
        {"PLAIN?", "$A/$(B).c"},   // raw
        {"DOTTED", ""},              // "." belongs to a reference's name
    });
    // A later assignment changes what references expand to.
    EXPECT_EQ(BSS1_SetEnv("B", -1, "new", -1), 1);
    EXPECT_EQ(value("PLAIN"), "va/new.c");
}

TEST(Settings, NoExpansionWithoutASingleCharacterPrefix)
{
    write("JVOENV", "JVO_VARPREFIX=$$\nHOMEREF=$HOME\n");
    EXPECT_EQ(value("HOMEREF"), "$HOME");
}

TEST(Settings, NoExpansionWhenThePrefixIsUnset)
{
    write("JVOENV", "HOMEREF=$HOME\n");
    EXPECT_EQ(value("HOMEREF"), "$HOME");
}

TEST(Settings, BuiltInNamesGiveInformationItemsAndKeepThem)
{
    write("JVOENV", "JVO_VARPREFIX=$\nMSG=$SYSPGM:$SYSPID\nOS=$SYSOS\n");
    std::string pid = std::to_string(getpid());
    EXPECT_EQ(value("MSG"), program_name() + ":" + pid);
    EXPECT_EQ(value("SYSPID"), pid);   // assigned when first referenced
    EXPECT_EQ(value("OS"), "Linux");
    EXPECT_EQ(value("SYSJOB"), "<null>");   // empty item: nothing assigned
}

TEST(Settings, ContinuationLines)
{
    write("JVOENV",
          "A=x\\\n"
          "  y\n"
          "B=even\\\\\n"
          "C=one\\   \n"
          "two\\\n"
          "three\n"
          "D=crlf\r\n"
          "E=last line without newline");
    check({
        {"A", "x  y"},
        {"B", "even\\\\"},
        {"C", "onetwothree"},
        {"D", "crlf"},
        {"E", "last line without newline"},
    });
}

TEST(Settings, SearchListStopsAtTheFirstFileFound)
{
    write("JVOENV", "FROM=jvoenv\nJVOENV_SEEN=1\n");
    write("JQTSDEFN", "FROM=jqtsdefn\nJQT_SEEN=1\n");
    write(program_name() + ".env", "FROM=program\n");
    EXPECT_EQ(value("FROM"), "program");
    EXPECT_EQ(value("JVOENV_SEEN"), "<null>");
    EXPECT_EQ(value("JQT_SEEN"), "<null>");
    EXPECT_EQ(value("JVO_ENVPATH"), program_name() + ".env");
}

TEST(Settings, EnvpathFromTheProcessComesFirstThenEnvfile)
{
    mkdir("sub", 0755);
    write("sub/first.env", "FROM=first\nORDER=first\n");
    write("JVOENV", "FROM=jvoenv\n");
    write("extra.env", "ORDER=extra\n");
    setenv("JVO_ENVPATH", "sub/first.env", 1);
    setenv("JVO_ENVFILE", "extra.env", 1);
    EXPECT_EQ(value("FROM"), "first");
    EXPECT_EQ(value("ORDER"), "extra");
    EXPECT_EQ(value("JVO_ENVPATH"), "sub/first.env extra.env");
}

TEST(Settings, EnvallInAFileLoadsTheWholeSearchList)
{
    write(program_name() + ".env", "JVO_ENVALL=1\nA=program\n");
    write("JVOENV", "A=jvoenv\nB=jvoenv\n");
    write("JQTSDEFN", "C=jqtsdefn\n");
    check({{"A", "jvoenv"}, {"B", "jvoenv"}, {"C", "jqtsdefn"}});
    EXPECT_EQ(value("JVO_ENVPATH"), program_name() + ".env JVOENV JQTSDEFN");
}

TEST(Settings, EnvallOnlyInTheProcessEnvironmentHasNoEffect)
{
    setenv("JVO_ENVALL", "1", 1);
    write("JVOENV", "A=jvoenv\n");
    write("JQTSDEFN", "B=jqtsdefn\n");
    EXPECT_EQ(value("A"), "jvoenv");
    EXPECT_EQ(value("B"), "<null>");
}

TEST(Settings, RegistryValueNamesAFileOfTheSearchList)
{
    std::string key = "reg/hkey_local_machine/software/quenta/jvo_envpath";
    std::filesystem::create_directories(key);
    write(key + "/values", "dword:other=5\nsz:" + program_name() + "=from_registry.env\n");
    write("from_registry.env", "FROM=registry\n");
    write(program_name() + ".env", "FROM=program\n");
    setenv("JVO_REGISTRY_ROOT", "reg", 1);
    EXPECT_EQ(value("FROM"), "registry");
}

TEST(Settings, AssigningEnvpathInAFileLoadsThatFile)
{
    write("JVOENV", "JVO_VARPREFIX=$\nDIR=inc\nJVO_ENVPATH=$DIR/more.env\nAFTER=1\n");
    mkdir("inc", 0755);
    write("inc/more.env", "MORE=yes\n");
    check({{"MORE", "yes"}, {"AFTER", "1"}, {"JVO_ENVPATH", "JVOENV inc/more.env"}});
}

// Hostile settings files: every one of them is read to its end in bounded
// time and storage.
TEST(Settings, LongReferenceChainsAndDoublingReferencesAreBounded)
{
    std::string text = "JVO_VARPREFIX=$\n";
    for (int i = 0; i < 10000; ++i)
        text += "V" + std::to_string(i) + "=$V" + std::to_string(i + 1) + "\n";
    // Each line doubles the one below it: 2^28 copies unbounded.
    for (int i = 0; i < 28; ++i)
        text += "A" + std::to_string(i) + "=$A" + std::to_string(i + 1) + "$A" + std::to_string(i + 1) + "\n";
    text += "A28=ab\nSHORT=$A18\n";
    write("JVOENV", text);
    EXPECT_EQ(value("V0"), "V64 <=== Recursive reference");
    std::string bomb = value("A0");
    const std::string cut = " <=== Value too long";
    ASSERT_EQ(bomb.size(), 65536 + cut.size());
    EXPECT_EQ(bomb.substr(0, 6), "ababab");
    EXPECT_EQ(bomb.substr(65536), cut);
    EXPECT_EQ(value("SHORT").size(), 2048u);   // within the bound: whole
}

TEST(Settings, DevicesAndOverlongLinesAreNotRead)
{
    std::string big = "BIG=" + std::string(1536 * 1024, 'x') + "\n";
    write("JVOENV", "JVO_ENVPATH=/dev/zero\nAFTER=1\n" + big + "NEXT=2\nJVO_ENVPATH=big.env\n");
    write("big.env", "BEFORE=3\n" + big + "LAST=4");
    check({{"AFTER", "1"}, {"BIG", "<null>"}, {"NEXT", "2"}, {"BEFORE", "3"}, {"LAST", "4"}});
    EXPECT_EQ(value("JVO_ENVPATH"), "JVOENV big.env");
}

// JVO_ENVPATH grows by one name per file read; the whole value is not
// copied again each time (3,000 files would take hundreds of megabytes).
TEST(Settings, EnvpathGrowsInPlace)
{
    std::string name = "an-empty-settings-file-with-a-long-name.env";
    write(name, "");
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "JVO_ENVPATH=" + name + "\n";
    write("JVOENV", text);
    struct rusage before {}, after {};
    getrusage(RUSAGE_SELF, &before);
    std::string v = value("JVO_ENVPATH");
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(v.size(), 6 + 3000 * (name.size() + 1));
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 32 * 1024) << "kilobytes";
}

TEST(SettingsDeathTest, EnvironmentFilesNestedTooDeepAbort)
{
    write("JVOENV", "JVO_ENVPATH=JVOENV\n");
    EXPECT_DEATH(
        {
            dup2(2, 1);
            BSS1_LocateEnv("X");
        },
        "nested deeper than 128");
}

TEST(Settings, IgnoreHostEnvironmentSetByAFile)
{
    setenv("HOSTONLY", "host", 1);
    setenv("OVERRIDE", "host", 1);
    write("JVOENV", "JVO_IGNOREHOSTENVIRONMENT=1\n");
    EXPECT_EQ(value("HOSTONLY"), "<null>");
    EXPECT_EQ(BSS1_PutEnv("OVERRIDE=table"), 0);
    EXPECT_EQ(value("OVERRIDE"), "table");
}

TEST(Settings, SetEnvAndPutEnv)
{
    write("JVOENV", "");
    setenv("HOSTVAR", "host", 1);
    EXPECT_EQ(BSS1_SetEnv("NEWVAR", -1, "abc", 2), 1);
    EXPECT_EQ(value("NEWVAR"), "ab");
    EXPECT_STREQ(getenv("NEWVAR"), "ab");
    EXPECT_EQ(BSS1_SetEnv("BAD NAME", -1, "x", -1), 0);
    EXPECT_EQ(BSS1_SetEnv("HOSTVAR", -1, "mine", -1), 1);   // the table keeps the host's value
    EXPECT_EQ(value("HOSTVAR"), "host");
    EXPECT_EQ(BSS1_SetEnv("HOSTVAR:", -1, "mine", -1), 1);  // unless forced
    EXPECT_EQ(value("HOSTVAR"), "mine");
    EXPECT_EQ(BSS1_PutEnv("PUT=1 2 3"), 0);
    EXPECT_EQ(value("PUT"), "1 2 3");
    EXPECT_STREQ(getenv("PUT"), "1 2 3");
    EXPECT_EQ(BSS1_PutEnv("#PUT=1"), 1);
    EXPECT_EQ(BSS1_PutEnv("NOEQUALS"), 1);
    EXPECT_EQ(BSS1_PutEnv(nullptr), 1);
    write("later.env", "LATER=loaded\n");
    EXPECT_EQ(BSS1_PutEnv("JVO_ENVPATH=later.env"), 0);
    EXPECT_EQ(value("LATER"), "loaded");
}

// --- configuration variables ---------------------------------------------------

struct seen_t {
    std::vector<std::string> values;
    uint32_t rc = 0;
};

uint32_t change(BSS1_format_t *, const char *, void *user, const char *value, int32_t length)
{
    auto *s = static_cast<seen_t *>(user);
    s->values.emplace_back(value, (size_t)length);
    return s->rc;
}

TEST(Config, RegisterSetQueryEnum)
{
    setenv("RPC_DEBUG", "rpc", 1);
    seen_t s;
    EXPECT_EQ(BSS1_ConfigRegister("JEN_DEBUG=JQT_DEBUG=RPC_DEBUG", nullptr, change, &s), 0u);
    ASSERT_EQ(s.values.size(), 1u);
    EXPECT_EQ(s.values[0], "rpc");
    EXPECT_EQ(BSS1_ConfigRegister("jen_debug", "x", change, &s), (uint32_t)STC1_Duplicate);
    seen_t d;
    EXPECT_EQ(BSS1_ConfigRegister("OTHER", "default", change, &d), 0u);
    EXPECT_EQ(d.values.at(0), "default");
    // A value exactly as long as the buffer holding "default" needs a new
    // one for its terminating zero.
    std::string exact(128, 'e');
    EXPECT_EQ(BSS1_ConfigSet(nullptr, "OTHER", exact.data(), (int32_t)exact.size()), d.rc);
    EXPECT_EQ(d.values.back(), exact);

    std::string longv(300, 'v');
    s.rc = 3;
    EXPECT_EQ(BSS1_ConfigSet(nullptr, "JEN_DEBUG", longv.data(), (int32_t)longv.size()), 3u);
    const char *v = nullptr;
    uint32_t len = 0, last = 0;
    EXPECT_EQ(BSS1_ConfigQuery("JEN_DEBUG", &v, &len, &last), 0u);
    EXPECT_EQ(std::string(v, len), longv);
    EXPECT_EQ(last, 3u);
    EXPECT_EQ(BSS1_ConfigSet(nullptr, "jen_debug", "x", 1), (uint32_t)STC1_NotThere);   // exact name
    EXPECT_EQ(BSS1_ConfigQuery("NOPE", nullptr, nullptr, nullptr), (uint32_t)STC1_NotThere);

    uint32_t pos = 0;
    const char *name = nullptr;
    std::vector<std::string> names;
    while (BSS1_ConfigEnum(&pos, &name) == 0)
        names.emplace_back(name);
    // Newest first (the library's own components register theirs earlier).
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "OTHER");
    EXPECT_EQ(names[1], "JEN_DEBUG");
    EXPECT_EQ(pos, names.size() + 1);
    EXPECT_EQ(BSS1_ConfigEnum(&pos, &name), (uint32_t)STC1_Warning);
    EXPECT_EQ(pos, names.size() + 2);
}

} // namespace
