// The SNA side of the pipe layer that lives in this library: the SNA
// settings block (LU alias, mode and transaction program name, from the
// file "JXEBSAFP" in the current directory and the JQTFP_* settings), the
// registration of the SNA pipe transport for a provider module
// (JENS1_RegisterPipe, protocol number 11, two one-way channels per pipe),
// its XID vectors (types 16, 17, 19, 20: network id, LU name, mode, TP
// name, taken from the transport's own SNA address in EBCDIC) and the
// decoding of an SNA address into ASCII texts (JENS1_GetStrings).
#include "jenp.h"
#include <ctype.h>
#include <stdio.h>
#include <string.h>

RAS1_UNIT("JENP", "1.1");

namespace {

// The mode used when neither the settings file nor the environment names one.
const char default_mode[] = "JENPMODE";

void left_just(char *field, uint32_t size, const char *text)
{
    memset(field, 0x20, size);
    size_t n = strlen(text);
    memcpy(field, text, n < size ? n : size);
}

void settings_ctor(void *block)
{
    RAS1_ENTRY_NAMED("getEnv");
    JENS1_settings_t *s = static_cast<JENS1_settings_t *>(block);
    char alias[256] = "", tpname[256] = "", mode[256] = "";
    if (FILE *f = fopen("JXEBSAFP", "r")) {
        char line[256];
        if (fgets(line, sizeof line, f)) {
            char a[9] = "", t[65] = "", m[9] = "";
            int n = sscanf(line, "%8s %64s %8s", a, t, m);
            if (n >= 1)
                strcpy(alias, a);
            if (n >= 2)
                strcpy(tpname, t);
            if (n >= 3)
                strcpy(mode, m);
        }
        fclose(f);
    }
    if (!mode[0])
        strcpy(mode, default_mode);
    if (!tpname[0]) {
        char pgm[256];
        uint32_t n = BSS1_Info(4, pgm, sizeof pgm);
        if (n == 0 || n >= sizeof pgm)
            strcpy(pgm, "SNASOCKETS");
        else
            pgm[n] = 0;
        JENS1_DefaultTPName(pgm, tpname, sizeof tpname);
    }
    if (const char *v = BSS1_GetEnv("JQTFP_ALIAS=JQTFC_ALIAS=JXEBS_ALIAS", nullptr))
        snprintf(alias, sizeof alias, "%s", v);
    if (const char *v = BSS1_GetEnv("JQTFP_TPNAME=JQTFC_TPNAME=JXEBS_TPNAME", nullptr))
        snprintf(tpname, sizeof tpname, "%s", v);
    if (const char *v = BSS1_GetEnv("JQTFP_MODE=JQTFC_MODE=JXEBS_MODE", nullptr))
        snprintf(mode, sizeof mode, "%s", v);
    if (strlen(alias) > 8) {
        RAS1_PRINTF(RAS1_ANY, "LU alias too long: %s\n", alias);
        return;
    }
    if (strlen(tpname) > 64) {
        RAS1_PRINTF(RAS1_ANY, "TP name too long: %s\n", tpname);
        return;
    }
    if (strlen(mode) > 8) {
        RAS1_PRINTF(RAS1_ANY, "MODE name too long: %s\n", mode);
        return;
    }
    RAS1_PRINTF(RAS1_ANY, "AF_SNA configuration: Alias(%s) Mode(%s) TpName(%s)\n", alias, mode, tpname);
    strcpy(s->alias, alias);
    s->mode_len = (uint32_t)strlen(mode);
    s->tpname_len = (uint32_t)strlen(tpname);
    left_just(s->mode, sizeof s->mode, mode);
    left_just(s->tpname, sizeof s->tpname, tpname);
}

BSS1_procdesc_t settings_desc = {sizeof(JENS1_settings_t), settings_ctor, nullptr, 0, nullptr};

const JENP_vdesc_t sna_vectors[] = {
    {16, 1, 8, JENP_VK_BINARY},
    {17, 1, 8, JENP_VK_BINARY},
    {19, 1, 8, JENP_VK_BINARY},
    {20, 1, 64, JENP_VK_BINARY},
};

char *field_of(JENS1_epaddr_t *a, uint32_t type, uint32_t *size)
{
    switch (type) {
    case 16: *size = 8; return a->netid;
    case 17: *size = 8; return a->luname;
    case 19: *size = 8; return a->mode;
    case 20: *size = 64; return a->tpname;
    default: *size = 0; return nullptr;
    }
}

uint32_t send_vectors(JENP_vctx_t *, JENP_vrec_t *rec, uint32_t type, void *value, uint32_t *length)
{
    if (type >= JENP_VT_BEGIN)
        return 0;
    if (rec->count == 0 || !rec->interfaces || rec->interfaces[0].length < sizeof(JENS1_epaddr_t))
        return 1;
    uint32_t size;
    char *f = field_of(reinterpret_cast<JENS1_epaddr_t *>(rec->interfaces[0].address), type, &size);
    if (!f || *length < size)
        return 1;
    memcpy(value, f, size);
    *length = size;
    return 0;
}

uint32_t receive_vectors(JENP_vctx_t *, JENP_vrec_t *rec, uint32_t type, const uint8_t *data, uint32_t length,
                         uint32_t)
{
    JENS1_epaddr_t *a = reinterpret_cast<JENS1_epaddr_t *>(rec->partner->address);
    if (type == JENP_VT_BEGIN) {
        memset(a->netid, 0x40, sizeof a->netid + sizeof a->luname + sizeof a->mode + sizeof a->tpname);
        return 0;
    }
    if (type == JENP_VT_END) {
        rec->partner->length = sizeof(JENS1_epaddr_t);
        return 0;
    }
    uint32_t size;
    char *f = field_of(a, type, &size);
    if (f)
        memcpy(f, data, length < size ? length : size);
    return 0;
}

} // namespace

JVO_API JENS1_settings_t *JENS1_Settings(void)
{
    return static_cast<JENS1_settings_t *>(BSS1_RESOLVE_PROCESS(&settings_desc));
}

JVO_API void JENS1_DefaultTPName(const char *program, char *out, uint32_t size)
{
    if (size == 0)
        return;
    size_t n = strlen(program);
    // A name longer than 65 keeps its last 65 characters.
    const char *p = n > 65 ? program + (n - 65) : program;
    uint32_t i = 0;
    for (; p[i] && i + 1 < size; ++i) {
        unsigned char c = (unsigned char)p[i];
        if (i == 0 && !isalpha(c))
            c = '.';
        else if (!isgraph(c))
            c = '.';
        out[i] = (char)toupper(c);
    }
    out[i] = 0;
}

JVO_API uint32_t JENS1_RegisterPipe(const JENP_pvt_t *pvt, const char *transport)
{
    RAS1_ENTRY();
    JENS1_settings_t *s = JENS1_Settings();
    JENP_handle_t handle = nullptr;
    uint32_t st = JENP1_TransportFamily(JEN1_PROTSEQ_SNAPIPE, &handle, pvt, transport, s, 2, nullptr, "pipe");
    if (st)
        RAS1_RETURN(st);
    RAS1_RETURN(JENP1_RegisterVectors(handle, s, send_vectors, receive_vectors, 4, sna_vectors));
}

JVO_API void JENS1_GetStrings(const JEN1_caddr_t *address, JENS1_strings_t *out)
{
    memset(out, 0, sizeof *out);
    if (!address || address->length < sizeof(JENS1_epaddr_t))
        return;
    const JENS1_epaddr_t *a = reinterpret_cast<const JENS1_epaddr_t *>(address->address);
    struct {
        const char *src;
        char *dst;
        uint32_t size;
        uint32_t *len;
    } parts[] = {{a->netid, out->netid, 8, &out->netid_len},
                 {a->luname, out->luname, 8, &out->luname_len},
                 {a->mode, out->mode, 8, &out->mode_len},
                 {a->tpname, out->tpname, 64, &out->tpname_len}};
    for (auto &p : parts) {
        memset(p.dst, 0x20, p.size);
        const void *blank = memchr(p.src, 0x40, p.size);
        uint32_t n = blank ? (uint32_t)(static_cast<const char *>(blank) - p.src) : p.size;
        memcpy(p.dst, p.src, n);
        JENP1_FromEBCDIC(p.dst, n);
        *p.len = n;
    }
}
