// The SQL descriptor area's wire form: 16 header bytes and 68 bytes per
// entry, integers little-endian (the machine order of every host we build
// for, written explicitly so that the bytes never depend on a struct's
// layout), the data and indicator slots always zero.
#include "jmbsqlda.h"
#include "jmbstatus.h"
#include <string.h>

namespace jmb {
namespace {
const char eye[8] = {'S', 'Q', 'L', 'D', 'A', 0, 0, 0};

void put16(unsigned char *p, int16_t v)
{
    uint16_t u = (uint16_t)v;
    p[0] = (unsigned char)u;
    p[1] = (unsigned char)(u >> 8);
}
void put32(unsigned char *p, int32_t v)
{
    uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char)(u >> (8 * i));
}
int16_t get16(const unsigned char *p) { return (int16_t)(uint16_t)(p[0] | (p[1] << 8)); }
int32_t get32(const unsigned char *p)
{
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}
} // namespace
} // namespace jmb

using namespace jmb;

JMB_API void JMB_SqldaInit(struct sqlda *da, int16_t n)
{
    if (n < 0)
        n = 0;
    memset(da, 0, JMB_SqldaSize(n));
    memcpy(da->sqldaid, eye, 8);
    da->sqldabc = (int32_t)JMB_SqldaSize(n);
    da->sqln = n;
}

JMB_API uint32_t JMB_SqldaToWire(const struct sqlda *da, void *out, uint32_t size, uint32_t *written)
{
    if (written)
        *written = 0;
    if (!da || !out || da->sqln < 0 || da->sqld < 0 || da->sqld > da->sqln)
        return JMB_BadArgument;
    uint32_t need = JMB_SqldaWireSize(da->sqln);
    if (size < need)
        return JMB_NoRoom;
    unsigned char *p = static_cast<unsigned char *>(out);
    memset(p, 0, need);
    memcpy(p, eye, 8);
    put32(p + 8, (int32_t)need);
    put16(p + 12, da->sqln);
    put16(p + 14, da->sqld);
    for (int i = 0; i < da->sqln; ++i) {
        const sqlvar &v = da->sqlvar[i];
        unsigned char *e = p + SQLDA_WIRE_HEADER + (size_t)i * SQLVAR_WIRE_SIZE;
        put16(e + SQLVAR_WIRE_TYPE, v.sqltype);
        put16(e + SQLVAR_WIRE_LEN, v.sqllen);
        put16(e + SQLVAR_WIRE_MLEN, v.sqlmlen);
        put16(e + SQLVAR_WIRE_ROWOFFSET, v.rowoffset);
        int16_t nl = v.sqlnamel < 0 ? 0 : v.sqlnamel > 30 ? 30 : v.sqlnamel;
        put16(e + SQLVAR_WIRE_NAMEL, nl);
        memcpy(e + SQLVAR_WIRE_NAME, v.sqlname, (size_t)nl);
    }
    if (written)
        *written = need;
    return JMB_OK;
}

JMB_API uint32_t JMB_SqldaFromWire(const void *in, uint32_t length, struct sqlda *da, int16_t room)
{
    if (!in || !da || room < 0)
        return JMB_BadArgument;
    const unsigned char *p = static_cast<const unsigned char *>(in);
    if (length < SQLDA_WIRE_HEADER || memcmp(p, eye, 5) != 0)
        return JMB_Malformed;
    int32_t bc = get32(p + 8);
    int16_t n = get16(p + 12), d = get16(p + 14);
    if (n < 0 || d < 0 || d > n || bc != (int32_t)JMB_SqldaWireSize(n) || (uint32_t)bc > length)
        return JMB_Malformed;
    if (n > room)
        return JMB_NoRoom;
    JMB_SqldaInit(da, n);
    da->sqld = d;
    for (int i = 0; i < n; ++i) {
        sqlvar &v = da->sqlvar[i];
        const unsigned char *e = p + SQLDA_WIRE_HEADER + (size_t)i * SQLVAR_WIRE_SIZE;
        v.sqltype = get16(e + SQLVAR_WIRE_TYPE);
        v.sqllen = get16(e + SQLVAR_WIRE_LEN);
        v.sqlmlen = get16(e + SQLVAR_WIRE_MLEN);
        v.rowoffset = get16(e + SQLVAR_WIRE_ROWOFFSET);
        int16_t nl = get16(e + SQLVAR_WIRE_NAMEL);
        if (nl < 0 || nl > 30)
            return JMB_Malformed;
        v.sqlnamel = nl;
        memcpy(v.sqlname, e + SQLVAR_WIRE_NAME, (size_t)nl);
    }
    return JMB_OK;
}
