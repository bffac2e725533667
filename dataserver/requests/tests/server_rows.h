// The rows a distributor holds, read as a requester reads them: each row
// as "a|b" (integers as numbers, text right-trimmed), sorted.
#pragma once
#include "jmbsqlda.h"
#include "vrs1.h"
#include <algorithm>
#include <string.h>
#include <string>
#include <vector>

namespace {

std::string text(const sqlvar &v)
{
    const uint8_t *d = static_cast<const uint8_t *>(v.sqldata);
    if ((v.sqltype & ~1) == 496) {
        int32_t x;
        memcpy(&x, d, 4);
        return std::to_string(x);
    }
    std::string s(reinterpret_cast<const char *>(d), (size_t)(v.sqllen > 0 ? v.sqllen : 0));
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// The rows a distributor holds, each as "a|b", sorted.
std::vector<std::string> rows_of(vrs1::Distributor *d)
{
    uint32_t n = 0;
    vrs1::GetColumnCount(d->check, d, &n);
    std::vector<uint8_t> room(JMB_SqldaSize((int16_t)(n ? n : 1)));
    auto *da = reinterpret_cast<sqlda *>(room.data());
    JMB_SqldaInit(da, (int16_t)(n ? n : 1));
    da->sqld = (int16_t)n;
    // The values are read by the distributor's column types.
    std::vector<uint8_t> list(sizeof(vrs1::Column) * (n ? n : 1));
    auto *cols = reinterpret_cast<vrs1::Column *>(list.data());
    if (vrs1::GetColumnList(d->check, d, cols) == 0)
        for (uint32_t k = 0; k < n; ++k)
            da->sqlvar[k].sqltype = cols[k].type;
    std::vector<std::string> out;
    while (vrs1::GetServerRow(d->check, d, nullptr, da) == 0) {
        std::string s;
        for (uint32_t k = 0; k < n; ++k)
            s += (k ? "|" : "") + text(da->sqlvar[k]);
        out.push_back(s);
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace
