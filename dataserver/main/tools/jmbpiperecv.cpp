// Test tool: owns the control pipe "RVJPIPE" of its installation home
// (DRX_HOME) and prints every message it receives on a line of its own,
// after "READY" once the pipe exists. It ends after a final message of the
// data server ("JMBMA003" or "JA7SRV021").
#include "bss1.h"
#include "rvjmsg.h"

#include <stdio.h>
#include <string.h>

int main(int argc, char **argv)
{
    BSS1_Main(&argc, argv, "jmbpiperecv");
    if (RVJMSG_CreatePipe("RVJPIPE", 64) != 0) {
        printf("NOPIPE\n");
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    char buf[64];
    while (RVJMSG_Receive("RVJPIPE", sizeof buf, buf, nullptr) == 0) {
        printf("MSG %s\n", buf);
        fflush(stdout);
        if (!strcmp(buf, "JMBMA003") || !strcmp(buf, "JA7SRV021"))
            break;
    }
    RVJMSG_RemovePipe("RVJPIPE");
    return 0;
}
