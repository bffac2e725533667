// The message base (inserts, a missing file, the message log) and error
// records.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "jwyerr.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void at_home()
{
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    setenv("DRX_HOME", cwd, 1);
    mkdir("etc", 0755);
}

TEST(Jwybase, MessagesTakeTheirInsertsAndReachTheLog)
{
    at_home();
    std::ofstream("etc/JKWMSENU") << "# messages\n"
                                     "JMBMA001 Data server ready.\n"
                                     "KDSMA013 OPEN NCS request for %1 completed, status %2; again %1.\n"
                                     "KDSMA099 Only %3 here.\n";
    ASSERT_EQ(jwymsom(nullptr, 0), JWYMS_OK);
    struct {
        const char *id;
        std::vector<const char *> inserts;
        const char *expect;
    } cases[] = {
        {"JMBMA001", {}, "JMBMA001 Data server ready."},
        {"KDSMA013", {"SRV1", "0"}, "KDSMA013 OPEN NCS request for SRV1 completed, status 0; again SRV1."},
        {"KDSMA099", {"a"}, "KDSMA099 Only  here."},                 // a missing insert is empty
        {"NOSUCHID", {"x", "y"}, "NOSUCHID x y"},                     // no text: id and inserts
    };
    for (auto &c : cases) {
        char buf[256];
        jwymsfm(c.id, uint32_t(c.inserts.size()), c.inserts.data(), buf, sizeof buf);
        EXPECT_STREQ(buf, c.expect);
    }
    char small[9];
    jwymsfm("JMBMA001", 0, nullptr, small, sizeof small);
    EXPECT_STREQ(small, "JMBMA001");

    jwymslg("jkwlog.log");
    EXPECT_EQ(jwymswm("KDSMA013", 2, "SRV2", "5"), JWYMS_OK);
    EXPECT_EQ(jwymswm("NOSUCHID", 0), JWYMS_NotFound);
    std::string log = slurp("jkwlog.log");
    EXPECT_NE(log.find("KDSMA013 OPEN NCS request for SRV2 completed, status 5; again SRV2.\n"), std::string::npos);
    EXPECT_NE(log.find("NOSUCHID\n"), std::string::npos);
    jwymslg(nullptr);
    EXPECT_EQ(jwymscm(), JWYMS_OK);
}

TEST(Jwybase, MissingMessageBaseIsNoError)
{
    at_home();
    EXPECT_EQ(jwymsom("NOFILE", 6), JWYMS_OK);
    EXPECT_EQ(jwymswm("JMBMA001", 1, "x"), JWYMS_NotFound);
    EXPECT_EQ(jwymsom("../etc/passwd", 13), JWYMS_BadName);
}

TEST(Jwybase, ErrorLinesFillTheThreadsErrorRecord)
{
    jwyercm();
    JWY_errec_t *r = jwyerec();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->status, 0u);
    r->status = 610;
    jwytrerr(nullptr, 42, "Create %s area failed, status: %d", "VIEW", 4);
    EXPECT_STREQ(r->text, "Create VIEW area failed, status: 4");
    EXPECT_EQ(r->line, 42u);
    EXPECT_EQ(jwyerec()->status, 610u);
    // Another thread has a record of its own.
    std::thread([] { EXPECT_EQ(jwyerec()->status, 0u); }).join();
    int item[4] = {1, 2, 3, 4};
    EXPECT_EQ(jwyerfdi("test", -1, item, item + 4, nullptr, nullptr, 1, __LINE__, nullptr), 0u);
    jwyerfdw();
    jwyerdm();
}

} // namespace
