// jqtshow: a small program on the RPC runtime. Without arguments it sets
// the runtime up (families, keywords, console command, HTTP start), prints
// the status line of 0x1C010001 and runs the console command "jqtstat".
//   jqtshow                    the above
//   jqtshow status <hex>...    the status line of each status
//   jqtshow console <line>...  runs each console line and prints its output
//   jqtshow uuid [count]       generates UUIDs, one text a line
//   jqtshow config <protseq>   the family configuration record of a protocol
//   jqtshow message <index>    writes operator message index (no arguments)
//   jqtshow families           the RPC families with their weights
#include "bss1.h"
#include "crf1.h"
#include "jqt0.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

namespace {

void console(const char *line)
{
    uint32_t session = 0;
    if (CRF1_New(&session) != 0) {
        fprintf(stderr, "no console session\n");
        return;
    }
    uint32_t waiting = 0;
    uint32_t rc = CRF1_Execute(session, line, -1, &waiting);
    char buf[4096];
    uint32_t got = 0;
    while (CRF1_Fetch(session, buf, sizeof buf, &got) == 0 && got > 0)
        fwrite(buf, 1, got, stdout);
    if (rc)
        printf("console status %u\n", rc);
    CRF1_Delete(session);
}

void status_line(uint32_t status)
{
    char text[512];
    printf("%s\n", error__c_text(status, text, sizeof text));
}

} // namespace

int main(int argc, char **argv)
{
    BSS1_Main(&argc, argv, "jqtshow");
    JQT0_Defaults();
    if (argc < 2) {
        status_line(JQT1_STC_COMM_FAILURE);
        console("jqtstat");
        fflush(stdout);
        return 0;
    }
    const char *what = argv[1];
    if (strcmp(what, "status") == 0) {
        for (int i = 2; i < argc; ++i)
            status_line((uint32_t)strtoul(argv[i], nullptr, 16));
    } else if (strcmp(what, "console") == 0) {
        for (int i = 2; i < argc; ++i)
            console(argv[i]);
    } else if (strcmp(what, "uuid") == 0) {
        int count = argc > 2 ? atoi(argv[2]) : 1;
        for (int i = 0; i < count; ++i) {
            uuid__t u = {};
            char text[UUID_TEXT_LENGTH + 1];
            uuid__gen(&u);
            uuid__encode(&u, text);
            printf("%s\n", text);
        }
    } else if (strcmp(what, "config") == 0 && argc > 2) {
        uint32_t st = 0;
        uint16_t protseq = socket__family_from_name(argv[2], (uint32_t)strlen(argv[2]), &st);
        JQT0_familycfg_t *c = st ? nullptr : JQT0_FamilyConfig(protseq);
        if (!c) {
            printf("no record\n");
            return 1;
        }
        printf("port=%u mtu=%u flags=%u blast=%u short=%u contact=%u reply=%u request=%u frag=%u ping=%u "
               "work=%u limit=%u protseq=%04x\n",
               c->port, c->mtu, c->flags, c->blast, c->shortcontact, c->contact, c->reply, c->request, c->frag,
               c->ping, c->work, c->limit, c->protseq);
    } else if (strcmp(what, "families") == 0) {
        JQT0_sdb_t *sdb = JQT0_SDB();
        for (uint32_t f = 0; f < sdb->family_count; ++f)
            printf("%04x weight %u\n", sdb->families[f].number, sdb->weight[sdb->families[f].number]);
    } else if (strcmp(what, "message") == 0 && argc > 2) {
        JQTM1_WriteMessage((uint32_t)atoi(argv[2]));
    } else {
        fprintf(stderr, "usage: jqtshow [status <hex>... | console <line>... | uuid [n] | config <protseq> | "
                        "message <index>]\n");
        return 2;
    }
    fflush(stdout);
    return 0;
}
