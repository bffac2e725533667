// Operator commands over the remote interface meet the data server's rule
// for remote callers: from another host a START is refused, from this host
// it runs.
#include "ncsrv.h"

#include <gtest/gtest.h>

using namespace ncsrv;

namespace {

std::string peer(void *handle) { return static_cast<const char *>(handle); }
char REMOTE[] = "10.0.0.5", LOCAL[] = "127.0.0.1";
int ran = 0;

uint32_t command(const char *, uint32_t, uint32_t, uint32_t, uint32_t *reason, const jmbds::CmdCaller *caller)
{
    // The data server's own rule decides.
    if (!jmbds::caller_may_run(caller)) {
        *reason = 1;
        return 6;
    }
    ++ran;
    *reason = 26;
    return 0;
}

TEST(NcsOrigin, RemoteStartRefusedLocalOneRun)
{
    DataServer ds{};
    ds.command = command;
    SetDataServer(&ds);
    SetPeerLookup(peer);
    QZDS_Text *start = QZDS_NewText("START JMBTPROG");
    int32_t reason = 0, st = -1;
    Managers121()->ExecuteCommand(REMOTE, start, 0, &reason, &st);
    EXPECT_EQ(6, st);
    EXPECT_EQ(1, reason);
    EXPECT_EQ(0, ran);
    Managers121()->ExecuteCommand(LOCAL, start, 0, &reason, &st);
    EXPECT_EQ(0, st);
    EXPECT_EQ(1, ran);
    free(start);
}

} // namespace
