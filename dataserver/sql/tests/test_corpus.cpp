// The SQL corpus: the hub statements the system's components send parse and
// compile through catalogue resolution over a catalogue of their tables;
// the statements bound for ODBC databases are refused with 350. And the
// developer tool end to end.
#include "compiler_fixture.h"
#include "corpus_catalog.h"
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

using namespace sqltest;

namespace {

std::vector<std::string> corpus(const char *file)
{
    return sqlcorpus::read(std::string(JMB_TEST_DATA) + "/sql/" + file);
}

TEST(SqlCorpus, HubStatementsParseAndOdbcStatementsAreRefused)
{
    auto hub = corpus("hub.sql");
    ASSERT_GE(hub.size(), 60u);
    for (auto &s : hub)
        EXPECT_EQ(0u, Parsed(s).rc) << s;
    auto odbc = corpus("odbc.sql");
    ASSERT_GE(odbc.size(), 8u);
    for (auto &s : odbc)
        EXPECT_EQ(350u, Parsed(s).rc) << s;
}

using SqlCorpusCatalog = CompilerTest;

// The catalogue of the corpus: every table the statements name, with the
// columns they use, all of one 64-character string domain.
TEST_F(SqlCorpusCatalog, HubStatementsCompileThroughCatalogueResolution)
{
    auto hub = corpus("hub.sql");
    sqlcorpus::Tables tables;
    for (auto &s : hub) {
        uint32_t st;
        VPM1_Plan *p = prepare(s, &st);   // no catalogue yet: input runs, resolution fails
        ASSERT_TRUE(p) << s;
        sqlcorpus::collect(p, tables);
    }
    std::string dir = cwd_ + "/CORPUS";
    std::filesystem::create_directories(dir);
    sqlcorpus::write(dir + "/CORPUS00", tables, "JMBTPRB");
    for (auto &x : compiled_)
        VPM1_ReleaseCompiled(x.get());
    compiled_.clear();
    load(dir);
    EXPECT_GE(tables.size(), 25u);
    for (auto &s : hub) {
        VPM1_Compiled &c = compile(s);
        // AT nodes are unknown here: a distributed statement stops at its path specifications
        bool through = c.status == 0 || (!strcmp(c.step, "optimize") && (c.plan->flags & VPM_F_DISTRIBUTED));
        EXPECT_TRUE(through) << s << "\nstatus " << c.status << " at " << c.step;
    }
}

// Runs a program and returns its standard output.
int run(const std::vector<std::string> &args, std::string &out)
{
    int fd[2];
    if (pipe(fd))
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fd[1], 1);
    posix_spawn_file_actions_addclose(&fa, fd[0]);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fd[1]);
    if (rc) {
        close(fd[0]);
        return -1;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fd[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fd[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SqlCheckTool, EndToEnd)
{
    std::string out;
    std::string catalog = std::string(JMB_TEST_DATA) + "/catalog";
    const std::string select = "SELECT TABA.NAME, TABB.VALUE FROM TST.TABA, TST.TABB ";
    int rc = run({JMB_SQLCHECK, "--catalog", catalog,
                  select + "WHERE TABA.ID = TABB.ID AND (TABA.X = 1 OR TABA.Y = 2);"},
                 out);
    EXPECT_EQ(0, rc) << out;
    EXPECT_NE(std::string::npos, out.find("status: 0 (done)")) << out;
    EXPECT_NE(std::string::npos, out.find("Expression Pool consists of . . . (root = 26)")) << out;
    EXPECT_NE(std::string::npos, out.find("  1. TST.TABA  sequence 0")) << out;
    EXPECT_NE(std::string::npos, out.find("  2. TST.TABB  sequence 1")) << out;
    EXPECT_NE(std::string::npos,
              out.find("normalised predicate (2 disjuncts): (((TABA.ID = TABB.ID) AND (TABA.X = 1)) OR "
                       "((TABA.ID = TABB.ID) AND (TABA.Y = 2)))"))
        << out;
    EXPECT_NE(std::string::npos, out.find("predicate on TABA: ((TABA.X = 1) OR (TABA.Y = 2))")) << out;
    EXPECT_NE(std::string::npos, out.find("predicate on TABB: (TABA.ID = TABB.ID)")) << out;

    out.clear();
    rc = run({JMB_SQLCHECK, "--catalog", catalog, select + "WHERE 5 = X"}, out);
    EXPECT_EQ(3, rc);
    EXPECT_NE(std::string::npos, out.find("status: 350 (parse)")) << out;
    EXPECT_NE(std::string::npos, out.find("error: Syntax error")) << out;
    EXPECT_NE(std::string::npos, out.find("error: ... line #1")) << out;
    EXPECT_NE(std::string::npos, out.find("error: ... at or near offset 65")) << out;
    EXPECT_NE(std::string::npos, out.find("error: last token read => X")) << out;
}

} // namespace
