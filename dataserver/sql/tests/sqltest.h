// Helpers of the compiler tests: a parsed statement that is destroyed with
// its scope, a parsed statement list, a capture of error trace lines and
// little-endian readers of pool bytes.
#pragma once
#include "jmbbase.h"
#include "jmbsqprs.h"
#include "ras1.h"
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>
#include <vector>

namespace sqltest {

inline uint32_t u32(const void *p, size_t at)
{
    uint32_t v;
    memcpy(&v, static_cast<const char *>(p) + at, 4);
    return v;
}
inline int u16(const void *p, size_t at)
{
    uint16_t v;
    memcpy(&v, static_cast<const char *>(p) + at, 2);
    return v;
}
inline std::string hex(const void *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t k = 0; k < n; ++k) {
        snprintf(b, sizeof b, "%02X ", static_cast<const unsigned char *>(p)[k]);
        s += b;
    }
    return s;
}

// Every error and state trace line from now on, for as long as the object lives.
struct ErrorCapture {
    static std::string &sink()
    {
        static std::string s;
        return s;
    }
    static uint32_t out(void *, const char *t, uint32_t n, RAS1_epb_t *, uint32_t)
    {
        sink().append(t, n);
        return 0;
    }
    std::string &text;
    ErrorCapture() : text(sink())
    {
        static bool registered = (RAS1_RegisterStore("SQLT", 4, nullptr, out, RAS1_ERROR | RAS1_STATE), true);
        (void)registered;
        text.clear();
    }
};

inline uint32_t live_blocks()
{
    return jmbdslst([](void *, const char *, uint32_t, size_t) {}, nullptr);
}

struct Parsed {
    uint32_t rc = 0, root = 0;
    void *sqlda = nullptr, *expr = nullptr, *names = nullptr, *vars = nullptr;
    PRS_ParseBlock *pb = nullptr;
    explicit Parsed(const std::string &sql, uint32_t path_id = 0, void *path = nullptr)
    {
        PRS_sqlca ca;
        rc = PRS_ParseSql(path_id, path, &ca, sql.data(), (uint32_t)sql.size(), &sqlda, &expr, &names, &vars, &root,
                          &pb);
    }
    ~Parsed() { PRS_DestroySql(pb); }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;

    const PRS_ExprEntry *find(uint32_t op) const
    {
        for (uint32_t i = 1; const PRS_ExprEntry *e = PRS_ExprAt(expr, i); ++i)
            if (e->op == op)
                return e;
        return nullptr;
    }
    // Operator codes of the items of the chain under a node.
    std::vector<uint32_t> chain(uint32_t node) const
    {
        std::vector<uint32_t> out;
        const PRS_ExprEntry *n = PRS_ExprAt(expr, node);
        for (uint32_t el = n ? n->right : 0; el;) {
            const PRS_ExprEntry *e = PRS_ExprAt(expr, el);
            if (!e)
                break;
            const PRS_ExprEntry *item = e->left ? PRS_ExprAt(expr, e->left) : nullptr;
            out.push_back(item ? item->op : 0xFFFF);
            if (e->op == OP_RPAREN)
                break;
            el = e->right;
        }
        return out;
    }
    std::string text(uint32_t lit) const
    {
        const unsigned char *r = PRS_LiteralAt(vars, lit);
        return r ? std::string(reinterpret_cast<const char *>(r + PRS_LIT_VALUE), u16(r, PRS_LIT_LENGTH)) : "";
    }
    int alt(uint32_t lit) const
    {
        const unsigned char *r = PRS_LiteralAt(vars, lit);
        return r ? u16(r, PRS_LIT_ALTTYPE) : -1;
    }
    std::string name(uint32_t index) const
    {
        const char *t;
        uint16_t l;
        return PRS_NameAt(names, index, &t, &l, nullptr) ? std::string(t, l) : "";
    }
};

struct List {
    uint32_t rc;
    PRS_sqlca sqlca;
    PRS_ListDescriptor d{};
    std::vector<PRS_StatementRecord> recs;
    std::vector<PRS_StatementEntry> ents;
    explicit List(const std::vector<const char *> &texts)
    {
        for (auto t : texts)
            recs.push_back(PRS_StatementRecord{t});
        for (auto &r : recs)
            ents.push_back(PRS_StatementEntry{0, 0, &r});
        rc = PRS_ParseSqlList(0, nullptr, (uint32_t)ents.size(), ents.data(), &sqlca, &d);
    }
    ~List() { free(d.array[0].address); }
    void *buffer() const { return d.array[0].address; }
};

} // namespace sqltest
