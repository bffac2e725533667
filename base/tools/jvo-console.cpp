// jvo-console: the test driver of the console command sets. It starts the
// base services like any program of the system, then runs each command-line
// argument as one console line in one session and prints the output the
// line produced. The exit code is 0 when every line succeeded, else 1.
#include <cstdio>
#include <cstring>

#include "bss1.h"
#include "crf1.h"
#include "csv1.h"
#include "ras1.h"
#include "res1.h"

RAS1_UNIT("JVO", "1.1");

// Libraries above the base (the transport) may be linked into this driver by
// their own build rules; each brings its facilities up here so that its
// console sets are there too.
extern "C" void jvo_console_bring_up(void) __attribute__((weak));

namespace {

// Executes one line and writes its output to standard output.
uint32_t run_line(uint32_t session, const char *line)
{
    RAS1_ENTRY();
    uint32_t waiting = 0;
    uint32_t rc = CRF1_Execute(session, line, -1, &waiting);
    char buffer[4096];
    uint32_t got = 0;
    while (CRF1_Fetch(session, buffer, sizeof buffer, &got) == 0 && got)
        fwrite(buffer, 1, got, stdout);
    fflush(stdout);
    if (rc)
        fprintf(stderr, "jvo-console: '%s' returned status %u\n", line, rc);
    RAS1_RETURN(rc);
}

// The facilities whose console sets a user may ask for build their blocks on
// first use; bring them up so that their sets are registered.
void bring_up()
{
    RAS1_ENTRY();
    BSS1_Info(BSS1_INFO_ProgramName, nullptr, 0);          // settings and the "bss1" set
    CSV1_Entry(0, nullptr, nullptr);   // the module loader and "csv1"
    RES1_Use(0, 0, nullptr);           // the resource table and "res1"
    if (jvo_console_bring_up)
        jvo_console_bring_up();
}

int run(int argc, char **argv)
{
    RAS1_ENTRY();
    bring_up();
    uint32_t session = 0;
    uint32_t rc = CRF1_New(&session);
    if (rc) {
        fprintf(stderr, "jvo-console: CRF1_New failed, status %u\n", rc);
        RAS1_RETURN(2);
    }
    int result = 0;
    for (int i = 1; i < argc; ++i)
        if (run_line(session, argv[i]) != 0)
            result = 1;
    CRF1_Delete(session);
    RAS1_RETURN(result);
}

} // namespace

int main(int argc, char **argv)
{
    BSS1_Main(&argc, argv, "jvo-console");
    return run(argc, argv);
}
